#pragma once
#include <array>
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

// Rows (1..10) whose values are taken as they stand when a built command is tokenized.
using LiteralRows = std::array<bool, CommandInputs::kMaxRows + 1>;

// Tokenizes a built command piece by piece. The program path and the value pieces of the
// literal rows are copied into the current argument as they stand, so their blanks, quotes and
// control characters are plain characters; every other piece follows the rules above, except
// that the quotes of a value group within that value only: after it the quote state is what it
// was before, as the Balance piece that follows an odd count of them shows in the line.
std::vector<std::string> TokenizeCommand(const SegmentedCommand& command,
                                         const LiteralRows& literalRows);

}  // namespace quillrun
