// quillrun-wrap: runs one command of a batch inside a terminal window and tells Quillrun how it
// ended, which the terminal itself cannot: the terminal's own exit status says nothing of it.
//
//   quillrun-wrap STATUS-FILE RECORD-FILE DIRECTORY PROGRAM [ARG...]
//
// PROGRAM runs in DIRECTORY on a pseudo-terminal of its own, so that it still sees a terminal:
// colours, progress lines, questions the user answers, Ctrl-C. This terminal is put in raw mode
// and every keystroke is passed on; everything the pseudo-terminal shows is copied here and kept
// in RECORD-FILE ("-": nowhere), its beginning and end when it is long (OutputRecord). How the
// command ends goes into STATUS-FILE, which the launcher made (platform/posix/StatusFile.h).
// Without a terminal on the standard input (tests) it runs the same way, only not in raw mode.
//
// Exits with the command's status as a shell would report it, or 125 for a failure of its own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command/OutputRecord.h"
#include "platform/posix/ChildSetup.h"
#include "platform/posix/PseudoTerminal.h"
#include "platform/posix/StatusFile.h"

namespace {

namespace status_file = quillrun::status_file;

constexpr int kOwnFailure = 125;

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return false;
      pollfd ready{fd, POLLOUT, 0};
      poll(&ready, 1, -1);
      continue;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads one int sent by the child; false at the end of the stream.
bool ReadInt(int fd, int& value) {
  ssize_t n;
  while ((n = read(fd, &value, sizeof value)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof value);
}

// The terminal the wrapper runs in, when its standard input is one.
class Terminal {
 public:
  Terminal() { tty_ = isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &saved_) == 0; }
  ~Terminal() { Restore(); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The command's pseudo-terminal starts with this terminal's settings and size.
  void Configure(int slave) const {
    if (!tty_) return;
    tcsetattr(slave, TCSANOW, &saved_);
    CopySize(slave);
  }
  void CopySize(int pty) const {
    winsize size{};
    if (tty_ && ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0) ioctl(pty, TIOCSWINSZ, &size);
  }
  // Every key goes to the command as it is typed, and nothing is echoed or translated here: the
  // command's pseudo-terminal does that, by the command's own settings.
  void MakeRaw() {
    if (!tty_) return;
    termios raw = saved_;
    cfmakeraw(&raw);
    raw_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  void Restore() {
    if (raw_) tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_);
    raw_ = false;
  }
  // A line ends with a carriage return too while output is not translated.
  const char* LineEnd() const { return raw_ ? "\r\n" : "\n"; }

 private:
  bool tty_ = false;
  bool raw_ = false;
  termios saved_{};
};

class Wrapper {
 public:
  Wrapper(const char* statusPath, const std::string& recordPath, std::vector<std::string> command)
      : status_(statusPath), recordPath_(recordPath), command_(std::move(command)) {}
  ~Wrapper() {
    for (const int fd : {master_, slave_, signals_})
      if (fd >= 0) close(fd);
  }
  Wrapper(const Wrapper&) = delete;
  Wrapper& operator=(const Wrapper&) = delete;

  int Run(const char* directory);

 private:
  // A line of the wrapper's own, in the terminal and in the record.
  void Say(const std::string& text) {
    const std::string line = "quillrun: " + text + terminal_.LineEnd();
    if (shown_) WriteAll(STDERR_FILENO, line);
    if (record_.IsOpen()) {
      record_.Append(line);
      record_.Flush();
    }
  }
  // The command could not run: says why and reports it in the ended slot.
  int Failed(const std::string& text, int error, int exitCode) {
    Say(text + ": " + std::strerror(error));
    if (!status_.Write(status_file::kEndedSlot, "failed " + std::to_string(error)))
      Say(status_.Failure());
    return exitCode;
  }
  bool OpenPseudoTerminal(std::string& slaveName);
  void Loop();
  void HandleSignals();
  void CopyOutput();
  void Show(std::string_view bytes);
  // Writes the record through once it has held output for kFlushMilliseconds.
  void FlushRecord();
  // Says once that the record stops short.
  void RecordFailed();
  int PollTimeout() const;
  // The terminal window or whoever started the wrapper is gone: nobody can see the command or
  // answer it any more, and it ends with its group, killed if it has not within kGraceSeconds.
  void Abandon();
  void ReadKeys();
  void PassKeys();

  Terminal terminal_;
  status_file::Writer status_;
  std::string recordPath_;
  quillrun::OutputRecord record_;
  bool recordFailed_ = false;
  // What the command shows reaches the record file within this: soon enough for anyone watching
  // it, and a chatty command's many small chunks go in few writes.
  static constexpr int kFlushMilliseconds = 25;
  std::chrono::steady_clock::time_point flushBy_{};
  std::vector<std::string> command_;  // the program and its arguments
  int master_ = -1;
  int slave_ = -1;  // held open, so that output is read to its end even after the command's end
  int signals_ = -1;
  pid_t child_ = -1;
  bool ended_ = false;
  siginfo_t end_{};
  bool stopping_ = false;  // asked to stop: what the command leaves in its group goes too
  pid_t parent_ = getppid();  // the terminal, which the wrapper asks to hear of the end of
  static constexpr int kParentGone = SIGUSR1;
  static constexpr int kGraceSeconds = 2;
  std::optional<std::chrono::steady_clock::time_point> killBy_;  // once abandoned
  bool shown_ = true;      // this terminal is still there
  bool keysOpen_ = true;
  std::string keys_;  // typed, not yet taken by the pseudo-terminal
};

bool Wrapper::OpenPseudoTerminal(std::string& slaveName) {
  master_ = quillrun::OpenPseudoTerminal(slaveName);
  if (master_ < 0) return false;
  slave_ = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) return false;
  terminal_.Configure(slave_);
  return true;
}

int Wrapper::Run(const char* directory) {
  // Made by the command's first output: one that writes nothing has no file.
  if (recordPath_ != "-") record_.CreateOnFirstBytes(recordPath_);
  // Failed writes are checked where they happen.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  // Signals arrive through a descriptor, between reads and writes of the loop.
  sigset_t handled;
  sigemptyset(&handled);
  for (const int sig : {SIGCHLD, SIGWINCH, SIGTERM, SIGINT, SIGQUIT, SIGHUP, kParentGone})
    sigaddset(&handled, sig);
  sigprocmask(SIG_BLOCK, &handled, nullptr);
  signals_ = signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signals_ < 0) return Failed("cannot watch signals", errno, kOwnFailure);
  // The terminal's end, or its window's, is heard as a hangup; the end of whoever started the
  // wrapper (a terminal that is gone without closing its window) by a signal asked for here.
  prctl(PR_SET_PDEATHSIG, kParentGone);
  if (getppid() != parent_) raise(kParentGone);  // gone already

  if (chdir(directory) != 0)
    return Failed(std::string("cannot enter ") + directory, errno, kOwnFailure);
  std::string slaveName;
  if (!OpenPseudoTerminal(slaveName))
    return Failed("cannot open a pseudo-terminal", errno, kOwnFailure);

  // The child: a session of its own with the pseudo-terminal as its controlling terminal, then
  // the program once the wrapper has said in the status file that it starts. Errors come back
  // through the channel as an errno.
  quillrun::ChildSetup setup;
  setup.group = quillrun::ChildSetup::Group::NewSession;
  setup.terminal = slaveName;
  setup.terminalInput = true;
  setup.controllingTerminal = true;
  setup.awaitWord = true;
  const quillrun::ExecImage image(quillrun::LaunchPlan{command_[0], command_}, std::move(setup));
  int channel[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
    return Failed("cannot start " + command_[0], errno, kOwnFailure);
  child_ = fork();
  if (child_ == 0) image.Exec(channel[1]);
  close(channel[1]);
  if (child_ < 0) {
    close(channel[0]);
    return Failed("cannot start " + command_[0], errno, kOwnFailure);
  }
  int message = 0;
  if (!ReadInt(channel[0], message)) message = EIO;  // it ended before it was ready
  // Nothing runs that the launcher could neither stop nor learn the end of: without the started
  // slot the child ends before the program starts.
  if (message == 0 &&
      !status_.Write(status_file::kStartedSlot,
                     "started " + std::to_string(child_) + " " + std::to_string(getpid()))) {
    close(channel[0]);
    waitpid(child_, nullptr, 0);
    Say(status_.Failure() + "; the command is not run");
    return kOwnFailure;
  }
  if (message == 0) {
    const int go = 1;
    if (write(channel[0], &go, sizeof go) != static_cast<ssize_t>(sizeof go))
      message = errno;
    else if (!ReadInt(channel[0], message))
      message = 0;  // closed by exec without a word: the program runs
  }
  close(channel[0]);
  if (message != 0) {
    waitpid(child_, nullptr, 0);
    return Failed("cannot start " + command_[0], message,
                  message == ENOENT ? 127 : 126);
  }

  terminal_.MakeRaw();
  Loop();
  while (!ended_) {
    end_ = {};
    if (waitid(P_PID, static_cast<id_t>(child_), &end_, WEXITED | WNOWAIT) == 0)
      ended_ = true;
    else if (errno != EINTR)
      return kOwnFailure;
  }
  if (stopping_) kill(-child_, SIGKILL);  // what it left in its group after a stop
  terminal_.Restore();
  // The record is whole before Quillrun hears of the end and reads it.
  if (!record_.Close() && !recordFailed_ && recordPath_ != "-")
    Say("cannot keep the end of the output: " + record_.Error());
  const bool signaled = end_.si_code == CLD_KILLED || end_.si_code == CLD_DUMPED;
  const std::string how = signaled ? "ended signal " : "ended exit ";
  if (!status_.Write(status_file::kEndedSlot, how + std::to_string(end_.si_status)))
    Say(status_.Failure() + "; Quillrun cannot learn how the command ended");
  // Reaped only now: until the ended slot was written, the group id named the command's group.
  waitpid(child_, nullptr, 0);
  return signaled ? 128 + end_.si_status : end_.si_status;
}

void Wrapper::Loop() {
  constexpr size_t kKeysHeld = 4096;
  while (!ended_) {
    pollfd fds[3] = {
        {master_, static_cast<short>(POLLIN | (keys_.empty() ? 0 : POLLOUT)), 0},
        {keysOpen_ && keys_.size() < kKeysHeld ? STDIN_FILENO : -1, POLLIN, 0},
        {signals_, POLLIN, 0},
    };
    if (poll(fds, 3, PollTimeout()) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (record_.Held() && std::chrono::steady_clock::now() >= flushBy_) FlushRecord();
    if (killBy_ && std::chrono::steady_clock::now() >= *killBy_) {
      kill(-child_, SIGKILL);
      killBy_ = std::chrono::steady_clock::time_point::max();
    }
    if (fds[2].revents != 0) HandleSignals();
    if (master_ >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) CopyOutput();
    if (master_ >= 0 && (fds[0].revents & POLLOUT) != 0) PassKeys();
    if (fds[1].revents != 0) ReadKeys();
  }
  // What the command wrote before it ended is still to be read.
  if (master_ >= 0) CopyOutput();
}

void Wrapper::HandleSignals() {
  signalfd_siginfo info{};
  while (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    const int sig = static_cast<int>(info.ssi_signo);
    switch (sig) {
      case SIGCHLD:
        // Learned without reaping it.
        end_ = {};
        if (waitid(P_PID, static_cast<id_t>(child_), &end_, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            end_.si_pid == child_)
          ended_ = true;
        break;
      case SIGWINCH:
        // The kernel tells the command when the size changes.
        terminal_.CopySize(master_);
        break;
      case SIGTERM:
        stopping_ = true;
        [[fallthrough]];
      case SIGINT:
      case SIGQUIT:
        kill(-child_, sig);
        break;
      case kParentGone:
        // Also sent when the thread of the terminal that started us ends, its process still
        // there: that one is let pass.
        if (getppid() != parent_) Abandon();
        break;
      case SIGHUP:
        Abandon();
        break;
    }
  }
}

void Wrapper::CopyOutput() {
  char buffer[65536];
  while (true) {
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nothing more for now (EAGAIN), or nothing more at all
    Show(std::string_view(buffer, static_cast<size_t>(n)));
  }
}

void Wrapper::Show(std::string_view bytes) {
  if (shown_ && !WriteAll(STDOUT_FILENO, bytes)) shown_ = false;
  if (!record_.IsOpen()) return;
  if (!record_.Held())
    flushBy_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFlushMilliseconds);
  if (!record_.Append(bytes)) RecordFailed();
}

void Wrapper::FlushRecord() {
  if (!record_.Flush()) RecordFailed();
}

void Wrapper::RecordFailed() {
  if (recordFailed_) return;
  recordFailed_ = true;
  Say(std::string(record_.Total() > 0 ? "cannot keep the rest of the output: "
                                       : "cannot keep the output: ") +
      record_.Error());
}

void Wrapper::Abandon() {
  // The command's terminal goes too, which hangs it up as a closed terminal window would.
  shown_ = false;
  keysOpen_ = false;
  if (master_ >= 0) close(master_);
  master_ = -1;
  if (killBy_ || child_ <= 0) return;
  stopping_ = true;
  kill(-child_, SIGTERM);
  kill(-child_, SIGCONT);
  killBy_ = std::chrono::steady_clock::now() + std::chrono::seconds(kGraceSeconds);
}

int Wrapper::PollTimeout() const {
  std::optional<std::chrono::steady_clock::time_point> next;
  if (record_.Held()) next = flushBy_;
  if (killBy_ && (!next || *killBy_ < *next)) next = killBy_;
  if (!next) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

void Wrapper::ReadKeys() {
  char buffer[4096];
  const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  if (n > 0) {
    keys_.append(buffer, static_cast<size_t>(n));
    PassKeys();
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    keysOpen_ = false;
  }
}

void Wrapper::PassKeys() {
  if (master_ < 0) return;
  const ssize_t n = write(master_, keys_.data(), keys_.size());
  if (n > 0) keys_.erase(0, static_cast<size_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s STATUS-FILE RECORD-FILE DIRECTORY PROGRAM [ARG...]\n", argv[0]);
    return kOwnFailure;
  }
  Wrapper wrapper(argv[1], argv[2], std::vector<std::string>(argv + 4, argv + argc));
  return wrapper.Run(argv[3]);
}
