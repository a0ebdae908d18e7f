/*
 * Assembles a command line from a snapshot of the window's rows as tagged pieces, which can be
 * joined into one string. BuildCommandPieces walks the command positions and takes each row's text
 * from RowCommandValue, which asks ChosenItem when the row is a list. Nothing is kept between
 * calls.
 */
#include "command/BuildCommand.h"

#include <algorithm>

#include "command/Tokenizer.h"
#include "config/Fields.h"

namespace quillrun {

std::string SegmentedCommand::Text() const {
  std::string text;
  for (const CommandPiece& piece : pieces) text += piece.text;
  return text;
}

int ChosenItem(const std::vector<ListItem>& items, std::string_view text, int itemIndex) {
  const int count = static_cast<int>(items.size());
  // The selected index goes first because items may share a display text: with the second of two
  // "Fast" items selected, the search below would return the first.
  if (itemIndex >= 0 && itemIndex < count && items[static_cast<size_t>(itemIndex)].display == text)
    return itemIndex;
  for (int i = 0; i < count; ++i)
    if (items[static_cast<size_t>(i)].display == text) return i;
  if (text.empty() && itemIndex < 0 && count > 0) return 0;
  return -1;
}

std::string RowCommandValue(const RowSnapshot& row) {
  if (row.kind != RowKind::rkList) return row.editText;
  const int chosen = ChosenItem(row.items, row.editText, row.itemIndex);
  return chosen < 0 ? row.editText : row.items[static_cast<size_t>(chosen)].value;
}

SegmentedCommand BuildCommandPieces(const CommandInputs& in) {
  SegmentedCommand out;
  auto syntax = [&out](std::string text) {
    out.pieces.push_back({CommandPiece::Kind::Syntax, std::move(text), 0});
  };
  // A quote left open by a piece would carry into the next ones in the shown line.
  auto piece = [&out](CommandPiece::Kind kind, std::string text, int row) {
    const bool odd = std::count(text.begin(), text.end(), '"') % 2 != 0;
    out.pieces.push_back({kind, std::move(text), row});
    if (odd) out.pieces.push_back({CommandPiece::Kind::Balance, "\"", row});
  };

  // Unquoted, a path with a blank would be split into a program and arguments.
  const bool quotePath = std::any_of(in.programPath.begin(), in.programPath.end(),
                                     [](char c) { return IsArgumentSeparator(c); });
  if (quotePath) syntax("\"");
  piece(CommandPiece::Kind::Program, in.programPath, 0);
  if (quotePath) syntax("\"");

  // Keeps i inside the tables, whose last index is kMaxRows; a negative count leaves the program
  // alone.
  const int count = std::clamp(in.rowCount, 0, CommandInputs::kMaxRows);
  if (count >= 1) syntax(" ");
  for (int i = 1; i <= count; ++i) {
    const int r = in.position[static_cast<size_t>(i)];
    // A position outside 1..10 gets an empty snapshot, so it adds an empty value tagged 0 instead
    // of indexing past the rows.
    const bool namesRow = r >= 1 && r <= CommandInputs::kMaxRows;
    const RowSnapshot empty;
    const RowSnapshot& row = namesRow ? in.rows[static_cast<size_t>(r)] : empty;
    if (row.kind == RowKind::rkCurrDir) continue;

    // Positions not separated by a space share one pair of quotes: values a, b, c with
    // spaceAfter[1] = 0 and spaceAfter[2] = 1 give "ab" "c".
    const bool open = i == 1 || in.spaceAfter[static_cast<size_t>(i - 1)] == 1;
    const bool spaceAfter = in.spaceAfter[static_cast<size_t>(i)] == 1;
    const bool close = i == count || spaceAfter;
    if (open) syntax("\"");
    piece(CommandPiece::Kind::Value, RowCommandValue(row), namesRow ? r : 0);
    if (close) syntax("\"");
    if (spaceAfter && i != count) syntax(" ");
  }
  return out;
}

std::string BuildCommandLine(const CommandInputs& in) { return BuildCommandPieces(in).Text(); }

}  // namespace quillrun
