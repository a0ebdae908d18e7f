#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace quillrun {

// A word quoted as bash's printf %q quotes it in the C locale: left as it is when it holds
// nothing special, with a backslash before each shell character, or as $'...' when it holds a
// control character or a byte above 0x7f (written \ooo). The result is plain ASCII, so bash
// reads it back as that one word whatever the locale: UTF-8, or GBK, Big5 and GB18030, where a
// raw byte above 0x7f could take the backslash after it into a character of its own.
std::string ShellQuote(std::string_view word);

// "cd -- DIR && WORD WORD ...", every part quoted: run by bash it starts exactly argv in dir.
std::string ShellCommand(const std::string& directory, const std::vector<std::string>& argv);

}  // namespace quillrun
