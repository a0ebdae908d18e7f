#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "config/RowKind.h"

namespace quillrun {

// What the assembly reads of one row at the moment of the call.
struct RowSnapshot {
  RowKind kind = RowKind::rkNone;
  std::string editText;    // current text of the row's edit box
  int itemIndex = -1;      // selected item of the row's drop-down; -1 when none
  std::vector<ListItem> items;  // List rows: the choices
};

// A snapshot of the window state the command line is built from. The tables are indexed 1..10
// like the window's; entry 0 is never read.
struct CommandInputs {
  static constexpr int kMaxRows = 10;
  std::string programPath;
  int rowCount = 0;
  std::array<int, kMaxRows + 1> position{};    // command position -> row number
  std::array<int, kMaxRows + 1> spaceAfter{};  // command position -> 1 for SpaceAfterParam
  std::array<RowSnapshot, kMaxRows + 1> rows{};
};

// One piece of a built command line. Syntax pieces are the quotes and spaces the assembly adds;
// value pieces are what a row supplied, tagged with that row so a launcher can keep one row's
// value whole. A Balance piece is the quote added after a program path or value that holds an
// odd number of double quotes: a value's quotes group within that value only, and with it the
// line, split as a typed one, groups its arguments as the command runs.
struct CommandPiece {
  enum class Kind { Syntax, Program, Value, Balance };
  Kind kind = Kind::Syntax;
  std::string text;
  int row = 0;  // value pieces: the row that supplied it (0 when the position names no row)

  bool operator==(const CommandPiece&) const = default;
};

struct SegmentedCommand {
  std::vector<CommandPiece> pieces;
  // The command line as the user sees it: all pieces joined.
  std::string Text() const;
};

// The command line in pieces: the program path (in double quotes when it holds a blank or a
// control character, so it stays one program), then one item per command position, grouped
// into double-quoted arguments by the SpaceAfterParam marks. Values are copied unescaped; one
// with an odd number of double quotes is followed by a Balance piece.
SegmentedCommand BuildCommandPieces(const CommandInputs& in);

// The same command line as one string.
std::string BuildCommandLine(const CommandInputs& in);

// The choice a List row's box stands for, given its text and its selected item (-1 for none):
// the selected item when the text is its shown text, else the first item shown as the text, else
// -1: the text was typed and is used as it stands. An empty text with nothing selected stands
// for the first item. Selecting an item and then typing over it must not run the item.
int ChosenItem(const std::vector<ListItem>& items, std::string_view text, int itemIndex);

// The value a row contributes: for a List row the chosen item's command value, or the text as
// typed when it is none of the choices; for any other row the edit text.
std::string RowCommandValue(const RowSnapshot& row);

}  // namespace quillrun
