// The Windows launcher: command lines that CommandLineToArgvW splits back into exactly the
// arguments given, real starts of the recorder helper (waited and detached, in a directory of
// their own, with exit codes), failures by kind, Stop ending a program and what it started, and
// captured output read whole from programs that no console shows.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/System.h"
#include "platform/system/win32/WinApi.h"  // before shellapi.h, which needs it
#include "command/ShellQuote.h"
#include "platform/win32/ProcessLauncher.h"
#include "platform/win32/RecordingConsole.h"

#include <shellapi.h>
#include <tlhelp32.h>

#include "tests/unit/TestPaths.h"

namespace quillrun {
namespace {

namespace fs = std::filesystem;

// Paths are UTF-8 strings here, whatever the run time takes narrow strings for.
fs::path U8Path(const std::string& path) { return fs::path(win32::Widen(path)); }
using Strings = std::vector<std::string>;
using win32::Narrow;
using win32::Widen;

// Arguments that lose their shape under careless quoting.
const Strings kAwkward = {"plain", "two words", "", "say \"hi\"", "trail\\", "trail space\\",
                          "\\\\server\\share\\", "a\\\\\"b", "\"", "\t", "été 漢",
                          "semi;colon", "%PATH%", "^&|<>"};

// CommandLineToArgvW returns the pointer array and its strings in one block, so the single
// LocalFree releases them all once each argument has been copied out as UTF-8.
Strings SplitBack(const std::wstring& line) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
  Strings out;
  for (int i = 0; i < argc; ++i) out.push_back(Narrow(argv[i]));
  LocalFree(argv);
  return out;
}

TEST(WindowsCommandLine, CommandLineToArgvWGivesEachArgumentBackWhole) {
  for (const std::string& arg : kAwkward) {
    const Strings argv = {"C:\\Program Files\\x\\p.exe", arg};
    EXPECT_EQ(SplitBack(Widen(WindowsCommandLine(argv))), argv) << arg;
  }
  Strings all = {"C:\\tools\\p.exe"};
  all.insert(all.end(), kAwkward.begin(), kAwkward.end());
  EXPECT_EQ(SplitBack(Widen(WindowsCommandLine(all))), all);
  EXPECT_EQ(Widen(WindowsCommandLine({"p", "a", "b c", "", "d\\\"e\\"})), L"p a \"b c\" \"\" \"d\\\\\\\"e\\\\\"");
}

// One process as the recorder wrote it.
struct Record {
  char type = '?';
  unsigned long pid = 0;
  unsigned long parent = 0;
  std::string cwd;
  Strings argv;
};

// Reads one <byte length>:<bytes> string. The length decides where it ends, so blanks, tabs and
// quotes inside it are taken as they are; "0:" gives an empty string.
std::string ReadString(std::istream& in) {
  size_t length = 0;
  char colon = 0;
  in >> length >> colon;
  std::string s(length, '\0');
  in.read(s.data(), static_cast<std::streamsize>(length));
  return s;
}

// Reads records until an extraction fails, so a file that does not exist gives no records. The
// stream is binary because the lengths count bytes. One Record is reused for every round: only
// argv is cleared, so an E record still carries the parent and cwd of the record read before it.
std::vector<Record> ReadRecords(const std::string& file) {
  std::ifstream in(U8Path(file), std::ios::binary);
  std::vector<Record> records;
  Record r;
  while (in >> r.type >> r.pid) {
    r.argv.clear();
    if (r.type == 'S') {
      in >> r.parent;
      in.get();
      r.cwd = ReadString(in);
      int argc = 0;
      in >> argc;
      for (int i = 0; i < argc; ++i) {
        in.get();
        r.argv.push_back(ReadString(in));
      }
    }
    records.push_back(r);
  }
  return records;
}

// Gives each test a fresh directory and drives the recorder through environment variables. They
// are set in the test's own process, since a started program inherits them; they must therefore be
// set before Start. What the recorder was given is then read back from record_.
class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tests::MakeTempDir("quillrun-launch-");
    record_ = dir_ + "\\record.txt";
    std::wstring self(32768, L'\0');
    // The call returns the number of characters copied, which cuts the buffer down to the path
    // itself. The recorder is expected in the same directory as the test program.
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    buildDir_ = Narrow(self.substr(0, self.rfind(L'\\')));
    recorder_ = buildDir_ + "\\recorder.exe";
    Set(L"QUILLRUN_RECORD", Widen(record_).c_str());
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a value left behind would reach the next
    // test's programs: a sleep of 60000, for one, would outlast its waits.
    for (const wchar_t* name :
         {L"QUILLRUN_RECORD", L"QUILLRUN_RECORD_SLEEP_MS", L"QUILLRUN_RECORD_EXIT",
          L"QUILLRUN_RECORD_CHILD", L"QUILLRUN_RECORD_PRINT"})
      Set(name, nullptr);
    // With an error code, a file that cannot be removed does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(U8Path(dir_), ec);
  }
  static void Set(const wchar_t* name, const wchar_t* value) { SetEnvironmentVariableW(name, value); }
  // Waits until the record file holds count records of the type; the records then.
  std::vector<Record> WaitFor(char type, size_t count) const {
    // After the deadline the records read so far are returned, so the caller has to check their
    // number itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<Record> records;
    while (std::chrono::steady_clock::now() < deadline) {
      records = ReadRecords(record_);
      size_t n = 0;
      for (const Record& r : records) n += r.type == type;
      if (n >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return records;
  }
  std::string dir_, record_, buildDir_, recorder_;
  ProcessLauncher launcher_;  // no console holder: consoles close with their programs
};

TEST_F(LaunchTest, SupervisedStartPassesEveryArgumentWholeAndTellsTheExitCode) {
  const std::string work = dir_ + "\\work dir ü";
  fs::create_directory(U8Path(work));
  Strings argv = {recorder_};
  argv.insert(argv.end(), kAwkward.begin(), kAwkward.end());
  Set(L"QUILLRUN_RECORD_EXIT", L"7");
  StartResult result = launcher_.Start(StartRequest{argv, work, true});
  ASSERT_TRUE(result.Started()) << result.reason;
  ASSERT_NE(result.program, nullptr);
  EXPECT_EQ(result.program->EndedDescriptor(), -1);
  auto* waitable = dynamic_cast<IWaitableProgram*>(result.program.get());
  ASSERT_NE(waitable, nullptr);
  // Once this handle is signalled the program has ended and both its records are written, which is
  // why the file can be read below without WaitFor.
  EXPECT_EQ(WaitForSingleObject(static_cast<HANDLE>(waitable->EndedHandle()), 20000), WAIT_OBJECT_0);
  const ExitStatus status = result.program->Wait();
  EXPECT_EQ(status, (ExitStatus{false, 7}));
  EXPECT_EQ(status.Describe(), "exit code 7");
  // The status stays available after Wait; asking again gives the same answer.
  EXPECT_EQ(result.program->Poll(), status);

  const std::vector<Record> records = ReadRecords(record_);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].cwd, work);
  // The first argument is the recorder's own path, so the comparison starts behind it.
  EXPECT_EQ(Strings(records[0].argv.begin() + 1, records[0].argv.end()), kAwkward);
  EXPECT_EQ(records[1].type, 'E');
}

TEST_F(LaunchTest, DetachedStartRunsOnByItself) {
  // The sleep keeps the recorder running for a while after Start has returned.
  Set(L"QUILLRUN_RECORD_SLEEP_MS", L"300");
  const StartResult result = launcher_.Start(StartRequest{{recorder_, "detached"}, dir_, false});
  ASSERT_TRUE(result.Started()) << result.reason;
  EXPECT_EQ(result.program, nullptr);
  // No program object comes back from a detached start, so the E record is the only sign of its
  // end. Waiting for it also keeps TearDown from removing the directory while the recorder is
  // still working in it.
  const std::vector<Record> records = WaitFor('E', 1);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].argv, (Strings{recorder_, "detached"}));
  EXPECT_EQ(records[0].cwd, dir_);
}

TEST_F(LaunchTest, ProgramsAreFoundAsWindowsFindsThem) {
  // Without an extension ".exe" is added; a bare name is looked for in Quillrun's own
  // directory (here the test's), a relative path against the start directory.
  const auto byName = FindProgram("recorder", dir_);
  ASSERT_TRUE(byName);
  EXPECT_EQ(Narrow(*byName), recorder_);
  EXPECT_EQ(FindProgram("RECORDER.EXE", dir_).has_value(), true);
  fs::copy_file(U8Path(recorder_), U8Path(dir_ + "\\copy.exe"));
  // The path climbs out of dir_ and back in by its last name, and the result must be
  // dir_\copy.exe, with the ".." resolved and the extension added.
  EXPECT_EQ(Narrow(FindProgram("..\\" + U8Path(dir_).filename().string() + "\\copy", dir_)
                       .value_or(L"")),
            dir_ + "\\copy.exe");
  EXPECT_EQ(Narrow(FindProgram("cmd", dir_).value_or(L"")).empty(), false);  // the system's
  EXPECT_FALSE(FindProgram("no-such-program-here", dir_));
  EXPECT_FALSE(FindProgram("copy", buildDir_));  // not in the start directory, not on the path
}

TEST_F(LaunchTest, FailuresSayWhy) {
  using Error = StartResult::Error;
  const struct {
    StartRequest request;
    Error error;
  } cases[] = {
      {{{"no-such-program-here"}, {}, true}, Error::NotFound},
      {{{""}, {}, false}, Error::NotFound},
      {{{}, {}, false}, Error::NotFound},
      {{{recorder_}, dir_ + "\\missing", true}, Error::NoDirectory},
  };
  for (const auto& c : cases) {
    const StartResult result = launcher_.Start(c.request);
    EXPECT_EQ(result.error, c.error);
    EXPECT_FALSE(result.reason.empty());
    EXPECT_EQ(result.program, nullptr);
  }
  std::ofstream(U8Path(dir_ + "\\fake.exe")) << "not a program";
  EXPECT_EQ(launcher_.Start(StartRequest{{dir_ + "\\fake.exe"}, {}, true}).error,
            Error::NotExecutable);
  EXPECT_TRUE(ReadRecords(record_).empty());
}

// A batch file, or cmd.exe /c and one, gets every name exactly as given, whatever cmd would read
// in it (a variable, an operator, a quote to end the argument): the batch hands its arguments
// (%*) on to the recorder. What cmd cannot carry unchanged fails that start and says why.
TEST_F(LaunchTest, ThroughCmdEveryNameArrivesUnchanged) {
  const std::string script = dir_ + "\\echo args.bat";
  std::ofstream(U8Path(script)) << "@\"" << recorder_ << "\" %*\r\n";
  std::ofstream(U8Path(dir_ + "\\plain.cmd")) << "@\"" << recorder_ << "\" %*\r\n";
  const Strings names = {"plain", "two words", "", "!PATH!", "R&D", "a && calc", "a|b", "a<b",
                         "a>b", "a^b", "^", "(x)", "a;b,c=d", "été 漢字", "trail\\",
                         "C:\\dir\\", "@x", "*?", "tab\there"};
  const Strings percents = {"pct%PATH% 149.txt", "%PATH%", "%", "%%", "100%", "%cd%"};
  Strings all = names;
  all.insert(all.end(), percents.begin(), percents.end());
  // wine's cmd expands a % again where a batch file uses its arguments: there no % can reach
  // one, and such a start fails; a program after cmd /c gets it all the same.
  const bool reread = CmdRereadsBatchArguments();
  const struct {
    Strings start;
    bool batch;
  } forms[] = {
      {{script}, true},
      {{"cmd.exe", "/c", script}, true},
      {{"CMD", "/Q", "/C", "plain.cmd"}, true},
      {{"cmd", "/d", "/c", recorder_}, false},
  };
  for (const auto& form : forms) {
    std::error_code ec;
    fs::remove(U8Path(record_), ec);
    const Strings& given = form.batch && reread ? names : all;
    Strings argv = form.start;
    argv.insert(argv.end(), given.begin(), given.end());
    StartResult result = launcher_.Start(StartRequest{argv, dir_, true});
    ASSERT_TRUE(result.Started()) << result.reason;
    EXPECT_EQ(result.program->Wait(), (ExitStatus{false, 0}));
    const std::vector<Record> records = ReadRecords(record_);
    ASSERT_FALSE(records.empty()) << form.start[0];
    EXPECT_EQ(Strings(records[0].argv.begin() + 1, records[0].argv.end()), given)
        << form.start[0] << " " << form.start.back();
    if (form.batch && reread) {
      Strings withPercent = form.start;
      withPercent.push_back(percents[0]);
      const StartResult refused = launcher_.Start(StartRequest{withPercent, dir_, true});
      EXPECT_EQ(refused.error, StartResult::Error::Other);
      EXPECT_NE(refused.reason.find("%"), std::string::npos) << refused.reason;
    }
  }

  std::error_code ec;
  fs::remove(U8Path(record_), ec);
  const struct {
    Strings argv;
    const char* reason;
  } refused[] = {
      {{script, "say \"hi\""}, "double quote"},
      {{script, "line\nbreak"}, "line break"},
      {{"cmd.exe", "/c", script, "a\"b"}, "double quote"},
      {{"cmd.exe", "/v:on", "/c", script, "!PATH!"}, "/v:on"},
      {{"cmd.exe", "/e:off", "/c", script, "%PATH%"}, "/e:off"},
      {{"cmd.exe", script, "x"}, "switches"},
  };
  for (const auto& c : refused) {
    const StartResult result = launcher_.Start(StartRequest{c.argv, dir_, true});
    EXPECT_EQ(result.error, StartResult::Error::Other) << c.argv.back();
    EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
  }
  EXPECT_TRUE(ReadRecords(record_).empty());
}

TEST_F(LaunchTest, StopEndsTheProgramAndWhatItStarted) {
  Set(L"QUILLRUN_RECORD_SLEEP_MS", L"60000");
  Set(L"QUILLRUN_RECORD_CHILD", L"1");
  StartResult result = launcher_.Start(StartRequest{{recorder_, "parent"}, dir_, true});
  ASSERT_TRUE(result.Started()) << result.reason;
  const std::vector<Record> started = WaitFor('S', 2);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(result.program->Poll(), std::nullopt);
  const auto t0 = std::chrono::steady_clock::now();
  result.program->Terminate();
  const ExitStatus status = result.program->Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  // Read as Linux reads a command that Stop ended with SIGTERM.
  EXPECT_EQ(status, (ExitStatus{true, SIGTERM}));
  EXPECT_EQ(status.Describe(), "ended by Stop");
  EXPECT_FALSE(status.Success());
  // The child ends with it: its handle is signalled (or it is gone already).
  for (const Record& r : started) {
    const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, r.pid);
    if (h == nullptr) continue;
    EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0) << r.argv.at(1);
    CloseHandle(h);
  }
  for (const Record& r : ReadRecords(record_)) EXPECT_EQ(r.type, 'S');  // neither got to its end
}

// Every thread of the process, suspended (its suspend count above 0) or not.
bool Suspended(DWORD pid) {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  bool all = true, any = false;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != pid) continue;
    const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
    const DWORD count = SuspendThread(thread);  // the count before; put back at once
    ResumeThread(thread);
    CloseHandle(thread);
    any = true;
    all = all && count != static_cast<DWORD>(-1) && count > 0;
  }
  CloseHandle(snapshot);
  return any && all;
}

// A paused batch: the program and what it started are suspended, thread by thread, and go on
// when resumed; Stop ends a suspended job as any other.
TEST_F(LaunchTest, SuspendHoldsTheProgramAndWhatItStartedUntilResumed) {
  Set(L"QUILLRUN_RECORD_SLEEP_MS", L"60000");
  Set(L"QUILLRUN_RECORD_CHILD", L"1");
  StartResult result = launcher_.Start(StartRequest{{recorder_, "parent"}, dir_, true});
  ASSERT_TRUE(result.Started()) << result.reason;
  const std::vector<Record> started = WaitFor('S', 2);
  ASSERT_EQ(started.size(), 2u);
  result.program->Suspend();
  for (const Record& r : started) EXPECT_TRUE(Suspended(r.pid)) << r.argv.at(1);
  result.program->Resume();
  for (const Record& r : started) EXPECT_FALSE(Suspended(r.pid)) << r.argv.at(1);
  result.program->Suspend();
  result.program->Kill();
  EXPECT_EQ(result.program->Wait(), (ExitStatus{true, SIGTERM}));
}

// What the recorder writes with QUILLRUN_RECORD_PRINT=lines and its last argument last.
std::string Printed(size_t lines, const std::string& last) {
  std::string text;
  for (size_t i = 0; i < lines; ++i) {
    text += "out " + std::to_string(i) + " " + last + "\n";
    // Both streams are expected in the order of the writes: "err 0" follows "out 0", "err 7"
    // follows "out 7".
    if (i % 7 == 0) text += "err " + std::to_string(i) + "\n";
  }
  return text;
}

// Reads a captured program's output as the window's loop does, woken by its events alone, until
// its end is told; then what is left, as the batch does.
std::string ReadUntilEnded(IRunningProgram& program) {
  auto& waitable = dynamic_cast<IWaitableProgram&>(program);
  // The order matters: when both are signalled, WaitForMultipleObjects reports the lower index, so
  // the end wins over the output. Only index 1 keeps the first loop going; the end, or 30 seconds
  // without an event, leaves it.
  const HANDLE events[] = {static_cast<HANDLE>(waitable.EndedHandle()),
                           static_cast<HANDLE>(waitable.OutputHandle())};
  std::string output;
  bool more = true;
  while (more && WaitForMultipleObjects(2, events, FALSE, 30000) == WAIT_OBJECT_0 + 1)
    more = program.ReadOutput(output);
  while (more) {
    const size_t before = output.size();
    more = program.ReadOutput(output);
    // A round that adds nothing ends the reading even if ReadOutput still expects more; otherwise
    // this loop could spin without end.
    if (output.size() == before) break;
  }
  return output;
}

TEST_F(LaunchTest, CapturedOutputArrivesWholeInOrderAndNoConsoleShowsIt) {
  // Far more than a pipe holds, in many writes to both streams.
  Set(L"QUILLRUN_RECORD_PRINT", L"20000");
  Set(L"QUILLRUN_RECORD_EXIT", L"5");
  StartRequest request{{recorder_, "été 漢"}, dir_, true};
  request.output = StartRequest::Output::Capture;
  StartResult result = launcher_.Start(request);
  ASSERT_TRUE(result.Started()) << result.reason;
  auto* waitable = dynamic_cast<IWaitableProgram*>(result.program.get());
  ASSERT_NE(waitable, nullptr);
  ASSERT_NE(waitable->OutputHandle(), nullptr);
  const std::string output = ReadUntilEnded(*result.program);
  // Without any line break, npos + 1 wraps to 0, the line is empty and the check below fails.
  const std::string console = output.substr(0, output.find('\n') + 1);
  EXPECT_TRUE(console == "console none\n" || console == "console hidden\n") << console;
  // Compared inside EXPECT_TRUE so that a failure prints the size and the last bytes, not some 400
  // KB of text twice.
  EXPECT_TRUE(output.substr(console.size()) == Printed(20000, "été 漢"))
      << output.size() << " bytes, ending " << output.substr(output.size() - 40);
  EXPECT_EQ(result.program->Poll(), (ExitStatus{false, 5}));
  std::string after;
  EXPECT_FALSE(result.program->ReadOutput(after)) << "no more can come";
  EXPECT_EQ(after, "");
}

// cmd writes into a pipe in its console's code page; what is read is UTF-8.
TEST_F(LaunchTest, CapturedOutputInTheConsolesCodePageArrivesAsUtf8) {
  StartRequest request{{"cmd.exe", "/c", "echo", "café"}, dir_, true};
  request.output = StartRequest::Output::Capture;
  StartResult result = launcher_.Start(request);
  ASSERT_TRUE(result.Started()) << result.reason;
  const std::string output = ReadUntilEnded(*result.program);
  EXPECT_EQ(output, "café\r\n");
  EXPECT_EQ(result.program->Poll(), (ExitStatus{false, 0}));
}

// A batch command in a console of its own, run there by quillrun.exe, which keeps what it shows
// in the record: through a pseudo console where there is one that works, else (wine) the
// console's text at the end. Its exit code is the command's, and Stop still ends it all.
TEST_F(LaunchTest, ABatchCommandsConsoleKeepsItsOutputInTheRecord) {
  ProcessLauncher launcher(Widen(buildDir_ + "\\quillrun.exe"));
  const std::string kept = dir_ + "\\1 a.txt";
  StartRequest request{{"cmd.exe", "/c", "echo", "café"}, dir_, true};
  request.outputRecord = kept;
  StartResult result = launcher.Start(request);
  ASSERT_TRUE(result.Started()) << result.reason;
  EXPECT_EQ(result.program->Wait(), (ExitStatus{false, 0}));
  std::ifstream in(U8Path(kept), std::ios::binary);
  const std::string record((std::istreambuf_iterator<char>(in)), {});
  if (PseudoConsoleUsable())
    EXPECT_NE(record.find("café"), std::string::npos) << record;
  else
    EXPECT_EQ(record, "café\r\n");

  request.argv = {"cmd.exe", "/c", "exit", "7"};
  request.outputRecord = dir_ + "\\2 b.txt";
  result = launcher.Start(request);
  ASSERT_TRUE(result.Started()) << result.reason;
  EXPECT_EQ(result.program->Wait(), (ExitStatus{false, 7}));
  EXPECT_TRUE(fs::exists(U8Path(request.outputRecord)));

  Set(L"QUILLRUN_RECORD_SLEEP_MS", L"60000");
  request.argv = {recorder_, "sleeps"};
  request.outputRecord = dir_ + "\\3 c.txt";
  result = launcher.Start(request);
  ASSERT_TRUE(result.Started()) << result.reason;
  const std::vector<Record> started = WaitFor('S', 1);
  ASSERT_EQ(started.size(), 1u);
  result.program->Terminate();
  EXPECT_EQ(result.program->Wait(), (ExitStatus{true, SIGTERM}));
  const HANDLE sleeper = OpenProcess(SYNCHRONIZE, FALSE, started[0].pid);
  if (sleeper != nullptr) {
    EXPECT_EQ(WaitForSingleObject(sleeper, 10000), WAIT_OBJECT_0) << "the command ends with it";
    CloseHandle(sleeper);
  }
}

TEST_F(LaunchTest, StopEndsACapturedProgramAndWhatItStarted) {
  Set(L"QUILLRUN_RECORD_SLEEP_MS", L"60000");
  Set(L"QUILLRUN_RECORD_CHILD", L"1");
  Set(L"QUILLRUN_RECORD_PRINT", L"1");
  StartRequest request{{recorder_, "parent"}, dir_, true};
  request.output = StartRequest::Output::Capture;
  StartResult result = launcher_.Start(request);
  ASSERT_TRUE(result.Started()) << result.reason;
  const std::vector<Record> started = WaitFor('S', 2);
  ASSERT_EQ(started.size(), 2u);
  result.program->Terminate();
  const auto t0 = std::chrono::steady_clock::now();
  const std::string output = ReadUntilEnded(*result.program);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(result.program->Wait(), (ExitStatus{true, SIGTERM}));
  EXPECT_NE(output.find("out 0 parent\n"), std::string::npos) << output;
  for (const Record& r : started) {
    const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, r.pid);
    if (h == nullptr) continue;
    EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0) << r.argv.at(1);
    CloseHandle(h);
  }
}

TEST(ExitStatusOnWindows, DescribesCodesAsWindowsShowsThem) {
  // Ctrl+C's code, which Stop gives too, reads as the signals Linux would have sent.
  const struct {
    unsigned long code;
    bool endedByQuillrun;
    ExitStatus status;
    const char* words;
  } cases[] = {
      {0, false, {false, 0}, "exit code 0"},
      {3, true, {false, 3}, "exit code 3"},
      {0xC0000005, false, {false, static_cast<int>(0xC0000005)}, "exit code 0xC0000005"},
      {0xC000013A, false, {true, SIGINT}, "ended by Ctrl+C"},
      {0xC000013A, true, {true, SIGTERM}, "ended by Stop"},
  };
  for (const auto& c : cases) {
    const ExitStatus status = StatusOfExitCode(c.code, c.endedByQuillrun);
    EXPECT_EQ(status, c.status) << c.code;
    EXPECT_EQ(status.Describe(), c.words) << c.code;
  }
}

TEST_F(LaunchTest, AProgramEndedByCtrlCReadsAsInterrupted) {
  Set(L"QUILLRUN_RECORD_EXIT", L"0xC000013A");
  StartResult result = launcher_.Start(StartRequest{{recorder_, "x"}, dir_, true});
  ASSERT_TRUE(result.Started()) << result.reason;
  EXPECT_EQ(result.program->Wait(), (ExitStatus{true, SIGINT}));
  EXPECT_EQ(result.program->Wait().ShellStatus(), 128 + SIGINT);
}

}  // namespace
}  // namespace quillrun
