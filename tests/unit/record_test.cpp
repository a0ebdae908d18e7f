// A batch's record on disk: its folder and what it holds, pruning, the files to run again, the
// tail of a command's output, and how it is written (modes, links, a disk that fills).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "batch/BatchRecord.h"
#include "batch/BatchRun.h"
#include "command/TerminalText.h"
#include "tests/unit/TestPaths.h"

#ifdef _WIN32
#include <stdlib.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quillrun {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using tests::kSep;

constexpr std::time_t kStart = 1715508930;  // 2024-05-12 10:15:30 UTC

fs::path PathOf(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Slurp(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The lines of a text file; the last one without its line end if the file lacks it.
Strings LinesOf(const std::string& path) {
  std::string text = Slurp(path);
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  Strings lines;
  size_t from = 0;
  for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
    lines.push_back(text.substr(from, end - from));
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

Strings Names(const std::string& dir) {
  Strings names;
  for (const auto& entry : fs::directory_iterator(PathOf(dir))) {
    const std::u8string name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The time zone for as long as it lives.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    const char* was = std::getenv("TZ");
    if (was != nullptr) was_ = was;
    Set(zone);
  }
  ~TimeZone() { Set(was_ ? was_->c_str() : nullptr); }
  void Set(const char* zone) {
#ifdef _WIN32
    _putenv_s("TZ", zone != nullptr ? zone : "");
    _tzset();
#else
    if (zone != nullptr)
      setenv("TZ", zone, 1);
    else
      unsetenv("TZ");
    tzset();
#endif
  }

 private:
  std::optional<std::string> was_;
};

// A text as the record writes it on one line. Windows names hold no control characters: there
// text is written as it is, a control character (only a test's own) as a blank.
std::string Escaped(const std::string& text) {
  std::string out;
#ifdef _WIN32
  for (const char c : text) out += c == '\n' || c == '\t' || c == '\r' ? ' ' : c;
  return out;
#endif
  for (const char c : text)
    out += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\t' ? "\\t" : std::string(1, c);
  return out;
}

FileOutcome Outcome(std::string file, std::optional<ExitStatus> status, bool stopped = false) {
  FileOutcome outcome;
  outcome.file = std::move(file);
  outcome.status = status;
  outcome.reason = status ? "" : "not found";
  outcome.seconds = 1.25;
  outcome.stopped = stopped;
  outcome.startedAt = 1715508930.5;
  outcome.commandLine = "prog " + outcome.file;
  return outcome;
}

class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tests::MakeTempDir("quillrun-record-");
    state_ = dir_ + kSep + "state";
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(PathOf(dir_), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(PathOf(dir_), ec);
  }
  // A list of files in a directory of the test's folder, one for each name.
  FileList Files(const Strings& names) {
    FileList files;
    const size_t dir = files.AddDirectory(dir_ + kSep + "data");
    for (const std::string& name : names) {
#ifdef _WIN32
      files.Add(dir, Escaped(name));  // no control characters in a Windows name
#else
      files.Add(dir, name);
#endif
    }
    return files;
  }
  std::optional<BatchRecord> Open(const FileList& files, std::time_t start = kStart,
                                  const std::string& configuration = "/c/run.ini",
                                  size_t keep = BatchRecord::kKept) {
    std::string error;
    std::optional<BatchRecord> record =
        BatchRecord::Open(state_, configuration, files, start, error, keep);
    EXPECT_EQ(record.has_value(), error.empty()) << error;
    return record;
  }
  // An empty record folder of an earlier batch, by its name.
  void MakeRecordFolder(const std::string& name) {
    fs::create_directories(PathOf(state_ + kSep + name));
    std::ofstream(PathOf(state_ + kSep + name + kSep + "batch.log")) << "old\n";
  }

  std::string dir_;
  std::string state_;
};

TEST_F(RecordTest, AFolderPerBatchHoldsTheLogAndTheFilesInOrder) {
  TimeZone zone("QRT-5:30");
  const Strings names = {"photo.jpg",
                         "new\nline.txt",
                         "tab\there.txt",
                         "back\\slash",
                         "b.txt",
                         "a.txt",
                         "c",
                         "d",
                         "e",
                         "f",
                         "g",
                         "h"};
  const FileList files = Files(names);
  std::optional<BatchRecord> record = Open(files, kStart, "/c/my\tconf.ini");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->Folder(), state_ + kSep + "batch-000001-20240512-101530Z");
  EXPECT_EQ(record->LogPath(), record->Folder() + kSep + "batch.log");
  EXPECT_EQ(Names(record->Folder()),
            (Strings{"batch.log", "files.txt", "joblog.tsv", "running.lock"}));

  // Line k of the list is file k, escaped as the log escapes it.
  const Strings listed = LinesOf(record->Folder() + kSep + "files.txt");
  ASSERT_EQ(listed.size(), names.size());
#ifdef _WIN32
  // Windows names hold no control characters: paths are written as they are.
  const std::string data = dir_ + kSep + "data" + kSep;
  EXPECT_EQ(listed[0], data + "photo.jpg");
  EXPECT_EQ(listed[3], data + "back\\slash");
  EXPECT_EQ(listed[5], data + "a.txt");
#else
  const std::string data = Escaped(dir_ + kSep + "data" + kSep);
  EXPECT_EQ(listed[0], data + "photo.jpg");
  EXPECT_EQ(listed[1], data + "new\\nline.txt");
  EXPECT_EQ(listed[2], data + "tab\\there.txt");
  EXPECT_EQ(listed[3], data + "back\\\\slash");
  EXPECT_EQ(listed[5], data + "a.txt");
#endif

  // Commands that run side by side end in any order: each line carries its file's number.
  FileOutcome printed = Outcome(files[2], ExitStatus{false, 3});
  printed.outputBytes = 12;  // what Quillrun read of its output: the joblog's Receive
  record->Record(3, printed);
  record->Record(1, Outcome(files[0], ExitStatus{}));
  record->Record(2, Outcome(files[1], std::nullopt));
  record->Record(4, Outcome(files[3], ExitStatus{true, 15}, true));
  FileOutcome upToDate = Outcome(files[4], ExitStatus{});
  upToDate.upToDate = true;
  upToDate.seconds = 0;
  record->Record(5, upToDate);
  record->Close("4 done, 3 failed", kStart + 61);
  EXPECT_FALSE(record->WriteError());
  const Strings log = LinesOf(record->LogPath());
  const auto command = [&](size_t k) { return "\tprog " + listed[k]; };
  const Strings expected = {
      "# Quillrun batch log: one line per file, its number, status, seconds, path and command "
      "line separated by tabs",
      "started\t2024-05-12 15:45:30 +0530",
      "configuration\t" + Escaped("/c/my\tconf.ini"),
      "files\t12",
      "3\t3\t1.250\t" + listed[2] + command(2),
      "1\t0\t1.250\t" + listed[0] + command(0),
      "2\tnot started: not found\t1.250\t" + listed[1] + command(1),
      "4\tstopped, signal 15\t1.250\t" + listed[3] + command(3),
      "5\tup to date\t0.000\t" + listed[4] + command(4),
      "ended\t2024-05-12 15:46:31 +0530\t4 done, 3 failed",
  };
  EXPECT_EQ(log, expected);

  // The commands that ran, in parallel's joblog columns (a line break in a command is a blank).
  const Strings joblog = LinesOf(record->Folder() + kSep + "joblog.tsv");
  const auto job = [&](const std::string& seq, const std::string& exit, const std::string& signal,
                       size_t k, const std::string& receive = "0") {
    std::string line = seq + "\t:\t1715508930.500\t1.250\t0\t" + receive + "\t" + exit + "\t" +
                       signal + "\tprog " + files[k];
    for (char& c : line)
      if (c == '\n') c = ' ';
    return line;
  };
  const Strings jobs = {"Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand",
                        job("3", "3", "0", 2, "12"), job("1", "0", "0", 0), job("2", "-1", "0", 1),
                        job("4", "-1", "15", 3)};
  EXPECT_EQ(joblog, jobs);

  // The offset is the zone's, either side of UTC; folders are named in UTC whatever the zone.
  for (const auto& [name, started] : {std::pair{"QRT+3", "2024-05-12 07:15:30 -0300"},
                                      std::pair{"UTC0", "2024-05-12 10:15:30 +0000"}}) {
    zone.Set(name);
    std::optional<BatchRecord> other = Open(files);
    ASSERT_TRUE(other);
    EXPECT_EQ(LinesOf(other->LogPath()).at(1), std::string("started\t") + started) << name;
    EXPECT_EQ(fs::path(PathOf(other->Folder())).filename().string().substr(13), "20240512-101530Z");
  }
}

TEST_F(RecordTest, OutputFilesAreNamedByNumberAndName) {
  const std::string longName = std::string(200, 'x') + ".txt";
  // After "a", 120 bytes would end inside an "é": the cut keeps whole characters.
  std::string accents = "a";
  for (int i = 0; i < 70; ++i) accents += "\xC3\xA9";
  const struct {
    size_t count;
    size_t number;
    std::string file;
    std::string name;
  } cases[] = {
      {12, 7, "/d/photo.jpg", "07 photo.jpg.txt"},
      {1000, 7, "/d/photo.jpg", "0007 photo.jpg.txt"},
      {9, 3, "/d/x", "3 x.txt"},
      {1000, 1000, "/d/sub/last", "1000 last.txt"},
      // What a file system, Windows or a shell would not take, or read as something else.
      {12, 1, "/d/a:b*c?d\"e<f>g|h", "01 a_b_c_d_e_f_g_h.txt"},
      {12, 2, "/d/new\nline\ttab\x7F", "02 new_line_tab_.txt"},
      {12, 3, "/d/back\\slash",
       NativePathRules() == PathRules::Windows ? "03 slash.txt" : "03 back_slash.txt"},
      {12, 4, "/d/" + longName, "04 " + std::string(120, 'x') + ".txt"},
      {12, 5, "/d/" + accents, "05 " + accents.substr(0, 119) + ".txt"},
      {12, 6, "/d/dir/", "06.txt"},
      {12, 8, "plain", "08 plain.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names(c.count, "f");
    std::optional<BatchRecord> record = Open(Files(names));
    ASSERT_TRUE(record);
    const std::string path = record->OutputPath(c.number, tests::Native(c.file));
    EXPECT_EQ(path, record->Folder() + kSep + c.name);
    EXPECT_FALSE(fs::exists(PathOf(path))) << "the output writer makes it";
    // The name is one a file can have here.
    std::ofstream(PathOf(path)) << "out";
    EXPECT_EQ(Slurp(path), "out");
  }
}

TEST_F(RecordTest, PruningKeepsTheNewestBySequenceNeverTheOneJustMade) {
  // The records of this test's state directory, by name.
  const auto records = [this] {
    Strings names;
    for (const std::string& name : Names(state_))
      if (name.size() >= 29 && name.rfind("batch-", 0) == 0 && name.back() == 'Z' &&
          fs::is_directory(PathOf(state_ + kSep + name)))
        names.push_back(name);
    return names;
  };
  // Fifty records whose names carry times from a clock that ran ahead; the new batch starts
  // "earlier" than all of them.
  for (int k = 1; k <= 50; ++k) {
    char name[64];
    std::snprintf(name, sizeof name, "batch-%06d-2099%02d%02d-120000Z", k, k % 12 + 1, k % 28 + 1);
    MakeRecordFolder(name);
  }
  // What is not a record of ours stays: other names, and an earlier version's flat logs.
  fs::create_directories(PathOf(state_ + kSep + "notes"));
  std::ofstream(PathOf(state_ + kSep + "batch-20240101-101010.log")) << "old";
  std::ofstream(PathOf(state_ + kSep + "batch-000000-20000101-000000Z")) << "a file";

  std::optional<BatchRecord> record = Open(Files({"a"}), kStart - 86400 * 365 * 10);
  ASSERT_TRUE(record);
  EXPECT_EQ(fs::path(PathOf(record->Folder())).filename().string(),
            "batch-000051-20140515-101530Z");
  ASSERT_TRUE(fs::exists(PathOf(record->LogPath())));
  Strings names = records();
  EXPECT_EQ(names.size(), 50u);
  EXPECT_EQ(names.front(), "batch-000002-20990303-120000Z") << "the oldest by number went, whole";
  EXPECT_EQ(names.back(), "batch-000051-20140515-101530Z");
  // The pruned record is no record at once; its files go later, off the batch's way.
  names = Names(state_);
  EXPECT_NE(std::find(names.begin(), names.end(), ".pruned-batch-000001-20990202-120000Z"),
            names.end());
  RemovePrunedRecords(state_);
  names = Names(state_);
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& n) { return n.rfind(".pruned-", 0) == 0; }),
            0);
  for (const char* kept : {"notes", "batch-20240101-101010.log", "batch-000000-20000101-000000Z"})
    EXPECT_NE(std::find(names.begin(), names.end(), kept), names.end()) << kept;

  // Whatever numbers and times are there already, the new record is never the one removed.
  const std::string top = state_;
  for (const size_t keep : {size_t{0}, size_t{1}, size_t{3}}) {
    SCOPED_TRACE(keep);
    state_ = top + kSep + "keep" + std::to_string(keep);
    for (const char* name : {"batch-000001-20991231-235959Z", "batch-999999999-20991231-235959Z",
                             "batch-000002-20991231-235959Z", "batch-000007-19700101-000000Z"})
      MakeRecordFolder(name);
    std::optional<BatchRecord> next = Open(Files({"a"}), 0, "/c/run.ini", keep);
    ASSERT_TRUE(next);
    EXPECT_TRUE(fs::exists(PathOf(next->LogPath())));
    EXPECT_EQ(fs::path(PathOf(next->Folder())).filename().string(),
              "batch-1000000000-19700101-000000Z");
    names = records();
    EXPECT_EQ(names.size(), std::max<size_t>(keep, 1));
    if (keep == 3) {
      EXPECT_EQ(names,
                (Strings{"batch-000007-19700101-000000Z", "batch-1000000000-19700101-000000Z",
                         "batch-999999999-20991231-235959Z"}));
    }
  }
}

TEST_F(RecordTest, LastLinesShowTheTailAsATerminalShowedIt) {
  const std::string many = [] {
    std::string text;
    for (int k = 1; k <= 100; ++k) text += "line " + std::to_string(k) + "\n";
    return text;
  }();
  const struct {
    std::string bytes;
    size_t lines;
    size_t maxBytes;
    std::string expected;
  } cases[] = {
      {"one\ntwo\nthree\n", 2, 1000, "two\nthree"},
      {"one\ntwo\nthree", 2, 1000, "two\nthree"},
      {"one\ntwo\n", 5, 1000, "one\ntwo"},
      {"one\n\nthree\n", 3, 1000, "one\n\nthree"},
      {"", 5, 1000, kNoOutput},  // a command that wrote nothing
      {many, 3, 1000, "line 98\nline 99\nline 100"},
      // The byte bound wins over the line count; a line cut by it is left out.
      {many, 50, 20, "line 99\nline 100"},
      // A pseudo-terminal's line ends, a progress counter, colours and a window title.
      {"a\r\nb\r\n", 5, 1000, "a\nb"},
      {"10%\r50%\r100%\r\ndone\n", 5, 1000, "100%\ndone"},
      {"\x1b[1;31merror\x1b[0m: bad\n", 1, 1000, "error: bad"},
      {"\x1b]0;title\x07shown\x1b]2;t\x1b\\\n", 1, 1000, "shown"},
      {"bell\x07 and\x08 nul\n", 1, 1000, "bell an nul"},  // a backspace goes back one
      // One line longer than the bound: its end, from a whole character.
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 1, 5, "\xC3\xA9\xC3\xA9"},
  };
  const std::string path = dir_ + kSep + "out.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 40));
    std::ofstream(PathOf(path), std::ios::binary | std::ios::trunc) << c.bytes;
    EXPECT_EQ(LastLines(path, c.lines, c.maxBytes), c.expected);
  }
  EXPECT_EQ(LastLines(dir_ + kSep + "missing.txt", 5, 1000), kNoOutput)
      << "no file: the command wrote nothing";
  EXPECT_EQ(LastLines(dir_, 5, 1000), "") << "a directory";
}

TEST_F(RecordTest, TheRetryListHoldsFailedStoppedAndUnreachedFilesInOrder) {
  const Strings names = {"ok", "fails", "not started", "stopped", "unreached", "new\nline"};
  const FileList files = Files(names);
  const std::string config = "/c/run.ini";
  EXPECT_FALSE(ReadRetryList(state_, config)) << "no record yet";

  std::optional<BatchRecord> older = Open(files, kStart, config);
  ASSERT_TRUE(older);
  older->Close("0 done", kStart);
  std::optional<BatchRecord> record = Open(files, kStart, config);
  ASSERT_TRUE(record);
  record->Record(2, Outcome(files[1], ExitStatus{false, 1}));
  record->Record(1, Outcome(files[0], ExitStatus{}));
  record->Record(3, Outcome(files[2], std::nullopt));
  record->Record(4, Outcome(files[3], ExitStatus{true, 15}, true));
  record->Close("stopped at 4 of 6, 3 failed", kStart + 5);
  // A newer batch of another configuration is not this one's.
  std::optional<BatchRecord> other = Open(files, kStart, "/c/other.ini");
  ASSERT_TRUE(other);
  other->Record(1, Outcome(files[0], ExitStatus{false, 2}));
  other->Close("stopped at 1 of 6, 1 failed", kStart);

  std::optional<RetryList> retry = ReadRetryList(state_, config);
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->record, record->Folder());
  EXPECT_EQ(retry->files, (Strings{files[1], files[2], files[3], files[4], files[5]}));
  EXPECT_EQ(ReadRetryList(state_, "/c/other.ini")->files.size(), 6u);
  EXPECT_FALSE(ReadRetryList(state_, "/c/none.ini"));

  // Quillrun ended while a line was being written: the half line counts for nothing.
  std::optional<BatchRecord> cut = Open(files, kStart, config);
  ASSERT_TRUE(cut);
  cut->Record(1, Outcome(files[0], ExitStatus{}));
  cut->Record(2, Outcome(files[1], ExitStatus{}));
  const std::string log = cut->LogPath();
  cut.reset();
  std::string text = Slurp(log);
  text.resize(text.size() - 3);  // the last line loses its end
  std::ofstream(PathOf(log), std::ios::binary | std::ios::trunc) << text;
  retry = ReadRetryList(state_, config);
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->files, (Strings{files[1], files[2], files[3], files[4], files[5]}));

}

// A record edited by hand or damaged is read back no further than what it holds: a count, a
// number or a line that the files do not bear out makes it unreadable, in words, never a crash
// nor an allocation the size of a number written in it.
TEST_F(RecordTest, ABadRecordIsUnreadableInWordsNeverACrash) {
  const FileList files = Files({"a", "b", "c"});
  const std::string top = state_;
  const std::string bigLine(size_t{1} << 20 | 1, 'x');
  const struct {
    const char* name;
    const char* file;  // the file of the record edited
    std::function<std::string(const std::string&)> edit;
    Strings retried;      // when readable: the files to run again
    std::string problem;  // else: the end of what is said
  } cases[] = {
      {"as written", "batch.log", [](const std::string& t) { return t; }, {"b", "c"}, ""},
      {"a count past all memory", "batch.log",
       [](std::string t) {
         t.replace(t.find("files\t3"), 7, "files\t999999999999999999");
         return t;
       },
       {}, "says the batch has 999999999999999999 files, but "},
      {"a count past any number", "batch.log",
       [](std::string t) {
         t.replace(t.find("files\t3"), 7, "files\t99999999999999999999999999");
         return t;
       },
       {}, "batch.log does not say how many files the batch has"},
      {"a count that is no number", "batch.log",
       [](std::string t) {
         t.replace(t.find("files\t3"), 7, "files\t3x");
         return t;
       },
       {}, "batch.log does not say how many files the batch has"},
      {"no count", "batch.log",
       [](std::string t) {
         t.erase(t.find("files\t3"), 8);
         return t;
       },
       {}, "batch.log does not say how many files the batch has"},
      {"a count the list does not bear out", "files.txt",
       [](const std::string& t) { return t.substr(0, t.find('\n') + 1); }, {}, "lists 1"},
      // A file a watch put in the list as Quillrun ended, never counted nor run.
      {"a list longer than the count", "files.txt",
       [](const std::string& t) { return t + "/d/extra\n"; }, {"b", "c"}, ""},
      {"file numbers past the count, huge or none", "batch.log",
       [](const std::string& t) {
         return t + "0\t0\t1\t/x\tp\n4\t0\t1\t/x\tp\n99999999999999999999999\t0\t1\t/x\tp\n";
       },
       {"b", "c"}, ""},
      {"a NUL in the list", "files.txt",
       [](std::string t) {
         t.insert(t.find('\n') + 3, 1, '\0');
         return t;
       },
       {}, "files.txt holds a NUL byte"},
      {"a NUL in the log", "batch.log",
       [](std::string t) { return t + std::string("2\t0\t1\t/x\0y\tp\n", 12); }, {},
       "batch.log holds a NUL byte"},
      {"a line in the list past all bounds", "files.txt",
       [&](const std::string& t) { return t + bigLine; }, {},
       "files.txt is longer than 1048576 bytes"},
      {"a line in the log past all bounds", "batch.log",
       [&](const std::string& t) { return t + std::string(17 << 20, 'y') + "\n"; }, {},
       " is longer than 16777216 bytes"},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state_ = top + kSep + std::to_string(++k);
    std::optional<BatchRecord> record = Open(files);
    ASSERT_TRUE(record);
    record->Record(1, Outcome(files[0], ExitStatus{}));
    record->Close("stopped at 1 of 3, 0 failed", kStart);
    const std::string path = record->Folder() + kSep + c.file;
    const std::string edited = c.edit(Slurp(path));
    std::ofstream(PathOf(path), std::ios::binary | std::ios::trunc) << edited;
    const std::optional<RetryList> retry = ReadRetryList(state_, "/c/run.ini");
    ASSERT_TRUE(retry);
    if (c.problem.empty()) {
      EXPECT_EQ(retry->unreadable, "");
      Strings expected;
      for (const std::string& name : c.retried) expected.push_back(files[name == "b" ? 1 : 2]);
      EXPECT_EQ(retry->files, expected);
    } else {
      EXPECT_TRUE(retry->files.empty());
      EXPECT_GE(retry->unreadable.size(), c.problem.size());
      EXPECT_NE(retry->unreadable.find(c.problem), std::string::npos) << retry->unreadable;
    }
  }
}

// A batch that runs keeps its record: pruning passes it by and a retry is refused while it runs,
// however many batches of other forms come meanwhile; once it ends, it is a record like another.
TEST_F(RecordTest, ARunningBatchsRecordIsNeitherPrunedNorRetried) {
  const FileList files = Files({"a", "b"});
  std::optional<BatchRecord> running = Open(files, kStart, "/c/slow.ini");
  ASSERT_TRUE(running);
  running->Record(1, Outcome(files[0], ExitStatus{false, 1}));
  EXPECT_TRUE(RecordIsRunning(running->Folder()));
  for (int k = 0; k < 5; ++k) {
    std::optional<BatchRecord> other = Open(Files({"x"}), kStart, "/c/quick.ini", 2);
    ASSERT_TRUE(other);
    other->Close("1 done, 0 failed", kStart);
    EXPECT_FALSE(RecordIsRunning(other->Folder()));
  }
  EXPECT_TRUE(fs::exists(PathOf(running->LogPath()))) << "pruned while it runs";
  RemovePrunedRecords(state_);
  EXPECT_EQ(Names(state_).size(), 2u) << "the running one and the newest";

  std::optional<RetryList> retry = ReadRetryList(state_, "/c/slow.ini");
  ASSERT_TRUE(retry);
  EXPECT_TRUE(retry->running);
  EXPECT_EQ(retry->record, running->Folder());
  EXPECT_TRUE(retry->files.empty());
  // A newer batch of the form that has ended does not hide the one still running.
  std::optional<BatchRecord> newer = Open(files, kStart, "/c/slow.ini");
  ASSERT_TRUE(newer);
  newer->Record(1, Outcome(files[0], ExitStatus{}));
  newer->Record(2, Outcome(files[1], ExitStatus{}));
  newer->Close("2 done, 0 failed", kStart);
  EXPECT_TRUE(ReadRetryList(state_, "/c/slow.ini")->running);
  EXPECT_FALSE(ReadRetryList(state_, "/c/quick.ini")->running);

  const std::string folder = running->Folder();
  running->Close("stopped at 1 of 2, 1 failed", kStart);
  EXPECT_FALSE(RecordIsRunning(folder));
  EXPECT_FALSE(fs::exists(PathOf(folder + kSep + "running.lock"))) << "gone with the batch";
  retry = ReadRetryList(state_, "/c/slow.ini");
  ASSERT_TRUE(retry);
  EXPECT_FALSE(retry->running);
  EXPECT_TRUE(retry->files.empty()) << "the newest record of the form succeeded";
  ASSERT_TRUE(Open(Files({"x"}), kStart, "/c/quick.ini", 2));
  EXPECT_FALSE(fs::exists(PathOf(folder))) << "pruned once it has ended";
}

#ifndef _WIN32

// A Quillrun killed while its batch runs leaves the lock's file behind, but no lock: its record
// is pruned and run again as any other.
TEST_F(RecordTest, ALockLeftByAQuillrunThatDiedBlocksNothing) {
  const FileList files = Files({"a", "b"});
  const pid_t pid = fork();
  if (pid == 0) {
    std::string error;
    std::optional<BatchRecord> record =
        BatchRecord::Open(state_, "/c/run.ini", files, kStart, error);
    if (record) record->Record(1, Outcome(files[0], ExitStatus{}));
    raise(SIGKILL);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::string folder = state_ + kSep + "batch-000001-20240512-101530Z";
  ASSERT_TRUE(fs::exists(PathOf(folder + kSep + "running.lock")));
  EXPECT_FALSE(RecordIsRunning(folder));
  std::optional<RetryList> retry = ReadRetryList(state_, "/c/run.ini");
  ASSERT_TRUE(retry);
  EXPECT_FALSE(retry->running);
  EXPECT_EQ(retry->files, (Strings{files[1]}));
  ASSERT_TRUE(Open(Files({"x"}), kStart, "/c/other.ini", 0));
  EXPECT_FALSE(fs::exists(PathOf(folder)));
}

// Runs body in a child process and returns what it returned: so that a test can give it a
// file size limit, which a writer sees as a full disk (EFBIG).
std::string InChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string result = body();
    ssize_t ignored = write(fds[1], result.data(), result.size());
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  std::string result;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : "the child failed";
}

void LimitFileSize(rlim_t bytes) {
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST_F(RecordTest, AFullDiskIsReportedAndNeverLeavesHalfALine) {
  const FileList files = Files({"a", "b", "c"});
  const std::string path(60, 'p');
  std::string log;
  const std::string error = InChild([&] {
    std::string error;
    std::optional<BatchRecord> record =
        BatchRecord::Open(state_, "/c/run.ini", files, kStart, error);
    if (!record) return "not opened: " + error;
    log = record->LogPath();
    // Room for one line of 137 bytes and part of the next.
    LimitFileSize(fs::file_size(log) + 170);
    for (size_t k = 1; k <= 3; ++k) record->Record(k, Outcome(path, ExitStatus{}));
    record->Close("3 done, 0 failed", kStart);
    return record->WriteError().value_or("no error");
  });
  log = state_ + kSep + "batch-000001-20240512-101530Z" + kSep + "batch.log";
  EXPECT_EQ(error, "cannot write " + log + ": File too large");
  const std::string text = Slurp(log);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "a line is written whole or not at all";
  const Strings lines = LinesOf(log);
  EXPECT_EQ(lines.back(), "1\t0\t1.250\t" + path + "\tprog " + path);
  EXPECT_EQ(lines.size(), 5u);

  // A record that cannot be opened whole says why, and leaves nothing behind.
  for (const rlim_t limit : {rlim_t{0}, rlim_t{300}}) {
    const FileList many = Files(Strings(100, std::string(40, 'n')));
    const std::string failure = InChild([&] {
      LimitFileSize(limit);
      std::string error;
      return BatchRecord::Open(state_, "/c/run.ini", many, kStart, error) ? "opened" : error;
    });
    EXPECT_NE(failure.find(limit == 0 ? "batch.log: File too large" : "files.txt: File too large"),
              std::string::npos)
        << failure;
    EXPECT_EQ(Names(state_).size(), 1u) << "no half-made record stays";
  }
}

TEST_F(RecordTest, WhatIsMadeIsForTheUserAloneWhateverTheUmask) {
  const mode_t before = umask(0);
  const std::string home = dir_ + "/home";
  fs::create_directory(home);
  chmod(home.c_str(), 0755);
  state_ = home + "/.local/state/quillrun";
  std::optional<BatchRecord> record = Open(Files({"a"}));
  ASSERT_TRUE(record);
  EXPECT_EQ(ModeOf(home), 0755u) << "a directory that exists keeps its mode";
  for (const std::string& made :
       {home + "/.local", home + "/.local/state", state_, record->Folder()})
    EXPECT_EQ(ModeOf(made), 0700u) << made;
  for (const std::string& made : {record->LogPath(), record->Folder() + "/files.txt"})
    EXPECT_EQ(ModeOf(made), 0600u) << made;

  // One the user made their own way stays so.
  chmod(state_.c_str(), 0750);
  ASSERT_TRUE(Open(Files({"a"})));
  EXPECT_EQ(ModeOf(state_), 0750u);
  umask(before);
}

TEST_F(RecordTest, ALinkInTheRecordsPlaceIsRefused) {
  // A link to a directory that is not Quillrun's, as a user could plant for a program run as
  // root with their environment.
  const std::string system = dir_ + "/system";
  fs::create_directories(system);
  chmod(system.c_str(), 0755);
  fs::create_directories(state_);
  fs::create_directory_symlink(system, state_ + "/quillrun");
  std::string error;
  EXPECT_FALSE(BatchRecord::Open(state_ + "/quillrun", "/c/run.ini", Files({"a"}), kStart, error));
  EXPECT_EQ(error, state_ +
                       "/quillrun is a symbolic link; Quillrun writes only into a directory "
                       "of its own");
  EXPECT_EQ(ModeOf(system), 0755u);
  EXPECT_TRUE(fs::is_empty(system));

  // A link that looks like a record is never pruned through.
  state_ += "/own";
  fs::create_directories(state_);
  fs::create_directory_symlink(system, state_ + "/batch-000001-20240512-101530Z");
  std::ofstream(system + "/precious") << "x";
  ASSERT_TRUE(Open(Files({"a"}), kStart, "/c/run.ini", 0));
  EXPECT_TRUE(fs::exists(system + "/precious"));
  EXPECT_TRUE(fs::is_symlink(state_ + "/batch-000001-20240512-101530Z"));
}

#endif  // _WIN32

}  // namespace
}  // namespace quillrun

namespace quillrun {
namespace {

// Output comes in chunks cut anywhere: inside a line, a character or an escape sequence.
TEST(TerminalText, ShowsWhatATerminalShowsWhereverTheChunksAreCut) {
  const std::string bytes =
      "\x1b[1;32mok\x1b[0m caf\xC3\xA9\r\n10%\r55%\r100%\ndone\x1b]0;title\x07 here\tx\nlast";
  const std::string shown = "ok caf\xC3\xA9\n100%\ndone here\tx\nlast";
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    TerminalText text;
    text.Feed(std::string_view(bytes).substr(0, cut));
    text.Feed(std::string_view(bytes).substr(cut));
    EXPECT_EQ(text.Text(), shown) << "cut at " << cut;
  }
  TerminalText few(2);  // two whole lines kept, and the one being written
  few.Feed(bytes);
  EXPECT_EQ(few.Text(), "100%\ndone here\tx\nlast");
  EXPECT_EQ(few.Dropped(), 1u);
  EXPECT_EQ(few.LastLines(1), "last");
}

}  // namespace
}  // namespace quillrun
