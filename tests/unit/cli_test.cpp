// The built quillrun on its command line, with no display at all: what it prints, what it
// starts and with which exit status.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <climits>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "../helpers/RecordFile.h"
#include "../helpers/TtyProbe.h"
#include "command/Tokenizer.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using quillrun::testing::ReadRecords;
using quillrun::testing::Record;

const std::string kQuillrun = QUILLRUN_BINARY_DIR "/quillrun";
const std::string kRecorder = QUILLRUN_BINARY_DIR "/tests/recorder";
const std::string kExample = QUILLRUN_SOURCE_DIR "/examples/Quillrun.ini";

struct Outcome {
  int status = -1;  // the exit status, 128+N for a signal
  std::string out, err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Polls until done() holds, for at most a while: whether it came to hold.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds within = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    usleep(10000);
  }
  return true;
}

// The state letter of a process (R, S, T for stopped, Z...), 0 once it is reaped.
char State(long long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && line.size() > paren + 2 ? line[paren + 2] : 0;
}

// True once pid has ended (reaped, or a zombie that only waits for its parent).
bool Gone(long long pid) {
  return WaitUntil([pid] { return State(pid) == 0 || State(pid) == 'Z'; }, std::chrono::seconds(6));
}

// Whether sig is in a signal mask of /proc/PID/status ("SigBlk:", "ShdPnd:").
bool InMask(pid_t pid, const std::string& key, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key, 0) == 0)
      return (std::strtoull(line.c_str() + key.size(), nullptr, 16) >> (sig - 1) & 1) != 0;
  return false;
}

// True while a thread of pid waits in a write to descriptor fd.
bool Writing(pid_t pid, int fd) {
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "syscall");
    long call = -1;
    std::string first;
    if (!(in >> call >> first)) continue;
    if ((call == SYS_write || call == SYS_writev) && std::strtol(first.c_str(), nullptr, 16) == fd)
      return true;
  }
  return false;
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "quillrun-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = fs::canonical(templ).string();
    record_ = dir_ + "/record";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs a program in dir_ with no display and no Qt platform, the recorder writing to record_.
  Outcome Run(const Strings& argv, const std::string& input = {}) {
    return Finish(Spawn(argv, input));
  }
  // Starts it without waiting; Finish waits and collects what it wrote.
  // errors: a descriptor for its standard error instead of a file.
  pid_t Spawn(const Strings& argv, const std::string& input = {}, const Strings& extraEnv = {},
              int errors = -1) {
    const Strings env = Environment(extraEnv);
    std::vector<char*> cargv, cenv;
    for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const std::string& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    const std::string in = dir_ + "/stdin", out = dir_ + "/stdout", err = dir_ + "/stderr";
    std::ofstream(in, std::ios::binary) << input;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (errors >= 0)
      posix_spawn_file_actions_adddup2(&actions, errors, 2);
    else
      posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    pid_t pid = 0;
    if (posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  // Starts it on a new pseudo-terminal as a terminal window does: in a session of its own, the
  // terminal its controlling one and on its streams (standard input from an empty file when
  // inputFromFile). master is the keyboard and the screen; Finish still collects the status.
  pid_t SpawnOnTerminal(const Strings& argv, int& master, const Strings& extraEnv = {},
                        bool inputFromFile = false, int errors = -1) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
    const std::string slave = ptsname(master);
    const Strings env = Environment(extraEnv);
    std::vector<char*> cargv, cenv;
    for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const std::string& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    std::ofstream(dir_ + "/stdin");
    std::ofstream(dir_ + "/stdout");
    std::ofstream(dir_ + "/stderr");
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, slave.c_str(), O_RDWR, 0);  // the session's
    posix_spawn_file_actions_adddup2(&actions, errors >= 0 ? errors : 1, 2);
    if (inputFromFile)
      posix_spawn_file_actions_addopen(&actions, 0, (dir_ + "/stdin").c_str(), O_RDONLY, 0);
    else
      posix_spawn_file_actions_adddup2(&actions, 1, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    pid_t pid = 0;
    if (posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), cenv.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
  }
  // What the terminal shows, read until done says it is enough or nothing more comes.
  static std::string Screen(int master, const std::function<bool(const std::string&)>& done) {
    std::string shown;
    for (int rounds = 0; rounds < 300 && !done(shown); ++rounds) {
      pollfd ready{master, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      shown.append(buffer, static_cast<size_t>(n));
    }
    return shown;
  }
  static std::function<bool(const std::string&)> Shows(const std::string& text) {
    return [text](const std::string& shown) { return shown.find(text) != std::string::npos; };
  }
  Strings Environment(const Strings& extraEnv) const {
    Strings env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string var = *e;
      if (var.rfind("DISPLAY=", 0) == 0 || var.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
          var.rfind("QT_QPA_PLATFORM=", 0) == 0 || var.rfind("QUILLRUN_RECORD=", 0) == 0 ||
          var.rfind("XDG_STATE_HOME=", 0) == 0 || var.rfind("XDG_CONFIG_HOME=", 0) == 0)
        continue;
      const std::string name = var.substr(0, var.find('=') + 1);
      if (std::any_of(extraEnv.begin(), extraEnv.end(),
                      [&](const std::string& x) { return x.rfind(name, 0) == 0; }))
        continue;  // given anew
      env.push_back(var);
    }
    env.push_back("QUILLRUN_RECORD=" + record_);
    env.push_back("XDG_STATE_HOME=" + dir_ + "/state");    // batch logs stay in the test's folder
    env.push_back("XDG_CONFIG_HOME=" + dir_ + "/config");  // and so do remembered values
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return env;
  }
  Outcome Finish(pid_t pid) {
    Outcome o;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
      o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.out = Slurp(dir_ + "/stdout");
    o.err = Slurp(dir_ + "/stderr");
    return o;
  }
  Outcome Quillrun(Strings args) {
    args.insert(args.begin(), kQuillrun);
    return Run(args);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
    return dir_ + "/" + name;
  }
  void Touch(const std::string& rel) {
    fs::create_directories(fs::path(dir_ + "/" + rel).parent_path());
    std::ofstream(dir_ + "/" + rel) << "x";
  }
  // The last argument of each command the recorder saw start, in order; the record is emptied.
  Strings TakeStarted() {
    Strings started;
    for (const Record& r : ReadRecords(record_))
      if (r.type == 'S') started.push_back(r.argv.back());
    fs::remove(record_);
    return started;
  }

  std::string dir_;
  std::string record_;
};

TEST_F(CliTest, HelpVersionAndPrintNeedNoDisplay) {
  const Outcome help = Quillrun({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: quillrun [options] [CONFIG]"), std::string::npos) << help.out;
  for (const char* option : {"--print", "--dry-run", "--list-files", "--run", "--check", "--set",
                             "--jobs", "--retry-failed", "--notify", "--remembered", "--defaults"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  const Outcome version = Quillrun({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quillrun " QUILLRUN_VERSION "\n");
  // The line Get Command shows for the bundled example (the window test checks the same text).
  const Outcome print = Quillrun({"--print", kExample});
  EXPECT_EQ(print.status, 0) << print.err;
  EXPECT_EQ(print.out,
            "/usr/bin/ls \"-l\" \"-1\" \"--human-readable\" \"/etc/apt\" "
            "\"/etc/hostname\" \"/etc;;host*;*-release\"\n");
  EXPECT_EQ(print.err, "");
}

TEST_F(CliTest, SetGivesEveryKindOfRowItsValue) {
  const std::string config = Write(
      "s.ini", "/bin/p;;T\nc\ni\n1;SpaceAfterParam;Const;K;-k\n2;SpaceAfterParam;Text;T;t\n"
               "3;SpaceAfterParam;Dir;D;/d\n4;SpaceAfterParam;File;F;/f\n"
               "5;SpaceAfterParam;List;L;-a=All;-b=Brief\n6;SpaceAfterParam;FileList;FL;/x;;*\n"
               "7;SpaceAfterParam;CurrDir;W;/w\n8;;Odd;O;o\n");
  const Outcome plain = Quillrun({"--print", config});
  EXPECT_EQ(plain.out, "/bin/p \"-k\" \"t\" \"/d\" \"/f\" \"-a\" \"/x;;*\" \"o\"\n");
  const Outcome set = Quillrun({"--print", config, "--set", "2=a b", "--set=3=/e", "--set", "4=/g",
                                "--set", "5=Brief", "--set", "6=/y;subdirs;*.txt", "--set",
                                "7=/v", "--set", "8=", "--set", "2=last wins"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "/bin/p \"-k\" \"last wins\" \"/e\" \"/g\" \"-b\" \"/y;subdirs;*.txt\" \"\"\n");
  EXPECT_EQ(Quillrun({"--print", config, "--set", "5=-a"}).status, 0);
}

TEST_F(CliTest, ErrorsSayWhatIsWrongAndExitTwo) {
  const std::string config = Write("e.ini", "/bin/p;;T\nc\ni\n1;;Const;K;-k\n2;;List;L;-a=All\n");
  const std::string bad = Write("bad.ini", "/bin/p;;T\nc\ni\n1;;Text;A\nx;;Text;B\n");
  // A CurrDir row left empty: Run would start the command wherever quillrun happens to be.
  const std::string noDir =
      Write("nodir.ini", kRecorder + ";;T\nc\ni\n1;SpaceAfterParam;CurrDir;W;\n2;;Text;A;a\n");
  const std::string someDir =
      Write("dir.ini", kRecorder + ";;T\nc\ni\n1;SpaceAfterParam;CurrDir;W;/\n2;;Text;A;a\n");
  const std::string refused = "quillrun: The row \"W\" names no working directory";
  fs::create_directory(dir_ + "/adir");
  const struct {
    Strings args;
    std::string message;  // a part of what standard error says
    int status = 2;
  } cases[] = {
      {{"--bogus"}, "Unknown option 'bogus'"},
      {{"--print", "missing.ini"}, dir_ + "/missing.ini: the file does not exist"},
      {{"--print"}, dir_ + "/Quillrun.ini: the file does not exist"},
      {{"--print", "adir"}, dir_ + "/adir: this is a directory"},
      {{"--print", bad}, bad + ", line 5: 'x' is not a valid integer value"},
      {{"--print", config, "--set", "1=x"}, "row 1 (K) is fixed"},
      {{"--print", config, "--set", "3=x"}, "there is no row 3"},
      {{"--print", config, "--set", "2=-b"}, "has no choice \"-b\""},
      {{"--print", config, "--set", "two=x"}, "--set takes N=VALUE"},
      {{"--print", "--run", config}, "exclude each other"},
      {{"--check", "--print", config}, "exclude each other"},
      {{"--check", config, "--set", "1=x"}, "--set does not go with it"},
      {{"--print", config, "other.ini"}, "one configuration file only"},
      {{"-0", "--print", config}, "-0 goes with --list-files or --dry-run only"},
      {{"--print", config, "-j", "2"}, "--jobs goes with --run only"},
      {{"--retry-failed", config}, "--retry-failed goes with --run, --dry-run or --list-files"},
      {{"--print", config, "--skip", "none"}, "--skip goes with --run, --dry-run or --list-files"},
      {{"--run", config, "--skip", "old"}, "--skip takes \"up-to-date\" or \"none\""},
      {{"--dry-run", config, "--notify"}, "--notify goes with --run only"},
      {{"--run", config, "--jobs", "x"}, "--jobs takes a number from 0"},
      {{"--run", config, "-j", "-1"}, "--jobs takes a number from 0"},
      {{"--run", config, "-j"}, "Missing value after '-j'"},
      {{"--print=x", config}, "Unexpected value after '--print'"},
      {{"--list-files", config}, "there is no FileList row"},
      {{"--run", "missing.ini"}, "missing.ini: the file does not exist", 125},
      {{"--run", config, "--set", "9=x"}, "there is no row 9"},  // a wrong command line
      {{"--dry-run", noDir}, refused},
      {{"--dry-run", someDir, "--set", "1="}, refused},
      {{"--run", noDir}, refused, 125},
      {{"--run", someDir, "--set", "1="}, refused, 125},
      {{config, "--set", "1=x"}, "row 1 (K) is fixed"},  // the window checks first, too
      {{config}, "there is no display to open the window on", 1},
  };
  for (const auto& c : cases) {
    const Outcome o = Quillrun(c.args);
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.err.rfind("quillrun: ", 0), 0u) << o.err;
    EXPECT_EQ(o.out, "");
  }
  EXPECT_FALSE(fs::exists(record_)) << "nothing was started";
  // A batch does not use the CurrDir row: it runs in the program's directory.
  Touch("tree/f");
  const std::string batch =
      Write("batch.ini", kRecorder + ";;T\nc\ni\n1;;CurrDir;W;\n2;;FileList;F;tree;;*\n");
  EXPECT_EQ(Quillrun({"--run", batch}).status, 0);
  EXPECT_EQ(ReadRecords(record_).size(), 2u);
}

// --check prints each file's problems compiler style, under the names given, and exits by the
// worst: 0 none, 1 warnings only, 2 an error.
TEST_F(CliTest, CheckPrintsEveryProblemAndExitsByTheWorst) {
  Write("clean.ini", "/bin/sh;;T\nc\ni\n1;;Text;A;a\n");
  Write("warn.ini", "/bin/sh;;T\nc\ni\n1;spaceafterparam;Text;A;a\n2;;Filelist;F;/d;;*.x\n");
  Write("bad.ini", "/bin/sh;;T\nc\ni\n1;;List;Level\n");
  const std::string warnings =
      "warn.ini:4: warning: 'spaceafterparam' (letter case counts) is not SpaceAfterParam: this "
      "piece is glued to the next one in one argument\n"
      "warn.ini:5: warning: unknown kind 'Filelist' (letter case counts); did you mean "
      "'FileList'? The row loads as a Text row\n";
  const std::string error =
      "bad.ini:4: error: the List 'Level' has no items: its drop-down offers nothing to choose\n";
  const struct {
    Strings files;
    int status;
    std::string out;
  } cases[] = {
      {{"clean.ini"}, 0, ""},
      {{"warn.ini"}, 1, warnings},
      {{"clean.ini", "warn.ini"}, 1, warnings},
      {{"bad.ini"}, 2, error},
      {{"warn.ini", "bad.ini", "clean.ini"}, 2, warnings + error},
      {{"bad.ini", "warn.ini"}, 2, error + warnings},
      {{"missing.ini", "clean.ini"}, 2, "missing.ini: error: the file does not exist\n"},
      {{}, 2, "Quillrun.ini: error: the file does not exist\n"},  // the default file
  };
  for (const auto& c : cases) {
    Strings args = {"--check"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    const Outcome o = Quillrun(args);
    SCOPED_TRACE(::testing::PrintToString(c.files));
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, "");
  }
}

// Every form that comes with Quillrun (the Windows ones need Windows programs) checks clean.
TEST_F(CliTest, BundledExamplesCheckClean) {
  Strings args = {"--check"};
  for (const auto& entry : fs::directory_iterator(QUILLRUN_SOURCE_DIR "/examples"))
    if (entry.is_regular_file()) args.push_back(entry.path().string());
  ASSERT_GE(args.size(), 5u);
  const Outcome o = Quillrun(args);
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
}

// The thumbnails example gives each picture a thumbnail of its own, whatever its extension.
TEST_F(CliTest, TheThumbnailsExampleWritesOneThumbnailPerPicture) {
  for (const char* name : {"cat.jpg", "cat.jpeg", "cat.png", "sub/cat.png"})
    Touch(std::string("pics/") + name);
  const Outcome dry = Quillrun({"--dry-run", QUILLRUN_SOURCE_DIR "/examples/thumbnails.ini",
                                "--set", "1=" + dir_ + "/pics;subdirs;*.jpg;*.jpeg;*.png"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  std::set<std::string> outputs;
  size_t lines = 0;
  for (size_t at = 0, end; (end = dry.out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = dry.out.substr(at, end - at);
    outputs.insert(line.substr(line.rfind(' ') + 1));  // the Output row's value comes last
    ++lines;
  }
  EXPECT_EQ(lines, 4u) << dry.out;
  EXPECT_EQ(outputs.size(), lines) << dry.out;
}

// A tree whose names hold a blank, a quote, a line break and a dollar sign.
struct Tree {
  Strings files;  // in batch order
};

TEST_F(CliTest, DryRunLinesRunByBashStartExactlyThePlannedCommands) {
  for (const char* name : {"tree/a b.txt", "tree/q\"uo'te.txt", "tree/new\nline.txt",
                           "tree/$HOME `x`.txt", "tree/sub dir/c.txt", "tree/skip.log"})
    Touch(name);
  fs::create_directory(dir_ + "/work");
  // An Output row into directories that do not exist yet: each line makes its own first.
  const std::string out = dir_ + "/out";
  const std::string config = Write(
      "b.ini",
      kRecorder +
          ";;Batch\nc\ni\n1;SpaceAfterParam;Const;Mode;--each\n"
          "2;SpaceAfterParam;CurrDir;W;work\n3;SpaceAfterParam;FileList;F;tree;subdirs;*.txt\n"
          "4;;Output;O;" +
          out + "/{subdir}/{n} {stem}.done\n");
  EXPECT_EQ(Quillrun({"--print", config}).out, kRecorder + " \"--each\" \"tree;subdirs;*.txt\" \"" +
                                                   out + "/{subdir}/{n} {stem}.done\"\n");
  const Outcome dry = Quillrun({"--dry-run", config});
  ASSERT_EQ(dry.status, 0) << dry.err;
  // One line per file, each a command bash runs as written.
  const std::string recorderDir = fs::path(kRecorder).parent_path().string();
  const Outcome listed = Quillrun({"--list-files", "-0", config});
  ASSERT_EQ(listed.status, 0) << listed.err;
  Strings files;
  for (size_t at = 0, end; (end = listed.out.find('\0', at)) != std::string::npos; at = end + 1)
    files.push_back(listed.out.substr(at, end - at));
  // Name order within each directory.
  Strings expectedFiles;
  for (const char* name : {"$HOME `x`.txt", "a b.txt", "new\nline.txt", "q\"uo'te.txt"})
    expectedFiles.push_back(dir_ + "/tree/" + name);
  expectedFiles.push_back(dir_ + "/tree/sub dir/c.txt");
  ASSERT_EQ(files, expectedFiles);
  const Strings outputs = {out + "/1 $HOME `x`.done", out + "/2 a b.done",
                           out + "/3 new\nline.done", out + "/4 q\"uo'te.done",
                           out + "/sub dir/5 c.done"};
  EXPECT_EQ(std::count(dry.out.begin(), dry.out.end(), '\n'), static_cast<long>(files.size()))
      << dry.out;

  const Outcome bash = Run({"/bin/bash", "-e"}, dry.out);
  ASSERT_EQ(bash.status, 0) << bash.err;
  EXPECT_TRUE(fs::is_directory(out + "/sub dir"));
  const std::vector<Record> byBash = ReadRecords(record_);
  fs::remove(record_);
  fs::remove_all(out);
  const Outcome run = Quillrun({"--run", config});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_directory(out + "/sub dir"));
  const std::vector<Record> byRun = ReadRecords(record_);

  ASSERT_EQ(byBash.size(), 2 * files.size());
  ASSERT_EQ(byRun.size(), byBash.size());
  for (size_t k = 0; k < files.size(); ++k) {
    SCOPED_TRACE(files[k]);
    const Record& b = byBash[2 * k];
    EXPECT_EQ(b.argv, (Strings{kRecorder, "--each", files[k], outputs[k]}));
    EXPECT_EQ(b.cwd, recorderDir);  // a batch runs in the program's directory
    EXPECT_EQ(byRun[2 * k].argv, b.argv);
    EXPECT_EQ(byRun[2 * k].cwd, b.cwd);
    EXPECT_EQ(byRun[2 * k + 1].type, 'E');  // each ended before the next started
  }
}

TEST_F(CliTest, AQuoteInAValueStaysInThatValue) {
  Touch("tree/a b.txt");
  const std::string file = dir_ + "/tree/a b.txt";
  const std::string first = kRecorder + ";;T\nc\ni\n1;SpaceAfterParam;Text;O;-v\n";
  const std::string single = Write("s.ini", first + "2;;Const;L;last\n");
  const std::string batch = Write("b.ini", first + "2;;FileList;F;tree;;*.txt\n");
  const struct {
    std::string value;
    std::string shown;  // the value's argument as --print shows it
    Strings args;       // the arguments it gives
  } cases[] = {
      {"--opt=\"x", "\"--opt=\"x\"\"", {"--opt=x"}},
      {"x\" \"--force", "\"x\" \"--force\"", {"x", "--force"}},
      {"\"", "\"\"\"\"", {""}},
      {"a\"b\" c\"d", "\"a\"b\" c\"d\"\"", {"ab cd"}},
  };
  // What the recorder was started with by bash reading --dry-run's lines, and by --run.
  auto started = [&](const std::string& config, const std::string& setting) {
    std::vector<Strings> runs;
    for (const char* how : {"bash", "run"}) {
      fs::remove(record_);
      if (std::string(how) == "bash") {
        const Outcome dry = Quillrun({"--dry-run", config, "--set", setting});
        EXPECT_EQ(dry.status, 0) << dry.err;
        EXPECT_EQ(Run({"/bin/bash", "-e"}, dry.out).status, 0);
      } else {
        const Outcome run = Quillrun({"--run", config, "--set", setting});
        EXPECT_EQ(run.status, 0) << run.err;
      }
      const std::vector<Record> records = ReadRecords(record_);
      runs.push_back(records.empty() ? Strings{} : records.front().argv);
    }
    EXPECT_EQ(runs[0], runs[1]);
    return runs[1];
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string setting = "1=" + c.value;
    const Outcome print = Quillrun({"--print", single, "--set", setting});
    EXPECT_EQ(print.out, kRecorder + " " + c.shown + " \"last\"\n");
    Strings expected = {kRecorder};
    expected.insert(expected.end(), c.args.begin(), c.args.end());
    expected.push_back("last");
    EXPECT_EQ(started(single, setting), expected);
    // What --print shows, split as a typed command line, is what runs.
    EXPECT_EQ(quillrun::TokenizeCommandLine(print.out.substr(0, print.out.size() - 1)), expected);
    // The batch's file is never glued to the value nor split by it.
    expected.back() = file;
    EXPECT_EQ(started(batch, setting), expected);
  }
}

// The invocation the README gives: quillrun --dry-run -0 FORM | parallel -0 -j2 bash -c {}
TEST_F(CliTest, DryRunEndedByNulsRunsUnderGnuParallelHereAndThroughSsh) {
  const std::string parallel = "/usr/bin/parallel";
  if (access(parallel.c_str(), X_OK) != 0)
    GTEST_SKIP() << "GNU parallel is not installed (sh scripts/install-deps.sh test)";
  for (const char* name : {"tree/a b.txt", "tree/q\"uo'te.txt", "tree/new\nline.txt",
                           "tree/$HOME `x` {}.txt", "tree/back\\slash.txt", "tree/sub dir/c.txt"})
    Touch(name);
  const std::string out = dir_ + "/out";
  const std::string config =
      Write("p.ini", kRecorder +
                         ";;Batch\nc\ni\n1;SpaceAfterParam;Const;Mode;--each\n"
                         "2;SpaceAfterParam;FileList;F;tree;subdirs;*.txt\n3;;Output;O;" +
                         out + "/{subdir}/{stem}.done\n");
  const Outcome dry = Quillrun({"--dry-run", "-0", config});
  ASSERT_EQ(dry.status, 0) << dry.err;
  const Outcome listed = Quillrun({"--list-files", "-0", config});
  Strings expected;
  for (size_t at = 0, end; (end = listed.out.find('\0', at)) != std::string::npos; at = end + 1) {
    const std::string file = listed.out.substr(at, end - at);
    const std::string name = file.substr(file.rfind('/') + 1);
    const std::string subdir = file.find("/sub dir/") != std::string::npos ? "/sub dir" : "";
    expected.push_back(kRecorder + "|--each|" + file + "|" + out + subdir + "/" +
                       name.substr(0, name.rfind('.')) + ".done");
  }
  ASSERT_EQ(expected.size(), 6u);
  EXPECT_EQ(std::count(dry.out.begin(), dry.out.end(), '\0'), 6) << dry.out;
  std::sort(expected.begin(), expected.end());

  // "Remote" machines through a stand-in for ssh that runs the command as sshd does, by the
  // login shell (plain sh here), on this machine that shares the files.
  const std::string ssh = Write("ssh",
                                "#!/bin/sh\n"
                                "while [ $# -gt 0 ]; do case \"$1\" in\n"
                                "  -o|-p|-l|-i|-S) shift 2 ;; -*) shift ;;\n"
                                "  *) shift; [ \"$1\" = -- ] && shift; break ;;\n"
                                "esac; done\nexec /bin/sh -c \"$*\"\n");
  fs::permissions(ssh, fs::perms::owner_all);
  const std::string hosts = Write("hosts", "one\ntwo\n");
  const Strings here = {parallel, "-0", "-j2", "bash", "-c", "{}"};
  const Strings remote = {parallel,         "-0",  "-j2",  "--ssh", ssh,
                          "--sshloginfile", hosts, "bash", "-c",    "{}"};
  for (const Strings& command : {here, remote}) {
    SCOPED_TRACE(command[3]);
    fs::remove(record_);
    fs::remove_all(out);
    // parallel runs remote commands through $SHELL, which a bare CI environment leaves unset
    const Outcome ran = Finish(Spawn(command, dry.out, {"SHELL=/bin/sh"}));
    ASSERT_EQ(ran.status, 0) << ran.err;
    Strings started;
    for (const Record& r : ReadRecords(record_)) {
      if (r.type != 'S') continue;
      std::string joined;
      for (const std::string& arg : r.argv) joined += (joined.empty() ? "" : "|") + arg;
      started.push_back(joined);
    }
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, expected) << ran.err;  // every command once, with exactly its arguments
    EXPECT_TRUE(fs::is_directory(out + "/sub dir"));
  }
}

TEST_F(CliTest, RunExitStatuses) {
  const std::string exit3 = Write("exit3.ini", "/bin/sh;;T\nc\ni\n1;SpaceAfterParam;Const;C;-c\n"
                                               "2;;Text;S;exit 3\n");
  EXPECT_EQ(Quillrun({"--run", exit3}).status, 3);
  EXPECT_EQ(Quillrun({"--run", exit3, "--set", "2=exit 0"}).status, 0);
  EXPECT_EQ(Quillrun({"--run", exit3, "--set", "2=kill -TERM $$"}).status, 128 + 15);
  // The single run starts in the CurrDir row's directory, taken against the current one.
  fs::create_directory(dir_ + "/work");
  const std::string pwd = Write("pwd.ini", "/bin/pwd;;T\nc\ni\n1;;CurrDir;W;work\n");
  const Outcome where = Quillrun({"--run", pwd});
  EXPECT_EQ(where.out, dir_ + "/work\n");

  const Outcome missing = Quillrun({"--run", Write("m.ini", "/nonexistent/prog;;T\n")});
  EXPECT_EQ(missing.status, 127);
  EXPECT_EQ(missing.err, "quillrun: The program /nonexistent/prog cannot be started: not found\n");
  Write("plain", "not a program");
  const Outcome plain = Quillrun({"--run", Write("p.ini", dir_ + "/plain;;T\n")});
  EXPECT_EQ(plain.status, 126);
  const Outcome gone = Quillrun({"--run", pwd, "--set", "1=gone"});
  EXPECT_EQ(gone.status, 125);
  EXPECT_NE(gone.err.find("The working directory " + dir_ + "/gone cannot be entered"), std::string::npos);

  // A batch: 0 when every command succeeded, 1 with a summary otherwise.
  for (const char* name : {"tree/ok1", "tree/fail", "tree/ok2"}) Touch(name);
  const std::string batch =
      Write("batch.ini", "/bin/sh;;T\nc\ni\n1;SpaceAfterParam;Const;C;-c\n"
                         "2;SpaceAfterParam;Const;S;[ ${0##*/} != fail ] || exit 4\n"
                         "3;;FileList;F;tree;;*\n");
  const Outcome failed = Quillrun({"--run", batch});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("quillrun: " + dir_ + "/tree/fail: exit code 4\n"), std::string::npos);
  EXPECT_NE(failed.err.find("quillrun: 1 of 3 commands failed\n"), std::string::npos);
  const Outcome passed = Quillrun({"--run", batch, "--set", "3=tree;;ok*"});
  EXPECT_EQ(passed.status, 0);
  EXPECT_EQ(passed.err, "");
}

TEST_F(CliTest, TheWindowRemembersWhatTheCommandLineCanUse) {
  const std::string config = Write("r.ini", "/bin/echo;;T\nc\ni\n1;SpaceAfterParam;Text;A;file\n"
                                            "2;;List;L;-a=All;-b=Brief\n");
  // A window (offscreen) opened with values set, then ended as a desktop session ends it.
  const pid_t window = Spawn({kQuillrun, config, "--set", "1=typed", "--set", "2=Brief"}, {},
                             {"QT_QPA_PLATFORM=offscreen"});
  ASSERT_GT(window, 0);
  // Once the window holds SIGTERM back, it takes it as a desktop session's end.
  auto holdsStops = [](pid_t pid) {
    return WaitUntil([pid] { return InMask(pid, "SigBlk:", SIGTERM); });
  };
  ASSERT_TRUE(holdsStops(window));
  kill(window, SIGTERM);
  const Outcome closed = Finish(window);
  EXPECT_EQ(closed.status, 0) << closed.err;
  EXPECT_EQ(Quillrun({"--print", "--remembered", config}).out, "/bin/echo \"typed\" \"-b\"\n");
  EXPECT_EQ(Quillrun({"--print", config}).out, "/bin/echo \"file\" \"-a\"\n");
  EXPECT_EQ(Quillrun({"--print", "--remembered", "--set", "1=set", config}).out,
            "/bin/echo \"set\" \"-b\"\n");
  // The next window starts with them unless told --defaults: seen from what it stores again.
  for (const bool defaults : {false, true}) {
    Strings args = {kQuillrun, config};
    if (defaults) args.push_back("--defaults");
    const pid_t again = Spawn(args, {}, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(holdsStops(again));
    kill(again, SIGTERM);
    EXPECT_EQ(Finish(again).status, 0);
    EXPECT_EQ(Quillrun({"--print", "--remembered", config}).out,
              defaults ? "/bin/echo \"file\" \"-a\"\n" : "/bin/echo \"typed\" \"-b\"\n");
  }
}

TEST_F(CliTest, AFileDeeperThanThePathLimitIsRunAndItsFailureReported) {
  // 2,100 levels of one-letter directories: the file's path is longer than PATH_MAX.
  int fd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  fs::create_directory(dir_ + "/deep");
  int at = openat(fd, "deep", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  close(fd);
  for (int level = 0; level < 2100 && at >= 0; ++level) {
    mkdirat(at, "d", 0755);
    const int next = openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(at);
    at = next;
  }
  ASSERT_GE(at, 0);
  close(openat(at, "f.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  close(at);
  std::string path = dir_ + "/deep";
  for (int level = 0; level < 2100; ++level) path += "/d";
  path += "/f.txt";
  ASSERT_GT(path.size(), static_cast<size_t>(PATH_MAX));

  const std::string config = Write("deep.ini", "/bin/cat;;T\nc\ni\n1;;FileList;F;deep;subdirs;*.txt\n");
  EXPECT_EQ(Quillrun({"--list-files", config}).out, path + "\n");
  // cat cannot open a path that long: its failure is the batch's, reported, not lost.
  const Outcome run = Quillrun({"--run", config});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("quillrun: " + path + ": exit code 1\n"), std::string::npos);
  EXPECT_NE(run.err.find("quillrun: 1 of 1 commands failed"), std::string::npos);
  std::system(("rm -rf '" + dir_ + "/deep'").c_str());
}

TEST_F(CliTest, AStopSignalEndsTheRunningCommandAndStartsNoFurtherOne) {
  for (int k = 1; k <= 5; ++k) Touch("tree/f" + std::to_string(k));
  const std::string batch = Write("slow.ini", kRecorder + ";;T\nc\ni\n1;;FileList;F;tree;;*\n");
  for (const int sig : {SIGTERM, SIGINT}) {
    fs::remove(record_);
    const pid_t quillrun = Spawn({kQuillrun, "--run", batch}, {}, {"QUILLRUN_RECORD_SLEEP_MS=20000"});
    ASSERT_GT(quillrun, 0);
    WaitUntil([this] { return !ReadRecords(record_).empty(); });
    ASSERT_EQ(ReadRecords(record_).size(), 1u) << "the first command started";
    kill(quillrun, sig);
    const Outcome o = Finish(quillrun);
    EXPECT_EQ(o.status, 128 + sig) << o.err;
    EXPECT_NE(o.err.find("quillrun: stopped at 1 of 5, 0 failed"), std::string::npos) << o.err;
    const std::vector<Record> records = ReadRecords(record_);
    ASSERT_EQ(records.size(), 1u);  // no end record: it was stopped; and no second start
    EXPECT_NE(kill(static_cast<pid_t>(records[0].pid), 0), 0) << "the command still runs";
  }
}

// A stop that comes while no command runs, between two commands of a batch, starts no further
// command: SIGTERM from outside, and Ctrl-C typed on Quillrun's terminal (its input a file, so
// that Quillrun, not the command, holds the terminal's foreground). Quillrun is held between the
// two: it says that the first command failed on a standard error whose pipe is full.
TEST_F(CliTest, AStopBetweenTwoCommandsStartsNoFurtherOne) {
  for (int k = 1; k <= 3; ++k) Touch("tree/f" + std::to_string(k));
  // The commands fail, and ignore the stop signals: one started after the stop would run on.
  const std::string batch = Write("b.ini",
                                  "/bin/sh;;T\nc\ni\n1;SpaceAfterParam;Const;C;-c\n"
                                  "2;SpaceAfterParam;Const;S;trap '' INT TERM && " +
                                      kRecorder + " $0 && exit 3\n3;;FileList;F;tree;;*\n");
  for (const bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "Ctrl-C on the terminal" : "SIGTERM");
    fs::remove(record_);
    int errors[2];
    ASSERT_EQ(pipe2(errors, O_CLOEXEC | O_NONBLOCK), 0);
    while (write(errors[1], std::string(4096, 'x').data(), 4096) > 0) {
    }
    fcntl(errors[1], F_SETFL, 0);  // full, and Quillrun's writes wait
    int master = -1;
    const Strings args = {kQuillrun, "--run", batch};
    const Strings env = {"QUILLRUN_RECORD_SLEEP_MS=100"};
    const pid_t quillrun = typed ? SpawnOnTerminal(args, master, env, true, errors[1])
                                 : Spawn(args, {}, env, errors[1]);
    close(errors[1]);
    ASSERT_GT(quillrun, 0);
    WaitUntil([this] { return ReadRecords(record_).size() >= 2; });
    ASSERT_EQ(ReadRecords(record_).size(), 2u) << "the first command ran";
    ASSERT_TRUE(WaitUntil([&] { return Writing(quillrun, 2); })) << "Quillrun waits to say so";
    if (typed)
      ASSERT_EQ(write(master, "\x03", 1), 1);
    else
      kill(quillrun, SIGTERM);
    // Quillrun holds the stop signals back until its loop takes them: the stop is there before
    // the pipe has room again.
    const int sig = typed ? SIGINT : SIGTERM;
    EXPECT_TRUE(WaitUntil([&] { return InMask(quillrun, "ShdPnd:", sig); }));
    std::string said;
    fcntl(errors[0], F_SETFL, 0);
    char buffer[65536];
    for (ssize_t n; (n = read(errors[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
    close(errors[0]);
    const Outcome o = Finish(quillrun);
    if (master >= 0) close(master);
    EXPECT_EQ(o.status, 128 + sig);
    EXPECT_NE(said.find("quillrun: " + dir_ + "/tree/f1: exit code 3\n"), std::string::npos);
    EXPECT_NE(said.find("quillrun: stopped at 1 of 3, 1 failed\n"), std::string::npos);
    const std::vector<Record> records = ReadRecords(record_);
    EXPECT_EQ(records.size(), 2u) << "no second command started";
    for (const Record& r : records) {
      if (r.type == 'S') {
        EXPECT_TRUE(Gone(r.pid));
      }
    }
  }
}

// Every stop ends the command's whole process group, not only the command: a script's children
// go with it, those that ignore SIGTERM after the grace period.
struct StopCase {
  int signal;
  bool stubborn;  // the script and its child ignore SIGTERM
  int status;     // the script's, which quillrun exits with
};

class CliStopTest : public CliTest {
 protected:
  void StopsTheWholeGroup(const StopCase& c) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.stubborn ? ", SIGTERM ignored" : ""));
    fs::remove(record_);
    const std::string script =
        c.stubborn ? "trap '' TERM && exec /bin/sh -c '" + kRecorder + " child & wait'"
                   : kRecorder + " child & wait";
    const std::string config = Write("s.ini",
                                     "/bin/sh;;T\nc\ni\n1;SpaceAfterParam;Const;C;-c\n"
                                     "2;;Const;S;" +
                                         script + "\n");
    const pid_t quillrun =
        Spawn({kQuillrun, "--run", config}, {}, {"QUILLRUN_RECORD_SLEEP_MS=60000"});
    ASSERT_GT(quillrun, 0);
    WaitUntil([this] { return !ReadRecords(record_).empty(); });
    const std::vector<Record> started = ReadRecords(record_);
    ASSERT_EQ(started.size(), 1u);
    kill(quillrun, c.signal);
    const Outcome o = Finish(quillrun);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_TRUE(Gone(started[0].pid)) << "the script's child still runs";
  }
};

TEST_F(CliStopTest, AStopEndsWhatTheCommandStartedToo) {
  for (const StopCase& c : {StopCase{SIGTERM, false, 128 + SIGTERM},
                            StopCase{SIGHUP, false, 128 + SIGTERM},
                            StopCase{SIGINT, false, 128 + SIGTERM}})
    StopsTheWholeGroup(c);
}

// Waits out the grace period of a batch run on the command line (seconds): labelled slow.
TEST_F(CliStopTest, AStopKillsWhatIgnoresItAfterTheGracePeriod) {
  StopsTheWholeGroup({SIGTERM, true, 128 + SIGKILL});
}

// Quillrun killed outright: the commands it ran side by side end with it, what they started
// in their groups too, although they ignore the stop signals; its temporary folder goes.
TEST_F(CliStopTest, NoCommandOutlivesAQuillrunKilledOutright) {
  for (int k = 1; k <= 6; ++k) Touch("tree/f" + std::to_string(k));
  const std::string runtime = dir_ + "/runtime";
  fs::create_directory(runtime);
  const std::string batch = Write("b.ini",
                                  "/bin/sh;;T\nc\ni\n1;SpaceAfterParam;Const;C;-c\n"
                                  "2;SpaceAfterParam;Const;S;trap '' INT TERM HUP && (" +
                                      kRecorder + " $0 & wait)\n3;;FileList;F;tree;;*\n");
  // Nothing on its PATH, as a window started with a PATH of its own terminals may have.
  const pid_t quillrun =
      Spawn({kQuillrun, "--run", "-j4", batch}, {},
            {"QUILLRUN_RECORD_SLEEP_MS=60000", "XDG_RUNTIME_DIR=" + runtime, "PATH=" + runtime});
  ASSERT_GT(quillrun, 0);
  ASSERT_TRUE(WaitUntil([this] { return ReadRecords(record_).size() >= 4; }));
  ASSERT_FALSE(fs::is_empty(runtime)) << "the folder of a Quillrun that runs";
  ASSERT_EQ(kill(quillrun, SIGKILL), 0);
  const auto killed = std::chrono::steady_clock::now();
  EXPECT_EQ(Finish(quillrun).status, 128 + SIGKILL);
  const std::vector<Record> started = ReadRecords(record_);
  ASSERT_EQ(started.size(), 4u);
  // Each command's session is its group, led by its shell.
  auto groupGone = [](long long group) {
    return kill(-static_cast<pid_t>(group), 0) != 0 && errno == ESRCH;
  };
  const auto within = std::chrono::seconds(5) - (std::chrono::steady_clock::now() - killed);
  EXPECT_TRUE(WaitUntil(
      [&] {
        return std::all_of(started.begin(), started.end(),
                           [&](const Record& r) { return groupGone(r.sid); });
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(within)))
      << "a command outlived Quillrun by 5 seconds";
  EXPECT_TRUE(WaitUntil([&] { return fs::is_empty(runtime); })) << "its folder is left";
}

TEST_F(CliTest, ABatchThatFindsNoFileSaysSoAndSucceeds) {
  fs::create_directory(dir_ + "/tree");
  Touch("tree/a.txt");
  const std::string batch =
      Write("n.ini", kRecorder + ";;T\nc\ni\n1;;FileList;F;tree;subdirs;*.jpg;*.png\n");
  const Outcome o = Quillrun({"--run", batch});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "quillrun: No file in " + dir_ +
                       "/tree or below matches *.jpg, *.png: nothing was run\n");
  EXPECT_EQ(o.out, "");
  EXPECT_FALSE(fs::exists(record_));
}

// The folder of the newest batch record.
std::string NewestRecord(const std::string& stateDir) {
  std::string newest;
  for (const auto& entry : fs::directory_iterator(stateDir + "/quillrun"))
    newest = std::max(newest, entry.path().string());
  return newest;
}

// Commands side by side each write their line of the record as they end: when the batch is over
// every file is in batch.log and joblog.tsv, with its own status, before the line that ends it.
TEST_F(CliTest, ABatchSideBySideIsWholeInItsRecordBeforeItEnds) {
  fs::create_directory(dir_ + "/tree");
  std::map<std::string, std::string> statuses;  // file -> status in batch.log
  for (int k = 1; k <= 120; ++k) {
    const std::string name = "f" + std::to_string(k) + (k % 4 == 0 ? "-1" : "-0");
    Touch("tree/" + name);
    statuses[dir_ + "/tree/" + name] = k % 4 == 0 ? "1" : "0";
  }
  const std::string form = Write("w.ini",
                                 "/bin/sh;;T\nc\ni\n1;SpaceAfterParam;Const;C;-c\n"
                                 "2;SpaceAfterParam;Const;S;exit ${0##*-}\n3;;FileList;F;tree;;*\n");
  const Outcome o = Quillrun({"--run", "-j", "8", form});
  EXPECT_EQ(o.status, 1) << o.err;
  const std::string newest = NewestRecord(dir_ + "/state");
  std::istringstream log(Slurp(newest + "/batch.log"));
  std::map<std::string, std::string> seen;
  bool ended = false;
  for (std::string line; std::getline(log, line);) {
    if (line.rfind("ended\t", 0) == 0) {
      ended = true;
      continue;
    }
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    EXPECT_FALSE(ended) << "after the end: " << line;
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    ASSERT_GE(fields.size(), 4u) << line;
    seen[fields[3]] = fields[1];
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(seen, statuses);
  std::istringstream joblog(Slurp(newest + "/joblog.tsv"));
  size_t jobs = 0;
  for (std::string line; std::getline(joblog, line);) jobs += std::isdigit(static_cast<unsigned char>(line[0])) ? 1 : 0;
  EXPECT_EQ(jobs, statuses.size());
}

// The output files in the newest batch record, by name.
std::map<std::string, std::string> RecordedOutputs(const std::string& stateDir) {
  std::map<std::string, std::string> outputs;
  for (const auto& entry : fs::directory_iterator(NewestRecord(stateDir))) {
    const std::string name = entry.path().filename().string();
    if (name != "batch.log" && name != "files.txt" && name != "joblog.tsv") outputs[name] = Slurp(entry.path().string());
  }
  return outputs;
}

// Without a terminal the commands write into a pipe: standard output holds exactly their bytes,
// standard error included, and the record keeps each command's own.
TEST_F(CliTest, RunShowsAndKeepsEachCommandsOutput) {
  Touch("tree/a-b");
  Touch("tree/c");
  const std::string batch =
      Write("o.ini",
            "/bin/sh;;T\nc\ni\n1;SpaceAfterParam;Const;C;-c\n"
            "2;SpaceAfterParam;Const;S;printf '\\033[1mout\\033[0m %s\\r\\n' ${0##*/} && "
            "echo err >&2 && [ -t 1 ] && echo terminal\n3;;FileList;F;tree;;*\n");
  const Outcome o = Quillrun({"--run", batch});
  EXPECT_EQ(o.status, 1);  // "[ -t 1 ]" fails: no terminal
  EXPECT_EQ(o.out, "\033[1mout\033[0m a-b\r\nerr\n\033[1mout\033[0m c\r\nerr\n");
  const std::map<std::string, std::string> kept = RecordedOutputs(dir_ + "/state");
  EXPECT_EQ(kept,
            (std::map<std::string, std::string>{{"1 a-b.txt", "\033[1mout\033[0m a-b\r\nerr\n"},
                                                {"2 c.txt", "\033[1mout\033[0m c\r\nerr\n"}}));
}

// On a terminal, one command at a time holds it: its output on a terminal, copied to Quillrun's
// and into the record, its input Quillrun's terminal, where it answers a question, and that
// terminal's foreground, so that Ctrl-C reaches it and stops the batch.
TEST_F(CliTest, OnATerminalTheCommandHoldsItAndCtrlCStopsTheBatch) {
  using quillrun::testing::OnTerminal;
  const std::string probe = QUILLRUN_BINARY_DIR "/tests/tty_probe";
  Touch("tree/one");
  const std::string show = Write("show.ini", probe +
                                                 ";;T\nc\ni\n1;SpaceAfterParam;Const;M;show\n"
                                                 "2;;FileList;F;tree;;*\n");
  int master = -1;
  pid_t quillrun = SpawnOnTerminal({kQuillrun, "--run", show}, master);
  ASSERT_GT(quillrun, 0);
  const std::string shown = Screen(master, Shows("on stderr"));
  EXPECT_EQ(Finish(quillrun).status, 0);
  close(master);
  const std::string expected = OnTerminal(
      "tty 111 leader 0 foreground 1\n\033[1;32mgreen\033[0m plain\n"
      "progress 0%\rprogress 50%\rprogress 100%\non stderr\n");
  EXPECT_NE(shown.find("tty 111 leader 0 foreground 1"), std::string::npos) << shown;
  EXPECT_EQ(RecordedOutputs(dir_ + "/state"),
            (std::map<std::string, std::string>{{"1 one.txt", expected}}));

  const std::string ask = Write("ask.ini", probe + ";;T\nc\ni\n1;;Const;M;ask\n");
  quillrun = SpawnOnTerminal({kQuillrun, "--run", ask}, master);
  EXPECT_NE(Screen(master, Shows("name? ")).find("name? "), std::string::npos);
  ASSERT_EQ(write(master, "bob\r", 4), 4);
  EXPECT_NE(Screen(master, Shows("hello bob")).find("hello bob"), std::string::npos);
  EXPECT_EQ(Finish(quillrun).status, 0);
  close(master);

  for (int k = 2; k <= 3; ++k) Touch("tree/f" + std::to_string(k));
  const std::string slow = Write("slow.ini", kRecorder + ";;T\nc\ni\n1;;FileList;F;tree;;*\n");
  quillrun =
      SpawnOnTerminal({kQuillrun, "--run", slow}, master, {"QUILLRUN_RECORD_SLEEP_MS=20000"});
  WaitUntil([this] { return !ReadRecords(record_).empty(); });
  ASSERT_EQ(ReadRecords(record_).size(), 1u);
  ASSERT_EQ(write(master, "\x03", 1), 1);
  const std::string stopped = Screen(master, Shows("stopped at"));
  EXPECT_EQ(Finish(quillrun).status, 128 + SIGINT);
  close(master);
  EXPECT_NE(stopped.find("quillrun: stopped at 1 of 3, 0 failed"), std::string::npos) << stopped;
  EXPECT_EQ(ReadRecords(record_).size(), 1u);
}

// Ctrl-Z stops the command that holds the terminal and Quillrun with it, as a shell's job;
// several at a time, which hold no terminal, are stopped by Quillrun before it stops itself.
// Continued, all go on, and the batch ends as if nothing had happened.
TEST_F(CliTest, CtrlZStopsTheBatchAsAWholeAndItGoesOnWhenContinued) {
  for (int k = 1; k <= 2; ++k) Touch("tree/f" + std::to_string(k));
  const std::string batch = Write("z.ini", kRecorder + ";;T\nc\ni\n1;;FileList;F;tree;;*\n");
  for (const size_t jobs : {1, 2}) {
    SCOPED_TRACE(jobs);
    fs::remove(record_);
    const std::string gate = dir_ + "/gate";
    fs::remove(gate);
    int master = -1;
    // Each command runs until the test lets it end.
    const pid_t quillrun =
        SpawnOnTerminal({kQuillrun, "--run", "-j", std::to_string(jobs), batch}, master,
                        {"QUILLRUN_RECORD_GATE=" + gate});
    ASSERT_GT(quillrun, 0);
    WaitUntil([&] { return ReadRecords(record_).size() == jobs; });
    const std::vector<Record> started = ReadRecords(record_);
    ASSERT_EQ(started.size(), jobs);
    ASSERT_EQ(write(master, "\x1a", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(quillrun, &status, WUNTRACED), quillrun);
    EXPECT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(tcgetpgrp(master), quillrun) << "the terminal is Quillrun's again";
    for (const Record& r : started)
      EXPECT_TRUE(WaitUntil([&] { return State(r.pid) == 'T'; })) << "the command is stopped too";
    std::ofstream(gate).put('x');  // they may end, once continued
    for (const Record& r : started) EXPECT_EQ(State(r.pid), 'T');
    EXPECT_EQ(ReadRecords(record_).size(), jobs);
    kill(quillrun, SIGCONT);
    Screen(master, [](const std::string&) { return false; });
    EXPECT_EQ(Finish(quillrun).status, 0);
    close(master);
    EXPECT_EQ(ReadRecords(record_).size(), 4u);
  }
}

// Several commands at a time (--jobs, or the configuration's jobs line): they overlap, never
// more than that many, and each one's output is shown whole, never mixed with another's.
TEST_F(CliTest, SeveralCommandsAtATimeOverlapAndTheirOutputStaysWhole) {
  for (int k = 1; k <= 6; ++k) Touch("tree/f" + std::to_string(k));
  const std::string config =
      Write("j.ini",
            "#quillrun: jobs=2\n/bin/sh;;T\nc\ni\n1;SpaceAfterParam;Const;C;-c\n"
            "2;SpaceAfterParam;Const;S;echo ${0##*/} one && " +
                kRecorder + " $0 && echo ${0##*/} two\n3;;FileList;F;tree;;*\n");
  const struct {
    Strings extra;
    size_t most;  // commands running at once, at most and at least once
  } cases[] = {{{}, 2}, {{"-j", "3"}, 3}, {{"--jobs=1"}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.extra));
    fs::remove(record_);
    Strings args = {"--run", config};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.insert(args.begin(), kQuillrun);
    // The commands run on until as many have started as may run at once; a further one that
    // started before that would show.
    const std::string gate = dir_ + "/gate";
    fs::remove(gate);
    const pid_t quillrun = Spawn(args, {}, {"QUILLRUN_RECORD_GATE=" + gate});
    ASSERT_GT(quillrun, 0);
    EXPECT_TRUE(WaitUntil([&] { return ReadRecords(record_).size() >= c.most; }));
    std::ofstream(gate).put('x');
    const Outcome o = Finish(quillrun);
    EXPECT_EQ(o.status, 0) << o.err;
    // Start and end records in time order: how many ran at once.
    std::vector<Record> records = ReadRecords(record_);
    ASSERT_EQ(records.size(), 12u);
    std::sort(records.begin(), records.end(),
              [](const Record& a, const Record& b) { return a.time < b.time; });
    size_t running = 0, most = 0;
    for (const Record& r : records) {
      running += r.type == 'S' ? 1 : -1;
      most = std::max(most, running);
    }
    EXPECT_EQ(most, c.most);
    std::string whole;
    for (int k = 1; k <= 6; ++k) {
      const std::string file = "f" + std::to_string(k);
      EXPECT_NE(o.out.find(file + " one\n" + file + " two\n"), std::string::npos) << o.out;
    }
    EXPECT_EQ(o.out.size(), 6 * std::string("f1 one\nf1 two\n").size());
  }
}

// Several at a time on a terminal: one status line on standard error, drawn again in place and
// taken away before each command's output and at the end; none where standard error is not a
// terminal.
TEST_F(CliTest, SeveralAtATimeKeepAStatusLineOnATerminal) {
  for (int k = 1; k <= 3; ++k) Touch("tree/f" + std::to_string(k));
  const std::string config =
      Write("s.ini", "/bin/sh;;T\nc\ni\n1;SpaceAfterParam;Const;C;-c\n"
                     "2;SpaceAfterParam;Const;S;echo ${0##*/} one && " +
                         kRecorder + " $0 && echo ${0##*/} two\n3;;FileList;F;tree;;*\n");
  const std::string gate = dir_ + "/gate";
  int master = -1;
  const pid_t quillrun = SpawnOnTerminal({kQuillrun, "--run", "-j2", config}, master,
                                         {"QUILLRUN_RECORD_GATE=" + gate});
  ASSERT_GT(quillrun, 0);
  std::string shown = Screen(master, Shows("\r[0/3, 2 running]\x1b[K"));
  EXPECT_NE(shown.find("\r[0/3, 2 running]\x1b[K"), std::string::npos) << shown;
  std::ofstream(gate).put('x');
  shown += Screen(master, [](const std::string&) { return false; });
  EXPECT_EQ(Finish(quillrun).status, 0);
  close(master);
  for (int k = 1; k <= 3; ++k) {
    const std::string output = "f" + std::to_string(k) + " one";
    const size_t at = shown.find(output);
    ASSERT_TRUE(at != std::string::npos && at >= 4) << shown;
    EXPECT_EQ(shown.substr(at - 4, 4), "\r\x1b[K")
        << "the status line is taken away first: " << shown;
  }
  EXPECT_NE(shown.find("[1/3, "), std::string::npos) << shown;
  EXPECT_NE(shown.find("[2/3, "), std::string::npos) << shown;
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K") << "nothing of it is left: " << shown;

  std::ofstream(gate).put('x');
  const Outcome o = Quillrun({"--run", "-j2", config});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "") << "standard error is no terminal";
}

TEST_F(CliTest, RetryFailedRunsTheFailedFilesOfTheLastBatchAgain) {
  for (const char* name : {"tree/ok1", "tree/fail", "tree/ok2", "tree/fail2"}) Touch(name);
  const std::string batch = Write("r.ini",
                                  "/bin/sh;;T\nc\ni\n1;SpaceAfterParam;Const;C;-c\n"
                                  "2;SpaceAfterParam;Const;S;" +
                                      kRecorder +
                                      " $0 && ( [ -e $0.fixed ] || "
                                      "[ ${0##*/fail} = $0 ] || exit 4 )\n3;;FileList;F;tree;;*\n");
  const Outcome none = Quillrun({"--run", "--retry-failed", batch});
  EXPECT_EQ(none.status, 125);
  EXPECT_EQ(none.err, "quillrun: no batch of " + batch + " is recorded in " + dir_ +
                          "/state/quillrun: there is nothing to run again\n");
  EXPECT_EQ(Quillrun({"--run", batch}).status, 1);
  auto started = [this] { return TakeStarted(); };
  EXPECT_EQ(started().size(), 4u);
  // Still failing: the same two files, and the same status.
  const Outcome again = Quillrun({"--run", "--retry-failed", batch});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("quillrun: 2 of 2 commands failed"), std::string::npos) << again.err;
  EXPECT_EQ(started(), (Strings{dir_ + "/tree/fail", dir_ + "/tree/fail2"}));
  Touch("tree/fail.fixed");  // not in the record's list, so not run
  const Outcome fixed = Quillrun({"--run", "--retry-failed", batch});
  EXPECT_EQ(fixed.status, 1);
  EXPECT_EQ(started(), (Strings{dir_ + "/tree/fail", dir_ + "/tree/fail2"}));
  Touch("tree/fail2.fixed");
  EXPECT_EQ(Quillrun({"--run", "--retry-failed", batch}).status, 0);
  EXPECT_EQ(started(), (Strings{dir_ + "/tree/fail2"}));
  const Outcome done = Quillrun({"--run", "--retry-failed", batch});
  EXPECT_EQ(done.status, 0);
  EXPECT_NE(done.err.find("every file of the last batch succeeded"), std::string::npos) << done.err;
  EXPECT_TRUE(started().empty());
}

// Several at a time, each command's output is held until it ends; where it cannot be held (a
// temporary folder missing or full), the record's copy is shown instead, and what could not be
// shown whole, or written at all, is said, with a status that is not 0.
TEST_F(CliTest, HeldOutputThatCannotBeKeptIsShownFromTheRecordOrSaid) {
  for (const char* name : {"tree/a", "tree/b"}) Touch(name);
  const auto form = [this](size_t bytes) {
    return Write("big" + std::to_string(bytes) + ".ini",
                 "/bin/sh;;T\nc\ni\n1;SpaceAfterParam;Const;C;-c\n2;SpaceAfterParam;Const;S;"
                 "head -c " +
                     std::to_string(bytes) + " /dev/zero | tr '\\0' ${0##*/}\n3;;FileList;F;tree;;*\n");
  };
  const auto whole = [](const std::string& out, size_t bytes) {
    return out.size() == 2 * bytes && out.find(std::string(bytes, 'a')) != std::string::npos &&
           out.find(std::string(bytes, 'b')) != std::string::npos;
  };
  const size_t fits = 1500000, tooBig = 3000000;  // the record keeps 2 MiB of each
  const std::string missing = "TMPDIR=" + dir_ + "/no-such-folder";

  // No temporary file to be had: the record's copy, whole.
  Outcome o = Finish(Spawn({kQuillrun, "--run", "-j2", form(fits)}, {}, {missing}));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(whole(o.out, fits)) << o.out.size();
  EXPECT_EQ(o.err, "");

  // More than the record keeps: its first and last MiB, and a word on what is missing.
  o = Finish(Spawn({kQuillrun, "--run", "-j2", form(tooBig)}, {}, {missing}));
  EXPECT_EQ(o.status, 125) << o.err;
  for (const char* name : {"/tree/a", "/tree/b"})
    EXPECT_NE(o.err.find("quillrun: " + dir_ + name +
                         ": its output is not shown whole: cannot make a temporary file: No such "
                         "file or directory, and the batch's record holds only part of it\n"),
              std::string::npos)
        << o.err;
  EXPECT_NE(o.out.find(" bytes left out ...]"), std::string::npos);

  // Standard output that takes nothing.
  o = Run({"/bin/sh", "-c", "exec \"$0\" --run -j2 \"$1\" >/dev/full", kQuillrun, form(10)});
  EXPECT_EQ(o.status, 125);
  EXPECT_EQ(o.err, "quillrun: cannot write the output to standard output: No space left on device\n");

  // A temporary folder that fills (a tmpfs of 2 MiB, where the test may mount one): the output
  // that did not fit there comes from the record.
  const std::string small = dir_ + "/small";
  fs::create_directory(small);
  if (!fs::exists("/usr/bin/unshare") ||
      Run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", "mount -t tmpfs -o size=2m tmpfs \"$0\"",
           small})
              .status != 0) {
    std::printf("(no tmpfs can be mounted here: the full temporary folder is not tried)\n");
    return;
  }
  o = Finish(Spawn({"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                    "mount -t tmpfs -o size=2m tmpfs \"$0\" && exec \"$@\"", small,
                    kQuillrun, "--run", "-j2", form(fits)},
                   {}, {"TMPDIR=" + small}));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(whole(o.out, fits)) << o.out.size();
  EXPECT_EQ(o.err, "");
}

// A file's name that a terminal would obey (retitle it, reset it) reaches Quillrun's own lines
// quoted as --dry-run quotes it: the failure list and the summary hold no escape sequence.
TEST_F(CliTest, AHostileNameInTheFailureListIsQuoted) {
  const std::string title = "a\x1b]0;owned\x07.txt", reset = "b\x1b" "c.txt";
  Touch("tree/" + title);
  Touch("tree/" + reset);
  const std::string form = Write("h.ini", "/bin/false;;T\nc\ni\n1;;FileList;F;tree;;*\n");
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(jobs);
    const Outcome o = Quillrun({"--run", "-j", jobs, form});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.find('\x1b'), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("quillrun: $'" + dir_ + "/tree/a\\E]0;owned\\a.txt': exit code 1\n"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("quillrun: $'" + dir_ + "/tree/b\\Ec.txt': exit code 1\n"),
              std::string::npos)
        << o.err;
  }
  // A start that fails for every file is told once, the program's name quoted too.
  const std::string missing = Write("m.ini", dir_ + "/no\x1b" "cprog;;T\nc\ni\n1;;FileList;F;tree;;*\n");
  const Outcome o = Quillrun({"--run", missing});
  EXPECT_EQ(o.status, 127);
  EXPECT_EQ(o.err.find('\x1b'), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("\\Ecprog"), std::string::npos) << o.err;
}

// A retry while the form's batch still runs would run its files a second time beside it.
TEST_F(CliTest, RetryFailedBesideARunningBatchSaysSoAndRunsNothing) {
  for (const char* name : {"tree/a", "tree/b"}) Touch(name);
  const std::string batch = Write("slow.ini", kRecorder + ";;T\nc\ni\n1;;FileList;F;tree;;*\n");
  const std::string gate = dir_ + "/gate";
  const pid_t running = Spawn({kQuillrun, "--run", batch}, {}, {"QUILLRUN_RECORD_GATE=" + gate});
  ASSERT_GT(running, 0);
  ASSERT_TRUE(WaitUntil([this] { return !ReadRecords(record_).empty(); }));
  const pid_t retry = Spawn({kQuillrun, "--run", "--retry-failed", batch});
  int status = 0;
  ASSERT_EQ(waitpid(retry, &status, 0), retry);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 125) << status;
  const std::string said = Slurp(dir_ + "/stderr");
  EXPECT_EQ(said.rfind("quillrun: a batch of " + batch + " is still running (" + dir_ +
                           "/state/quillrun/batch-000001-",
                       0),
            0u)
      << said;
  EXPECT_NE(said.find("): nothing is run again beside it\n"), std::string::npos) << said;
  EXPECT_EQ(ReadRecords(record_).size(), 1u) << "nothing started beside it";
  std::ofstream(gate).put('x');
  EXPECT_EQ(Finish(running).status, 0);
  EXPECT_EQ(ReadRecords(record_).size(), 4u);
}

TEST_F(CliTest, SkippingLeavesOutTheFilesWhoseOutputsAreUpToDate) {
  for (const char* name : {"tree/a.txt", "tree/b.txt", "tree/sub/c.txt"}) Touch(name);
  const std::string form = Write(
      "copy.ini", "/bin/sh;;T\nc\ni\n1;SpaceAfterParam;Const;C;-c\n2;SpaceAfterParam;Const;S;" +
                      kRecorder + " $0 && cp $0 $1\n3;SpaceAfterParam;FileList;F;tree;subdirs;*.txt\n" +
                      "4;;Output;O;" + dir_ + "/out/{name}.out\n");
  auto started = [this] { return TakeStarted(); };
  EXPECT_EQ(Quillrun({"--run", "--skip", "up-to-date", form}).status, 0);
  EXPECT_EQ(started().size(), 3u) << "no output exists yet";
  const Outcome again = Quillrun({"--run", "--skip", "up-to-date", form});
  EXPECT_EQ(again.status, 0);
  EXPECT_TRUE(started().empty()) << "an unchanged tree runs nothing";
  EXPECT_NE(again.err.find("3 files: 0 done, 3 up to date"), std::string::npos) << again.err;

  // An input written after its output runs alone; --dry-run and --list-files leave the rest out
  // and say so; --skip none, and the option line's default, run everything.
  const auto old = fs::last_write_time(dir_ + "/tree/a.txt") - std::chrono::hours(1);
  fs::last_write_time(dir_ + "/out/b.txt.out", old);
  const Outcome listed = Quillrun({"--list-files", "--skip", "up-to-date", form});
  EXPECT_EQ(listed.out, dir_ + "/tree/b.txt\n");
  EXPECT_EQ(listed.err, "quillrun: 2 files were left out: their outputs are up to date\n");
  const Outcome dry = Quillrun({"--dry-run", "--skip", "up-to-date", form});
  EXPECT_EQ(std::count(dry.out.begin(), dry.out.end(), '\n'), 1) << dry.out;
  EXPECT_EQ(Quillrun({"--list-files", form}).out.size(), listed.out.size() * 3 + 4);
  EXPECT_EQ(Quillrun({"--run", "--skip", "up-to-date", form}).status, 0);
  EXPECT_EQ(started(), (Strings{dir_ + "/tree/b.txt"}));

  // The option line chooses it for the form; --skip none wins over it.
  const std::string text = Slurp(form);
  const std::string skipping = Write("skip.ini", "#quillrun: skip=up-to-date\n" + text);
  EXPECT_EQ(Quillrun({"--run", skipping}).status, 0);
  EXPECT_TRUE(started().empty()) << "a form of its own has no record yet: the times decide";
  EXPECT_EQ(Quillrun({"--run", "--skip", "none", skipping}).status, 0);
  EXPECT_EQ(started().size(), 3u);
}

TEST_F(CliTest, OutputsThatWouldOverwriteAnotherFileStopTheBatchBeforeItStarts) {
  for (const char* name : {"tree/a/x.jpg", "tree/b/x.jpg"}) Touch(name);
  const std::string form =
      Write("thumbs.ini", kRecorder + ";;T\nc\ni\n1;;FileList;F;tree;subdirs;*.jpg\n" +
                              "2;;Output;O;" + dir_ + "/t/{stem}.png\n");
  const Outcome run = Quillrun({"--run", form});
  EXPECT_EQ(run.status, 125);
  EXPECT_FALSE(fs::exists(record_)) << "nothing started";
  const std::string text = "quillrun: Several files of the batch would write the same output " +
                           dir_ + "/t/x.png:\n  " + dir_ + "/tree/a/x.jpg\n  " + dir_ +
                           "/tree/b/x.jpg\nNothing was started.\n";
  EXPECT_EQ(run.err, text);
  const Outcome dry = Quillrun({"--dry-run", form});
  EXPECT_EQ(dry.status, 2);
  EXPECT_EQ(dry.err, text);
  EXPECT_TRUE(dry.out.empty());
}

// A retry is the batch it retries: the record's values, with --set on top, and --dry-run shows it.
TEST_F(CliTest, RunningTheFailedFilesAgainTakesTheBatchsValues) {
  for (const char* name : {"tree/ok", "tree/bad"}) Touch(name);
  const std::string form = Write(
      "v.ini", "/bin/sh;;T\nc\ni\n1;SpaceAfterParam;Const;C;-c\n2;SpaceAfterParam;Const;S;" +
                   kRecorder + " $0 $1 && [ ${0##*/} != bad ]\n" +
                   "3;SpaceAfterParam;FileList;F;tree;;*\n4;;List;Level;default=Default;best=Best\n");
  EXPECT_EQ(Quillrun({"--run", "-j", "2", "--set", "4=Best", form}).status, 1);
  fs::remove(record_);
  const auto levels = [this] { return TakeStarted(); };
  const Outcome dry = Quillrun({"--dry-run", "--retry-failed", form});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("/tree/bad best\n"), std::string::npos) << dry.out;
  EXPECT_EQ(std::count(dry.out.begin(), dry.out.end(), '\n'), 1) << dry.out;
  EXPECT_EQ(Quillrun({"--run", "--retry-failed", form}).status, 1);
  EXPECT_EQ(levels(), (Strings{"best"})) << "the batch's level, not the file's default";
  EXPECT_EQ(Quillrun({"--run", "--retry-failed", "--set", "4=Default", form}).status, 1);
  EXPECT_EQ(levels(), (Strings{"default"})) << "--set wins";
}

// Tools made for GNU parallel's joblog read a batch's: parallel runs again only the failed one.
TEST_F(CliTest, TheJoblogIsOneThatParallelRunsTheFailedFilesAgainFrom) {
  if (!fs::exists("/usr/bin/parallel")) GTEST_SKIP() << "GNU parallel is not installed";
  for (const char* name : {"tree/ok", "tree/bad", "tree/fine"}) Touch(name);
  const std::string form = Write(
      "j.ini", "/bin/sh;;T\nc\ni\n1;SpaceAfterParam;Const;C;-c\n2;SpaceAfterParam;Const;S;" +
                   kRecorder + " $0 && [ ${0##*/} != bad ]\n3;;FileList;F;tree;;*\n");
  EXPECT_EQ(Quillrun({"--run", form}).status, 1);
  fs::remove(record_);
  std::string joblog;
  for (const auto& entry : fs::recursive_directory_iterator(dir_ + "/state"))
    if (entry.path().filename() == "joblog.tsv") joblog = entry.path().string();
  ASSERT_FALSE(joblog.empty());
  fs::copy_file(joblog, dir_ + "/copy.tsv");
  const Outcome parallel =
      Run({"/usr/bin/parallel", "--will-cite", "--retry-failed", "--joblog", dir_ + "/copy.tsv"});
  EXPECT_EQ(parallel.status, 1) << parallel.err;
  EXPECT_EQ(TakeStarted(), (Strings{dir_ + "/tree/bad"}));
}

// Killed on the spot, a batch leaves a record that runs again exactly the files that did not
// finish.
TEST_F(CliTest, AfterKill9TheRetryRunsEveryUnfinishedFileAndNoFinishedOne) {
  for (int k = 1; k <= 6; ++k) Touch("tree/f" + std::to_string(k));
  // f1 and f2 end at once; the others wait for a file that appears only after the kill.
  Write("wait.sh", "case $1 in *f1|*f2) exit 0;; esac\nwhile [ ! -e " + dir_ +
                       "/go ]; do sleep 0.05; done\n");
  const std::string form = Write(
      "k.ini", "/bin/sh;;T\nc\ni\n1;SpaceAfterParam;Const;C;-c\n2;SpaceAfterParam;Const;S;" +
                   kRecorder + " $0 && /bin/sh " + dir_ + "/wait.sh $0\n3;;FileList;F;tree;;*\n");
  const pid_t pid = Spawn({kQuillrun, "--run", "-j", "3", form});
  // Waits until f1, f2 have ended and f3, f4 and f5 have started.
  std::string log;
  for (int i = 0; i < 1000; ++i) {
    size_t starts = 0;
    for (const Record& r : ReadRecords(record_)) starts += r.type == 'S';
    log.clear();
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir_ + "/state", ec), end; !ec && it != end;
         it.increment(ec))
      if (it->path().filename() == "batch.log") log = Slurp(it->path().string());
    if (starts == 5 && log.find("\n2\t") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(log.find("\n1\t0\t"), std::string::npos) << log;
  ASSERT_NE(log.find("\n2\t0\t"), std::string::npos) << log;
  ASSERT_EQ(log.find("\n3\t"), std::string::npos) << log;
  kill(pid, SIGKILL);
  Finish(pid);
  Touch("go");
  fs::remove(record_);
  EXPECT_EQ(Quillrun({"--run", "--retry-failed", form}).status, 0);
  Strings again = TakeStarted();
  std::sort(again.begin(), again.end());
  EXPECT_EQ(again, (Strings{dir_ + "/tree/f3", dir_ + "/tree/f4", dir_ + "/tree/f5",
                            dir_ + "/tree/f6"}));
}

// A form is one form however its path is written: the record of a batch run through one way of
// writing it is found through another.
TEST_F(CliTest, ABatchsRecordIsFoundHoweverTheFormsPathIsWritten) {
  Touch("tree/fail");
  Write("f.ini", "/bin/sh;;T\nc\ni\n1;SpaceAfterParam;Const;C;-c\n2;SpaceAfterParam;Const;S;" +
                     kRecorder + " $0 && exit 4\n3;;FileList;F;tree;;*\n");
  EXPECT_EQ(Quillrun({"--run", "./f.ini"}).status, 1);
  for (const std::string& written : {std::string("f.ini"), std::string(".//f.ini"),
                                     dir_ + "/./f.ini", dir_ + "//f.ini"}) {
    SCOPED_TRACE(written);
    const Outcome again = Quillrun({"--run", "--retry-failed", written});
    EXPECT_EQ(again.status, 1) << again.err;
    EXPECT_NE(again.err.find("quillrun: 1 of 1 commands failed"), std::string::npos) << again.err;
  }
}

TEST_F(CliTest, ARunSaysOnceWhenTheBatchsRecordCannotBeWritten) {
  for (const char* name : {"tree/a", "tree/b", "tree/c"}) Touch(name);
  const std::string config = Write("rec.ini", "/bin/true;;T\nc\ni\n1;;FileList;F;tree;;*\n");
  // A link in the record directory's place is refused; the batch runs all the same.
  fs::create_directories(dir_ + "/state");
  fs::create_directory(dir_ + "/elsewhere");
  fs::create_directory_symlink(dir_ + "/elsewhere", dir_ + "/state/quillrun");
  const Outcome linked = Quillrun({"--run", config});
  EXPECT_EQ(linked.status, 0);
  EXPECT_EQ(linked.err, "quillrun: the batch's record could not be written: " + dir_ +
                            "/state/quillrun is a symbolic link; Quillrun writes only into a "
                            "directory of its own\n");
  EXPECT_TRUE(fs::is_empty(dir_ + "/elsewhere"));
  fs::remove(dir_ + "/state/quillrun");

  // A disk that fills during the batch: room for the list of files and a few log lines.
  for (int k = 10; k < 50; ++k) Touch("many/file-" + std::to_string(k) + std::string(30, 'x'));
  const std::string many = Write("many.ini", "/bin/true;;T\nc\ni\n1;;FileList;F;many;;*\n");
  const rlim_t room = Quillrun({"--list-files", many}).out.size() + 500;
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  const rlimit limited{room, before.rlim_max};
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);  // a child keeps an ignored signal ignored
  setrlimit(RLIMIT_FSIZE, &limited);
  const pid_t pid = Spawn({kQuillrun, "--run", many});
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, oldHandler);
  const Outcome full = Finish(pid);
  EXPECT_EQ(full.status, 0);
  const std::string prefix = "quillrun: the batch's record could not be written: cannot write ";
  EXPECT_EQ(full.err.rfind(prefix + dir_ + "/state/quillrun/batch-", 0), 0u) << full.err;
  EXPECT_NE(full.err.find("/batch.log: File too large\n"), std::string::npos) << full.err;
  EXPECT_EQ(std::count(full.err.begin(), full.err.end(), '\n'), 1) << full.err;
  for (const auto& entry : fs::directory_iterator(dir_ + "/state/quillrun")) {
    const std::string log = Slurp((entry.path() / "batch.log").string());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n') << "the log ends with a whole line";
  }
}

}  // namespace

// --run --watch on a real tree: a new file, one written slowly, one moved in and one in a new
// subfolder each run once; the batch's own outputs, written into the watched tree and matching
// its mask, never run; SIGTERM ends the watch with 0.
TEST_F(CliTest, RunWatchRunsEachFileThatComesOnceAndEndsOnSigterm) {
  Touch("tree/first.jpg");
  const std::string config =
      Write("watch.ini", kRecorder + ";;T\nc\ni\n1;SpaceAfterParam;FileList;F;tree;subdirs;*.jpg\n"
                                     "2;;Output;O;" + dir_ + "/tree/out/{stem}-small.jpg\n");
  const pid_t quillrun = Spawn({kQuillrun, "--run", "--watch", "--settle", "0.3", config}, {},
                               {"QUILLRUN_RECORD_WRITE_LAST=1"});
  ASSERT_GT(quillrun, 0);
  const std::string tree = dir_ + "/tree/";
  // How often each file's command has started and ended.
  const auto runs = [this] {
    std::map<std::string, int> started;
    int ended = 0;
    for (const Record& r : ReadRecords(record_)) {
      if (r.type == 'S' && r.argv.size() > 1) ++started[r.argv[1]];
      if (r.type == 'E') ++ended;
    }
    return std::make_pair(started, ended);
  };
  const auto ran = [&](const std::string& file, int ends) {
    return WaitUntil([&] {
      const auto [started, ended] = runs();
      return started.count(tree + file) != 0 && ended >= ends;
    });
  };
  ASSERT_TRUE(ran("first.jpg", 1)) << Slurp(dir_ + "/stderr");

  std::ofstream(tree + "new.jpg") << "x";
  ASSERT_TRUE(ran("new.jpg", 2));
  {
    // Written in pieces, each well within the settle time of the last.
    std::ofstream slow(tree + "slow.jpg");
    for (int piece = 0; piece < 6; ++piece) {
      slow << "piece" << std::flush;
      usleep(100 * 1000);
    }
  }
  ASSERT_TRUE(ran("slow.jpg", 3));
  std::ofstream(dir_ + "/outside.jpg") << "x";
  fs::rename(dir_ + "/outside.jpg", tree + "moved.jpg");
  ASSERT_TRUE(ran("moved.jpg", 4));
  fs::create_directories(tree + "sub/deeper");
  std::ofstream(tree + "sub/deeper/made.jpg") << "x";
  ASSERT_TRUE(ran("sub/deeper/made.jpg", 5));
  // Two files one after the other: once the second has run, whatever the first's output set off
  // has settled too, and every count above is final.
  std::ofstream(tree + "zz1.jpg") << "x";
  ASSERT_TRUE(ran("zz1.jpg", 6));
  std::ofstream(tree + "zz2.jpg") << "x";
  ASSERT_TRUE(ran("zz2.jpg", 7));

  const auto [started, ended] = runs();
  std::map<std::string, int> expected;
  for (const char* file : {"first.jpg", "new.jpg", "slow.jpg", "moved.jpg", "sub/deeper/made.jpg",
                           "zz1.jpg", "zz2.jpg"})
    expected[tree + file] = 1;
  EXPECT_EQ(started, expected) << "each once, and no output of the batch's";
  EXPECT_TRUE(fs::exists(tree + "out/slow-small.jpg"));

  kill(quillrun, SIGTERM);
  const Outcome o = Finish(quillrun);
  EXPECT_EQ(o.status, 0) << o.err;
}
