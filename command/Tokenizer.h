#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "command/BuildCommand.h"

namespace quillrun {

// Blanks, tabs and the other control characters (below 0x20, and 0x7F) end an argument
// outside double quotes.
bool IsArgumentSeparator(char c);

// Splits a command line into the program and its arguments. Double quotes group characters,
// separators included, and are dropped; a quote toggles, so "a""b" is ab. An argument that held
// a quote exists even when it is empty ("" gives an empty argument). Nothing else is special:
// no backslash escapes, no shell characters.
std::vector<std::string> TokenizeCommandLine(std::string_view line);

// Tokenizes a built command piece by piece. The value pieces of literalRow (0: none) are copied
// into the current argument as they stand, so their blanks, quotes and control characters are
// plain characters; every other piece follows the rules above.
std::vector<std::string> TokenizeCommand(const SegmentedCommand& command, int literalRow);

// The arguments to start for the text of the command box. While the box holds exactly the built
// command, literalRow's value is kept whole; once the text differs (the user edited it), the
// text itself is tokenized.
std::vector<std::string> LaunchArguments(std::string_view boxText, const SegmentedCommand& built,
                                         int literalRow);

}  // namespace quillrun
