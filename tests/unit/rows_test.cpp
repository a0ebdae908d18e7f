/*
 * Tables of inputs and expected results pin down how a keyword selects a row kind, how list items
 * split into values and display texts, and which directory a file path yields.
 */
#include <gtest/gtest.h>

#include "config/RowKind.h"

using namespace quillrun;
using enum RowKind;

TEST(RowKind, KeywordsAreExact) {
  // Case and blanks count: "const" and "Dir " both give rkNone.
  const std::pair<const char*, RowKind> cases[] = {
      {"Const", rkConst},   {"Text", rkText},         {"Dir", rkDir},         {"File", rkFile},
      {"List", rkList},     {"FileList", rkFileList}, {"CurrDir", rkCurrDir}, {"const", rkNone},
      {"FILE", rkNone},     {" Dir", rkNone},         {"Dir ", rkNone},       {"", rkNone},
      {"Output", rkOutput}, {"output", rkNone}};
  for (const auto& [word, code] : cases) EXPECT_EQ(RowKindFromKeyword(word), code) << word;
}

TEST(ListItems, ValuesAndDisplayTexts) {
  const struct {
    std::vector<std::string_view> items;
    std::vector<std::string> display;
    // An item splits at its first =, so "a=b=c" gives "a;"; an item without = adds an empty value,
    // just ";".
    std::string values;
    // The first text that isn't empty: "x=" is passed over for "Yes".
    std::string first;
  } cases[] = {
      {{"-q=Quiet", "-v=Verbose", "Normal"}, {"Quiet", "Verbose", "Normal"}, "-q;-v;;", "Quiet"},
      {{"=Quiet", "-v"}, {"Quiet", "-v"}, ";;", "Quiet"},
      {{"a=b=c"}, {"b=c"}, "a;", "b=c"},
      {{"x=", "y=Yes"}, {"", "Yes"}, "x;y;", "Yes"},
      {{}, {}, "", ""},
  };
  for (const auto& c : cases) {
    const ListItems items = ParseListItems(c.items);
    EXPECT_EQ(items.DisplayTexts(), c.display);
    EXPECT_EQ(items.ListValues(), c.values);
    EXPECT_EQ(items.firstDisplay, c.first);
  }
}

TEST(FileRowInitialDir, TextBeforeLastSeparator) {
  EXPECT_EQ(FileRowInitialDir("C:\\data\\in.txt", '\\'), "C:\\data");
  EXPECT_EQ(FileRowInitialDir("C:\\in.txt", '\\'), "C:");
  // Without a separator the whole text comes back.
  EXPECT_EQ(FileRowInitialDir("in.txt", '\\'), "in.txt");
  EXPECT_EQ(FileRowInitialDir("C:\\data\\", '\\'), "C:\\data");
  EXPECT_EQ(FileRowInitialDir("", '\\'), "");
  EXPECT_EQ(FileRowInitialDir("/data/in.txt", '/'), "/data");
  // The root slash stays, though "C:\\in.txt" loses its backslash.
  EXPECT_EQ(FileRowInitialDir("/in.txt", '/'), "/");
}
