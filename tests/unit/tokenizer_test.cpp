#include "command/Tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillrun {
namespace {

using Args = std::vector<std::string>;

struct Case {
  const char* name;
  std::string line;
  Args expected;
};

class TokenizerTable : public ::testing::TestWithParam<Case> {};

TEST_P(TokenizerTable, SplitsTheLine) {
  EXPECT_EQ(TokenizeCommandLine(GetParam().line), GetParam().expected);
}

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

LiteralRows Rows(std::initializer_list<int> rows) {
  LiteralRows literal{};
  for (int r : rows) literal[static_cast<size_t>(r)] = true;
  return literal;
}

// A built batch command whose file row (row 2) holds a name from the disk.
SegmentedCommand BatchCommand(const std::string& fileName, bool fileQuoted) {
  using K = CommandPiece::Kind;
  SegmentedCommand c;
  c.pieces = {{K::Program, "p", 0}, {K::Syntax, " ", 0}, {K::Syntax, "\"", 0},
              {K::Value, "-x", 1}, {K::Syntax, "\"", 0}, {K::Syntax, " ", 0}};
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
    EXPECT_EQ(TokenizeCommand(BatchCommand(name, true), Rows({2})), (Args{"p", "-x", name})) << name;
    // Left without its opening quote (a CurrDir line before it without SpaceAfterParam), the
    // name is still one argument; the closing quote after it opens an empty quoted run.
    EXPECT_EQ(TokenizeCommand(BatchCommand(name, false), Rows({2})), (Args{"p", "-x", name})) << name;
  }
}

TEST(TokenizeCommand, OtherRowsFollowTheUsualRules) {
  using K = CommandPiece::Kind;
  SegmentedCommand c;
  c.pieces = {{K::Syntax, "p", 0},       {K::Syntax, " ", 0},     {K::Syntax, "\"", 0},
              {K::Value, "a\" \"b", 1}, {K::Syntax, "\"", 0},     {K::Syntax, " ", 0},
              {K::Syntax, "\"", 0},      {K::Value, "f g", 2},    {K::Syntax, "\"", 0}};
  EXPECT_EQ(TokenizeCommand(c, Rows({2})), (Args{"p", "a", "b", "f g"}));
  // Without a literal row the pieces give what the joined text gives.
  EXPECT_EQ(TokenizeCommand(c, Rows({})), TokenizeCommandLine(c.Text()));
  // An empty literal value adds nothing of its own.
  c.pieces = {{K::Syntax, "p", 0}, {K::Syntax, " ", 0}, {K::Value, "", 2}};
  EXPECT_EQ(TokenizeCommand(c, Rows({2})), (Args{"p"}));
}

TEST(TokenizeCommand, ProgramPathIsAlwaysOneProgram) {
  using K = CommandPiece::Kind;
  SegmentedCommand c;
  c.pieces = {{K::Program, "/home/dl\"x/prog", 0}, {K::Syntax, " ", 0}, {K::Syntax, "\"", 0},
              {K::Value, "one two", 1}, {K::Syntax, "\"", 0}};
  EXPECT_EQ(TokenizeCommand(c, Rows({})), (Args{"/home/dl\"x/prog", "one two"}));
  c.pieces = {{K::Syntax, "\"", 0}, {K::Program, "/opt/my tools/p", 0}, {K::Syntax, "\"", 0}};
  EXPECT_EQ(TokenizeCommand(c, Rows({})), (Args{"/opt/my tools/p"}));
}


}  // namespace
}  // namespace quillrun
