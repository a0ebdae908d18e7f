#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace quillrun {

// A word quoted as bash's printf %q quotes it in a UTF-8 locale: left as it is when it holds
// nothing special, with a backslash before each shell character, or as $'...' when it holds a
// control character or bytes that are no printable UTF-8. Pasted into bash it is that one word.
std::string ShellQuote(std::string_view word);

// "cd -- DIR && WORD WORD ...", every part quoted: run by bash it starts exactly argv in dir.
std::string ShellCommand(const std::string& directory, const std::vector<std::string>& argv);

}  // namespace quillrun
