/*
 * Checks how a command becomes an argument list along two paths: TokenizeCommandLine splits plain
 * text, while TokenizeCommand splits assembled pieces that still know which row they came from.
 * The difference lies in literal rows: their text goes into an argument byte for byte, and quotes
 * in other rows group and vanish as in typed text. The first table covers plain text, the
 * hand-built commands cover the pieces, and the last table sends rows through BuildCommandPieces
 * and compares the arguments, the joined text and that text split again. Each test builds its own
 * input, so their order does not matter.
 */
#include "command/Tokenizer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillrun {
namespace {

using Args = std::vector<std::string>;

// The name becomes the suffix of the gtest name, so it must be unique in its table and hold only
// letters, digits and underscores.
struct Case {
  const char* name;
  std::string line;
  Args expected;
};

class TokenizerTable : public ::testing::TestWithParam<Case> {};

TEST_P(TokenizerTable, SplitsTheLine) {
  EXPECT_EQ(TokenizeCommandLine(GetParam().line), GetParam().expected);
}

// Outside quotes, blanks and control characters separate arguments; a double quote only switches
// grouping on or off. In NoEscapes, a\"b" gives a\b: the backslash is kept, the quotes around b
// are dropped. Literals such as "b\x1f" "c\x7f" "d" are split on purpose: c and d are hex digits
// and would otherwise be read as part of the escape before them.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizerTable,
    ::testing::Values(
        Case{"Empty", "", {}},
        Case{"OnlySeparators", " \t\r\n\x01\x7f ", {}},
        Case{"Plain", "p a b", {"p", "a", "b"}},
        Case{"RunsOfSeparators", "  p \t a\n\nb\x1f" "c\x7f" "d  ", {"p", "a", "b", "c", "d"}},
        Case{"QuotesGroupAndAreDropped", R"(p "a b" "c")", {"p", "a b", "c"}},
        Case{"QuotesKeepControlCharacters", "p \"a\tb\nc\"", {"p", "a\tb\nc"}},
        Case{"EmptyQuotesAreAnArgument", R"(p "" x "")", {"p", "", "x", ""}},
        Case{"QuotesInsideAWord", R"(p -o"out dir"/f)", {"p", "-oout dir/f"}},
        Case{"AdjacentQuotedPartsJoin", R"(p "a""b" "c"d)", {"p", "ab", "cd"}},
        Case{"UnclosedQuoteRunsToTheEnd", R"(p "a b)", {"p", "a b"}},
        Case{"LoneTrailingQuoteIsAnEmptyArgument", R"(p ")", {"p", ""}},
        Case{"NoEscapes", R"(p a\"b" c\ d)", {"p", "a\\b", "c\\", "d"}},
        Case{"ShellCharactersArePlain", "p $HOME `id` a;b|c&d *", {"p", "$HOME", "`id`", "a;b|c&d", "*"}},
        Case{"HighBytesArePlain", "p \xc3\xa4 \xff", {"p", "\xc3\xa4", "\xff"}},
        Case{"QuotedProgramPath", R"("/opt/my tools/p" a)", {"/opt/my tools/p", "a"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Starts with every row unflagged, so Rows({2}) marks row 2 alone and Rows({}) none. The index is
// not checked here; pass only row numbers that LiteralRows can hold.
LiteralRows Rows(std::initializer_list<int> rows) {
  LiteralRows literal{};
  for (int r : rows) literal[static_cast<size_t>(r)] = true;
  return literal;
}

// A built batch command whose file row (row 2) holds a name from the disk.
SegmentedCommand BatchCommand(const std::string& fileName, bool fileQuoted) {
  using K = CommandPiece::Kind;
  SegmentedCommand c;
  // Row 0 marks text that belongs to no row. Together with the file the pieces read: p "-x"
  // "/d/plain.txt".
  c.pieces = {{K::Program, "p", 0}, {K::Syntax, " ", 0}, {K::Syntax, "\"", 0},
              {K::Value, "-x", 1}, {K::Syntax, "\"", 0}, {K::Syntax, " ", 0}};
  // Only the opening quote is optional. The closing one below is always added, which gives the
  // lopsided p "-x" /d/plain.txt" when fileQuoted is false.
  if (fileQuoted) c.pieces.push_back({K::Syntax, "\"", 0});
  c.pieces.push_back({K::Value, fileName, 2});
  c.pieces.push_back({K::Syntax, "\"", 0});
  return c;
}

TEST(TokenizeCommand, LiteralRowStaysOneArgumentWhateverItHolds) {
  const std::string names[] = {
      "/d/plain.txt", "/d/two words.txt", "/d/say \"hi\".txt", "/d/\"", "/d/line\nbreak",
      "/d/tab\there", "/d/$HOME;`id`|x&y",
  };
  for (const std::string& name : names) {
    // The quotes and blanks inside row 2 must neither end the argument nor change the quote state
    // around it; a name such as /d/" would otherwise upset the pairing of the quotes that follow.
    EXPECT_EQ(TokenizeCommand(BatchCommand(name, true), Rows({2})), (Args{"p", "-x", name})) << name;
    // Left without its opening quote (a CurrDir line before it without SpaceAfterParam), the
    // name is still one argument; the closing quote after it opens an empty quoted run.
    EXPECT_EQ(TokenizeCommand(BatchCommand(name, false), Rows({2})), (Args{"p", "-x", name})) << name;
  }
}

TEST(TokenizeCommand, OtherRowsFollowTheUsualRules) {
  using K = CommandPiece::Kind;
  SegmentedCommand c;
  // Row 1 is not literal, so its own quotes count: "a" "b" splits into a and b. Row 2 is flagged
  // literal below and stays the single argument f g.
  c.pieces = {{K::Syntax, "p", 0},       {K::Syntax, " ", 0},     {K::Syntax, "\"", 0},
              {K::Value, "a\" \"b", 1}, {K::Syntax, "\"", 0},     {K::Syntax, " ", 0},
              {K::Syntax, "\"", 0},      {K::Value, "f g", 2},    {K::Syntax, "\"", 0}};
  EXPECT_EQ(TokenizeCommand(c, Rows({2})), (Args{"p", "a", "b", "f g"}));
  // Without a literal row the pieces give what the joined text gives.
  EXPECT_EQ(TokenizeCommand(c, Rows({})), TokenizeCommandLine(c.Text()));
  // An empty literal value adds nothing of its own.
  c.pieces = {{K::Syntax, "p", 0}, {K::Syntax, " ", 0}, {K::Value, "", 2}};
  // No quotes surround the empty value here. With them, as in p "", the quotes themselves would
  // make an empty argument.
  EXPECT_EQ(TokenizeCommand(c, Rows({2})), (Args{"p"}));
}

// Commands assembled from rows whose values hold double quotes. Dir, File and FileList rows
// stand for values from the disk (a FileList row for the batch's file) and stay literal.
struct QuoteRow {
  RowKind kind;
  std::string value;
  // False glues the row to the next one, so both can end up in one argument.
  bool spaceAfter;
};

struct QuoteCase {
  const char* name;
  // The order matters: the first entry becomes row 1, the second row 2, and so on.
  std::vector<QuoteRow> rows;
  Args argv;         // what runs
  std::string line;  // what Get Command shows
  // What that line gives split as a typed one, when not argv: a disk value's own quotes cannot
  // be written in it.
  std::optional<Args> shown = std::nullopt;
};

// gtest finds this by argument-dependent lookup and prints the case name in failures instead of
// the raw bytes of the struct.
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class QuotesInValues : public ::testing::TestWithParam<QuoteCase> {};

// Three results are checked for one set of rows: the arguments that run, the line shown, and what
// that line gives when split as typed text.
TEST_P(QuotesInValues, StayInTheirValueAndTheLineShowsWhatRuns) {
  const QuoteCase& c = GetParam();
  CommandInputs in;
  in.programPath = "p";
  in.rowCount = static_cast<int>(c.rows.size());
  LiteralRows literal{};
  // Rows count from 1 while the vector counts from 0, hence k - 1; slot 0 of the inputs is left
  // alone.
  for (size_t k = 1; k <= c.rows.size(); ++k) {
    const QuoteRow& row = c.rows[k - 1];
    in.position[k] = static_cast<int>(k);
    // The inputs take 1 for a space after the row and 2 for none, not a bool.
    in.spaceAfter[k] = row.spaceAfter ? 1 : 2;
    in.rows[k].kind = row.kind;
    in.rows[k].editText = row.value;
    in.rows[k].items = {ListItem{row.value, row.value}};  // a List row's only choice
    // Must name the same kinds as the comment on QuoteRow. A CurrDir row is not among them.
    literal[k] = row.kind == RowKind::rkDir || row.kind == RowKind::rkFile ||
                 row.kind == RowKind::rkFileList;
  }
  const SegmentedCommand built = BuildCommandPieces(in);
  EXPECT_EQ(TokenizeCommand(built, literal), c.argv);
  EXPECT_EQ(built.Text(), c.line);
  // Cases without a shown value demand that the displayed line, typed again, gives exactly argv.
  EXPECT_EQ(TokenizeCommandLine(built.Text()), c.shown.value_or(c.argv));
}

constexpr bool S = true;   // SpaceAfterParam
constexpr bool N = false;  // glued to the next piece
using enum RowKind;

// An odd number of quotes in a typed value is balanced by one more. For --opt="x the line holds
// "--opt="x"": the first pair groups --opt=, x follows bare, and the last two quotes form an empty
// run, so the argument is --opt=x and the next row starts with quoting off. An even number needs
// nothing added: "x" "--force" is simply two arguments.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuotesInValues,
    ::testing::Values(
        QuoteCase{"OddQuoteBeforeTheBatchFile",
                  {{rkText, "--opt=\"x", S}, {rkFileList, "/d/a b.txt", N}},
                  {"p", "--opt=x", "/d/a b.txt"},
                  R"(p "--opt="x"" "/d/a b.txt")"},
        QuoteCase{"EvenQuotesGroupWithinTheirValue",
                  {{rkText, "x\" \"--force", S}, {rkText, "y", N}},
                  {"p", "x", "--force", "y"},
                  R"(p "x" "--force" "y")"},
        QuoteCase{"LoneQuote",
                  {{rkText, "\"", S}, {rkConst, "a b", N}},
                  {"p", "", "a b"},
                  R"(p """" "a b")"},
        QuoteCase{"ThreeQuotes",
                  {{rkText, "a\"b\"c\"", S}, {rkText, "d", N}},
                  {"p", "abc", "d"},
                  R"(p "a"b"c""" "d")"},
        QuoteCase{"OddQuoteEndingASpaceAfterParamPiece",
                  {{rkText, "a\"", S}, {rkText, "b", S}, {rkText, "c", N}},
                  {"p", "a", "b", "c"},
                  R"(p "a""" "b" "c")"},
        QuoteCase{"OddQuoteGluedToTheNextPiece",
                  {{rkList, "a\"", N}, {rkText, "b c", S}, {rkText, "d", N}},
                  {"p", "ab c", "d"},
                  R"(p "a""b c" "d")"},
        QuoteCase{"QuoteOpenedInsideAGluedPiece",
                  {{rkText, "x", N}, {rkText, "\"y z", S}, {rkText, "w", N}},
                  {"p", "xy", "z", "w"},
                  R"(p "x"y z"" "w")"},
        QuoteCase{"DiskValueWithQuotesAndBlanks",
                  {{rkFile, "/d/say \"hi\" now.txt", S}, {rkText, "-v", N}},
                  {"p", "/d/say \"hi\" now.txt", "-v"},
                  R"(p "/d/say "hi" now.txt" "-v")",
                  Args{"p", "/d/say hi now.txt", "-v"}},
        QuoteCase{"DiskValueWithAnOddQuoteGlued",
                  {{rkDir, "/d/x y\"", N}, {rkText, "/sub", S}, {rkText, "z", N}},
                  {"p", "/d/x y\"/sub", "z"},
                  R"(p "/d/x y""/sub" "z")",
                  Args{"p", "/d/x y/sub", "z"}},
        QuoteCase{"DiskValueWithAnOddQuoteBeforeATypedOne",
                  {{rkFileList, "/d/\"a b", S}, {rkText, "-q\"", N}},
                  {"p", "/d/\"a b", "-q"},
                  R"(p "/d/"a b"" "-q""")",
                  Args{"p", "/d/a", "b", "-q"}},
        // A CurrDir line without SpaceAfterParam leaves the next piece without its opening quote.
        QuoteCase{"UnquotedDiskValue",
                  {{rkText, "-x", S}, {rkCurrDir, "/w", N}, {rkFile, "/d/a b\"c", N}},
                  {"p", "-x", "/d/a b\"c"},
                  R"(p "-x" /d/a b"c"")",
                  Args{"p", "-x", "/d/a", "bc"}}),
    [](const ::testing::TestParamInfo<QuoteCase>& info) { return std::string(info.param.name); });

// A Program piece is taken as it is, even with no literal row flagged.
TEST(TokenizeCommand, ProgramPathIsAlwaysOneProgram) {
  using K = CommandPiece::Kind;
  SegmentedCommand c;
  // The quote in dl"x stays in the argument and does not open a group, so the quotes around one
  // two still pair up.
  c.pieces = {{K::Program, "/home/dl\"x/prog", 0}, {K::Syntax, " ", 0}, {K::Syntax, "\"", 0},
              {K::Value, "one two", 1}, {K::Syntax, "\"", 0}};
  EXPECT_EQ(TokenizeCommand(c, Rows({})), (Args{"/home/dl\"x/prog", "one two"}));
  // Quotes in Syntax pieces around the program are dropped as usual, and the blank in its path
  // does not split it.
  c.pieces = {{K::Syntax, "\"", 0}, {K::Program, "/opt/my tools/p", 0}, {K::Syntax, "\"", 0}};
  EXPECT_EQ(TokenizeCommand(c, Rows({})), (Args{"/opt/my tools/p"}));
}


}  // namespace
}  // namespace quillrun
