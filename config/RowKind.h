#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace quillrun {

// The kind of a row, under the codes' names of the window template (rkNone 0 .. rkCurrDir 7),
// and rkOutput 8 (keyword "Output"): a pattern that a batch expands for each of its files
// (command/OutputPattern.h); it is shown and edited like a Text row.
// rkNone is a line whose kind word is none of the others: it is shown and used like a Text row.
enum class RowKind {
  rkNone,
  rkConst,
  rkText,
  rkDir,
  rkFile,
  rkList,
  rkFileList,
  rkCurrDir,
  rkOutput,
};

// The kind for a keyword; exact and case-sensitive, rkNone for anything else.
RowKind RowKindFromKeyword(std::string_view keyword);

// One choice of a List row: "value=shown text"; without "=" the value is empty.
struct ListItem {
  std::string value;
  std::string display;
  bool operator==(const ListItem&) const = default;
};

// The items of a List row in field order and the first non-empty display text.
struct ListItems {
  std::vector<ListItem> items;
  std::string firstDisplay;
  std::vector<std::string> DisplayTexts() const;
  // The List values string: each command value followed by ";".
  std::string ListValues() const;
};
// items: the fields from the first list item on.
ListItems ParseListItems(const std::vector<std::string_view>& items);

// The File row's dialog start directory for a default path: the text before the last separator,
// or the whole text when there is none; empty for an empty text.
std::string FileRowInitialDir(std::string_view defaultPath, char separator);

}  // namespace quillrun
