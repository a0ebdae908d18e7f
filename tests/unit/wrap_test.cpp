// Runs quillrun-wrap for real around tty_probe, a program that wants a terminal: without a
// terminal of its own (standard input not a terminal), and on a pseudo-terminal the test holds
// as the user's terminal window.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../helpers/TtyProbe.h"
#include "TestPaths.h"
#include "platform/posix/StatusFile.h"

namespace quillrun {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

const std::string kWrapper = QUILLRUN_BINARY_DIR "/quillrun-wrap";
const std::string kProbe = QUILLRUN_BINARY_DIR "/tests/tty_probe";

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The text of each slot of a status file.
std::vector<std::string> Slots(const fs::path& file) {
  const std::string bytes = Slurp(file);
  std::vector<std::string> slots;
  for (size_t k = 0; k < status_file::kSlots; ++k) {
    const std::string slot = bytes.substr(k * status_file::kSlotSize, status_file::kSlotSize);
    slots.push_back(slot.substr(0, slot.find('\0')));
  }
  return slots;
}

const std::string kShown = testing::TtyProbeShown();

// Waits for pid; one that has not ended within twenty seconds is killed, so that a wrapper that
// hangs fails the test instead of holding it.
pid_t WaitWithin(pid_t pid, int& status) {
  for (int i = 0; i < 2000; ++i) {
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got != 0) return got;
    usleep(10000);
  }
  ADD_FAILURE() << "still running after twenty seconds";
  kill(pid, SIGKILL);
  return waitpid(pid, &status, 0);
}

std::vector<char*> ArgvOf(Args& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

class WrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tests::MakeTempDir("quillrun-wrap-");
    status_ = dir_ / "status";
    record_ = dir_ / "record";
    // As the launcher makes it: all its room written.
    std::ofstream(status_, std::ios::binary) << std::string(status_file::kFileSize, '\0');
  }
  void TearDown() override { fs::remove_all(dir_); }

  struct Run {
    pid_t wrapper = 0;
    int status = 0;     // the wrapper's wait status
    std::string shown;  // its standard output and error
  };

  // Runs the wrapper around command with keys on its standard input (a pipe), no terminal.
  Run Wrap(const Args& command, const std::string& keys = "") {
    Args args = {kWrapper, status_.string(), record_.string(), dir_.string()};
    args.insert(args.end(), command.begin(), command.end());
    const fs::path out = dir_ / "shown";
    int input[2];
    EXPECT_EQ(pipe(input), 0);
    Run run;
    run.wrapper = fork();
    if (run.wrapper == 0) {
      dup2(input[0], 0);
      const int sink = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(sink, 1);
      dup2(sink, 2);
      close(input[1]);
      execv(kWrapper.c_str(), ArgvOf(args).data());
      _exit(127);
    }
    close(input[0]);
    EXPECT_EQ(write(input[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    close(input[1]);
    EXPECT_EQ(WaitWithin(run.wrapper, run.status), run.wrapper);
    run.shown = Slurp(out);
    return run;
  }

  fs::path dir_, status_, record_;
};

TEST_F(WrapTest, TheCommandSeesATerminalWhoseOutputIsKeptExactly) {
  const struct {
    Args command;
    const char* ended;
    int exitCode;
  } cases[] = {
      {{kProbe, "show", "0"}, "ended exit 0", 0},
      {{kProbe, "show", "3"}, "ended exit 3", 3},
      {{kProbe, "show", "130"}, "ended exit 130", 130},  // not to be taken for a signal
      {{kProbe, "signal", "15"}, "ended signal 15", 128 + 15},
      {{kProbe, "signal", "9"}, "ended signal 9", 128 + 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command[1] + " " + c.command[2]);
    fs::remove(record_);
    std::ofstream(status_, std::ios::binary) << std::string(status_file::kFileSize, '\0');
    const Run run = Wrap(c.command);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), c.exitCode);
    EXPECT_EQ(Slurp(record_), kShown);
    EXPECT_EQ(run.shown, kShown);  // what the terminal window shows
    const std::vector<std::string> slots = Slots(status_);
    long program = 0, wrapper = 0;
    ASSERT_EQ(std::sscanf(slots[0].c_str(), "started %ld %ld", &program, &wrapper), 2) << slots[0];
    EXPECT_EQ(wrapper, run.wrapper);
    EXPECT_NE(program, run.wrapper);
    EXPECT_EQ(slots[1], c.ended);
  }
}

TEST_F(WrapTest, KeysReachTheCommandThroughItsTerminal) {
  const Run asked = Wrap({kProbe, "ask"}, "Ada Lovelace\n");
  EXPECT_EQ(Slots(status_)[1], "ended exit 0");
  EXPECT_NE(Slurp(record_).find("hello Ada Lovelace\r\n"), std::string::npos) << Slurp(record_);

  // Ctrl-C is a key like any other: the command's terminal makes it SIGINT for the command.
  fs::remove(record_);
  const Run interrupted = Wrap({kProbe, "winch"}, "\x03");
  EXPECT_EQ(Slots(status_)[1], "ended signal 2");
  ASSERT_TRUE(WIFEXITED(interrupted.status));
  EXPECT_EQ(WEXITSTATUS(interrupted.status), 130);
}

// A command that lets go of its terminal and runs on: the wrapper waits for its end without
// spinning on the terminal's hang-up.
TEST_F(WrapTest, ACommandThatClosesItsTerminalIsWaitedForQuietly) {
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  const Run run = Wrap({"/bin/sh", "-c", "echo said; exec >&- 2>&- <&-; sleep 1; exit 4"});
  getrusage(RUSAGE_CHILDREN, &after);
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 4);
  EXPECT_EQ(Slots(status_)[1], "ended exit 4");
  EXPECT_EQ(Slurp(record_), "said\r\n");
  const auto cpu = [](const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  };
  // A second of waiting; a wrapper that spun would have used most of it.
  EXPECT_LT(cpu(after) - cpu(before), 0.5);
}

// The record is read while the command runs (the output view follows a terminal window's
// command through it): what the command has shown is in it soon after, not only at the end.
TEST_F(WrapTest, TheRecordFollowsTheCommandWhileItRuns) {
  const fs::path copy = dir_ / "copy";
  const Run run = Wrap({"/bin/sh", "-c", "echo first; sleep 0.5; cp \"$0\" \"$1\"; echo second",
                        record_.string(), copy.string()});
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(Slurp(copy), "first\r\n");
  EXPECT_EQ(Slurp(record_), "first\r\nsecond\r\n");
}

TEST_F(WrapTest, LongOutputKeepsItsBeginningAndEnd) {
  const size_t mib = size_t{1} << 20;
  const size_t size = 3 * mib + 12345;
  const Run run = Wrap({kProbe, "bytes", std::to_string(size)});
  EXPECT_EQ(Slots(status_)[1], "ended exit 0");
  EXPECT_EQ(run.shown.size(), size) << "the terminal window shows everything";
  std::string output(size, '\0');
  for (size_t i = 0; i < size; ++i) output[i] = static_cast<char>('a' + i % 26);
  EXPECT_TRUE(Slurp(record_) == output.substr(0, mib) + "\n[... " + std::to_string(size - 2 * mib) +
                                    " bytes left out ...]\n" + output.substr(size - mib))
      << "record of " << Slurp(record_).size() << " bytes";
}

TEST_F(WrapTest, FailuresAreSaidInTheTerminalAndReported) {
  // The program cannot be started.
  const Run missing = Wrap({(dir_ / "no such program").string()});
  ASSERT_TRUE(WIFEXITED(missing.status));
  EXPECT_EQ(WEXITSTATUS(missing.status), 127);
  EXPECT_EQ(Slots(status_)[1], "failed " + std::to_string(ENOENT));
  EXPECT_NE(missing.shown.find("quillrun: cannot start " + (dir_ / "no such program").string() +
                               ": " + std::strerror(ENOENT)),
            std::string::npos)
      << missing.shown;

  // A record that exists already is left alone; the command still runs.
  std::ofstream(record_) << "earlier";
  const Run kept = Wrap({kProbe, "show", "0"});
  EXPECT_EQ(Slots(status_)[1], "ended exit 0");
  EXPECT_EQ(Slurp(record_), "earlier");
  EXPECT_NE(kept.shown.find("quillrun: cannot keep the output: " + record_.string() + ": " +
                            std::strerror(EEXIST)),
            std::string::npos)
      << kept.shown;

  // No status file to write: nothing runs that the launcher could not learn about.
  fs::remove(record_);
  fs::remove(status_);
  const Run unreported = Wrap({"/bin/sh", "-c", "touch ran"});
  ASSERT_TRUE(WIFEXITED(unreported.status));
  EXPECT_EQ(WEXITSTATUS(unreported.status), 125);
  EXPECT_FALSE(fs::exists(dir_ / "ran"));
  EXPECT_NE(unreported.shown.find("quillrun: cannot write the status file " + status_.string() +
                                  ": " + std::strerror(ENOENT) + "; the command is not run"),
            std::string::npos)
      << unreported.shown;
  EXPECT_NE(Slurp(record_).find("the command is not run"), std::string::npos);
}

// Reads from fd until text has appeared in what was read (or ten seconds have passed).
bool ReadUntil(int fd, std::string& seen, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (seen.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// The wrapper on a terminal of its own, as in a terminal window: raw while the command runs,
// restored after, the window's size passed on as it changes.
TEST_F(WrapTest, InATerminalWindowItPassesKeysAndSizeAndRestoresTheTerminal) {
  const int window = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(window, 0);
  ASSERT_EQ(grantpt(window), 0);
  ASSERT_EQ(unlockpt(window), 0);
  const std::string screen = ptsname(window);
  winsize size{};
  size.ws_row = 30;
  size.ws_col = 100;
  ASSERT_EQ(ioctl(window, TIOCSWINSZ, &size), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(window, &before), 0);
  ASSERT_NE(before.c_lflag & ICANON, 0u);

  Args args = {kWrapper, status_.string(), record_.string(), dir_.string(), kProbe, "winch"};
  const pid_t wrapper = fork();
  if (wrapper == 0) {
    // As a terminal emulator starts its program: a session with the terminal as its own.
    setsid();
    const int tty = open(screen.c_str(), O_RDWR);
    ioctl(tty, TIOCSCTTY, 0);
    for (int fd = 0; fd <= 2; ++fd) dup2(tty, fd);
    execv(kWrapper.c_str(), ArgvOf(args).data());
    _exit(127);
  }
  std::string seen;
  EXPECT_TRUE(ReadUntil(window, seen, "size 30x100\r\n")) << seen;
  termios during{};
  ASSERT_EQ(tcgetattr(window, &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw while the command runs";

  size.ws_row = 40;
  size.ws_col = 120;
  ASSERT_EQ(ioctl(window, TIOCSWINSZ, &size), 0);
  EXPECT_TRUE(ReadUntil(window, seen, "size 40x120\r\n")) << seen;

  ASSERT_EQ(write(window, "\x03", 1), 1);  // Ctrl-C, typed in the window
  int status = 0;
  ASSERT_EQ(WaitWithin(wrapper, status), wrapper);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_EQ(Slots(status_)[1], "ended signal 2");
  termios after{};
  ASSERT_EQ(tcgetattr(window, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  close(window);
  EXPECT_EQ(Slurp(record_), "size 30x100\r\nsize 40x120\r\n^C");
}

}  // namespace
}  // namespace quillrun
