#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace quillrun {

// Row kind codes as stored in RowKind.
enum RowKindCode : int {
  rkNone = 0,
  rkConst = 1,
  rkText = 2,
  rkDir = 3,
  rkFile = 4,
  rkList = 5,
  rkFileList = 6,
  rkCurrDir = 7,
};

// The code for a kind keyword; exact and case-sensitive, rkNone for anything else.
int RowKindFromKeyword(std::string_view keyword);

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
