/*
 * Holds BuildCommandLine to the exact text it makes from rows, positions and space marks. Inputs
 * fills a CommandInputs from a program path and a list of Line values, and the table cases compare
 * the whole command line. The separate tests cover list choices, row counts out of range and the
 * tagged pieces behind the text. An unbalanced quote or a trailing blank in an expected string is
 * part of what is checked.
 */
#include "command/BuildCommand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillrun {
using enum RowKind;
namespace {

// One parameter line as the loader leaves it: the position it fills is its line number, field 1
// names the row whose value goes there, field 2 decides the quoting around this position.
struct Line {
  int position;  // field 1
  bool spaceAfter;
  RowKind kind;
  std::string edit;
};

// Builds the inputs the window would hand over after loading these lines into rows 1..n.
CommandInputs Inputs(const std::string& program, const std::vector<Line>& lines) {
  // Rows and positions count from 1, so slot 0 is left alone. Items and itemIndex keep their
  // defaults; tests that need them set them afterwards. A caller may pass at most ten lines, as
  // many as there are rows.
  CommandInputs in;
  in.programPath = program;
  in.rowCount = static_cast<int>(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    in.position[i + 1] = lines[i].position;
    in.spaceAfter[i + 1] = lines[i].spaceAfter ? 1 : 2;
    in.rows[i + 1].kind = lines[i].kind;
    in.rows[i + 1].editText = lines[i].edit;
  }
  return in;
}

// The name becomes part of the test's name, so it must be unique in the suite and made of letters,
// digits or underscores.
struct Case {
  const char* name;
  std::string program;
  std::vector<Line> lines;
  std::string expected;
};

class BuildCommandTable : public ::testing::TestWithParam<Case> {};

TEST_P(BuildCommandTable, AssemblesTheCommandLine) {
  const Case& c = GetParam();
  EXPECT_EQ(BuildCommandLine(Inputs(c.program, c.lines)), c.expected);
}

constexpr bool S = true;   // SpaceAfterParam
constexpr bool N = false;  // no SpaceAfterParam

// Quotes follow the line marks, values follow the positions. A spaced line closes its quote and
// adds a blank, the line after it opens a new one, and the last line closes its quote with either
// mark. Positions 2, 1, 3 with marks S, N, N pick b, a, c but leave the marks in place, giving "b"
// and then "ac". An rkCurrDir row writes neither value nor quotes, yet its mark still decides
// whether the next line opens one.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildCommandTable,
    ::testing::Values(
        Case{"NoRows", "/opt/t/pack", {}, "/opt/t/pack"},
        Case{"AllSpaced",
             "p",
             {{1, S, rkText, "a"}, {2, S, rkText, "b"}, {3, S, rkText, "c"}},
             R"(p "a" "b" "c")"},
        Case{"NoneSpacedGlue",
             "p",
             {{1, N, rkText, "a"}, {2, N, rkText, "b"}, {3, S, rkText, "c"}},
             R"(p "abc")"},
        Case{"FirstSpacedOnly",
             "p",
             {{1, S, rkText, "a"}, {2, N, rkText, "b"}, {3, N, rkText, "c"}},
             R"(p "a" "bc")"},
        Case{"EmptyEditKeepsQuotes",
             "p",
             {{1, S, rkText, ""}, {2, S, rkConst, "x"}},
             R"(p "" "x")"},
        // An odd count of quotes in a value is closed right after it, so that it cannot
        // carry into the next arguments of the line.
        Case{"ValuesCopiedUnescaped",
             "p",
             {{1, S, rkText, "two words"}, {2, S, rkFile, "say \"hi"}, {3, S, rkDir, "a;b$c"}},
             "p \"two words\" \"say \"hi\"\" \"a;b$c\""},
        Case{"ReorderedPositionsMoveValuesNotQuotes",
             "p",
             {{2, S, rkText, "a"}, {1, N, rkText, "b"}, {3, N, rkText, "c"}},
             R"(p "b" "ac")"},
        Case{"PositionNamingARowTwice",
             "p",
             {{2, S, rkText, "a"}, {2, S, rkText, "b"}},
             R"(p "b" "b")"},
        Case{"CurrDirSpacedInTheMiddle",
             "p",
             {{1, S, rkText, "a"}, {2, S, rkCurrDir, "/w"}, {3, S, rkText, "c"}},
             R"(p "a" "c")"},
        Case{"CurrDirUnspacedInTheMiddleLeavesNoOpeningQuote",
             "p",
             {{1, S, rkText, "a"}, {2, N, rkCurrDir, "/w"}, {3, S, rkText, "c"}},
             R"(p "a" c")"},
        Case{"CurrDirLastAfterSpacedLine",
             "p",
             {{1, S, rkText, "a"}, {2, S, rkCurrDir, "/w"}},
             R"(p "a" )"},
        Case{"CurrDirLastAfterUnspacedLine",
             "p",
             {{1, N, rkText, "a"}, {2, S, rkCurrDir, "/w"}},
             R"(p "a)"},
        Case{"PositionAboveRowCountIsEmpty",
             "p",
             {{1, S, rkText, "a"}, {7, S, rkText, "b"}},
             R"(p "a" "")"},
        Case{"PositionOutsideOneToTenIsEmptyWithItsMarks",
             "p",
             {{0, S, rkText, "a"}, {11, N, rkText, "b"}, {-1, S, rkText, "c"}},
             R"(p "" "")"},
        Case{"ProgramPathWithABlankIsQuoted",
             "/opt/my tools/pack",
             {{1, S, rkText, "a"}},
             R"("/opt/my tools/pack" "a")"},
        Case{"ProgramPathWithATabIsQuoted", "/opt/x\ty", {}, "\"/opt/x\ty\""},
        // Its own quote is closed after it, as a value's is.
        Case{"ProgramPathWithoutBlanksIsCopied", "C:\\x\"y;z", {}, "C:\\x\"y;z\""}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A List row's box holds a text and maybe a selected item; the command takes the item the text
// shows, or the text as typed.
TEST(BuildCommand, ListRowsTakeTheChoiceTheBoxShowsOrTheTypedText) {
  // Two items show 160x160 with different values, so the cases can tell a selection from a match
  // by text.
  const std::vector<ListItem> sizes = {
      {"-s 160", "160x160"}, {"-s 800", "800x800 (large)"}, {"", "Original"}, {"-t", "160x160"}};
  // The expected values follow an order: the selected item if its shown text equals the box's
  // text, else the first item shown that way, else the first item if the text is empty and none is
  // selected, else the text itself. With 800x800 typed over index 0 no shown text is equal, so it
  // is passed on as typed.
  const struct {
    const char* name;
    std::vector<ListItem> items;
    std::string text;
    int itemIndex;
    std::string value;
  } cases[] = {
      {"selected and shown", sizes, "800x800 (large)", 1, "-s 800"},
      {"as loaded: shown, none selected", sizes, "160x160", -1, "-s 160"},
      {"a later item with the same text stays selected", sizes, "160x160", 3, "-t"},
      {"typed over a selected item", sizes, "800x800", 0, "800x800"},
      {"typed, none selected", sizes, "-s 1024", -1, "-s 1024"},
      {"typed text equal to a shown text selects it", sizes, "800x800 (large)", 0, "-s 800"},
      {"shown text of an item without a value", sizes, "Original", -1, ""},
      {"letter case counts", sizes, "original", -1, "original"},
      {"empty, none selected: the first item", sizes, "", -1, "-s 160"},
      {"emptied after selecting: empty", sizes, "", 1, ""},
      {"an item shown empty is chosen by an empty text", {{"x", ""}, {"y", "Yes"}}, "", 1, "x"},
      {"the first shown text chooses its own item", {{"x", ""}, {"y", "Yes"}}, "Yes", -1, "y"},
      {"selected index beyond the items", sizes, "Original", 9, ""},
      {"no items, nothing typed", {}, "", -1, ""},
      {"no items, typed", {}, "-v", -1, "-v"},
  };
  for (const auto& c : cases) {
    CommandInputs in = Inputs("p", {{1, S, rkList, c.text}});
    in.rows[1].itemIndex = c.itemIndex;
    in.rows[1].items = c.items;
    EXPECT_EQ(BuildCommandLine(in), "p \"" + c.value + "\"") << c.name;
  }
}

// Row 1 has a selected item, but as rkText it must still yield its typed text.
TEST(BuildCommand, OnlyListRowsReadTheirValues) {
  CommandInputs in = Inputs("p", {{1, S, rkText, "typed"}, {2, S, rkFileList, "/d;*.txt"}});
  in.rows[1].items = {{"-x", "X"}};
  in.rows[1].itemIndex = 0;
  EXPECT_EQ(BuildCommandLine(in), R"(p "typed" "/d;*.txt")");
}

TEST(BuildCommand, PiecesTagEveryValueWithItsRow) {
  CommandInputs in = Inputs("/opt/my tools/p", {{2, S, rkText, "a b"},
                                                {1, N, rkFileList, "/d/f\".txt"},
                                                {3, S, rkCurrDir, "/w"},
                                                {12, S, rkText, "z"}});
  using K = CommandPiece::Kind;
  // Position 1 takes row 2, whose one quote mark is odd and gets a Balance piece tagged with that
  // row. Position 2 takes row 1 and is unspaced, so no closing quote follows a b. Row 3 adds
  // nothing, but its spaced mark makes position 4 open a quote around its empty value.
  const std::vector<CommandPiece> expected = {
      {K::Syntax, "\"", 0}, {K::Program, "/opt/my tools/p", 0}, {K::Syntax, "\"", 0},
      {K::Syntax, " ", 0},
      {K::Syntax, "\"", 0}, {K::Value, "/d/f\".txt", 2}, {K::Balance, "\"", 2},
      {K::Syntax, "\"", 0},
      {K::Syntax, " ", 0},
      {K::Syntax, "\"", 0}, {K::Value, "a b", 1},
      // position 3 (CurrDir) adds nothing; position 4 names no row
      {K::Syntax, "\"", 0}, {K::Value, "", 0}, {K::Syntax, "\"", 0},
  };
  const SegmentedCommand built = BuildCommandPieces(in);
  EXPECT_EQ(built.pieces, expected);
  EXPECT_EQ(built.Text(), BuildCommandLine(in));
  EXPECT_EQ(built.Text(), R"("/opt/my tools/p" "/d/f".txt"" "a b"")");
}

TEST(BuildCommand, RowCountOutsideTheTablesIsClamped) {
  CommandInputs in = Inputs("p", {{1, S, rkText, "a"}});
  in.rowCount = 99;  // never read past the ten rows
  // The positions after the first hold no value and no space mark, so they glue into one empty
  // argument.
  EXPECT_EQ(BuildCommandLine(in), R"(p "a" "")");
  in.rowCount = -3;
  EXPECT_EQ(BuildCommandLine(in), "p");
}

}  // namespace
}  // namespace quillrun
