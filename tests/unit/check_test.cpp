// The configuration checker: every problem of a file, each at its line, with its severity; and
// sound files, the bundled examples among them, without any.
#include "config/Check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/posix/ProcessLauncher.h"
#include "tests/unit/TestPaths.h"

namespace quillrun {
namespace {

namespace fs = std::filesystem;
using Severity = Diagnostic::Severity;
constexpr Severity E = Severity::Error;
constexpr Severity W = Severity::Warning;

// The program is looked up as Run looks it up.
ProgramFound Find(const std::string& program) {
  // Does a real lookup on the machine that runs the tests, so a form passes as sound only if its
  // program exists there. That is why the sound forms below name /bin/sh.
  const ProgramLookup found = LookUpProgram(program, ProgramSearchPath());
  // A found program carries an empty reason; the return below gives no path and a reason instead.
  if (found.path) return {found.path, {}};
  // Any lookup error other than NotExecutable becomes "not found". The reason ends up in the
  // diagnostic's text, after "cannot be started: ", where the tests below look for it.
  return {std::nullopt,
          found.error == StartResult::Error::NotExecutable ? "not executable" : "not found"};
}

struct Expected {
  Severity severity;
  int line;
  std::string fragment;  // a part of the diagnostic's text
};

// Gives each test a directory of its own, which serves twice: Write puts the files there, and
// Check passes it as the directory that relative names are taken against. GoogleTest builds a new
// fixture object for each test, so no file is left over from one test to the next.
class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = tests::MakeTempDir("quillrun-check-"); }
  void TearDown() override {
    // With an error code remove_all reports a failure instead of throwing, so a directory that
    // cannot be removed does not fail a test that has passed.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Returns the full path of the file written. Under the default name each call replaces the file
  // of the call before, so check one form before writing the next; pass a name when two files must
  // exist together, as a form and its program do.
  std::string Write(const std::string& bytes, const std::string& name = "f.ini") {
    const std::string path = dir_ + "/" + name;
    // Binary mode keeps the line ends exactly as the test spells them. The stream is a temporary,
    // closed at the end of this statement, so the bytes are in the file before the path is
    // returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::vector<Diagnostic> Check(const std::string& path) {
    return CheckConfiguration(path, dir_, Find);
  }
  // Exactly the expected diagnostics, in this order.
  void ExpectDiagnostics(const std::string& path, const std::vector<Expected>& expected) {
    // Compares count, order, severity, line and file exactly, but the text only by a fragment, so
    // a message may be reworded around the part a test quotes. An extra diagnostic fails the test
    // as surely as a missing one.
    const std::vector<Diagnostic> got = Check(path);
    // All diagnostics joined, so that a wrong count shows what was reported and not just two
    // numbers.
    std::string all;
    for (const Diagnostic& d : got) all += d.Formatted() + "\n";
    // Must stop here on a mismatch, since the loop below indexes both vectors with one counter.
    // ASSERT_EQ leaves only this function: a caller that loops over cases goes on with its next
    // one.
    ASSERT_EQ(got.size(), expected.size()) << all;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].severity, expected[i].severity) << got[i].Formatted();
      EXPECT_EQ(got[i].line, expected[i].line) << got[i].Formatted();
      EXPECT_NE(got[i].text.find(expected[i].fragment), std::string::npos)
          << got[i].Formatted() << "\n  expected a part: " << expected[i].fragment;
      EXPECT_EQ(got[i].file, path);
    }
  }
  std::string dir_;
};

// Header, captions and information line; the parameter lines start at line 4.
const std::string kHead = "/bin/sh;;Title;400;300\nSearch;Update;Exit;Get;Run\nInfo\n";

TEST_F(CheckTest, EachMistakeIsReportedAtItsLine) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<Expected> expected;
  } cases[] = {
      // Kinds: an unknown one still loads as a Text row.
      {"kind in another letter case",
       kHead + "1;;Filelist;F;/d;;*.x\n",
       {{W, 4, "unknown kind 'Filelist' (letter case counts); did you mean 'FileList'?"}}},
      {"kind with a blank",
       kHead + "1;; Const;K;-k\n",
       {{W, 4, "unknown kind ' Const' (a blank before it); did you mean 'Const'?"}}},
      {"kind misspelt", kHead + "1;;Txt;T;t\n", {{W, 4, "did you mean 'Text'?"}}},
      {"kind unknown",
       kHead + "1;;TextBox;T;t\n",
       {{W, 4, "unknown kind 'TextBox': the row loads as a Text row"}}},
      {"kind missing", kHead + "1;;;T;t\n", {{W, 4, "no kind in the third field"}}},
      {"SpaceAfterParam field left out",
       kHead + "1;Text;Name;v\n",
       {{W, 4, "the second field holds the kind 'Text'"}}},
      {"spaceafterparam",
       kHead + "1;spaceafterparam;Text;A;a\n2;;Text;B;b\n",
       {{W, 4, "'spaceafterparam' (letter case counts) is not SpaceAfterParam"}}},
      {"other text for SpaceAfterParam",
       kHead + "1;yes;Text;A;a\n",
       {{W, 4, "the second field is 'yes'"}}},
      // Lists.
      {"List without items", kHead + "1;;List;Level\n", {{E, 4, "'Level' has no items"}}},
      {"items without =",
       kHead + "1;;List;Level;Fast;-b=Best;Plain\n",
       {{W, 4, "the items 'Fast', 'Plain' have no '='"}}},
      // FileList strings.
      {"Subdirs",
       kHead + "1;;FileList;F;/d;Subdirs;*.log\n",
       {{W, 4, "'Subdirs' (letter case counts) is not subdirs"}}},
      {"a mask where subdirs belongs",
       kHead + "1;;FileList;F;/d;*.log\n",
       {{W, 4, "'*.log' stands where subdirs or nothing belongs, so it is no mask"}}},
      {"no mask", kHead + "1;;FileList;F;/d;subdirs\n", {{W, 4, "has no mask"}}},
      {"blanks around masks",
       kHead + "1;;FileList;F;/d;; *.txt;*.log ;*.gz\n",
       {{W, 4, "the mask ' *.txt' has a blank before it"},
        {W, 4, "the mask '*.log ' has a blank after it"}}},
      {"two FileList rows",
       kHead + "1;SpaceAfterParam;FileList;A;/a;;*\n2;;FileList;B;/b;;*\n",
       {{E, 4, "a second FileList row stands on line 5"}}},
      {"CurrDir beside FileList",
       kHead + "1;SpaceAfterParam;CurrDir;W;/w\n2;;FileList;F;/d;;*\n",
       {{W, 4, "a batch does not use the CurrDir row"}}},
      {"two CurrDir rows",
       kHead + "1;;CurrDir;A;/a\n2;;CurrDir;B;/b\n",
       {{W, 4, "another CurrDir row stands on line 5"}}},
      // Values: a ';' ends one, a fixed option and its value are two arguments.
      {"a Const value cut at a ';'",
       kHead + "1;SpaceAfterParam;Const;C;-c\n2;;Const;S;echo a; echo b\n",
       {{W, 5, "the value of the Const 'S' is cut at a ';': 'echo a' is its value and ' echo b' "
               "after it is not used"}}},
      {"a Text value cut at a ';'",
       kHead + "1;;Text;T;a;b;c\n",
       {{W, 4, "the value of the Text 'T' is cut at a ';': 'a' is its value and 'b;c' after"}}},
      {"a cut value of a misspelt kind",
       kHead + "1;;Cnst;C;a;b\n",
       {{W, 4, "did you mean 'Const'?"}, {W, 4, "'a' is its value and 'b' after it"}}},
      {"an option and its value in one Const",
       kHead + "1;SpaceAfterParam;Const;Codec;-c:a libopus\n2;;Text;F;f\n",
       {{W, 4, "the Const 'Codec' '-c:a libopus' holds a blank, yet goes to the program as one "
               "argument, which it likely rejects: write it as two rows, '-c:a' and 'libopus'"}}},
      // Output patterns.
      {"a placeholder misspelt",
       kHead + "1;;Output;Out;/t/{subdir}/{stme}.png\n",
       {{W, 4, "unknown placeholder '{stme}' in the Output 'Out'; did you mean '{stem}'? It "
               "stays as written"}}},
      {"a placeholder in another letter case",
       kHead + "1;;Output;Out;/t/{Name}\n",
       {{W, 4, "'{Name}' (letter case counts) in the Output 'Out'; did you mean '{name}'?"}}},
      {"placeholders that are none",
       kHead + "1;;Output;Out;/t/{file}-{}.png\n",
       {{W, 4, "unknown placeholder '{file}' in the Output 'Out': it stays as written in each "
               "command (the placeholders: {path}, {dir}, {name}, {stem}, {ext}, {subdir}, {n}; "
               "{{ and }} write a brace)"},
        {W, 4, "unknown placeholder '{}'"}}},
      // Positions.
      {"a position that names no row",
       kHead + "1;SpaceAfterParam;Text;A;a\n3;;Text;B;b\n",
       {{E, 5, "the position 3 names no row (the file has 2 parameter lines)"},
        {E, 5, "no position names this row (row 2)"}}},
      {"a position used twice",
       kHead + "1;SpaceAfterParam;Text;A;a\n1;;Text;B;b\n",
       {{W, 5, "the position 1 is also on line 4"}, {E, 5, "no position names this row (row 2)"}}},
      {"a position that is no number",
       kHead + "1;;Text;A;a\n\nx;;Text;B;b\n3;;Text;C;c\n",
       {{E, 6, "'x' is not a valid integer value; loading stops here"}}},
      {"a line of blanks",
       kHead + "1;;Text;A;a\n   \n",
       {{E, 5, "(a line of blanks is not skipped as an empty line is)"}}},
      {"a comment after a blank",
       kHead + "1;;Text;A;a\n #2;;Text;B;b\n",
       {{E, 5, "(a '#' after a blank does not make a comment)"}}},
      {"a blank after the number",
       kHead + "1 ;;Text;A;a\n",
       {{E, 4, "(nothing may follow the number, not even a blank)"}}},
      {"more than ten parameter lines",
       kHead + "1;;Text;A\n2;;Text;A\n3;;Text;A\n4;;Text;A\n5;;Text;A\n6;;Text;A\n7;;Text;A\n"
               "8;;Text;A\n9;;Text;A\n10;;Text;A\n11;;Text;A\n",
       {{E, 14, "the window has ten rows"}}},
      // The header.
      {"exitafterstart",
       "/bin/sh;exitafterstart;T\nc\ni\n",
       {{W, 1, "'exitafterstart' (letter case counts) is not ExitAfterStart"}}},
      {"the ExitAfterStart field left out",
       "/bin/sh;Title;400;300\nc\ni\n",
       {{W, 1, "the caption is the third field"}}},
      {"header numbers",
       "/bin/sh;;T;400 ;abc;;99999999999\nc\ni\n",
       {{W, 1, "the window's width '400 ' is not a number (nothing may follow the digits"},
        {W, 1, "the window's height 'abc' is not a number: the screen's height less 28"},
        {W, 1, "the window's top edge '99999999999' is not a number (beyond the 32-bit range)"}}},
      {"no such program",
       "/no/such/program;;T\nc\ni\n",
       {{E, 1, "the program '/no/such/program' cannot be started: not found"}}},
      {"a program without a directory",
       "sh;;T\nc\ni\n",
       {{E, 1, "taken against the directory Quillrun starts in: write its full path, /"}}},
      {"a relative program",
       "bin/tool;;T\nc\ni\n",
       {{E, 1, "(a relative path is taken against the directory Quillrun starts in)"}}},
      {"a directory for a program",
       "/tmp;;T\nc\ni\n",
       {{E, 1, "the program '/tmp' is a directory"}}},
      {"no program", ";;T\nc\ni\n", {{E, 1, "the header line names no program"}}},
      {"no header line", "# nothing but comments\n\n", {{E, 0, "the file has no header line"}}},
      // Blocks out of place.
      {"captions line missing",
       "/bin/sh;;T\n1;SpaceAfterParam;Text;A;a\n2;;Text;B;b\n3;;Dir;C\n",
       {{E, 2, "stands where the captions line belongs"},
        {E, 3, "stands where the information line belongs"}}},
      {"information line missing",
       "/bin/sh;;T\nc\n1;;Text;A;a\n",
       {{E, 3, "stands where the information line belongs"}}},
  };
  for (const auto& c : cases) {
    // Every case is written to the same f.ini, so the path in a failure does not tell which one it
    // was; the trace adds its name.
    SCOPED_TRACE(c.name);
    ExpectDiagnostics(Write(c.bytes), c.expected);
  }
}

TEST_F(CheckTest, FilesThatCannotBeReadOrRun) {
  ExpectDiagnostics(dir_ + "/missing.ini", {{E, 0, "the file does not exist"}});
  fs::create_directory(dir_ + "/adir");
  ExpectDiagnostics(dir_ + "/adir", {{E, 0, "this is a directory"}});
  // A program without execute permission.
  const std::string tool = Write("#!/bin/sh\n", "tool");
  // Sets the mode outright, so the file has no execute bit for anyone, whatever the umask.
  chmod(tool.c_str(), 0644);
  ExpectDiagnostics(Write(tool + ";;T\nc\ni\n"),
                    {{E, 1, "the program '" + tool + "' cannot be started: not executable"}});
  // A relative name is taken against the directory given, and the file name stays as given.
  const std::vector<Diagnostic> relative = CheckConfiguration("f.ini", dir_, Find);
  // Reads the f.ini written just above, now by its bare name. The count is asserted first because
  // the next check takes element 0.
  ASSERT_EQ(relative.size(), 1u);
  EXPECT_EQ(relative[0].Formatted(),
            "f.ini:1: error: the program '" + tool + "' cannot be started: not executable");
}

// The counterpart of the table above: forms that come close to a mistake and must still give
// nothing, not even a warning.
TEST_F(CheckTest, SoundFormsGiveNone) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(QUILLRUN_SOURCE_DIR "/examples"))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  // Without this an empty examples directory would let the loop below pass with nothing checked.
  ASSERT_GE(files.size(), 4u);  // the bundled examples
  // Several of these sit just beside a warning. Empty masks between and after the others are
  // accepted, as is a list item with nothing before its '='. "echo a b" in a Const is fine where
  // "-c:a libopus" is not, and a ';' that ends a Text value with nothing after it does not count
  // as a cut.
  const char* sound[] = {
      "/bin/sh;ExitAfterStart;Packer;420;520;-5;$10\nSearch;Update Command;Exit after run;Get "
      "Command;Run\nPacks one file.;Choose the archive and the level.\n"
      "1;SpaceAfterParam;Const;Mode;-a\n2;SpaceAfterParam;File;Archive;/out/backup.pak\n"
      "3;SpaceAfterParam;List;Level;-1=Fast;-9=Best;=Default\n4;SpaceAfterParam;Output;Out;{stem}."
      "x\n"
      "5;;FileList;Files;/in;subdirs;*.txt;;*.log;\n",
      "/bin/sh\n",                                     // the header alone
      "# a comment\n/bin/sh;;T\n\nc\n# between\ni\n",  // no parameter lines
      // Positions in another order; a CurrDir row outside a batch.
      "/bin/sh;;T\nc\ni\n2;SpaceAfterParam;Text;A;a\n1;;CurrDir;W;/w\n3;;Dir;D;/d\n",
      // Blanks in a script after -c and in text; braces written as braces; a ';' at the end.
      "/bin/sh;;T\nc\ni\n1;SpaceAfterParam;Const;C;-c\n2;SpaceAfterParam;Const;S;echo a b\n"
      "3;SpaceAfterParam;Text;T;-m two words;\n4;;Output;O;/t/{{x}}/{stem}}.{ext}\n",
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    // The examples are checked where they lie, but a relative name in them would be taken against
    // the test's own directory.
    ExpectDiagnostics(file, {});
  }
  for (const char* bytes : sound) {
    SCOPED_TRACE(bytes);
    ExpectDiagnostics(Write(bytes), {});
  }
}

}  // namespace
}  // namespace quillrun
