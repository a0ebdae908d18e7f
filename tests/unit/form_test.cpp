// The form model read from configuration files, and the Run plan built on it, without a window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "batch/BatchRecord.h"
#include "batch/BatchRun.h"
#include "command/RememberedValues.h"
#include "command/RunPlan.h"
#include "config/FormConfig.h"
#include "tests/unit/TestPaths.h"

namespace quillrun {
using enum RowKind;
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using tests::kSep;
using tests::Native;

// Each test gets its own fixture object, and so its own directory: a file that one test writes
// cannot be read by another.
class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tests::MakeTempDir("quillrun-form-");
  }
  void TearDown() override {
    // The overload with an error code reports a failed removal there instead of throwing, so
    // leftovers on disk do not turn a passing test into a failing one.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Writes the bytes to a file and reads it as a configuration, with /cwd as current directory.
  FormConfig Read(const std::string& bytes, const std::string& name = "f.ini") {
    const std::string path = dir_ + kSep + name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // ReadFormConfig opens the file. Binary mode keeps CR and LF exactly as the case spells them.
    // A second Read under the same name replaces the file's contents.
    std::ofstream(path, std::ios::binary) << bytes;
    return ReadFormConfig(path, Native("/cwd"));
  }
  std::string dir_;
};

TEST_F(FormTest, LineRulesAndBlocks) {
  // The lines that are neither blank nor comments are taken in order: header, captions,
  // information, then rows. In the fourth case the byte 0x1A ends the reading, so row 4 is not
  // counted and three rows remain. Its literal is split after "\x1a" because a hex escape takes
  // every hex digit that follows, and the "4" would become part of it.
  const struct {
    const char* bytes;
    std::string caption;
    size_t rows;
    std::optional<Strings> info;
  } cases[] = {
      // A CR without LF vanishes; CR-only line ends make one long header line.
      {"p;;A\rB\rC\r", "ABC", 0, std::nullopt},
      {"p\r\nc\r\ni;j;\r\n1;;Text;L;v\r\n", "", 1, Strings{"i", "j"}},
      {"p\nc\n", "", 0, std::nullopt},
      {"p;;T\n\n#x\nc\n\ni\n#\n1;;Text;a\n\n2;;Text;b\n3;;Text;c\n\x1a" "4;;Text;d\n", "T", 3,
       Strings{"i"}},
      {" #x;;Hash\nc\ni\n", "Hash", 0, Strings{"i"}},  // a blank before "#": not a comment
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const FormConfig config = Read(c.bytes);
    EXPECT_FALSE(config.error);
    // This has to be an ASSERT: the next line dereferences the optional header.
    ASSERT_TRUE(config.header);
    EXPECT_EQ(config.header->caption, c.caption);
    EXPECT_EQ(config.rows.size(), c.rows);
    EXPECT_EQ(config.info, c.info);
    // This holds even for the cases that end before any row: a file that is read to its end counts
    // as having reached the rows.
    EXPECT_TRUE(config.rowsReached);
  }
}

TEST_F(FormTest, EmptyFilesAndMissingBlocks) {
  // An empty file and one of comments alone are both good files without a header. They differ from
  // a missing file below, which carries an error and leaves rowsReached false.
  for (const char* bytes : {"", "# only\n\n#comments\n"}) {
    const FormConfig config = Read(bytes);
    EXPECT_EQ(config.problem, FileProblem::Ok);
    EXPECT_FALSE(config.header);
    EXPECT_FALSE(config.captions);
    EXPECT_TRUE(config.rowsReached);
    // Without a header the path stays empty. A header whose program field is empty gives the
    // current directory with its separator instead, as the next test shows.
    EXPECT_EQ(config.ProgramPath(), "");
  }
  const FormConfig missing = ReadFormConfig(dir_ + kSep + "none.ini", Native("/cwd"));
  EXPECT_EQ(missing.problem, FileProblem::Missing);
  EXPECT_FALSE(missing.rowsReached);
  ASSERT_TRUE(missing.error);
  // The error concerns the file as a whole, so its text has no line number between the path and
  // the message.
  EXPECT_EQ(missing.error->Text(), dir_ + kSep + "none.ini: the file does not exist");
}

TEST_F(FormTest, HeaderFieldsAndScreenDefaults) {
  // A missing or unreadable size falls back to 800 by 572, and a missing position centres the
  // window: (600 - 572) / 2 = 14. A blank before a number is accepted, one after it is not. $190
  // and 0x12C are hexadecimal for 400 and 300. 4294967696 is 2^32 + 400 and must give the default,
  // not wrap to 400. In the last case 600 + 2147483648 does not fit in 32 bits, so the top,
  // 1073742124, needs wider arithmetic before the halving.
  const struct {
    const char* header;
    WindowPlace place;  // on an 800 by 600 screen
  } cases[] = {
      {"prog.exe", {800, 572, 0, 14}},
      {"p;;;400;300", {400, 300, 200, 150}},
      {"p;;;803;300", {803, 300, -1, 150}},  // a half of -3 is -1
      {"p;;; 400;300", {400, 300, 200, 150}},
      {"p;;;400 ;300", {800, 300, 0, 150}},
      {"p;;;$190;0x12C;-5;+7", {400, 300, -5, 7}},
      {"p;;;4294967696;x", {800, 572, 0, 14}},
      {"p;;;2147483647;-2147483648", {INT32_MAX, INT32_MIN, (800 - INT32_MAX) / 2, 1073742124}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const FormConfig config = Read(std::string(c.header) + "\n");
    ASSERT_TRUE(config.header);
    const WindowPlace place = ResolvePlace(*config.header, 800, 600);
    EXPECT_EQ(place.width, c.place.width);
    EXPECT_EQ(place.height, c.place.height);
    EXPECT_EQ(place.left, c.place.left);
    EXPECT_EQ(place.top, c.place.top);
  }
  // A relative program path is joined to the current directory that Read passes in, while an
  // absolute one is kept as it stands.
  EXPECT_EQ(Read("prog.exe\n").ProgramPath(), Native("/cwd/prog.exe"));
  EXPECT_EQ(Read(Native("/bin/ls") + "\n").ProgramPath(), Native("/bin/ls"));
  EXPECT_EQ(Read(";;x\n").ProgramPath(), Native("/cwd/"));
  // The word must match exactly: another case, or a blank on either side, leaves the flag off.
  const std::pair<const char*, bool> exits[] = {{"ExitAfterStart", true}, {"exitafterstart", false},
                                                {" ExitAfterStart", false}, {"ExitAfterStart ", false},
                                                {"", false}};
  for (const auto& [word, exit] : exits)
    EXPECT_EQ(Read(std::string("p;") + word + ";T\n").header->exitAfterStart, exit) << word;
}

TEST_F(FormTest, MissingFieldsReadAsEmptyNotAsAnEarlierLine) {
  // Each row has fewer fields than the one before it or lacks its value, so a field left over from
  // an earlier line would show up as "value", "Short" or the like. The captions line stops after
  // two fields, which leaves the other captions unset rather than empty.
  const FormConfig config = Read(
      "p;ExitAfterStart;Title;400;300;1;2\n"
      "Find;Rebuild\n"
      "info\n"
      "1;SpaceAfterParam;Text;Long;value;extra;more\n"
      "2;;Const;Short\n"
      "3;;FileList\n"
      "4;;File;Name\n");
  ASSERT_TRUE(config.captions);
  EXPECT_EQ(config.captions->search, "Find");
  EXPECT_EQ(config.captions->updateCommand, "Rebuild");
  EXPECT_FALSE(config.captions->exitAfterRun);  // keeps the template's caption
  EXPECT_FALSE(config.captions->run);
  ASSERT_EQ(config.rows.size(), 4u);
  // The rows vector counts from 0, so this is row 2, read straight after the row whose value field
  // was "value".
  EXPECT_EQ(config.rows[1].value, "");
  EXPECT_EQ(config.rows[2].label, "");
  EXPECT_EQ(config.rows[2].value, "");
  EXPECT_EQ(config.rows[3].value, "");
}

// Texts far beyond any real configuration are cut with a marker, and a line of millions of
// information fields yields no more lines than the box shows.
TEST_F(FormTest, OversizedCaptionAndInformationAreCutWithAMarker) {
  const std::string marker(kCutMarker);
  auto repeat = [](const std::string& piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t k = 0; k < times; ++k) out += piece;
    return out;
  };
  // The limit counts the bytes of the whole information text, so this single field uses it up
  // exactly.
  const std::string longest(kMaxInfoBytes, 'x');
  const std::string euros = repeat("\u20ac", kMaxCaptionBytes);  // three bytes each
  // A semicolon at the end adds no line of its own, so "i;" repeated kMaxInfoLines times just
  // fits. When a cut is made, the marker is a line of its own. "One field beyond" gives three
  // lines: "a", the part of the long field that fits, and the marker. When nothing of the next
  // field fits, no empty line is left for it, so "nothing of the field fits" gives two.
  const struct {
    const char* name;
    std::string caption, info;
    std::string expectedCaption;
    Strings expectedInfo;  // the first and the last lines expected, and the number of lines
    size_t lines;
  } cases[] = {
      {"caption at the bound", std::string(kMaxCaptionBytes, 'c'), "i",
       std::string(kMaxCaptionBytes, 'c'), {"i", "i"}, 1},
      {"caption beyond", std::string(1 << 20, 'c'), "i",
       std::string(kMaxCaptionBytes, 'c') + marker, {"i", "i"}, 1},
      {"caption cut between characters", euros, "i",
       repeat("\u20ac", kMaxCaptionBytes / 3) + marker, {"i", "i"}, 1},
      {"as many lines as shown", "T", repeat("i;", kMaxInfoLines), "T", {"i", "i"}, kMaxInfoLines},
      {"a million fields", "T", repeat("i;", 1'000'000), "T", {"i", marker}, kMaxInfoLines + 1},
      {"text at the bound", "T", longest, "T", {longest, longest}, 1},
      {"one field beyond", "T", "a;" + longest, "T", {"a", marker}, 3},
      {"nothing of the field fits", "T", longest + ";b", "T", {longest, marker}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FormConfig config = Read("p;;" + c.caption + "\nc\n" + c.info + "\n1;;Text;L;v\n");
    EXPECT_FALSE(config.error);
    ASSERT_TRUE(config.header && config.info);
    EXPECT_EQ(config.header->caption, c.expectedCaption);
    // The count is asserted first because front and back on an empty vector are undefined.
    ASSERT_EQ(config.info->size(), c.lines);
    EXPECT_EQ(config.info->front(), c.expectedInfo[0]);
    EXPECT_EQ(config.info->back(), c.expectedInfo[1]);
    EXPECT_EQ(config.rows.size(), 1u);  // the lines after are read as usual
  }
  // "a;" and the part of the long field that fits.
  const FormConfig cut = Read("p\nc\na;" + longest + "\n");
  ASSERT_TRUE(cut.info);
  // "a" takes one byte of the limit and the semicolon takes none, so kMaxInfoBytes - 1 bytes
  // remain for the second field.
  EXPECT_EQ((*cut.info)[1], longest.substr(0, kMaxInfoBytes - 1));
}

TEST_F(FormTest, RowsOfEveryKind) {
  // Forty items on one line show that the number of fields in a List row is not held to some small
  // fixed count.
  std::string many = "1;;List;Many";
  for (int k = 1; k <= 40; ++k) many += ";v" + std::to_string(k) + "=Item " + std::to_string(k);
  const FormConfig config = Read("p\nc\ni\n" + many +
                                 "\n2;;List;Empty\n3;;FileList;A;/a\n4;;FileList;B;/b;x\n"
                                 "5;;CurrDir;C;/c\n6;;CurrDir;D;/d\n7;;List;Blank;x=;y=Yes\n"
                                 "8;SpaceAfterParam;const;Odd;typed\n");
  ASSERT_EQ(config.rows.size(), 8u);
  EXPECT_EQ(config.rows[0].list.items.size(), 40u);
  EXPECT_EQ(config.rows[0].list.items[39], (ListItem{"v40", "Item 40"}));
  EXPECT_TRUE(config.rows[1].list.items.empty());
  EXPECT_EQ(config.rows[2].value, "/a");
  // The fields after the label are joined again with their semicolons, so a directory and what
  // follows it stay one value.
  EXPECT_EQ(config.rows[3].value, "/b;x");
  // The result is a row number as written in the file, counted from 1, not an index into rows.
  EXPECT_EQ(config.FileListRow(), 4);  // the later row wins
  EXPECT_EQ(config.CurrDirRow(), 6);
  // The first item, "x=", has a value but no shown text, so the text comes from the second.
  // ListValues still includes both items.
  EXPECT_EQ(config.rows[6].list.firstDisplay, "Yes");
  EXPECT_EQ(config.rows[6].list.ListValues(), "x;y;");
  // Kinds are matched with their case, so "const" is no known kind. The row is still kept, with
  // its flag and line number, so the numbers of the rows around it do not shift.
  EXPECT_EQ(config.rows[7].kind, rkNone);
  EXPECT_TRUE(config.rows[7].spaceAfter);
  EXPECT_EQ(config.rows[7].line, 11);
}

TEST_F(FormTest, ListsOfThousandsLoadWholeAndLongerOnesAreCutWithAWarning) {
  // Builds ";v1=I;v2=I" and so on. The leading semicolon lets the result be appended straight to a
  // label or to other fields.
  auto items = [](int count) {
    std::string out;
    out.reserve(static_cast<size_t>(count) * 12);
    for (int k = 1; k <= count; ++k) out += ";v" + std::to_string(k) + "=I";
    return out;
  };
  const std::string bound = std::to_string(kMaxListItems);
  // Two million items after the bound's, which a wrong cut would show.
  std::string millions = ";x";
  while (millions.size() < 4'000'000) millions += millions;
  // Doubling ";x" from 2 bytes stops at 4,194,304 bytes, which is 2,097,152 items. The numbered
  // items go in front of them, so a cut made too late would leave "x" as the last item instead of
  // the one numbered kMaxListItems.
  millions.insert(0, items(kMaxListItems));
  // For a FileList row the directory and "subdirs" count towards the limit as well, which is why
  // only kMaxListItems - 2 of the masks survive. A Text row takes its first value field alone, so
  // its surplus fields are neither kept nor reported.
  const struct {
    const char* name;
    std::string line;     // the second parameter line, line 5 of the file
    size_t items;         // of its List
    std::string value;    // of the other rows
    const char* warning;  // the start of the warning's message; none when null
  } cases[] = {
      {"thousands", "2;;List;L" + items(5000), 5000, "", nullptr},
      {"at the bound", "2;;List;L" + items(kMaxListItems), size_t(kMaxListItems), "", nullptr},
      {"one beyond", "2;;List;L" + items(kMaxListItems + 1), size_t(kMaxListItems), "",
       "The List has more than "},
      {"millions", "2;;List;L" + millions, size_t(kMaxListItems), "", "The List has more than "},
      {"masks beyond", "2;;FileList;F;/d;subdirs" + items(kMaxListItems), 0,
       "/d;subdirs" + items(kMaxListItems - 2), "The FileList row has more than "},
      // Fields a Text row never reads need no warning.
      {"fields beyond after a value", "2;;Text;T;t" + items(kMaxListItems + 10), 0, "t", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FormConfig config = Read("p\nc\ni\n1;;Text;A;a\n" + c.line + "\n3;;Text;C;c\n");
    EXPECT_FALSE(config.error);
    ASSERT_EQ(config.rows.size(), 3u);  // the rows after the long line load as usual
    const RowSpec& row = config.rows[1];
    ASSERT_EQ(row.list.items.size(), c.items);
    if (c.items > 0) {
      // The last item's number equals the count, which shows that the items kept are the first
      // ones, in order and without gaps.
      EXPECT_EQ(row.list.items.back().value, "v" + std::to_string(c.items));
    }
    EXPECT_EQ(row.value, c.value);
    EXPECT_EQ(config.rows[2].value, "c");
    if (c.warning == nullptr) {
      EXPECT_TRUE(config.warnings.empty());
      continue;
    }
    ASSERT_EQ(config.warnings.size(), 1u);
    EXPECT_EQ(config.warnings[0].Text().rfind(dir_ + kSep + "f.ini, line 5: " + c.warning, 0), 0u)
        << config.warnings[0].Text();
    EXPECT_NE(config.warnings[0].message.find(bound), std::string::npos);
  }
}

TEST_F(FormTest, OptionLinesChooseTheBatchsOutputAndJobsAndOtherReadersSkipThem) {
  // The five options are output, jobs, skip, watch and settle, and one that is never set stays
  // empty. Settle is given in seconds and held in milliseconds, so 2.5 becomes 2500. In the third
  // case "tty", "-1" and "colour" make three warnings, while jobs=3 still replaces jobs=2.
  const struct {
    const char* lines;
    FormOptions options;
    size_t warnings;
  } cases[] = {
      {"#quillrun: output=view jobs=4\n", {FormOptions::BatchOutput::View, 4, {}, {}, {}}, 0},
      {"#quillrun:jobs=0  output=terminal\n",
       {FormOptions::BatchOutput::Terminal, 0, {}, {}, {}},
       0},
      // The last word wins; what cannot be read is a warning and changes nothing.
      {"#quillrun: jobs=2\n#quillrun: jobs=3 output=tty jobs=-1 colour=red\n",
       {std::nullopt, 3, {}, {}, {}},
       3},
      {"# quillrun: jobs=2\n", {}, 0},  // not the shape: a plain comment
      {"#quillrun: skip=up-to-date\n", {{}, {}, true, {}, {}}, 0},
      {"#quillrun: skip=up-to-date skip=none skip=old\n", {{}, {}, false, {}, {}}, 1},
      {"#quillrun: watch=on settle=2.5\n", {std::nullopt, std::nullopt, std::nullopt, true, 2500}, 0},
      {"#quillrun: watch=off settle=0.1\n", {std::nullopt, std::nullopt, std::nullopt, false, 100},
       0},
      {"#quillrun: watch=yes settle=0 settle=1e3 settle=3601\n", {}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    // The option lines are placed once before the header and once among the rows, so they are read
    // in both places. Since the last word wins, the repetition leaves the options the same and
    // only doubles the warnings.
    const FormConfig config =
        Read(std::string(c.lines) + "/bin/p;;T\nc\ni\n" + c.lines + "1;;Text;A;a\n");
    EXPECT_EQ(config.options, c.options);
    EXPECT_EQ(config.warnings.size(), 2 * c.warnings);  // the lines are there twice
    ASSERT_EQ(config.rows.size(), 1u) << "the lines are skipped like any comment";
    EXPECT_EQ(config.rows[0].label, "A");
  }
}

TEST_F(FormTest, ErrorsNameTheFileAndLineAndKeepWhatCameBefore) {
  // Comments and blank lines count towards the line number: the row with "x" is the sixth line
  // with content but the eighth in the file. Reading stops there, so the valid row 4 after it is
  // not loaded.
  const FormConfig bad = Read("# c\np;;T\nc\ni\n1;;Text;A;a\n\n2;;Text;B;b\nx;;Text;C;c\n4;;Text;D;d\n",
                              "bad.ini");
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(bad.error->Text(), dir_ + kSep + "bad.ini, line 8: 'x' is not a valid integer value");
  ASSERT_EQ(bad.rows.size(), 2u);
  EXPECT_EQ(bad.rows[1].value, "b");

  std::string many = "p\nc\ni\n";
  for (int k = 1; k <= 12; ++k) many += std::to_string(k) + ";;Text;Row " + std::to_string(k) + "\n";
  const FormConfig eleven = Read(many, "many.ini");
  EXPECT_EQ(eleven.rows.size(), 10u);
  ASSERT_TRUE(eleven.error);
  EXPECT_EQ(eleven.error->line, 14);
  EXPECT_NE(eleven.error->message.find("after the tenth"), std::string::npos);
}

// --- The Run plan ---

TEST_F(FormTest, SettingsTakeRowsByNumberAndListsByValueOrShownText) {
  // Row 2 has items with both a value and a shown text, and "Plain", which has a shown text alone.
  const FormConfig config = Read(
      Native("/bin/p") + "\nc\ni\n1;SpaceAfterParam;Const;K;-k\n2;SpaceAfterParam;List;L;-a=All;-b=Brief;Plain\n"
      "3;SpaceAfterParam;Text;T;t\n4;SpaceAfterParam;Dir;D;/d\n5;;FileList;F;/f;;*.x\n");
  // The values are indexed by row number, so values[2] is row 2, whereas config.rows[1] is the
  // same row. A List starts with the shown text of its first item.
  FormValues values = InitialValues(config);
  EXPECT_EQ(values[2].text, "All");
  EXPECT_EQ(values[5].text, "/f;;*.x");
  // A setting is split at its first "=", so "3=a b=c" gives row 3 the text "a b=c", and "4="
  // empties row 4.
  for (const char* ok : {"2=Brief", "3=a b=c", "4=", "5=/g;subdirs;*"}) {
    EXPECT_EQ(ApplySetting(config, ok, values), std::nullopt) << ok;
  }
  EXPECT_EQ(values[2], (RowValue{"Brief", 1}));
  EXPECT_EQ(values[3].text, "a b=c");
  EXPECT_EQ(values[4].text, "");
  // A choice may be named by its value as well as by its shown text: "-a" selects "All" at index
  // 0.
  EXPECT_EQ(ApplySetting(config, "2=-a", values), std::nullopt);
  EXPECT_EQ(values[2].itemIndex, 0);
  EXPECT_EQ(ApplySetting(config, "2=Plain", values), std::nullopt);  // an item without a value
  EXPECT_EQ(values[2].itemIndex, 2);
  // A row with empty text still yields an empty quoted argument. That covers row 4, and row 2 too,
  // because "Plain" has no value to pass on.
  EXPECT_EQ(BuildCommandLine(MakeCommandInputs(config, values)),
            Native("/bin/p") + R"( "-k" "" "a b=c" "" "/g;subdirs;*")");

  // A row number must lie between 1 and the number of rows, and a Const row is refused even though
  // it exists. The list of choices prints each as value=text, so "Plain" appears as "=Plain". A
  // setting without "=" and one whose number cannot be read share one message.
  const struct {
    const char* setting;
    const char* error;
  } errors[] = {
      {"1=x", "--set 1: row 1 (K) is fixed and cannot be set"},
      {"6=x", "--set 6: there is no row 6 (the configuration has 5 rows)"},
      {"0=x", "--set 0: there is no row 0 (the configuration has 5 rows)"},
      {"2=-c", "--set 2: row 2 (L) has no choice \"-c\"; its choices: -a=All, -b=Brief, =Plain"},
      {"x=1", "--set takes N=VALUE with a row number N, not \"x=1\""},
      {"3", "--set takes N=VALUE with a row number N, not \"3\""},
  };
  for (const auto& e : errors) EXPECT_EQ(ApplySetting(config, e.setting, values), e.error);
}

// A text typed into a List row is run and remembered as typed; a chosen item is remembered by
// its value and shown text. --set stays strict (above).
TEST_F(FormTest, TypedListValuesRunAndAreRememberedAsTyped) {
  const FormConfig config =
      Read(Native("/bin/p") +
           "\nc\ni\n1;SpaceAfterParam;List;Size;-s 160=160x160;-s 800=800x800\n"
           "2;;List;Mode;-f=Fast;-b=Best\n");
  FormValues values = InitialValues(config);
  values[1] = {"800x800 custom", 0};  // typed over the selected 160x160
  values[2] = {"Best", -1};           // typed, but equal to a choice's shown text
  // The text decides, not the index: "800x800 custom" matches no shown text and is passed as typed
  // although index 0 is set, while "Best" becomes "-b" although its index is -1.
  EXPECT_EQ(BuildCommandLine(MakeCommandInputs(config, values)),
            Native("/bin/p") + R"( "800x800 custom" "-b")");

  const std::vector<RememberedRow> remembered = ValuesToRemember(config, values);
  ASSERT_EQ(remembered.size(), 2u);
  // A typed text is stored with the flag false and no item value. The second row stores the flag
  // true and the value "-b", because its text equals a shown text.
  EXPECT_EQ(remembered[0], (RememberedRow{1, rkList, "Size", "800x800 custom", false, ""}));
  EXPECT_EQ(remembered[1], (RememberedRow{2, rkList, "Mode", "Best", true, "-b"}));
  // Restoring starts from fresh initial values, so whatever differs from them must come from the
  // remembered rows. The typed text returns with index -1 and "Best" with its real index, 1, and
  // the command line is the same as before.
  FormValues restored = InitialValues(config);
  RestoreRemembered(config, remembered, restored);
  EXPECT_EQ(restored[1], (RowValue{"800x800 custom", -1}));
  EXPECT_EQ(restored[2], (RowValue{"Best", 1}));
  EXPECT_EQ(BuildCommandLine(MakeCommandInputs(config, restored)),
            Native("/bin/p") + R"( "800x800 custom" "-b")");
}

TEST_F(FormTest, PlansSayWhatStartsAndWhere) {
  const fs::path tree = fs::path(dir_) / "tree";
  fs::create_directories(tree / "sub");
  // Opening a stream for writing creates an empty file but no directories, so "sub" has to exist
  // first.
  for (const char* f : {"b.txt", "a.log", "sub/c.txt"}) std::ofstream(tree / fs::path(f));
  const std::string pack = Native("/opt/tools/pack");
  const std::string file = Native("/a \"b\".txt");
  const FormConfig config = Read(pack + ";;T\nc\ni\n1;SpaceAfterParam;Const;K;-k\n"
                                 "2;SpaceAfterParam;File;F;" + file + "\n3;SpaceAfterParam;CurrDir;W;work\n"
                                 "4;;Text;T;x y\n");
  const FormValues values = InitialValues(config);
  // The CurrDir row adds no argument. Its relative "work" is resolved against the directory given
  // here, which makes /home/u/work the place of the start.
  const PlannedStart single = PlanSingleRun(config, values, Native("/home/u"));
  EXPECT_EQ(single.argv, (Strings{pack, "-k", file, "x y"}));
  EXPECT_EQ(single.directory, Native("/home/u/work"));
  // The text shows the quotes inside the file name as they are, while argv carries the name as one
  // separate argument.
  EXPECT_EQ(single.commandText, pack + R"( "-k" ")" + file + R"(" "x y")");
  // Here the same "work" is resolved against the program's own directory, /opt/tools, not the
  // current one.
  EXPECT_EQ(FileListSingleDirectory(config, values, Native("/home/u")), Native("/opt/tools/work"));

  const FormConfig batch = Read(pack + ";;T\nc\ni\n1;SpaceAfterParam;CurrDir;W;/w\n"
                                "2;;FileList;F;" + tree.string() + ";subdirs;*.txt\n");
  const FormValues batchValues = InitialValues(batch);
  // "a.log" fails the mask, and "subdirs" brings in the file below "sub". The file of the upper
  // directory comes first.
  const Strings files = BatchFiles(batch, batchValues, Native("/")).ToVector();
  EXPECT_EQ(files, (Strings{tree.string() + kSep + "b.txt",
                            tree.string() + kSep + "sub" + kSep + "c.txt"}));
  const std::string quoted = Native("/x/a \"q\".txt");
  // The file passed in takes the place of the FileList row's value as a single argument. It need
  // not exist, since only a plan is made.
  const PlannedStart first = PlanBatchStart(batch, batchValues, quoted, 1, Native("/x"));
  EXPECT_EQ(first.argv, (Strings{pack, quoted}));
  EXPECT_EQ(first.directory, Native("/opt/tools"));  // the CurrDir row plays no part in a batch
  // The program's directory at the root keeps its separator: the root, not a drive's own
  // current directory.
  EXPECT_EQ(PlanSingleRun(Read(Native("/p") + ";;T\n"), {}, Native("/c")).directory, Native("/"));
}

TEST_F(FormTest, OutputRowsExpandForEachFileOfABatchAndNameTheDirectoriesToMake) {
  const std::string in = dir_ + kSep + "p", out = dir_ + kSep + "t";
  fs::create_directories(fs::path(in) / "x");
  fs::create_directories(out);
  for (const char* f : {"a.jpg", "x/b c.jpg"}) std::ofstream(fs::path(in) / fs::path(f));
  const std::string pack = Native("/opt/tools/conv");
  // {subdir} stands for the file's directory relative to the listed one and {stem} for its name
  // without the extension. The output tree thus mirrors the input tree: x/b c.jpg becomes x/b
  // c.png.
  const std::string pattern = out + kSep + "{subdir}" + kSep + "{stem}.png";
  const FormConfig config = Read(pack + ";;T\nc\ni\n1;SpaceAfterParam;FileList;In;" + in +
                                 ";subdirs;*.jpg\n2;SpaceAfterParam;Output;Out;" + pattern +
                                 "\n3;;Output;Log;-log={n}.txt\n");
  const FormValues values = InitialValues(config);
  // Outside a batch the pattern is what the command shows.
  EXPECT_EQ(BuildCommandLine(MakeCommandInputs(config, values)),
            pack + " \"" + config.rows[0].value + "\" \"" + pattern + "\" \"-log={n}.txt\"");

  BatchRun run(config, values, BatchFiles(config, values, Native("/")));
  ASSERT_EQ(run.Total(), 2u);
  const std::optional<BatchRun::Start> firstStart = run.Next();
  ASSERT_TRUE(firstStart);
  // The pointer refers into firstStart, which therefore has to outlive its uses. The second start
  // is kept in its own optional for the same reason.
  const PlannedStart* first = &firstStart->start;
  // The first file lies directly in the listed directory, so {subdir} is empty and its separator
  // goes with it: the result is out/a.png without a doubled separator. {n} is the number of the
  // file in the batch, from 1.
  EXPECT_EQ(first->argv, (Strings{pack, in + kSep + "a.jpg", out + kSep + "a.png", "-log=1.txt"}));
  EXPECT_EQ(first->directoriesToMake, Strings{});  // out exists; "-log=1.txt" is no path
  // The first start is reported as ended before the next one is asked for.
  run.Ended(firstStart->number, ExitStatus{}, 0);
  const std::optional<BatchRun::Start> secondStart = run.Next();
  ASSERT_TRUE(secondStart);
  const PlannedStart* second = &secondStart->start;
  const std::string outX = out + kSep + "x";
  EXPECT_EQ(second->argv, (Strings{pack, in + kSep + "x" + kSep + "b c.jpg",
                                   outX + kSep + "b c.png", "-log=2.txt"}));
  EXPECT_EQ(second->commandText, pack + " \"" + in + kSep + "x" + kSep + "b c.jpg\" \"" + outX +
                                     kSep + "b c.png\" \"-log=2.txt\"");
  // Nothing has made out/x yet, so the plan lists it. The directories are made by the separate
  // call below.
  ASSERT_EQ(second->directoriesToMake, Strings{outX});
  EXPECT_TRUE(MakeDirectories(second->directoriesToMake).Started());
  EXPECT_TRUE(fs::is_directory(outX));

  // A file in the way: the start fails with the directory and the reason.
  std::ofstream(fs::path(out) / "file");
  const std::string blocked = out + kSep + "file" + kSep + "sub";
  // The first directory exists by now and is no obstacle. The second has a regular file as its
  // parent, so the failure must name that one.
  const StartResult failed = MakeDirectories({outX, blocked});
  EXPECT_EQ(failed.error, StartResult::Error::Other);
  EXPECT_EQ(failed.reason.rfind("cannot make the directory " + blocked + ": ", 0), 0u)
      << failed.reason;
  // The system's own reason follows the prefix and differs between platforms, so the test asks
  // only that there is some.
  EXPECT_GT(failed.reason.size(), ("cannot make the directory " + blocked + ": ").size());
}

TEST_F(FormTest, TheTimeLeftOnceAFewFilesHaveFinished) {
  const FormConfig config = Read(Native("/bin/p") + "\nc\ni\n1;;FileList;F;x\n");
  // The names are added by hand under one directory index, so no file has to exist and the batch
  // can have exactly 1000 files.
  FileList files;
  const size_t dir = files.AddDirectory(Native("/d"));
  for (int k = 0; k < 1000; ++k) files.Add(dir, std::to_string(k));
  BatchRun run(config, InitialValues(config), std::move(files), 4);
  // The estimate is the elapsed time per finished file times the files left. With 10 done in 2 s,
  // 990 × 0.2 = 198 s, shown as 3 min; with 100 done in 3 s, 900 × 0.03 = 27 s.
  const struct {
    size_t finished;
    double elapsed;
    const char* left;
  } cases[] = {
      {2, 10, ""},  // too few files to tell
      {3, 1, ""},   // too short a time
      {10, 2, ", about 3 min left"},
      {100, 3, ", about 27 s left"},
      {500, 3600, ", about 1 h 0 min left"},
      {999, 999, ", about 1 s left"},
  };
  // The cases share one run, so their finished counts must not decrease: each case only adds the
  // files still wanting. The elapsed time is passed in, not measured, so the results do not depend
  // on the machine.
  for (const auto& c : cases) {
    while (run.Finished() < c.finished) {
      const auto next = run.Next();
      ASSERT_TRUE(next);
      run.Ended(next->number, ExitStatus{}, 0);
    }
    EXPECT_EQ(run.TimeLeft(c.elapsed), c.left) << c.finished << " after " << c.elapsed << " s";
  }
}

TEST(BatchCounts, TheStatusLineOfSeveralAtATime) {
  // Running is the third count minus the fourth, such as 21 - 17 = 4. The time left is 283 files ×
  // 4 s / 17 = 66.6 s, shown as 1:07. With nothing finished, a known time per file is shared among
  // the jobs: 300 × 2 / 4 = 150 s, or 2:30; without one no time is shown. A pause takes the place
  // of the time, and a finished batch shows none.
  const struct {
    BatchCounts counts;
    double elapsed;
    std::optional<double> perFile;
    bool paused;
    const char* line;
  } cases[] = {
      {{300, 4, 4, 0, 0, 0}, 0, std::nullopt, false, "[0/300, 4 running]"},
      {{300, 4, 21, 17, 2, 0}, 4, std::nullopt, false, "[17/300, 4 running, 2 failed, 1:07 left]"},
      {{300, 4, 4, 0, 0, 0}, 0, 2.0, false, "[0/300, 4 running, 2:30 left]"},  // an earlier batch
      {{9000, 4, 104, 100, 0, 0}, 100, std::nullopt, false, "[100/9000, 4 running, 2:28:20 left]"},
      {{300, 4, 21, 17, 2, 0}, 4, std::nullopt, true, "[17/300, 4 running, 2 failed, paused]"},
      {{3, 2, 3, 3, 1, 0}, 4, std::nullopt, false, "[3/3, 0 running, 1 failed]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.counts.StatusLine(c.elapsed, c.perFile, c.paused), c.line) << c.line;
}

TEST_F(FormTest, FailureTextsSayWhatFailedAndWhere) {
  const FormConfig config = Read(Native("/bin/p") + "\nc\ni\n1;;FileList;F;x\n");
  FileList files;
  const size_t dir = files.AddDirectory(Native("/d"));
  for (const char* name : {"a", "b", "c"}) files.Add(dir, name);
  BatchRun run(config, InitialValues(config), std::move(files));
  // Two of the three exit codes are not zero, and those are the two failures counted in the text.
  for (const int code : {3, 0, 4}) {
    const auto next = run.Next();
    ASSERT_TRUE(next);
    run.Ended(next->number, ExitStatus{false, code}, 0.5);
  }
  // The null pointer stands for a batch without a record, which adds the second sentence.
  EXPECT_EQ(BatchFailureText(run, nullptr), "2 of 3 files failed.\nThe batch was not recorded.");

  StartResult result;
  result.reason = "not found";
  EXPECT_EQ(StartFailureText(result, "p", Native("/w")), "The program p cannot be started: not found");
  // An empty program name takes precedence over the reason: "not found" does not appear in the
  // text.
  EXPECT_EQ(StartFailureText(result, "", Native("/w")),
            "The command box names no program: nothing was started");
  // With this error the text names the working directory instead of the program, although the
  // program is passed in as before.
  result.error = StartResult::Error::NoDirectory;
  result.reason = "gone";
  EXPECT_EQ(StartFailureText(result, "p", Native("/w")),
            "The working directory " + Native("/w") + " cannot be entered: gone. Nothing was started");
}

}  // namespace
}  // namespace quillrun
