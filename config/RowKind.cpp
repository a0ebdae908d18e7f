/*
 * Maps the words and fields of a parameter line to the values a row is built from. ParseListItems
 * splits a List row's choices into value and display text, which ListItems then hands out as
 * separate sequences in the same order. The functions keep no state and accept empty input.
 */
#include "config/RowKind.h"

#include <array>

namespace quillrun {

RowKind RowKindFromKeyword(std::string_view keyword) {
  static constexpr std::array<std::string_view, 8> kKeywords = {
      "Const", "Text", "Dir", "File", "List", "FileList", "CurrDir", "Output"};
  for (size_t i = 0; i < kKeywords.size(); ++i) {
    // The table must stay in the order of the enum, shifted by one because rkNone is 0: "Dir" at
    // index 2 gives 3, rkDir.
    if (keyword == kKeywords[i]) return static_cast<RowKind>(i + 1);
  }
  return RowKind::rkNone;
}

ListItems ParseListItems(const std::vector<std::string_view>& items) {
  ListItems result;
  for (std::string_view item : items) {
    const size_t eq = item.find('=');
    // Only the first "=" splits, so "a=b=c" has the value "a" and the display text "b=c".
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(0, eq);
    const std::string_view display = eq == std::string_view::npos ? item : item.substr(eq + 1);
    result.items.push_back({std::string(value), std::string(display)});
    if (result.firstDisplay.empty()) result.firstDisplay = display;
  }
  return result;
}

std::vector<std::string> ListItems::DisplayTexts() const {
  std::vector<std::string> texts;
  for (const ListItem& item : items) texts.push_back(item.display);
  return texts;
}

std::string ListItems::ListValues() const {
  std::string values;
  // An item without a value still adds its ";", which keeps positions in step with the items:
  // "a=One" and "Two" give "a;;".
  for (const ListItem& item : items) values.append(item.value).push_back(';');
  return values;
}

std::string FileRowInitialDir(std::string_view defaultPath, char separator) {
  if (defaultPath.empty()) return {};
  const size_t last = defaultPath.rfind(separator);
  if (last == std::string_view::npos) return std::string(defaultPath);
  // A file directly under the POSIX root still has a directory to start in.
  if (last == 0 && separator == '/') return "/";
  return std::string(defaultPath.substr(0, last));
}

}  // namespace quillrun
