// Starts real programs: the recorder helper writes what it was started with to a file.
#include "platform/posix/ProcessLauncher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../helpers/RecordFile.h"
#include "../helpers/TtyProbe.h"
#include "batch/BatchSession.h"
#include "config/Fields.h"
#include "platform/posix/PollLoop.h"
#include "platform/posix/RuntimeFolder.h"

namespace quillrun {
namespace {

namespace fs = std::filesystem;
using quillrun::testing::ReadRecords;
using quillrun::testing::Record;
using Args = std::vector<std::string>;

const std::string kRecorder = QUILLRUN_BINARY_DIR "/tests/recorder";

// Sets (or with nullopt unsets) an environment variable for the life of the guard.
class EnvGuard {
 public:
  EnvGuard(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~EnvGuard() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

LauncherOptions Options(LauncherOptions::Terminal terminal,
                        std::optional<std::string> terminalSearchPath = std::nullopt) {
  LauncherOptions options;
  options.terminal = terminal;
  options.terminalSearchPath = std::move(terminalSearchPath);
  return options;
}

void MakeExecutable(const fs::path& path, const std::string& content = "") {
  std::ofstream(path) << content;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// True when the test process has no child at all: nothing running, no zombie.
bool NoChildLeft() {
  int status = 0;
  return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillrun-launch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = fs::canonical(pattern);
    record_ = (dir_ / "record").string();
    recordEnv_.emplace("QUILLRUN_RECORD", record_);
    sleepEnv_.emplace("QUILLRUN_RECORD_SLEEP_MS", std::nullopt);
    cwd_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(cwd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::vector<Record> Records() const { return ReadRecords(record_); }

  // Waits (for a program that runs on by itself) until an end record has been written.
  std::vector<Record> RecordsOnceEnded(size_t ends) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
      std::vector<Record> records = Records();
      size_t seen = 0;
      for (const Record& r : records) seen += r.type == 'E';
      if (seen >= ends || std::chrono::steady_clock::now() > deadline) return records;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  fs::path dir_;
  std::string record_;
  fs::path cwd_;
  std::optional<EnvGuard> recordEnv_;
  std::optional<EnvGuard> sleepEnv_;
  ProcessLauncher direct_{Options(LauncherOptions::Terminal::Never)};
};

TEST_F(LaunchTest, WaitedStartsRunStrictlyOneAfterTheOther) {
  EnvGuard slow("QUILLRUN_RECORD_SLEEP_MS", "200");
  for (const char* name : {"first", "second", "third"}) {
    ASSERT_TRUE(direct_.Start({kRecorder, name}, true));
    // Returned only once the program has written its end record.
    const std::vector<Record> records = Records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().type, 'E') << name;
  }
  const std::vector<Record> r = Records();
  ASSERT_EQ(r.size(), 6u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(r[2 * k].type, 'S');
    EXPECT_EQ(r[2 * k + 1].type, 'E');
    EXPECT_EQ(r[2 * k].pid, r[2 * k + 1].pid);
    if (k > 0) {
      EXPECT_LE(r[2 * k - 1].time, r[2 * k].time);
    }
  }
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(LaunchTest, ArgumentsAndDirectoryArriveExactly) {
  const fs::path work = dir_ / "work dir";
  fs::create_directory(work);
  fs::current_path(work);
  const Args argv = {kRecorder, "a b", "\"q\"", "", "line1\nline2", "$HOME", ";", "|", "&",
                     "`id`", "*", "a\\b", "\t", "\xff", "-e"};
  for (const bool wait : {true, false}) {
    std::remove(record_.c_str());
    ASSERT_TRUE(direct_.Start(argv, wait));
    const std::vector<Record> r = RecordsOnceEnded(1);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].argv, argv);
    EXPECT_EQ(r[0].cwd, work.string());
    EXPECT_NE(r[0].sid, getsid(0)) << "a session of its own, wait=" << wait;
  }
}

TEST_F(LaunchTest, ProgramIsFoundOnPathAsExecvpWould) {
  const fs::path bin = dir_ / "bin";
  const fs::path other = dir_ / "other";
  fs::create_directories(bin);
  fs::create_directories(other / "qr-rec");       // a directory of that name is skipped
  std::ofstream(other / "qr-plain") << "not executable";
  fs::create_symlink(kRecorder, bin / "qr-rec");
  fs::create_symlink(kRecorder, bin / "qr-plain");
  EnvGuard path("PATH", "/nonexistent:" + other.string() + ":" + bin.string());
  for (const char* name : {"qr-rec", "qr-plain"}) {
    std::remove(record_.c_str());
    ASSERT_TRUE(direct_.Start({name, "x"}, true)) << name;
    const std::vector<Record> r = Records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].argv, (Args{name, "x"}));
  }
  // A name with a slash is taken relative to the current directory, never searched.
  fs::current_path(dir_);
  std::remove(record_.c_str());
  ASSERT_TRUE(direct_.Start({"bin/qr-rec"}, true));
  EXPECT_EQ(Records().size(), 2u);
  EXPECT_FALSE(direct_.Start({"sub/qr-rec"}, true));
}

TEST(FindProgram, SearchesLikeExecvp) {
  char pattern[] = "/tmp/quillrun-find-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  fs::create_directories(dir / "a" / "tool");
  fs::create_directories(dir / "b");
  fs::create_directories(dir / "c");
  std::ofstream(dir / "b" / "tool") << "";
  MakeExecutable(dir / "c" / "tool");
  const std::string a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string();
  EXPECT_EQ(FindProgram("tool", a + ":" + b + ":" + c), c + "/tool");
  EXPECT_EQ(FindProgram("tool", a + ":" + b), std::nullopt);
  EXPECT_EQ(FindProgram("", c), std::nullopt);
  EXPECT_EQ(FindProgram(c + "/tool", "/nonexistent"), c + "/tool");
  EXPECT_EQ(FindProgram(a + "/tool", c), std::nullopt);  // a directory
  fs::remove_all(dir);
}

// Run enters a directory the configuration chooses before it starts anything: a program or a
// terminal planted there must never be found through an empty or relative PATH entry.
TEST_F(LaunchTest, EmptyAndRelativePathEntriesAreNeverSearched) {
  fs::create_directories(dir_ / "bin");
  for (const fs::path& planted : {dir_ / "tool", dir_ / "xterm", dir_ / "bin" / "tool",
                                  dir_ / "bin" / "xterm"})
    MakeExecutable(planted);
  fs::current_path(dir_);
  EnvGuard display("DISPLAY", ":1");
  for (const std::string path : {"", ":", "/nonexistent:", "::/nonexistent", ".", "./", "bin",
                                 "bin:/nonexistent", "/nonexistent:./bin"}) {
    SCOPED_TRACE("PATH=" + path);
    EXPECT_EQ(FindProgram("tool", path), std::nullopt);
    EXPECT_EQ(LookUpProgram("tool", path, dir_.string()).error, StartResult::Error::NotFound);
    EnvGuard searchPath("PATH", path);
    EXPECT_FALSE(direct_.Start({"tool"}, true));
    // No terminal either: the program found by its full path starts without one.
    const ProcessLauncher terminals(Options(LauncherOptions::Terminal::Always, path));
    EXPECT_EQ(terminals.Plan({kRecorder}, true), (LaunchPlan{kRecorder, {kRecorder}}));
    const ProcessLauncher fromPath(Options(LauncherOptions::Terminal::Always));
    EXPECT_EQ(fromPath.Plan({kRecorder}, true), (LaunchPlan{kRecorder, {kRecorder}}));
  }
  // An absolute entry still finds them, and a name with a "/" is taken as written.
  EXPECT_EQ(FindProgram("tool", (dir_ / "bin").string()), (dir_ / "bin" / "tool").string());
  EXPECT_EQ(FindProgram("./tool", ""), "./tool");
}

TEST_F(LaunchTest, DetachedProgramLeavesNoChildAndOutlivesQuillrun) {
  EnvGuard slow("QUILLRUN_RECORD_SLEEP_MS", "300");
  ASSERT_TRUE(direct_.Start({kRecorder, "in-process"}, false));
  EXPECT_TRUE(NoChildLeft());  // neither running as our child nor a zombie

  // A process that starts the program and ends at once stands in for Quillrun exiting.
  const pid_t quillrun = fork();
  ASSERT_GE(quillrun, 0);
  if (quillrun == 0) {
    ProcessLauncher launcher(Options(LauncherOptions::Terminal::Never, std::nullopt));
    _exit(launcher.Start({kRecorder, "after-exit"}, false) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(quillrun, &status, 0), quillrun);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const std::vector<Record> r = RecordsOnceEnded(2);
  int ended = 0;
  for (const Record& rec : r) {
    if (rec.type == 'E') ++ended;
    if (rec.type != 'S') continue;
    EXPECT_NE(rec.ppid, getpid());
    EXPECT_NE(rec.ppid, quillrun);
    EXPECT_NE(rec.sid, getsid(0));  // a session of its own
  }
  EXPECT_EQ(ended, 2);
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(LaunchTest, NoDescriptorOfQuillrunLeaksIntoTheProgram) {
  // Descriptors without close-on-exec, high enough not to stand in for a closed standard stream.
  const int file = open(record_.c_str(), O_WRONLY | O_CREAT, 0644);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  ASSERT_EQ(dup2(file, 40), 40);
  ASSERT_EQ(dup2(pipeFds[0], 41), 41);
  ASSERT_EQ(dup2(pipeFds[1], 300), 300);
  for (const bool wait : {true, false}) {
    std::remove(record_.c_str());
    ASSERT_TRUE(direct_.Start({kRecorder}, wait));
    const std::vector<Record> r = RecordsOnceEnded(1);
    ASSERT_FALSE(r.empty());
    for (const int fd : r[0].fds) EXPECT_LT(fd, 3) << "descriptor " << fd << " leaked";
  }
  for (const int fd : {file, pipeFds[0], pipeFds[1], 40, 41, 300}) close(fd);
}

TEST_F(LaunchTest, ProgramStartsWithDefaultSignals) {
  // As when Quillrun itself was started as a background job: the program must still stop on
  // Ctrl-C in its own terminal.
  struct sigaction ignore {}, oldInt {}, oldPipe {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGPIPE, &ignore, &oldPipe);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigprocmask(SIG_BLOCK, &block, &oldMask);
  const bool started = direct_.Start({kRecorder}, true);
  sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGPIPE, &oldPipe, nullptr);
  ASSERT_TRUE(started);
  const std::vector<Record> r = Records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].ignoredSignals, 0u);
  EXPECT_EQ(r[0].blockedSignals, 0u);
}

// Runs f with the standard output and error going to a file; returns what was written there.
template <typename F>
std::string Captured(const fs::path& file, F f) {
  fflush(stdout);
  fflush(stderr);
  const int out = dup(1), err = dup(2);
  const int sink = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(sink, 1);
  dup2(sink, 2);
  f();
  fflush(stdout);
  fflush(stderr);
  dup2(out, 1);
  dup2(err, 2);
  for (const int fd : {out, err, sink}) close(fd);
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(LaunchTest, FailedStartIsSilentAndLeavesNoChild) {
  fs::create_directory(dir_ / "adir");
  std::ofstream(dir_ / "plain") << "#!/bin/sh\n";
  // Found and executable, yet the start fails after fork: its interpreter does not exist.
  MakeExecutable(dir_ / "badinterp", "#!/nonexistent/interpreter\n");
  const std::vector<Args> failing = {
      {},
      {""},
      {"/nonexistent/program"},
      {"quillrun-no-such-program", "a"},
      {(dir_ / "adir").string()},
      {(dir_ / "plain").string()},
      {(dir_ / "badinterp").string(), "x"},
  };
  for (const Args& argv : failing) {
    for (const bool wait : {true, false}) {
      bool started = true;
      const std::string output =
          Captured(dir_ / "output", [&] { started = direct_.Start(argv, wait); });
      EXPECT_FALSE(started) << (argv.empty() ? "(no argv)" : argv[0]) << " wait=" << wait;
      EXPECT_EQ(output, "");
      EXPECT_TRUE(NoChildLeft());
    }
  }
  EXPECT_TRUE(Records().empty());
}

TEST_F(LaunchTest, FileWithoutInterpreterLineRunsUnderSh) {
  const fs::path script = dir_ / "plain script";
  MakeExecutable(script, "exec '" + kRecorder + "' from-script \"$@\"\n");
  ASSERT_TRUE(direct_.Start({script.string(), "a b", ""}, true));
  const std::vector<Record> r = Records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].argv, (Args{kRecorder, "from-script", "a b", ""}));
}

// Terminal choice and the way each terminal is asked to run the program, on fake terminals.
struct TerminalCase {
  const char* name;
  std::vector<std::string> installed;   // files in the terminal search directory
  std::string alternative;              // what x-terminal-emulator points at ("" for none)
  LauncherOptions::Terminal policy;
  std::optional<std::string> display, wayland;
  Args argv;                            // "REC" stands for the recorder's path
  Args expected;                        // "" when the program is started without a terminal
};

class TerminalChoice : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalChoice, Plan) {
  const TerminalCase& c = GetParam();
  char pattern[] = "/tmp/quillrun-term-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  for (const std::string& name : c.installed) MakeExecutable(dir / name);
  if (!c.alternative.empty()) fs::create_symlink(dir / c.alternative, dir / "x-terminal-emulator");
  EnvGuard display("DISPLAY", c.display);
  EnvGuard wayland("WAYLAND_DISPLAY", c.wayland);

  auto expand = [](Args args) {
    for (std::string& a : args)
      if (a == "REC") a = kRecorder;
    return args;
  };
  const Args argv = expand(c.argv);
  LauncherOptions options = Options(c.policy, dir.string());
  options.terminalWrapper = "WRAP";
  const ProcessLauncher launcher(options);
  const std::optional<LaunchPlan> plan = launcher.Plan(argv, /*wait=*/true, "/work", "STATUS");
  ASSERT_TRUE(plan.has_value());
  // Without the wrapper, a waited command never runs in a terminal: the terminal's end would be
  // taken for the command's.
  options.terminalWrapper.reset();
  EXPECT_EQ(ProcessLauncher(options).Plan(argv, true, "/work", "STATUS"), (LaunchPlan{argv[0], argv}));
  if (c.expected.empty()) {
    EXPECT_EQ(*plan, (LaunchPlan{argv[0], argv}));
  } else {
    const Args expected = expand(c.expected);
    EXPECT_EQ(plan->file, (dir / expected[0]).string());
    EXPECT_EQ(plan->argv, expected);
  }
  fs::remove_all(dir);
}

using T = LauncherOptions::Terminal;
// What a waited command runs through inside its terminal: the wrapper, its status file, the
// record of its output (none here) and the directory (see the Plan test).
#define WRAPPED "WRAP", "STATUS", "-", "/work"

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalChoice,
    ::testing::Values(
        TerminalCase{"Xterm", {"xterm"}, "", T::WhenDisplay, ":1", std::nullopt,
                     {"REC", "a b", ""}, {"xterm", "-e", WRAPPED, "REC", "a b", ""}},
        TerminalCase{"XtermProgramAlone", {"xterm"}, "", T::WhenDisplay, ":1",
                     std::nullopt, {"REC"}, {"xterm", "-e", WRAPPED, "REC"}},
        TerminalCase{"GnomeTerminalWaits", {"gnome-terminal", "xterm"}, "", T::WhenDisplay, ":1",
                     std::nullopt, {"REC", "x"}, {"gnome-terminal", "--wait", "--", WRAPPED, "REC", "x"}},
        TerminalCase{"Konsole", {"konsole", "xterm"}, "", T::WhenDisplay, ":1", std::nullopt,
                     {"REC", "x"}, {"konsole", "--nofork", "-e", WRAPPED, "REC", "x"}},
        TerminalCase{"Xfce", {"xfce4-terminal", "xterm"}, "", T::WhenDisplay, ":1", std::nullopt,
                     {"REC"}, {"xfce4-terminal", "--disable-server", "-x", WRAPPED, "REC"}},
        TerminalCase{"AlternativeIsPreferred", {"gnome-terminal", "xterm"}, "xterm",
                     T::WhenDisplay, ":1", std::nullopt, {"REC"}, {"xterm", "-e", WRAPPED, "REC"}},
        TerminalCase{"AlternativeXtermWrapper", {"konsole", "xterm", "lxterm"}, "lxterm",
                     T::WhenDisplay, ":1", std::nullopt, {"REC", "x"},
                     {"xterm", "-e", WRAPPED, "REC", "x"}},
        TerminalCase{"UnknownAlternativeIsPassedOver", {"xterm", "someterm"}, "someterm",
                     T::WhenDisplay, ":1", std::nullopt, {"REC", "x"},
                     {"xterm", "-e", WRAPPED, "REC", "x"}},
        TerminalCase{"NoTerminalInstalled", {"someterm"}, "someterm", T::WhenDisplay, ":1",
                     std::nullopt, {"REC", "x"}, {}},
        TerminalCase{"NoDisplay", {"xterm"}, "", T::WhenDisplay, std::nullopt, std::nullopt,
                     {"REC", "x"}, {}},
        TerminalCase{"WaylandOnlySkipsXterm", {"xterm"}, "", T::WhenDisplay, std::nullopt,
                     "wayland-0", {"REC", "x"}, {}},
        TerminalCase{"WaylandTerminal", {"xterm", "xfce4-terminal"}, "xterm", T::WhenDisplay,
                     std::nullopt, "wayland-0", {"REC"},
                     {"xfce4-terminal", "--disable-server", "-x", WRAPPED, "REC"}},
        TerminalCase{"Never", {"xterm"}, "", T::Never, ":1", std::nullopt, {"REC", "x"}, {}},
        TerminalCase{"AlwaysWithoutDisplay", {"xterm"}, "", T::Always, std::nullopt,
                     std::nullopt, {"REC", "x"}, {"xterm", "-e", WRAPPED, "REC", "x"}}),
    [](const ::testing::TestParamInfo<TerminalCase>& info) { return std::string(info.param.name); });

TEST_F(LaunchTest, TerminalGetsTheFoundProgramAndEachArgumentSeparately) {
  // The fake terminal is the recorder itself, so what the terminal received is recorded.
  const fs::path terms = dir_ / "terms";
  fs::create_directory(terms);
  fs::create_symlink(kRecorder, terms / "xterm");
  fs::create_symlink(kRecorder, dir_ / "rec");
  fs::current_path(dir_);
  EnvGuard path("PATH", dir_.string());
  LauncherOptions options = Options(T::Always, terms.string());
  options.terminalWrapper = QUILLRUN_BINARY_DIR "/quillrun-wrap";
  ProcessLauncher launcher(options);
  const Args argv = {"rec", "a b", "", "$HOME;`id`|x&y", "line\nbreak"};
  ASSERT_TRUE(launcher.Start(argv, true));
  const std::vector<Record> r = Records();
  ASSERT_EQ(r.size(), 2u);
  ASSERT_EQ(r[0].argv.size(), 11u);
  EXPECT_EQ(Args(r[0].argv.begin(), r[0].argv.begin() + 3),
            (Args{"xterm", "-e", QUILLRUN_BINARY_DIR "/quillrun-wrap"}));
  EXPECT_EQ(r[0].argv[4], "-");
  EXPECT_EQ(r[0].argv[5], dir_.string());
  EXPECT_EQ(Args(r[0].argv.begin() + 6, r[0].argv.end()),
            (Args{(dir_ / "rec").string(), "a b", "", "$HOME;`id`|x&y", "line\nbreak"}));
  // A program that does not exist opens no terminal.
  EXPECT_FALSE(launcher.Start({"quillrun-no-such-program"}, true));
  EXPECT_EQ(Records().size(), 2u);
}

TEST_F(LaunchTest, DetachedTerminalStaysOpenAfterTheProgramWithArgumentsUntouched) {
  // A fake terminal that runs its command with no keyboard, so the prompt's read ends at once.
  const fs::path terms = dir_ / "terms";
  fs::create_directory(terms);
  const fs::path out = dir_ / "terminal.out";
  MakeExecutable(terms / "xterm", "#!/bin/sh\nshift\nexec \"$@\" </dev/null >'" + out.string() +
                                      "' 2>&1\n");
  ProcessLauncher launcher(Options(T::Always, terms.string()));
  const Args argv = {kRecorder, "a b", "", "$HOME;`id`|x&y", "line\nbreak", "$0"};
  ASSERT_TRUE(launcher.Start(argv, false));
  const std::vector<Record> r = RecordsOnceEnded(1);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].argv, argv);
  std::string shown;
  for (int i = 0; i < 500 && shown.find("Press Enter") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream file(out);
    shown.assign(std::istreambuf_iterator<char>(file), {});
  }
  EXPECT_NE(shown.find(fs::path(kRecorder).filename().string() +
                       " ended with exit code 0. Press Enter to close this window."),
            std::string::npos)
      << shown;
}

// A process that is gone for good: neither running nor a zombie waiting to be reaped.
bool Gone(long long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && line.size() > paren + 2 && line[paren + 2] == 'Z';
}

bool EventuallyGone(long long pid) {
  for (int i = 0; i < 250 && !Gone(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return Gone(pid);
}

// Reads the pids a script wrote, one a line, once it has written count of them.
std::vector<long long> PidsOnceWritten(const fs::path& file, size_t count) {
  std::vector<long long> pids;
  for (int i = 0; i < 500 && pids.size() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(file);
    pids.clear();
    for (long long pid; in >> pid;) pids.push_back(pid);
  }
  return pids;
}

// A script that ignores SIGTERM, as does the sleeping child it leaves behind (an ignored
// signal stays ignored in children); both write their pids.
std::string Stubborn(const fs::path& pids) {
  return "trap '' TERM; echo $$ >>'" + pids.string() + "'; sleep 60 & echo $! >>'" + pids.string() +
         "'; wait; wait";
}

TEST_F(LaunchTest, SupervisedProgramReportsHowItEnded) {
  const struct {
    const char* script;
    ExitStatus status;
  } cases[] = {{"exit 0", {false, 0}}, {"exit 3", {false, 3}}, {"kill -9 $$", {true, 9}}};
  for (const auto& c : cases) {
    StartResult result =
        direct_.Start(StartRequest{{"/bin/sh", "-c", c.script}, dir_.string(), true});
    ASSERT_TRUE(result.Started()) << result.reason;
    ASSERT_GE(result.program->EndedDescriptor(), 0);
    EXPECT_EQ(result.program->Wait(), c.status) << c.script;
    EXPECT_EQ(result.program->Poll(), c.status);
  }
  EXPECT_TRUE(NoChildLeft());
  const struct {
    StartRequest request;
    StartResult::Error error;
  } failures[] = {
      {{{"/nonexistent/prog"}, "", true}, StartResult::Error::NotFound},
      {{{record_}, "", true}, StartResult::Error::NotExecutable},
      {{{"/bin/true"}, (dir_ / "gone").string(), true}, StartResult::Error::NoDirectory},
      {{{"/bin/true"}, (dir_ / "gone").string(), false}, StartResult::Error::NoDirectory},
  };
  std::ofstream(record_) << "not a program";
  for (const auto& f : failures) {
    const StartResult result = direct_.Start(f.request);
    EXPECT_EQ(result.error, f.error) << f.request.argv[0];
    EXPECT_FALSE(result.reason.empty());
  }
}

TEST_F(LaunchTest, StopEndsTheWholeProcessGroupEvenWhenItIgnoresSigterm) {
  const fs::path pids = dir_ / "pids";
  StartResult result =
      direct_.Start(StartRequest{{"/bin/sh", "-c", Stubborn(pids)}, dir_.string(), true});
  ASSERT_TRUE(result.Started());
  const std::vector<long long> started = PidsOnceWritten(pids, 2);
  ASSERT_EQ(started.size(), 2u);
  result.program->Terminate();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(result.program->Poll(), std::nullopt) << "SIGTERM is ignored";
  result.program->Kill();
  EXPECT_EQ(result.program->Wait(), (ExitStatus{true, SIGKILL}));
  for (const long long pid : started) EXPECT_TRUE(EventuallyGone(pid)) << pid;
}

TEST_F(LaunchTest, StopReachesTheGroupAfterItsLeaderHasEnded) {
  // The leader ends at once; the child it leaves in its group ignores SIGTERM.
  const fs::path pids = dir_ / "pids";
  const std::string script = "trap '' TERM; sleep 60 & echo $! >'" + pids.string() + "'";
  for (const bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "Kill" : "dropped after Terminate");
    std::remove(pids.c_str());
    StartResult result =
        direct_.Start(StartRequest{{"/bin/sh", "-c", script}, dir_.string(), true});
    ASSERT_TRUE(result.Started());
    const std::vector<long long> child = PidsOnceWritten(pids, 1);
    ASSERT_EQ(child.size(), 1u);
    EXPECT_EQ(result.program->Wait(), (ExitStatus{false, 0}));
    result.program->Terminate();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(Gone(child[0])) << "SIGTERM is ignored";
    // Kill reaches the group, and so does dropping a program that was asked to stop.
    if (killed)
      result.program->Kill();
    else
      result.program.reset();
    EXPECT_TRUE(EventuallyGone(child[0]));
  }
  EXPECT_TRUE(NoChildLeft());
}

// The state letter /proc shows for a process ('T' stopped, 'S' sleeping), or 0 when it is gone.
char ProcessState(long long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// Stopped: 'T', or 'D' for a shell that waits in vfork for a child stopped before its exec.
bool Halted(long long pid) { return ProcessState(pid) == 'T' || ProcessState(pid) == 'D'; }

// Waits for every pid to be (stopped) or not be (going on) halted.
bool EventuallyStopped(const std::vector<long long>& pids, bool stopped) {
  for (int i = 0; i < 500; ++i) {
    bool all = true;
    for (const long long pid : pids) all = all && (Halted(pid) == stopped);
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(LaunchTest, PauseStopsTheWholeGroupAndResumeLetsItGoOn) {
  const fs::path pids = dir_ / "pids";
  const std::string script = "sleep 60 & echo $$ $! >'" + pids.string() + "'; wait";
  StartResult result = direct_.Start(StartRequest{{"/bin/sh", "-c", script}, dir_.string(), true});
  ASSERT_TRUE(result.Started());
  const std::vector<long long> group = PidsOnceWritten(pids, 2);
  ASSERT_EQ(group.size(), 2u);
  result.program->Suspend();
  EXPECT_TRUE(EventuallyStopped(group, true));
  EXPECT_EQ(result.program->Poll(), std::nullopt) << "a paused program has not ended";
  result.program->Resume();
  EXPECT_TRUE(EventuallyStopped(group, false));
  result.program->Terminate();
  EXPECT_EQ(result.program->Wait(), (ExitStatus{true, SIGTERM}));
  for (const long long pid : group) EXPECT_TRUE(EventuallyGone(pid)) << pid;
}

// A batch of real sleepers on a real loop: paused, it takes as much longer as it was paused, its
// commands stopped the while; stopped while paused, it leaves nothing stopped behind.
TEST_F(LaunchTest, APausedBatchTakesAsLongerAndStopLeavesNothingStopped) {
  for (const char* name : {"in/a", "in/b"}) {
    fs::create_directories(dir_ / "in");
    std::ofstream(dir_ / name) << "x";
  }
  const fs::path pids = dir_ / "pids";
  // Ten short sleeps: a sleep's end does not move while it is stopped, but the next one waits.
  std::ofstream(dir_ / "work.sh") << "echo $$ >>" << pids.string()
                                  << "\ni=0\nwhile [ $i -lt 10 ]; do sleep 0.1; i=$((i+1)); done\n";
  std::ofstream(dir_ / "f.ini") << "/bin/sh;;T\nc\ni\n1;SpaceAfterParam;Const;S;"
                                << (dir_ / "work.sh").string() << "\n2;;FileList;F;"
                                << (dir_ / "in").string() << ";;*\n";
  const FormConfig config = ReadFormConfig((dir_ / "f.ini").string(), dir_.string());
  struct Over : BatchSession::Listener {
    explicit Over(PollLoop& l) : loop(l) {}
    void SessionOver() override { loop.Quit(); }
    PollLoop& loop;
  };
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped while paused" : "paused for two seconds");
    fs::remove(pids);
    PollLoop loop;
    Over over(loop);
    BatchRequest request;
    request.startDirectory = dir_.string();
    request.stateDirectory = (dir_ / "state").string();
    request.jobs = 2;
    request.captureOutput = true;
    BatchSession session(config, InitialValues(config), request, direct_, loop, over);
    const auto began = std::chrono::steady_clock::now();
    session.Start();
    std::vector<long long> group;
    // Once both commands run (the loop looks every few milliseconds), the batch is paused.
    std::function<void()> pauseOnceStarted = [&] {
      std::ifstream in(pids);
      std::vector<long long> written;
      for (long long pid = 0; in >> pid;) written.push_back(pid);
      if (written.size() < 2) {
        loop.After(5, pauseOnceStarted);
        return;
      }
      group = written;
      session.Pause();
      // The loop goes on meanwhile: a start still on its way back to it is suspended as it
      // comes. Halfway through the pause both are seen stopped.
      loop.After(1000, [&] {
        for (const long long pid : group) EXPECT_TRUE(Halted(pid)) << ProcessState(pid);
      });
      loop.After(2000, [&] {
        for (const long long pid : group) EXPECT_TRUE(Halted(pid)) << ProcessState(pid);
        if (stop)
          session.Stop();
        else
          session.Resume();
      });
    };
    loop.After(5, pauseOnceStarted);
    loop.Run();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_EQ(group.size(), 2u);
    for (const long long pid : group) EXPECT_TRUE(EventuallyGone(pid)) << pid;
    if (stop) {
      EXPECT_TRUE(session.Stopped());
    } else {
      // A second of sleeps and two of pause, less the one short sleep whose end passed while
      // it was stopped.
      EXPECT_GE(seconds, 2.85) << "a second of sleeps and two of pause";
      EXPECT_EQ(session.ExitStatus(), 0);
    }
  }
}

// Everything a captured program writes, read as an event loop would: until no more can come.
std::string CapturedOutput(IRunningProgram& program) {
  std::string out;
  for (int rounds = 0; rounds < 600; ++rounds) {
    pollfd ready{program.OutputDescriptor(), POLLIN, 0};
    if (ready.fd < 0) break;
    poll(&ready, 1, 100);
    if (!program.ReadOutput(out)) break;
  }
  return out;
}

const std::string kTtyProbe = QUILLRUN_BINARY_DIR "/tests/tty_probe";

// What tty_probe shows after its first line.
const std::string kProbeShows =
    "\033[1;32mgreen\033[0m plain\nprogress 0%\rprogress 50%\rprogress 100%\non stderr\n";

// Captured output comes through a pseudo-terminal of Quillrun's own, byte for byte as the
// terminal shows it; the program leads a session of its own on it, with no input.
TEST_F(LaunchTest, CapturedOutputArrivesExactlyThroughAPseudoTerminal) {
  using testing::OnTerminal;
  const std::string& rest = kProbeShows;
  const struct {
    bool pipe;
    Args args;
    ExitStatus status;
    std::string out;
  } cases[] = {
      {false,
       {kTtyProbe, "show", "0"},
       {false, 0},
       OnTerminal("tty 011 leader 1 foreground 0\n" + rest)},
      {false,
       {kTtyProbe, "show", "3"},
       {false, 3},
       OnTerminal("tty 011 leader 1 foreground 0\n" + rest)},
      {false,
       {kTtyProbe, "signal", "15"},
       {true, 15},
       OnTerminal("tty 011 leader 1 foreground 0\n" + rest)},
      // Through a pipe the program sees no terminal, and its bytes arrive untranslated.
      {true, {kTtyProbe, "show", "4"}, {false, 4}, "tty 000 leader 1 foreground 0\n" + rest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + (c.pipe ? " through a pipe" : ""));
    LauncherOptions options = Options(LauncherOptions::Terminal::Never);
    options.captureThroughPipe = c.pipe;
    ProcessLauncher launcher(options);
    StartRequest request{c.args, dir_.string(), true};
    request.output = StartRequest::Output::Capture;
    StartResult result = launcher.Start(request);
    ASSERT_TRUE(result.Started()) << result.reason;
    ASSERT_GE(result.program->OutputDescriptor(), 0);
    EXPECT_EQ(CapturedOutput(*result.program), c.out);
    EXPECT_EQ(result.program->Wait(), c.status);
    EXPECT_EQ(result.program->OutputDescriptor(), -1) << "closed once all was read";
  }
  EXPECT_TRUE(NoChildLeft());
}

// A pseudo-terminal is used again by the next command only as new: whatever the last command
// did to it is undone, and one that something left running still holds is never used again.
TEST_F(LaunchTest, TheNextCapturedCommandGetsItsTerminalAsNew) {
  ProcessLauncher launcher(Options(LauncherOptions::Terminal::Never));
  auto start = [&](const Args& args) {
    StartRequest request{args, dir_.string(), true};
    request.output = StartRequest::Output::Capture;
    StartResult result = launcher.Start(request);
    EXPECT_TRUE(result.Started()) << result.reason;
    return std::move(result.program);
  };
  auto run = [&](const Args& args) {
    std::unique_ptr<IRunningProgram> program = start(args);
    if (!program) return std::string("not started");
    const std::string out = CapturedOutput(*program);
    // One whose output was left suspended would never end.
    for (int waits = 0; waits < 500 && !program->Poll(); ++waits)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!program->Poll()) {
      ADD_FAILURE() << args[1] << " never ended; it wrote: " << out;
      program->Kill();
    }
    EXPECT_EQ(program->Wait(), (ExitStatus{false, 0}));
    return out;
  };

  const std::string spoilt = run({kTtyProbe, "spoil"});
  ASSERT_EQ(spoilt.rfind("/dev/", 0), 0u) << spoilt;
  EXPECT_EQ(run({kTtyProbe, "show", "0"}),
            testing::OnTerminal("tty 011 leader 1 foreground 0\n" + kProbeShows));
  EXPECT_EQ(run({kTtyProbe, "name"}), spoilt) << "the same terminal, used again";

  // The command ends; what it left behind still holds its terminal, and writes to it later.
  std::unique_ptr<IRunningProgram> leaving =
      start({"/bin/sh", "-c", "trap \"\" HUP; \"$0\" name; (sleep 0.5; echo late) &", kTtyProbe});
  ASSERT_TRUE(leaving);
  EXPECT_EQ(leaving->Wait(), (ExitStatus{false, 0}));
  std::string left;
  for (int reads = 0; reads < 50 && left.empty(); ++reads) {
    leaving->ReadOutput(left);
    if (left.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(left, spoilt);
  leaving.reset();
  const std::string next = run({"/bin/sh", "-c", "sleep 1; \"$0\" name", kTtyProbe});
  EXPECT_EQ(next.find("late"), std::string::npos) << next;
  EXPECT_TRUE(NoChildLeft());
}

// A program may close its output well before it ends (coreutils do it on the way out): all of
// the output has been read then, and the program still ends as it would have, not hung up.
TEST_F(LaunchTest, CapturedProgramThatClosesItsOutputEndsAsItWould) {
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "through a pipe" : "on a pseudo-terminal");
    LauncherOptions options = Options(LauncherOptions::Terminal::Never);
    options.captureThroughPipe = pipe;
    ProcessLauncher launcher(options);
    StartRequest request{
        {"/bin/sh", "-c", "echo said; exec >&- 2>&-; sleep 0.3; exit 3"}, dir_.string(), true};
    request.output = StartRequest::Output::Capture;
    StartResult result = launcher.Start(request);
    ASSERT_TRUE(result.Started()) << result.reason;
    EXPECT_EQ(CapturedOutput(*result.program), pipe ? "said\n" : "said\r\n");
    EXPECT_EQ(result.program->OutputDescriptor(), -1) << "nothing more to watch";
    EXPECT_FALSE(result.program->Poll()) << "still sleeping";
    EXPECT_EQ(result.program->Wait(), (ExitStatus{false, 3}));
  }
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(LaunchTest, CapturedOutputKeepsItsSizeAndEveryByteOfMuch) {
  ProcessLauncher launcher(Options(LauncherOptions::Terminal::Never));
  StartRequest size{{kTtyProbe, "size"}, dir_.string(), true};
  size.output = StartRequest::Output::Capture;
  size.columns = 132;
  size.rows = 43;
  StartResult sized = launcher.Start(size);
  ASSERT_TRUE(sized.Started()) << sized.reason;
  EXPECT_EQ(CapturedOutput(*sized.program), "size 43x132\r\n");

  // More than the terminal holds: the program waits for the reader, nothing is lost.
  const long count = 3 * 1000 * 1000;
  StartRequest much{{kTtyProbe, "bytes", std::to_string(count)}, dir_.string(), true};
  much.output = StartRequest::Output::Capture;
  StartResult result = launcher.Start(much);
  ASSERT_TRUE(result.Started()) << result.reason;
  const std::string out = CapturedOutput(*result.program);
  ASSERT_EQ(out.size(), static_cast<size_t>(count));
  for (size_t i = 0; i < out.size(); i += 4099)
    ASSERT_EQ(out[i], 'a' + static_cast<char>(i % 26)) << i;
  EXPECT_EQ(result.program->Wait(), (ExitStatus{false, 0}));
}

// Stop reaches what a captured program started: it leads its own session and group.
TEST_F(LaunchTest, StopReachesTheGroupOfACapturedProgram) {
  const fs::path pids = dir_ / "pids";
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "pseudo-terminal");
    std::remove(pids.c_str());
    LauncherOptions options = Options(LauncherOptions::Terminal::Never);
    options.captureThroughPipe = pipe;
    ProcessLauncher launcher(options);
    StartRequest request{{"/bin/sh", "-c", Stubborn(pids)}, dir_.string(), true};
    request.output = StartRequest::Output::Capture;
    StartResult result = launcher.Start(request);
    ASSERT_TRUE(result.Started());
    const std::vector<long long> started = PidsOnceWritten(pids, 2);
    ASSERT_EQ(started.size(), 2u);
    result.program->Terminate();
    result.program->Kill();
    EXPECT_EQ(result.program->Wait(), (ExitStatus{true, SIGKILL}));
    for (const long long pid : started) EXPECT_TRUE(EventuallyGone(pid)) << pid;
  }
}

// A terminal for tests without a display: runs the wrapper with no keyboard, its window's text
// going to a file; prelude runs first and prefix is put before the wrapper (to limit it, say).
class FakeTerminal {
 public:
  explicit FakeTerminal(const fs::path& dir, const std::string& prelude = "",
                        const std::string& prefix = "")
      : dir_(dir / "terms") {
    fs::create_directories(dir_);
    // The terminal's own option ("-e") goes; the wrapper and its arguments stay.
    MakeExecutable(dir_ / "xterm", "#!/bin/sh\n" + prelude + "\nshift\n" + prefix +
                                       " \"$@\" </dev/null 2>&1 | cat >'" + Shown().string() +
                                       "'\n");
  }
  LauncherOptions Options() const {
    LauncherOptions options = quillrun::Options(LauncherOptions::Terminal::Always, dir_.string());
    options.terminalWrapper = QUILLRUN_BINARY_DIR "/quillrun-wrap";
    return options;
  }
  fs::path Shown() const { return dir_ / "shown"; }
  std::string ShownText() const {
    std::ifstream in(Shown(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  fs::path dir_;
};

TEST_F(LaunchTest, WrappedFileWithoutInterpreterLineRunsUnderSh) {
  const FakeTerminal terminal(dir_);
  ProcessLauncher launcher(terminal.Options());
  const fs::path script = dir_ / "plain script";
  MakeExecutable(script, "exec '" + kRecorder + "' from-script \"$@\"\n");
  StartResult result =
      launcher.Start(StartRequest{{script.string(), "a b", ""}, dir_.string(), true});
  ASSERT_TRUE(result.Started()) << result.reason;
  EXPECT_EQ(result.program->Wait(), (ExitStatus{false, 0})) << terminal.ShownText();
  const std::vector<Record> r = Records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].argv, (Args{kRecorder, "from-script", "a b", ""}));
}

// The batch starts commands from several threads at once: each start gets its own program,
// status, output and status file, whichever way its output goes.
TEST_F(LaunchTest, StartsFromSeveralThreadsAtOnceKeepEveryStatusAndOutputApart) {
  enum Way { Pipe, PseudoTerminal, Wrapped, Plain, kWays };
  LauncherOptions pipe = Options(LauncherOptions::Terminal::Never);
  pipe.captureThroughPipe = true;
  const FakeTerminal terminal(dir_);
  ProcessLauncher pipeLauncher(pipe), ptyLauncher(Options(LauncherOptions::Terminal::Never)),
      wrappedLauncher(terminal.Options());
  ProcessLauncher* launchers[kWays] = {&pipeLauncher, &ptyLauncher, &wrappedLauncher, &direct_};
  // Says its name and ends with the status it is given: an exit code, or 100 plus a signal.
  const std::string script =
      "[ -n \"$2\" ] && printf '%s\\n' \"$0\"; [ \"$1\" -ge 100 ] && kill -$(($1 - 100)) $$; "
      "exit \"$1\"";
  constexpr int kThreads = 6, kRounds = 20;
  std::vector<std::string> faults[kThreads];
  auto run = [&](int thread) {
    for (int round = 0; round < kRounds; ++round) {
      struct Started {
        Way way;
        std::string name;
        ExitStatus status;
        std::string record = {};
        std::unique_ptr<IRunningProgram> program = {};
      };
      std::vector<Started> started;
      for (int way = 0; way < kWays; ++way) {
        const int n = (thread * kRounds + round) * kWays + way;
        Started s{static_cast<Way>(way), "t" + std::to_string(thread) + "-" + std::to_string(n),
                  n % 3 == 2 ? ExitStatus{true, SIGTERM} : ExitStatus{false, n % 3 == 1 ? n % 90 : 0}};
        const int code = s.status.signaled ? 100 + SIGTERM : s.status.value;
        StartRequest request{{"/bin/sh", "-c", script, s.name, std::to_string(code),
                              way == Plain ? "" : "say"},
                             dir_.string(), true};
        if (way == Pipe || way == PseudoTerminal) request.output = StartRequest::Output::Capture;
        if (way == Wrapped) request.outputRecord = s.record = (dir_ / (s.name + ".out")).string();
        StartResult result = launchers[way]->Start(request);
        if (!result.Started()) {
          faults[thread].push_back(s.name + " did not start: " + result.reason);
          continue;
        }
        s.program = std::move(result.program);
        started.push_back(std::move(s));
      }
      for (Started& s : started) {
        const std::string out = s.way == Pipe || s.way == PseudoTerminal ? CapturedOutput(*s.program) : "";
        const ExitStatus status = s.program->Wait();
        std::string kept;
        if (s.way == Wrapped) {
          std::ifstream in(s.record, std::ios::binary);
          kept.assign(std::istreambuf_iterator<char>(in), {});
        }
        const std::string expected = s.way == Pipe ? s.name + "\n"
                                     : s.way == Plain ? ""
                                                      : s.name + "\r\n";
        if (status != s.status) faults[thread].push_back(s.name + " ended " + status.Describe());
        if ((s.way == Wrapped ? kept : out) != expected)
          faults[thread].push_back(s.name + " showed \"" + out + kept + "\"");
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(run, t);
  for (std::thread& t : threads) t.join();
  for (const std::vector<std::string>& thread : faults)
    for (const std::string& fault : thread) ADD_FAILURE() << fault;
  EXPECT_TRUE(NoChildLeft());
}

// Quillrun may end by any means, kill -9 included: every supervised command ends with it, with
// what it started in its group, whichever way its output went; a detached one runs on.
TEST_F(LaunchTest, CommandsEndWithTheProcessThatStartedThemWhileDetachedOnesRunOn) {
  EnvGuard slow("QUILLRUN_RECORD_SLEEP_MS", "1500");
  const fs::path pids = dir_ / "pids";
  // Ignores the signals that would end it, as does the child it leaves in its group.
  const std::string stubborn = "trap '' TERM HUP INT; echo $$ >>'" + pids.string() +
                               "'; sleep 60 & echo $! >>'" + pids.string() + "'; wait; wait";
  // The wrapper sits in a session of its own, as a terminal starts it.
  const FakeTerminal terminal(dir_, "", "setsid");
  const pid_t quillrun = fork();
  ASSERT_GE(quillrun, 0);
  if (quillrun == 0) {
    LauncherOptions pipe = Options(LauncherOptions::Terminal::Never);
    pipe.captureThroughPipe = true;
    ProcessLauncher plain(Options(LauncherOptions::Terminal::Never)), captured(pipe),
        onTerminal(Options(LauncherOptions::Terminal::Never)), wrapped(terminal.Options());
    std::vector<std::unique_ptr<IRunningProgram>> running;
    for (ProcessLauncher* launcher : {&plain, &captured, &onTerminal, &wrapped}) {
      StartRequest request{{"/bin/sh", "-c", stubborn}, dir_.string(), true};
      if (launcher == &captured || launcher == &onTerminal)
        request.output = StartRequest::Output::Capture;
      StartResult result = launcher->Start(request);
      if (!result.program) _exit(1);
      running.push_back(std::move(result.program));
    }
    if (!plain.Start({kRecorder, "detached"}, false)) _exit(1);
    for (;;) pause();
  }
  const std::vector<long long> started = PidsOnceWritten(pids, 8);
  ASSERT_EQ(started.size(), 8u);
  ASSERT_EQ(kill(quillrun, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(quillrun, &status, 0), quillrun);
  // Another Quillrun that starts now clears the folders of those that are gone: the dead one's
  // are still its keepers' until they are done.
  const RuntimeFolder next;
  for (const long long pid : started) EXPECT_TRUE(EventuallyGone(pid)) << pid;
  const std::vector<Record> r = RecordsOnceEnded(1);
  ASSERT_EQ(r.size(), 2u) << "the detached program ran to its end";
  EXPECT_EQ(r[1].type, 'E');
}

// A thread that starts a command may end before it: the command is ended with the process
// only, never with the thread.
TEST_F(LaunchTest, ACommandStartedByAThreadThatHasEndedRunsToItsEnd) {
  const fs::path mark = dir_ / "mark";
  StartResult result;
  std::thread([&] {
    result = direct_.Start(StartRequest{
        {"/bin/sh", "-c", "while [ ! -e '" + mark.string() + "' ]; do sleep 0.02; done"},
        dir_.string(), true});
  }).join();
  ASSERT_TRUE(result.Started()) << result.reason;
  std::ofstream(mark) << "";
  EXPECT_EQ(result.program->Wait(), (ExitStatus{false, 0}));
}

// A folder whose lock can be taken belongs to a Quillrun that is gone, and goes at the next
// start; a living one's is left alone.
TEST_F(LaunchTest, TheFoldersOfQuillrunsThatAreGoneAreRemovedAtTheNextStart) {
  const fs::path runtime = dir_ / "runtime";
  fs::create_directory(runtime);
  EnvGuard runtimeEnv("XDG_RUNTIME_DIR", runtime.string());
  auto folder = [&](const char* name, bool lock) {
    fs::create_directory(runtime / name);
    std::ofstream(runtime / name / "run1") << "x";
    if (lock) std::ofstream(runtime / name / "lock");
    return runtime / name;
  };
  const fs::path gone = folder("quillrun-Gone01", true);
  const fs::path living = folder("quillrun-Alive1", true);
  const fs::path other = folder("quillrun-other-thing", true);  // not a name of ours
  const fs::path unlocked = folder("quillrun-NoLck1", false);  // being made, or an older one's
  const int held = open((living / "lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  {
    ProcessLauncher launcher(Options(LauncherOptions::Terminal::Never));
    StartResult result = launcher.Start(StartRequest{{"/bin/true"}, dir_.string(), true});
    ASSERT_TRUE(result.Started()) << result.reason;
    EXPECT_EQ(result.program->Wait(), (ExitStatus{false, 0}));
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::exists(living));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(unlocked));
    // Its own folder is there, its lock held.
    std::vector<fs::path> made;
    for (const auto& entry : fs::directory_iterator(runtime))
      if (entry.path() != living && entry.path() != other && entry.path() != unlocked)
        made.push_back(entry.path());
    ASSERT_EQ(made.size(), 1u);
    const int lock = open((made[0] / "lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    EXPECT_NE(flock(lock, LOCK_EX | LOCK_NB), 0);
    close(lock);
  }
  // A folder without a lock is left however old it is.
  fs::last_write_time(unlocked, fs::file_time_type::clock::now() - std::chrono::hours(48));
  close(held);
  RemoveStaleFolders(runtime.string());
  EXPECT_FALSE(fs::exists(living));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(unlocked));
  // The launcher's own is gone with it.
  EXPECT_EQ(std::distance(fs::directory_iterator(runtime), fs::directory_iterator()), 2);
}

// A disk that refuses the wrapper's writes (its file size limit, the signal ignored): the
// command's end is reported as unknown, never as a signal it did not get.
TEST_F(LaunchTest, AStatusTheWrapperCannotWriteIsNeverTakenForASignal) {
  if (!FindProgram("prlimit", ProgramSearchPath())) GTEST_SKIP() << "prlimit is not installed";
  const fs::path ran = dir_ / "ran";
  const struct {
    int limit;  // bytes the wrapper may write
    bool runs;  // whether the command runs: only once the wrapper could say it started
  } cases[] = {{0, false}, {64, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    fs::remove(ran);
    const FakeTerminal terminal(dir_, "trap '' XFSZ",
                                "prlimit --fsize=" + std::to_string(c.limit) + " --");
    ProcessLauncher launcher(terminal.Options());
    StartResult result = launcher.Start(
        StartRequest{{"/bin/sh", "-c", "touch '" + ran.string() + "'"}, dir_.string(), true});
    ASSERT_TRUE(result.Started()) << result.reason;
    EXPECT_EQ(result.program->Wait(), ExitStatus::Unknown());
    EXPECT_EQ(result.program->Wait().Describe(), "its end could not be learned");
    EXPECT_EQ(fs::exists(ran), c.runs);
    EXPECT_NE(terminal.ShownText().find("quillrun: cannot write the status file"),
              std::string::npos)
        << terminal.ShownText();
  }
  EXPECT_TRUE(NoChildLeft());
}

// A private X display for the terminal tests: the one in DISPLAY, or an Xvfb of their own.
class Display {
 public:
  Display() {
    if (const char* d = std::getenv("DISPLAY"); d != nullptr && *d != '\0') {
      name_ = d;
      return;
    }
    if (!FindProgram("Xvfb", ProgramSearchPath())) return;
    // Not our child (the tests count our children): started by a process that ends at once.
    int fds[2], pidFds[2];
    if (pipe(fds) != 0 || pipe(pidFds) != 0) return;
    const pid_t middle = fork();
    if (middle == 0) {
      const pid_t xvfb = fork();
      if (xvfb == 0) {
        dup2(fds[1], 3);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        // -noreset: a server that resets as its last client goes turns away the next one
        // (the next terminal) while it does.
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
        _exit(127);
      }
      [[maybe_unused]] const ssize_t n = write(pidFds[1], &xvfb, sizeof xvfb);
      _exit(0);
    }
    close(fds[1]);
    close(pidFds[1]);
    waitpid(middle, nullptr, 0);
    if (read(pidFds[0], &xvfb_, sizeof xvfb_) != static_cast<ssize_t>(sizeof xvfb_)) xvfb_ = -1;
    close(pidFds[0]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    // A busy machine may tell the number a moment before the server takes connections.
    for (int i = 0; i < 200 && !Answers("/tmp/.X11-unix/X" + number); ++i) usleep(25000);
  }
  // The server at socket takes a connection.
  static bool Answers(const std::string& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
  }
  ~Display() {
    if (xvfb_ <= 0) return;
    kill(xvfb_, SIGTERM);
    // Gone before the next test starts one: a dying server still holding its display number
    // would take the next terminal's connection and then drop it.
    for (int i = 0; i < 200 && kill(xvfb_, 0) == 0; ++i) usleep(25000);
  }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  pid_t xvfb_ = -1;
};

class TerminalTest : public LaunchTest {
 protected:
  void SetUp() override {
    LaunchTest::SetUp();
    if (!FindProgram("xterm", ProgramSearchPath())) GTEST_SKIP() << "xterm is not installed";
    display_.emplace();
    if (display_->Name().empty()) GTEST_SKIP() << "no X display and no Xvfb";
    displayEnv_.emplace("DISPLAY", display_->Name());
    LauncherOptions options = Options(T::Always, "/usr/bin:/bin");
    options.terminalWrapper = QUILLRUN_BINARY_DIR "/quillrun-wrap";
    launcher_.emplace(options);
  }
  void TearDown() override {
    launcher_.reset();
    displayEnv_.reset();
    display_.reset();
    LaunchTest::TearDown();
  }
  std::optional<Display> display_;
  std::optional<EnvGuard> displayEnv_;
  std::optional<ProcessLauncher> launcher_;
};

TEST_F(TerminalTest, ExitStatusesComeBackThroughTheTerminalExactly) {
  const struct {
    Args argv;
    ExitStatus status;
  } cases[] = {
      {{kRecorder, "a b", ""}, {false, 0}},
      {{"/bin/sh", "-c", "exit 3"}, {false, 3}},
      {{"/bin/sh", "-c", "kill -TERM $$"}, {true, SIGTERM}},
      {{"/bin/sh", "-c", "exit 130"}, {false, 130}},  // not to be taken for a signal
  };
  for (const auto& c : cases) {
    StartResult result = launcher_->Start(StartRequest{c.argv, dir_.string(), true});
    ASSERT_TRUE(result.Started()) << result.reason;
    EXPECT_EQ(result.program->Wait(), c.status) << c.argv.back();
  }
  const std::vector<Record> r = Records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].argv, (Args{kRecorder, "a b", ""}));
  EXPECT_EQ(r[0].cwd, dir_.string());
  EXPECT_NE(r[0].ppid, getpid()) << "it ran inside the terminal";
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(TerminalTest, WithoutTheWrapperAWaitedCommandRunsWithoutATerminal) {
  EnvGuard slow("QUILLRUN_RECORD_SLEEP_MS", "300");
  fs::current_path(dir_);
  ProcessLauncher launcher(Options(T::WhenDisplay, "/usr/bin:/bin"));
  const Args argv = {kRecorder, "a b", "", "$HOME;`id`"};
  StartResult result = launcher.Start(StartRequest{{"/bin/sh", "-c", "exit 3"}, {}, true});
  ASSERT_TRUE(result.Started());
  EXPECT_EQ(result.program->Wait(), (ExitStatus{false, 3}));
  ASSERT_TRUE(launcher.Start(argv, true));
  const std::vector<Record> r = Records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].type, 'E');
  EXPECT_EQ(r[0].argv, argv);
  EXPECT_EQ(r[0].ppid, getpid());
  EXPECT_EQ(r[0].cwd, dir_.string());
  result.program.reset();  // reaped once it is let go
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(TerminalTest, StopEndsTheTerminalAndTheCommandInside) {
  const fs::path pids = dir_ / "pids";
  StartResult result =
      launcher_->Start(StartRequest{{"/bin/sh", "-c", Stubborn(pids)}, dir_.string(), true});
  ASSERT_TRUE(result.Started()) << result.reason;
  const std::vector<long long> started = PidsOnceWritten(pids, 2);
  ASSERT_EQ(started.size(), 2u);
  result.program->Terminate();
  for (int i = 0; i < 100 && !result.program->Poll(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!result.program->Poll()) result.program->Kill();
  EXPECT_TRUE(result.program->Wait().signaled);
  for (const long long pid : started) EXPECT_TRUE(EventuallyGone(pid)) << pid;
  result.program.reset();
  EXPECT_TRUE(NoChildLeft());
}

// A batch command's output is kept as its terminal showed it, with its status exact.
TEST_F(TerminalTest, TheCommandsOutputIsKeptThroughItsTerminal) {
  const std::string probe = QUILLRUN_BINARY_DIR "/tests/tty_probe";
  const struct {
    Args argv;
    ExitStatus status;
  } cases[] = {{{probe, "show", "3"}, {false, 3}}, {{probe, "signal", "15"}, {true, SIGTERM}}};
  int k = 0;
  for (const auto& c : cases) {
    const fs::path record = dir_ / ("output" + std::to_string(++k));
    StartResult result =
        launcher_->Start(StartRequest{c.argv, dir_.string(), true, record.string()});
    ASSERT_TRUE(result.Started()) << result.reason;
    EXPECT_EQ(result.program->Wait(), c.status) << c.argv[1];
    std::ifstream in(record, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), testing::TtyProbeShown());
  }
  // The command's terminal has the size of the window.
  const fs::path record = dir_ / "size";
  StartResult result =
      launcher_->Start(StartRequest{{probe, "size"}, dir_.string(), true, record.string()});
  ASSERT_TRUE(result.Started()) << result.reason;
  EXPECT_EQ(result.program->Wait(), (ExitStatus{false, 0}));
  std::ifstream in(record, std::ios::binary);
  int rows = 0, columns = 0;
  char x = 0;
  in.ignore(5) >> rows >> x >> columns;
  EXPECT_GT(rows, 0);
  EXPECT_GT(columns, 0);
}

// Stop ends the command and what it left in its group: here the leader ends on SIGTERM, and the
// child it started ignores both SIGTERM and the hangup of its terminal.
TEST_F(TerminalTest, StopReachesWhatTheCommandLeftInItsGroup) {
  const fs::path pids = dir_ / "pids";
  const fs::path child = dir_ / "child";
  MakeExecutable(child, "trap '' TERM HUP; echo $$ >>'" + pids.string() + "'; exec sleep 60\n");
  const std::string leader = "'" + child.string() + "' & echo $$ >>'" + pids.string() + "'; wait";
  StartResult result =
      launcher_->Start(StartRequest{{"/bin/sh", "-c", leader}, dir_.string(), true});
  ASSERT_TRUE(result.Started()) << result.reason;
  const std::vector<long long> started = PidsOnceWritten(pids, 2);
  ASSERT_EQ(started.size(), 2u);
  result.program->Terminate();
  for (int i = 0; i < 250 && !result.program->Poll(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.program->Poll(), (ExitStatus{true, SIGTERM}));
  if (!result.program->Poll()) result.program->Kill();
  result.program->Wait();
  for (const long long pid : started) EXPECT_TRUE(EventuallyGone(pid)) << pid;
  result.program.reset();
  EXPECT_TRUE(NoChildLeft());
}

}  // namespace
}  // namespace quillrun
