/*
 * Pins down the small functions a form configuration is read with: splitting a line into fields,
 * cutting UTF-8 text, expanding and normalizing paths, parsing integers, wording errors and
 * reading lines. Many of the tests walk a table of inputs and expected results. Path rules are
 * passed as an argument in those tables, so Windows and POSIX behaviour are both checked on either
 * platform. Other tests use the native rules with real files in temporary directories; one of them
 * changes the process's current directory and puts it back at its end, because that state is
 * shared with the tests that run after it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "config/Error.h"
#include "config/Fields.h"
#include "config/FormConfig.h"
#include "config/IntConv.h"
#include "config/LineReader.h"
#include "tests/unit/TestPaths.h"

using namespace quillrun;

namespace {

// Fields are numbered from 1 and only the first n belong to this text, so the loop stops at the
// returned count. The array comes from the caller because its contents outlast one split.
std::vector<std::string> Split(std::string_view text, FieldArray& fields) {
  const int n = SplitFields(text, fields, ";");
  std::vector<std::string> out;
  for (int k = 1; k <= n; ++k) out.push_back(fields.Raw(k));
  return out;
}

// A separator closes a field instead of opening another, so the count is the number of separators
// plus one more if text follows the last of them: "a;" gives 1 field, "a;;" gives 2 and "a;b"
// gives 2. The empty text still gives one empty field. Blanks around a field stay part of it.
TEST(SplitFields, Table) {
  const struct {
    const char* text;
    std::vector<std::string> fields;
  } cases[] = {
      {"", {""}},          {";", {""}},           {";;", {"", ""}},         {"a", {"a"}},
      {"a;", {"a"}},       {"a;;", {"a", ""}},    {";a", {"", "a"}},        {"a;;b", {"a", "", "b"}},
      {"a;b;", {"a", "b"}}, {"a;b;;", {"a", "b", ""}}, {"a,b", {"a,b"}},
      {" a ; b ", {" a ", " b "}},
  };
  for (const auto& c : cases) {
    FieldArray fields;
    EXPECT_EQ(Split(c.text, fields), c.fields) << "text: '" << c.text << "'";
  }
}

// Splitting does not clear the array. After four fields, "x;y" overwrites entries 1 and 2 while 3
// and 4 keep "c" and "d". Code that may read past the count therefore has to go through FieldOf,
// which is given the count and answers with the empty string beyond it.
TEST(SplitFields, ShorterTextLeavesLaterEntriesAndFieldOfReadsThemEmpty) {
  FieldArray fields;
  SplitFields("a;b;c;d", fields, ";");
  const int n = SplitFields("x;y", fields, ";");
  EXPECT_EQ(n, 2);
  EXPECT_EQ(fields.Raw(3), "c");
  EXPECT_EQ(fields.Raw(4), "d");
  EXPECT_EQ(FieldOf(fields, n, 2), "y");
  EXPECT_EQ(FieldOf(fields, n, 3), "");
}

TEST(SplitFields, GrowsPastThirtyOneFields) {
  std::string text;
  // The text ends with a separator, which closes the fortieth field and does not start a
  // forty-first.
  for (int k = 1; k <= 40; ++k) text += std::to_string(k) + ";";
  FieldArray fields;
  ASSERT_EQ(SplitFields(text, fields, ";"), 40);
  EXPECT_EQ(fields.Raw(31), "31");
  EXPECT_EQ(fields.Raw(40), "40");
}

// When the limit falls inside a character the cut moves back to that character's first byte. In
// "aéb" the é takes bytes 2 and 3, so a limit of 2 leaves "a" and a limit of 3 leaves "aé". A run
// of continuation bytes too long for UTF-8 has no such start nearby, and the cut then stays
// exactly at the limit.
TEST(Utf8Prefix, NeverEndsInsideACharacter) {
  const struct {
    std::string text;
    size_t maxBytes;
    std::string prefix;
  } cases[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"a\u00e9b", 2, "a"},               // é is two bytes
      {"a\u00e9b", 3, "a\u00e9"},
      {"\u20ac\u20ac", 4, "\u20ac"},     // € is three bytes
      {"\U0001F600x", 3, ""},             // a four-byte character
      {"\U0001F600x", 4, "\U0001F600"},
      {"a\x80\x80\x80\x80\x80" "b", 5, "a\x80\x80\x80\x80"},  // not UTF-8: cut as bytes
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8Prefix(c.text, c.maxBytes), c.prefix) << c.text;
}

// One input path and the result expected for it; the ExtractDir test reuses the pair with a
// directory as the result.
struct PathCase {
  const char* path;
  const char* expanded;
};

// A relative path is appended to the base directory. Leading "..\" steps are resolved by dropping
// one directory for each, so "..\..\a.exe" from C:\Work\Tools becomes C:\a.exe. A ".." further
// inside, or one without a separator after it, stays as written.
TEST(ExpandPath, WindowsRules) {
  const PathCase cases[] = {
      {"prog.exe", "C:\\Work\\Tools\\prog.exe"},
      {"D:\\bin\\x.exe", "D:\\bin\\x.exe"},
      {"c:\\a", "c:\\a"},
      {"..\\a.exe", "C:\\Work\\a.exe"},
      {"..\\..\\a.exe", "C:\\a.exe"},
      {"..\\..\\..\\a.exe", "\\a.exe"},
      {".\\a.exe", "C:\\Work\\Tools\\.\\a.exe"},
      {"..", "C:\\Work\\Tools\\.."},
      {"C:", "C:\\Work\\Tools\\C:"},
      {"sub\\..\\a", "C:\\Work\\Tools\\sub\\..\\a"},
      {"..\\", "C:\\Work\\"},
      {"", "C:\\Work\\Tools\\"},
      // Absolute as Windows reads them, / as \: a drive with /, a UNC path, a rooted path.
      {"C:/x", "C:\\x"},
      {"d:/bin/x.exe", "d:\\bin\\x.exe"},
      {"C:\\a/b", "C:\\a/b"},
      {"\\\\server\\share\\tool.exe", "\\\\server\\share\\tool.exe"},
      {"//server/share/tool.exe", "\\\\server\\share\\tool.exe"},
      {"\\\\?\\C:\\a/b", "\\\\?\\C:\\a/b"},
      {"\\a.exe", "C:\\a.exe"},
      {"/bin/x.exe", "C:\\bin\\x.exe"},
      {"\\", "C:\\"},
      // Relative ones are joined as they are.
      {"a/b.exe", "C:\\Work\\Tools\\a/b.exe"},
      {"C:a.exe", "C:\\Work\\Tools\\C:a.exe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExpandPath(c.path, PathRules::Windows, "C:\\Work\\Tools"), c.expanded) << c.path;
  }
  // A base that already ends in a separator still gets another one when a name is appended, while
  // a leading ".." step leaves just one.
  EXPECT_EQ(ExpandPath("a.txt", PathRules::Windows, "C:\\"), "C:\\\\a.txt");
  EXPECT_EQ(ExpandPath("..\\a.txt", PathRules::Windows, "C:\\"), "C:\\a.txt");
  // A rooted path from a directory on a network share stays on that share.
  EXPECT_EQ(ExpandPath("\\a.exe", PathRules::Windows, "\\\\srv\\tools\\bin"),
            "\\\\srv\\tools\\a.exe");
  // A rooted path takes just the drive from the base directory, so the base's own trailing
  // backslash is not doubled here.
  EXPECT_EQ(ExpandPath("\\a.exe", PathRules::Windows, "D:\\"), "D:\\a.exe");
  // The program's directory of such a path is where it lies.
  EXPECT_EQ(ExtractDir(ExpandPath("C:/t/p.exe", PathRules::Windows, "D:\\w"), PathRules::Windows),
            "C:\\t\\");
}

// Under these rules a drive letter and a backslash are ordinary characters, so "C:\x" is relative.
// Climbing stops at the root: "../../../a" from /work/tools needs three steps where two exist and
// still gives "/a".
TEST(ExpandPath, PosixRules) {
  const PathCase cases[] = {
      {"prog", "/work/tools/prog"},      {"/bin/x", "/bin/x"},
      {"C:\\x", "/work/tools/C:\\x"},    {"../a", "/work/a"},
      {"../../a", "/a"},                 {"../../../a", "/a"},
      {"./a", "/work/tools/./a"},        {"..", "/work/tools/.."},
      {"sub/../a", "/work/tools/sub/../a"}, {"../", "/work/"},
      {"", "/work/tools/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExpandPath(c.path, PathRules::Posix, "/work/tools"), c.expanded) << c.path;
  }
  EXPECT_EQ(ExpandPath("a.txt", PathRules::Posix, "/"), "//a.txt");
  EXPECT_EQ(ExpandPath("../a.txt", PathRules::Posix, "/"), "/a.txt");
}

TEST(ExpandPath, UsesProcessCurrentDirectoryAndNativeRules) {
  // The current directory belongs to the whole process, so it is kept here and set again before
  // the test ends.
  const std::string saved = CurrentDirectory();
  const std::string temp = tests::MakeTempDir("quillrun-cwd-");
  ASSERT_TRUE(SetCurrentDirectory(temp));
  // Asked for again instead of using temp, because the system may report the same directory in
  // another spelling, for instance when a link is part of its path.
  const std::string here = CurrentDirectory();
  EXPECT_EQ(ExpandPath("x.ini"), here + tests::kSep + "x.ini");
  EXPECT_EQ(ExpandPath(""), here + tests::kSep);
  EXPECT_EQ(ExpandPath(tests::Native("/abs/x.ini")), tests::Native("/abs/x.ini"));
  if (NativePathRules() == PathRules::Windows) {
    // The first two characters are the drive letter and its colon; a rooted path keeps them and
    // drops the rest of the current directory.
    EXPECT_EQ(ExpandPath("\\x.ini"), here.substr(0, 2) + "\\x.ini");  // on this drive
  }
  EXPECT_EQ(ExtractDir(tests::Native("/abs/x.ini")), tests::Native("/abs/"));
  EXPECT_FALSE(SetCurrentDirectory(""));
  // The directory has to be left before it is removed, since Windows does not delete a directory
  // that is a process's current one.
  SetCurrentDirectory(saved);
  std::filesystem::remove(temp);
}

// The ways of writing one path give one form; none reaches another file than the path named.
TEST(NormalPath, OneFormForEachWayOfWritingAPath) {
  const struct {
    PathRules rules;
    const char* path;
    const char* normal;
  } cases[] = {
      {PathRules::Posix, "/w/f.ini", "/w/f.ini"},
      {PathRules::Posix, "/w/./f.ini", "/w/f.ini"},
      {PathRules::Posix, "/w//f.ini", "/w/f.ini"},
      {PathRules::Posix, "//w/a//./b/", "/w/a/b"},
      {PathRules::Posix, "/w/./", "/w"},
      {PathRules::Posix, "/", "/"},
      {PathRules::Posix, "/./", "/"},
      {PathRules::Posix, "/w/link/../f.ini", "/w/link/../f.ini"},  // a link's ".." leads elsewhere
      {PathRules::Posix, "/w/a\\b", "/w/a\\b"},                 // a backslash is a character
      {PathRules::Posix, "./f.ini", "f.ini"},
      {PathRules::Posix, "a//f.ini", "a/f.ini"},
      {PathRules::Posix, ".", "."},
      {PathRules::Posix, "../f.ini", "../f.ini"},
      {PathRules::Windows, "C:\\w\\f.ini", "C:\\w\\f.ini"},
      {PathRules::Windows, "c:/w/./f.ini", "C:\\w\\f.ini"},
      {PathRules::Windows, "C:\\w\\\\f.ini\\", "C:\\w\\f.ini"},
      {PathRules::Windows, "C:\\w\\sub\\..\\f.ini", "C:\\w\\f.ini"},  // as Windows reads it
      {PathRules::Windows, "C:\\..\\f.ini", "C:\\f.ini"},
      {PathRules::Windows, "C:\\", "C:\\"},
      {PathRules::Windows, "C:a\\.\\f.ini", "C:a\\f.ini"},  // on C:'s current directory
      {PathRules::Windows, "\\\\srv\\share\\.\\f.ini", "\\\\srv\\share\\f.ini"},
      {PathRules::Windows, "//srv/share/../f.ini", "\\\\srv\\share\\f.ini"},
      {PathRules::Windows, "\\\\?\\C:\\w\\.\\f.ini", "\\\\?\\C:\\w\\.\\f.ini"},  // literal
      {PathRules::Windows, "\\w\\f.ini", "\\w\\f.ini"},
      {PathRules::Windows, ".\\a\\..\\..\\f.ini", "..\\f.ini"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormalPath(c.path, c.rules), c.normal) << c.path;
    // Normalizing a second time must change nothing, or a path kept in its normal form would stop
    // matching itself once it is normalized again.
    EXPECT_EQ(NormalPath(c.normal, c.rules), c.normal) << "normal already: " << c.normal;
  }
}

// The configuration read is named by its normal path, messages included.
TEST(ReadFormConfig, KeepsTheNormalPath) {
  const std::string dir = tests::MakeTempDir("quillrun-normal-");
  const std::string sep(1, tests::kSep);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read below.
  std::ofstream(dir + sep + "f.ini") << "/bin/sh;;T\n";
  const FormConfig read = ReadFormConfig(dir + sep + "." + sep + sep + "f.ini", dir);
  EXPECT_EQ(read.path, NormalPath(dir + sep + "f.ini", NativePathRules()));
  EXPECT_EQ(read.problem, FileProblem::Ok);
  const FormConfig missing = ReadFormConfig(dir + sep + "." + sep + "gone.ini", dir);
  ASSERT_TRUE(missing.error);
  // Searching backwards from position 0 can match at the very start alone, so a result of 0 means
  // the message begins with the normal path.
  EXPECT_EQ(missing.error->Text().rfind(NormalPath(dir + sep + "gone.ini", NativePathRules()), 0),
            0u)
      << missing.error->Text();
  std::filesystem::remove_all(dir);
}

// The result runs up to and including the last separator, and is empty when there is none. A
// drive's colon does not count as one: "C:b.exe" gives the empty string, while "C:\" gives itself.
TEST(ExtractDir, BothRules) {
  const PathCase windows[] = {{"C:\\a\\b.exe", "C:\\a\\"}, {"b.exe", ""}, {"C:\\", "C:\\"},
                              {"C:b.exe", ""},             {"a\\", "a\\"}, {"", ""}};
  for (const auto& c : windows) EXPECT_EQ(ExtractDir(c.path, PathRules::Windows), c.expanded);
  const PathCase posix[] = {{"/a/b", "/a/"}, {"b", ""}, {"/", "/"}, {"a/", "a/"}, {"", ""}};
  for (const auto& c : posix) EXPECT_EQ(ExtractDir(c.path, PathRules::Posix), c.expanded);
}

// Accepted are leading blanks, one optional sign, then decimal digits, or hexadecimal ones after
// "$" or "0x". A tab in front or a blank behind is refused. Values outside 32 bits are refused and
// do not wrap: "$80000000" is 2147483648, one more than INT32_MAX, whereas "-2147483648" is still
// in range.
TEST(IntConv, Table) {
  const struct {
    const char* text;
    std::optional<int32_t> value;
  } cases[] = {
      {"42", 42},         {"  42", 42},      {"+7", 7},          {"-7", -7},
      {"$1F", 31},        {"0x1f", 31},      {"0X10", 16},       {"-$10", -16},
      {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},  {"$80000000", std::nullopt}, {"", std::nullopt},
      {"42 ", std::nullopt}, {"4 2", std::nullopt}, {"x", std::nullopt}, {"$", std::nullopt},
      {"0x", std::nullopt}, {"--1", std::nullopt}, {"+-1", std::nullopt}, {"1.0", std::nullopt},
      {"\t5", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInt32(c.text), c.value) << "'" << c.text << "'";
  EXPECT_EQ(StrToIntDef("oops", 800), 800);
  try {
    StrToInt("x");
    // Reached only if StrToInt returned, so a missing exception fails the test and does not pass
    // unnoticed.
    FAIL() << "no error";
  } catch (const QuillrunError& e) {
    EXPECT_STREQ(e.what(), "'x' is not a valid integer value");
  }
}

// The last character decides by its code. The full stop is 46; "d" (100) and "5" (53) lie above it
// and get one added, while ")" (41) and the full stop itself do not. An empty text has no last
// character and stays empty.
TEST(ErrorBoxText, FullStopOnlyAfterCharactersBeyondDot) {
  EXPECT_EQ(ErrorBoxText("File access denied"), "File access denied.");
  EXPECT_EQ(ErrorBoxText("done."), "done.");
  EXPECT_EQ(ErrorBoxText("value (x)"), "value (x)");
  EXPECT_EQ(ErrorBoxText("count 5"), "count 5.");
  EXPECT_EQ(ErrorBoxText(""), "");
}

// The result is empty on success and otherwise the text for the error box, already passed through
// the full stop rule. Something thrown that is no std::exception, such as the 42, carries no
// message and gets a fixed one.
TEST(RunHandler, AnyErrorBecomesTheBoxTextAndNothingEscapes) {
  EXPECT_EQ(RunHandler([] {}), std::nullopt);
  EXPECT_EQ(RunHandler([] { throw QuillrunError("bad line 3"); }), "bad line 3.");
  EXPECT_EQ(RunHandler([] { throw std::runtime_error("done."); }), "done.");
  EXPECT_EQ(RunHandler([] { throw 42; }), "Unknown error.");
}

class LineReaderTest : public ::testing::Test {
 protected:
  // The name joins the number of files written so far with a random number, so that test processes
  // running side by side do not share a file.
  std::string Write(const std::string& bytes) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("quillrun_lines_" + std::to_string(paths_.size()) + "_" +
                       std::to_string(std::random_device()()) + ".txt");
    // Binary mode keeps carriage returns and line feeds as given; text mode on Windows would alter
    // the very bytes these tests are about.
    std::ofstream(path, std::ios::binary) << bytes;
    paths_.push_back(path);
    return path.string();
  }
  // The end is asked for before each read, so an empty file gives no lines. The reader is gone
  // when this returns, which leaves the file closed for TearDown to delete.
  std::vector<std::string> ReadAll(const std::string& path) {
    LineReader reader(path);
    std::vector<std::string> lines;
    while (!reader.AtEnd()) lines.push_back(reader.ReadLine());
    return lines;
  }
  void TearDown() override {
    for (const auto& p : paths_) std::filesystem::remove(p);
  }
  std::vector<std::filesystem::path> paths_;
};

TEST_F(LineReaderTest, LineEnds) {
  using V = std::vector<std::string>;
  // A last line without a line feed still counts as a line.
  EXPECT_EQ(ReadAll(Write("a\nb\r\nc")), (V{"a", "b", "c"}));
  // A carriage return ends no line and is dropped wherever it stands.
  EXPECT_EQ(ReadAll(Write("a\rb\rc\n")), (V{"abc"}));
  // The byte 0x1A ends the file when it is the first of a line; the next case shows it kept as a
  // character further in. The literal is split because the "b" would otherwise be read as part of
  // the hexadecimal escape.
  EXPECT_EQ(ReadAll(Write("a\n\x1a" "b\nc\n")), (V{"a"}));
  EXPECT_EQ(ReadAll(Write("a\x1a" "b\nc")), (V{"a\x1a" "b", "c"}));
  EXPECT_EQ(ReadAll(Write("")), (V{}));
  EXPECT_EQ(ReadAll(Write("\n\n")), (V{"", ""}));
}

// A comment needs its "#" in the first column, so " #x" with a blank before it is a line to use.
// The function returns false once no such line is left.
TEST_F(LineReaderTest, SkipsEmptyAndCommentLines) {
  LineReader reader(Write("# c\n\n #x\n#\nsecond\n"));
  std::string line;
  ASSERT_TRUE(reader.ReadUsedLine(line));
  EXPECT_EQ(line, " #x");
  ASSERT_TRUE(reader.ReadUsedLine(line));
  EXPECT_EQ(line, "second");
  EXPECT_FALSE(reader.ReadUsedLine(line));
}

TEST_F(LineReaderTest, ErrorsCarryTheRunTimeMessage) {
  try {
    LineReader reader(tests::Native("/nonexistent/quillrun.ini"));
    FAIL() << "opened";
  } catch (const QuillrunError& e) {
    EXPECT_STREQ(e.what(), "File not found");
  }
  EXPECT_EQ(IoErrorMessage(EACCES), "File access denied");
  // A directory exists as a path but is not a file, so the answer is false for it too.
  EXPECT_FALSE(FileExists(std::filesystem::temp_directory_path().string()));
  EXPECT_FALSE(FileExists(tests::Native("/nonexistent")));
}

}  // namespace
