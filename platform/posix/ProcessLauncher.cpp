#include "platform/posix/ProcessLauncher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "config/Fields.h"
#include "platform/posix/PseudoTerminal.h"
#include "platform/posix/StatusFile.h"

// posix_spawn can close every descriptor above the standard streams since glibc 2.34, and hand
// the program a terminal's foreground since 2.35.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
#define QUILLRUN_HAVE_SPAWN_CLOSEFROM 1
#endif
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 35))
#define QUILLRUN_HAVE_SPAWN_TCSETPGRP 1
#endif

namespace quillrun {

namespace {

// A terminal emulator and how to make it run a program and stay until that program has ended.
// Terminals that cannot be made to wait (clients of a terminal server) are not listed.
struct TerminalKind {
  const char* program;
  std::vector<const char*> runArgs;     // placed before the program and its arguments
  std::vector<const char*> aliases;     // names x-terminal-emulator may point at
  bool needsX11;
};

const std::vector<TerminalKind>& TerminalKinds() {
  static const std::vector<TerminalKind> kinds = {
      {"gnome-terminal", {"--wait", "--"}, {"gnome-terminal.wrapper"}, false},
      {"konsole", {"--nofork", "-e"}, {}, false},
      {"xfce4-terminal", {"--disable-server", "-x"}, {"xfce4-terminal.wrapper"}, false},
      {"xterm", {"-e"}, {"uxterm", "lxterm", "koi8rxterm"}, true},
  };
  return kinds;
}

bool EnvironmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The terminal to run programs in: the one x-terminal-emulator points at when it is one we know
// how to make wait, else the first of our list that is installed.
struct ChosenTerminal {
  const TerminalKind* kind;
  std::string path;
};

std::optional<ChosenTerminal> ChooseTerminal(const std::string& searchPath, bool x11) {
  std::vector<const TerminalKind*> order;
  if (const auto alternative = FindProgram("x-terminal-emulator", searchPath)) {
    std::error_code ec;
    const std::string target =
        std::filesystem::canonical(*alternative, ec).filename().string();
    for (const TerminalKind& kind : TerminalKinds()) {
      bool match = target == kind.program;
      for (const char* alias : kind.aliases) match = match || target == alias;
      if (match) order.push_back(&kind);
    }
  }
  for (const TerminalKind& kind : TerminalKinds()) order.push_back(&kind);

  for (const TerminalKind* kind : order) {
    if (kind->needsX11 && !x11) continue;
    if (auto path = FindProgram(kind->program, searchPath)) return ChosenTerminal{kind, *path};
  }
  return std::nullopt;
}

// Runs "$0" "$@" and then keeps the terminal window open until the user presses Enter.
constexpr const char* kHoldScript =
    "\"$0\" \"$@\"; status=$?; "
    "printf '\\n%s ended with exit code %d. Press Enter to close this window.' "
    "\"${0##*/}\" \"$status\"; read -r answer";

// Where a captured program's streams go (StartRequest::Output::Capture).
struct CaptureStreams {
  bool active = false;
  std::string slaveName;  // a pseudo-terminal's slave for standard output and error
  int pipeFd = -1;        // or a pipe's writing end, when slaveName is empty
  // Quillrun's standard input and a process group of its own in Quillrun's session, taking the
  // foreground of foregroundTty (-1: none); else no input and a session of its own.
  bool keepInput = false;
  int foregroundTty = -1;
};

// Everything the child needs, prepared before fork: after fork only async-signal-safe calls.
class ExecImage {
 public:
  ExecImage(LaunchPlan plan, std::string directory, bool ownSession, CaptureStreams capture = {})
      : plan_(std::move(plan)),
        directory_(std::move(directory)),
        ownSession_(ownSession),
        capture_(std::move(capture)) {
    for (std::string& arg : plan_.argv) argv_.push_back(arg.data());
    argv_.push_back(nullptr);
    // A file without an interpreter line runs under /bin/sh, as execvp does it.
    shellArgv_.push_back(shell_.data());
    shellArgv_.push_back(plan_.file.data());
    for (size_t i = 1; i < plan_.argv.size(); ++i) shellArgv_.push_back(plan_.argv[i].data());
    shellArgv_.push_back(nullptr);

    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      fdLimit_ = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
  }
  ExecImage(const ExecImage&) = delete;
  ExecImage& operator=(const ExecImage&) = delete;

  // Runs in the child: never returns. A failure to start is reported through errorFd.
  [[noreturn]] void Exec(int errorFd) const {
    if (capture_.active) SetUpCapture(errorFd);
    ResetSignals();
    CloseDescriptors(errorFd);
    if (!directory_.empty() && chdir(directory_.c_str()) != 0) ReportAndExit(errorFd);
    execve(plan_.file.c_str(), argv_.data(), environ);
    if (errno == ENOEXEC) execve(shell_.c_str(), shellArgv_.data(), environ);
    ReportAndExit(errorFd);
  }

  // Starts the program as Exec does, through posix_spawn: the child borrows our address space
  // until exec instead of copying its page tables, which for a GUI program is most of the cost
  // of a short program's start. The child's state is set up by the same rules as in Exec.
  // Returns 0 and the child's pid, or the error of a start that failed (no child is left then).
  int Spawn(pid_t& pid) const {
#ifdef QUILLRUN_HAVE_SPAWN_CLOSEFROM
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    if (posix_spawnattr_init(&attr) != 0) return ENOMEM;
    if (posix_spawn_file_actions_init(&actions) != 0) {
      posix_spawnattr_destroy(&attr);
      return ENOMEM;
    }
    sigset_t none;
    sigemptyset(&none);
    // Every signal back to its default. All bits, not sigfillset: that leaves out the C
    // library's own two signals, which posix_spawn would then hand to the program ignored.
    sigset_t all;
    std::memset(&all, 0xff, sizeof all);
    short session = ownSession_ ? POSIX_SPAWN_SETSID : 0;
    if (capture_.active) session = capture_.keepInput ? POSIX_SPAWN_SETPGROUP : POSIX_SPAWN_SETSID;
    int error = posix_spawnattr_setflags(
        &attr, static_cast<short>(session | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
    if (error == 0) error = posix_spawnattr_setsigmask(&attr, &none);
    if (error == 0) error = posix_spawnattr_setsigdefault(&attr, &all);
    if (error == 0 && capture_.active) error = AddCaptureActions(actions);
    if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (error == 0 && !directory_.empty())
      error = posix_spawn_file_actions_addchdir_np(&actions, directory_.c_str());
    if (error == 0) {
      error = posix_spawn(&pid, plan_.file.c_str(), &actions, &attr, argv_.data(), environ);
      if (error == ENOEXEC)
        error = posix_spawn(&pid, shell_.c_str(), &actions, &attr, shellArgv_.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return error;
#else
    (void)pid;
    return ENOSYS;
#endif
  }

  // The file actions of a captured start, in order: the session's terminal, the input, the
  // output. The child runs them with every signal blocked, so taking the foreground cannot stop
  // it.
  int AddCaptureActions(posix_spawn_file_actions_t& actions) const {
    int error = 0;
    if (capture_.keepInput && capture_.foregroundTty >= 0) {
#ifdef QUILLRUN_HAVE_SPAWN_TCSETPGRP
      error = posix_spawn_file_actions_addtcsetpgrp_np(&actions, capture_.foregroundTty);
#endif
    }
    if (error == 0 && !capture_.keepInput)
      error = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (error == 0) {
      if (capture_.slaveName.empty())
        error = posix_spawn_file_actions_adddup2(&actions, capture_.pipeFd, 1);
      else
        error = posix_spawn_file_actions_addopen(&actions, 1, capture_.slaveName.c_str(),
                                                 O_RDWR | (capture_.keepInput ? O_NOCTTY : 0), 0);
    }
    if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, 1, 2);
    return error;
  }

  [[noreturn]] static void ReportAndExit(int errorFd) {
    const int error = errno;
    [[maybe_unused]] const ssize_t n = write(errorFd, &error, sizeof error);
    _exit(127);
  }

 private:
  // Ignored signals stay ignored across exec; a program started from a background job would
  // otherwise not stop on Ctrl-C in its own terminal.
  static void ResetSignals() {
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction old {};
      if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_IGN) continue;
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigemptyset(&dfl.sa_mask);
      sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
  }

  // The same as AddCaptureActions, in a forked child.
  void SetUpCapture(int errorFd) const {
    if (capture_.keepInput) {
      setpgid(0, 0);
      if (capture_.foregroundTty >= 0) {
        signal(SIGTTOU, SIG_IGN);  // ResetSignals puts it back
        tcsetpgrp(capture_.foregroundTty, getpgrp());
      }
    } else {
      setsid();
      const int null = open("/dev/null", O_RDONLY);
      if (null < 0 || dup2(null, 0) < 0) ReportAndExit(errorFd);
      if (null > 2) close(null);
    }
    int out = capture_.pipeFd;
    if (!capture_.slaveName.empty())
      out = open(capture_.slaveName.c_str(), O_RDWR | (capture_.keepInput ? O_NOCTTY : 0));
    if (out < 0 || dup2(out, 1) < 0 || dup2(1, 2) < 0) ReportAndExit(errorFd);
  }

  // Nothing of ours reaches the program but the three standard streams; errorFd closes on exec.
  void CloseDescriptors(int keep) const {
    CloseRange(3, keep - 1);
    CloseRange(keep + 1, INT_MAX);
  }

  void CloseRange(int first, int last) const {
    if (first > last) return;
    if (close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) return;
    for (int fd = first; fd <= last && fd < fdLimit_; ++fd) close(fd);
  }

  LaunchPlan plan_;
  std::string directory_;
  bool ownSession_;
  CaptureStreams capture_;
  std::string shell_ = "/bin/sh";
  std::vector<char*> argv_;
  std::vector<char*> shellArgv_;
  int fdLimit_ = 1 << 20;
};

void Reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The child's errno when it reported a failed start, 0 when it started: the pipe closes on a
// successful exec without a byte written.
int StartError(int readFd) {
  int error = 0;
  ssize_t n;
  while ((n = read(readFd, &error, sizeof error)) < 0 && errno == EINTR) {
  }
  return n > 0 ? (error != 0 ? error : EIO) : 0;
}

ExitStatus Decode(const siginfo_t& info) { return {info.si_code != CLD_EXITED, info.si_status}; }

StartResult Failure(StartResult::Error error, std::string reason) {
  StartResult result;
  result.error = error;
  result.reason = std::move(reason);
  return result;
}

StartResult ExecFailure(int err) {
  const StartResult::Error kind = err == EACCES || err == EPERM || err == EISDIR
                                      ? StartResult::Error::NotExecutable
                                  : err == ENOENT ? StartResult::Error::NotFound
                                                  : StartResult::Error::Other;
  return Failure(kind, std::strerror(err));
}

// A program started with supervision: its pid, a pidfd that polls readable once it has ended,
// and whether it leads a process group of its own that Stop can end as a whole.
//
// It is reaped only when this object goes. Until then its pid, and so its group's id, cannot be
// given to any other process, so that Terminate and Kill still reach what is left of its group
// after it has ended itself; and what is left of a group that was asked to stop is killed when
// the object goes, since nothing could reach it any more.
class RunningProcess : public IRunningProgram {
 public:
  // output: where a captured program's output is read (owned); foregroundTty: the terminal
  // whose foreground the program's group took, given back to Quillrun's group once it ends.
  // terminals: where output, a pseudo-terminal's master named slaveName, goes back once the
  // program is done with it (null: output is a pipe, closed then).
  RunningProcess(pid_t pid, bool ownGroup, int output = -1, int foregroundTty = -1,
                 std::shared_ptr<PseudoTerminalPool> terminals = nullptr,
                 std::string slaveName = {})
      : pid_(pid),
        ownGroup_(ownGroup),
        output_(output),
        foregroundTty_(foregroundTty),
        terminals_(std::move(terminals)),
        slaveName_(std::move(slaveName)) {
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd_ >= 0) fcntl(pidfd_, F_SETFD, FD_CLOEXEC);
  }
  ~RunningProcess() override {
    // Nothing may run on unwatched, nor stay a zombie.
    if (!Poll()) {
      Kill();
      Wait();
    } else if (stopped_) {
      Signal(SIGKILL);
    }
    if (!lost_) Reap(pid_);
    if (pidfd_ >= 0) close(pidfd_);
    ReleaseOutput();
  }
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;

  int EndedDescriptor() const override { return pidfd_; }

  std::optional<ExitStatus> Poll() override {
    if (!status_) Learn(WNOHANG);
    if (!status_) FollowTerminalStop();
    return status_;
  }

  ExitStatus Wait() override {
    while (!status_) Learn(0);
    return *status_;
  }

  void Terminate() override {
    stopped_ = true;
    Signal(SIGTERM);
  }
  void Kill() override {
    stopped_ = true;
    Signal(SIGKILL);
  }

  int OutputDescriptor() const override { return outputEnded_ ? -1 : output_; }
  bool ReadOutput(std::string& chunk) override {
    if (output_ < 0 || outputEnded_) return false;
    // Bounded, so that one busy program cannot hold up the loop that reads it.
    const ReadState state = ReadAvailable(output_, chunk, 1 << 18);
    if (state == ReadState::More) return true;
    outputEnded_ = true;
    outputClosed_ = state == ReadState::Closed;
    CloseEndedOutput();
    return false;
  }

 private:
  // How it ended, learned without reaping it.
  void Learn(int flags) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | flags) == 0) {
      if (info.si_pid == pid_) status_ = Decode(info);
    } else if (errno != EINTR) {
      // Reaped by somebody else: its pid is no longer ours to signal.
      lost_ = true;
      status_ = ExitStatus::Unknown();
    }
    if (status_) {
      TakeForegroundBack();
      CloseEndedOutput();
    }
  }

  // A pseudo-terminal is closed only once its program has ended as well: closing it hangs the
  // program up, and one that has closed its output but not yet ended (coreutils close theirs on
  // the way out) would die of SIGHUP.
  void CloseEndedOutput() {
    if (outputEnded_ && status_) ReleaseOutput();
  }

  // A pseudo-terminal goes back to be used again when nobody has its slave open any more.
  void ReleaseOutput() {
    if (output_ < 0) return;
    if (terminals_)
      terminals_->Give({output_, std::move(slaveName_)}, outputClosed_);
    else
      close(output_);
    output_ = -1;
  }

  // Ctrl-Z stopped the program that holds the terminal: Quillrun stops with it, the terminal
  // back in its own group, as a shell's job stops whole; once it is continued (fg), the program
  // gets the terminal again and goes on.
  void FollowTerminalStop() {
    if (foregroundTty_ < 0) return;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != pid_ || info.si_code != CLD_STOPPED)
      return;
    GiveTerminal(getpgrp());
    kill(getpid(), SIGSTOP);
    // Continued in the foreground (fg), the program has the terminal again; in the background
    // (bg) it goes on without it.
    if (tcgetpgrp(foregroundTty_) == getpgrp()) GiveTerminal(pid_);
    kill(-pid_, SIGCONT);
  }

  // Quillrun may be in the background when it hands the terminal on: the terminal would stop it
  // for asking.
  void GiveTerminal(pid_t group) const {
    sigset_t ttou, saved;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &saved);
    tcsetpgrp(foregroundTty_, group);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }

  // What the program left of its group goes on in the background, as a shell leaves it.
  void TakeForegroundBack() {
    if (foregroundTty_ < 0) return;
    if (tcgetpgrp(foregroundTty_) == pid_) GiveTerminal(getpgrp());
    foregroundTty_ = -1;
  }

  void Signal(int sig) {
    if (lost_) return;
    if (ownGroup_) kill(-pid_, sig);
    kill(pid_, sig);
  }

  pid_t pid_;
  bool ownGroup_;
  int output_;
  int foregroundTty_;
  int pidfd_ = -1;
  std::shared_ptr<PseudoTerminalPool> terminals_;
  std::string slaveName_;
  bool outputEnded_ = false;  // all of the output was read; the descriptor may still be open
  bool outputClosed_ = false;  // and nobody has the writing end open any more
  std::optional<ExitStatus> status_;
  bool stopped_ = false;
  bool lost_ = false;
};

// A supervised command in a terminal window: the terminal is our child; the command runs inside
// it under quillrun-wrap, on a pseudo-terminal and in a session of its own, and the wrapper
// reports on it through the status file (StatusFile.h).
class TerminalProcess : public IRunningProgram {
 public:
  TerminalProcess(pid_t terminal, std::string statusFile)
      : terminal_(terminal, true), statusFile_(std::move(statusFile)) {}
  ~TerminalProcess() override {
    if (!terminal_.Poll()) {
      SignalCommand(SIGKILL);
      terminal_.Kill();
      terminal_.Wait();
    }
    unlink(statusFile_.c_str());
  }

  int EndedDescriptor() const override { return terminal_.EndedDescriptor(); }
  std::optional<ExitStatus> Poll() override {
    if (!terminal_.Poll()) return std::nullopt;
    return CommandStatus();
  }
  ExitStatus Wait() override {
    terminal_.Wait();
    return CommandStatus();
  }
  // The wrapper stops the command: it alone sees when the command has ended, and ends what the
  // command left in its group then. Before the command runs there is only the terminal to close.
  void Terminate() override {
    const Report report = Read();
    if (report.wrapper > 1 && !report.status)
      kill(report.wrapper, SIGTERM);
    else
      terminal_.Terminate();
  }
  void Kill() override {
    SignalCommand(SIGKILL);
    terminal_.Kill();
  }

 private:
  struct Report {
    pid_t program = 0;  // leads the command's session and process group
    pid_t wrapper = 0;
    std::optional<ExitStatus> status;
  };

  Report Read() const {
    namespace sf = status_file;
    Report report;
    const int fd = open(statusFile_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return report;
    char bytes[sf::kFileSize] = {};
    while (pread(fd, bytes, sizeof bytes, 0) < 0 && errno == EINTR) {
    }
    close(fd);
    auto slot = [&bytes](size_t k) {
      const char* text = bytes + k * sf::kSlotSize;
      return std::string(text, strnlen(text, sf::kSlotSize));
    };
    long program = 0, wrapper = 0, value = 0;
    if (std::sscanf(slot(sf::kStartedSlot).c_str(), "started %ld %ld", &program, &wrapper) == 2) {
      report.program = static_cast<pid_t>(program);
      report.wrapper = static_cast<pid_t>(wrapper);
    }
    const std::string ended = slot(sf::kEndedSlot);
    char kind[16] = {};
    if (std::sscanf(ended.c_str(), "ended %15s %ld", kind, &value) == 2)
      report.status = ExitStatus{std::strcmp(kind, "signal") == 0, static_cast<int>(value)};
    else if (std::sscanf(ended.c_str(), "failed %ld", &value) == 1)
      report.status = ExitStatus{false, value == ENOENT ? 127 : 126};
    return report;
  }

  ExitStatus CommandStatus() {
    if (status_) return *status_;
    Report report = Read();
    // The terminal went first (its window was closed, or it was killed): the wrapper, hung up,
    // is still learning how the command ended, which takes a moment for a command that ends on
    // the hangup. One that does not is left to the wrapper, and its end is unknown here.
    for (int i = 0; i < 50 && report.program > 0 && !report.status; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      report = Read();
    }
    status_ = report.status.value_or(ExitStatus::Unknown());
    return *status_;
  }

  // While the ended slot is empty the wrapper has not reaped the command, so the command's
  // group id names nobody else.
  void SignalCommand(int sig) const {
    const Report report = Read();
    if (report.program > 1 && !report.status) kill(-report.program, sig);
  }

  RunningProcess terminal_;
  std::string statusFile_;
  std::optional<ExitStatus> status_;
};

// Starts image supervised by fork and exec, where posix_spawn cannot: 0 and the child, or the
// error of a start that failed (no child is left then).
int ForkSupervised(const ExecImage& image, pid_t& child) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  child = fork();
  if (child == 0) image.Exec(fds[1]);
  close(fds[1]);
  if (child < 0) {
    const int err = errno;
    close(fds[0]);
    return err;
  }
  const int failed = StartError(fds[0]);
  close(fds[0]);
  if (failed != 0) Reap(child);
  return failed;
}

bool IsDirectory(const std::string& path, int& err) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    err = errno;
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    err = ENOTDIR;
    return false;
  }
  if (access(path.c_str(), X_OK) != 0) {
    err = errno;
    return false;
  }
  return true;
}

}  // namespace

std::string ProgramSearchPath() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "/bin:/usr/bin";
}

ProgramLookup LookUpProgram(std::string_view name, std::string_view searchPath,
                            std::string_view baseDir) {
  using Error = StartResult::Error;
  ProgramLookup result{std::nullopt, Error::NotFound};
  if (name.empty()) return result;
  auto consider = [&](std::string candidate) {
    struct stat st {};
    if (stat(candidate.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    if (access(candidate.c_str(), X_OK) != 0) {
      result.error = Error::NotExecutable;  // remembered; a later entry may still have it
      return false;
    }
    result = {std::move(candidate), Error::None};
    return true;
  };
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (path.front() != '/' && !baseDir.empty()) path = std::string(baseDir) + "/" + path;
    if (consider(path)) result.path = std::string(name);
    return result;
  }
  // Only absolute entries: an empty or relative one would search the current directory, which
  // Run has just set to a directory the configuration chose.
  FieldWalker entries(searchPath, ":");
  for (std::string_view dir; entries.Next(dir);) {
    if (!dir.empty() && dir.front() == '/' && consider(std::string(dir) + "/" + std::string(name)))
      return result;
  }
  return result;
}

std::optional<std::string> FindProgram(std::string_view name, std::string_view searchPath) {
  return LookUpProgram(name, searchPath).path;
}

ProcessLauncher::ProcessLauncher(LauncherOptions options) : options_(std::move(options)) {}

ProcessLauncher::~ProcessLauncher() {
  // Status files go with their programs; what is left is removed here.
  if (!statusDir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(statusDir_, ec);
  }
}

std::string ProcessLauncher::NewStatusFile() {
  if (!options_.terminalWrapper) return {};
  if (statusDir_.empty()) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string pattern = (runtime != nullptr && *runtime == '/' ? std::string(runtime) : "/tmp") +
                          "/quillrun-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return {};
    statusDir_ = pattern;
  }
  const std::string file = statusDir_ + "/run" + std::to_string(++statusCount_);
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  // All its room is written now: the wrapper's reports only overwrite it, which a full disk
  // cannot refuse.
  const char room[status_file::kFileSize] = {};
  const bool made = write(fd, room, sizeof room) == static_cast<ssize_t>(sizeof room);
  if (close(fd) != 0 || !made) {
    unlink(file.c_str());
    return {};
  }
  return file;
}

std::optional<std::string> FindTerminalWrapper(const std::string& exe) {
  const std::filesystem::path dir = std::filesystem::path(exe).parent_path();
  for (const std::filesystem::path& candidate :
       {dir / "quillrun-wrap", dir / ".." / "libexec" / "quillrun" / "quillrun-wrap"}) {
    if (access(candidate.c_str(), X_OK) == 0) return candidate.lexically_normal().string();
  }
  return std::nullopt;
}

std::optional<LaunchPlan> ProcessLauncher::Plan(const std::vector<std::string>& argv, bool wait,
                                                const std::string& directory,
                                                const std::string& statusFile,
                                                const std::string& recordFile) const {
  if (argv.empty()) return std::nullopt;
  // Checked before any terminal opens: a terminal would start and then fail inside its window.
  const auto program = LookUpProgram(argv[0], ProgramSearchPath(), directory).path;
  if (!program) return std::nullopt;
  return PlanFor(*program, argv, wait, directory, statusFile, recordFile);
}

LaunchPlan ProcessLauncher::PlanFor(const std::string& program,
                                    const std::vector<std::string>& argv, bool wait,
                                    const std::string& directory, const std::string& statusFile,
                                    const std::string& recordFile) const {
  std::optional<ChosenTerminal> terminal;
  using T = LauncherOptions::Terminal;
  const bool x11 = EnvironmentSet("DISPLAY");
  const bool display = x11 || EnvironmentSet("WAYLAND_DISPLAY");
  if (options_.terminal == T::Always || (options_.terminal == T::WhenDisplay && display)) {
    terminal = ChooseTerminal(options_.terminalSearchPath.value_or(ProgramSearchPath()),
                              x11 || options_.terminal == T::Always);
  }
  // A waited command must tell how it ended; only the wrapper can, from inside the terminal.
  // Without it the command runs without a terminal window rather than report a terminal's end
  // as the command's.
  const bool wrapped = wait && options_.terminalWrapper && !statusFile.empty();
  if (!terminal || (wait && !wrapped)) return LaunchPlan{program, argv};

  LaunchPlan plan{terminal->path, {terminal->kind->program}};
  for (const char* arg : terminal->kind->runArgs) plan.argv.emplace_back(arg);
  const std::string here = directory.empty() ? CurrentDirectory() : directory;
  // The program and its arguments reach the shell as positional parameters, never as text
  // it would interpret.
  // Terminals re-read a lone command as a command string (xterm retries it through the user's
  // shell): the program always comes after a fixed program of ours, never alone.
  if (wrapped) {
    // A relative record path is meant from where Quillrun is, as every path it is handed.
    std::string record = recordFile.empty() ? "-" : recordFile;
    if (!recordFile.empty() && recordFile.front() != '/')
      record = CurrentDirectory() + "/" + record;
    plan.argv.insert(plan.argv.end(), {*options_.terminalWrapper, statusFile, record, here});
  } else {
    plan.argv.insert(plan.argv.end(), {"/bin/sh", "-c", kHoldScript});
  }
  // The terminal may search differently or start elsewhere: hand it the file we found.
  std::string found = program;
  if (found.front() != '/') found = here + "/" + found;
  plan.argv.push_back(std::move(found));
  plan.argv.insert(plan.argv.end(), argv.begin() + 1, argv.end());
  return plan;
}

bool ProcessLauncher::Start(const std::vector<std::string>& argv, bool wait) {
  StartResult result = Start(StartRequest{argv, {}, wait});
  if (result.program) result.program->Wait();
  return result.Started();
}

StartResult ProcessLauncher::Start(const StartRequest& request) {
  using Error = StartResult::Error;
  const std::vector<std::string>& argv = request.argv;
  if (argv.empty() || argv[0].empty()) return Failure(Error::NotFound, "no program named");
  const ProgramLookup lookup = LookUpProgram(argv[0], ProgramSearchPath(), request.directory);
  if (!lookup.path) {
    return Failure(lookup.error,
                   lookup.error == Error::NotExecutable ? "not executable" : "not found");
  }
  if (int err = 0; !request.directory.empty() && !IsDirectory(request.directory, err))
    return Failure(Error::NoDirectory, std::strerror(err));
  if (request.supervised && request.output == StartRequest::Output::Capture)
    return StartCaptured(request, *lookup.path);
  const std::string statusFile = request.supervised ? NewStatusFile() : std::string();
  LaunchPlan plan = PlanFor(*lookup.path, argv, request.supervised, request.directory, statusFile,
                            request.outputRecord);
  const bool inTerminal = !statusFile.empty() && plan.file != *lookup.path;
  if (!inTerminal && !statusFile.empty()) unlink(statusFile.c_str());
  const ExecImage image(std::move(plan), request.directory, options_.ownSession);
  auto supervised = [&](pid_t child) {
    StartResult result;
    if (inTerminal)
      result.program = std::make_unique<TerminalProcess>(child, statusFile);
    else
      result.program = std::make_unique<RunningProcess>(child, options_.ownSession);
    return result;
  };

  // Supervised starts take the cheaper road: the child borrows our memory until exec.
  // Detached starts, and supervised ones where posix_spawn cannot close our descriptors, fork.
  if (request.supervised) {
    pid_t child = 0;
    const int error = image.Spawn(child);
    if (error == 0) return supervised(child);
    if (inTerminal) unlink(statusFile.c_str());
    if (error != ENOSYS) return ExecFailure(error);
  }

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return ExecFailure(errno);
  const int readFd = fds[0];
  const int writeFd = fds[1];

  pid_t child = fork();
  if (child == 0) {
    // A session of its own: closing Quillrun's terminal does not hang the program up.
    if (options_.ownSession) setsid();
    if (request.supervised) image.Exec(writeFd);
    // Detached: the middle process ends at once and is reaped below, so the program is
    // adopted by init and never left as our zombie.
    const pid_t program = fork();
    if (program == 0) image.Exec(writeFd);
    if (program < 0) ExecImage::ReportAndExit(writeFd);
    _exit(0);
  }
  close(writeFd);
  if (child < 0) {
    const int err = errno;
    close(readFd);
    return ExecFailure(err);
  }
  const int failed = StartError(readFd);
  close(readFd);
  if (request.supervised) {
    if (failed != 0) {
      Reap(child);
      return ExecFailure(failed);
    }
    return supervised(child);
  }
  // Detached (or failed): reaps the middle process.
  Reap(child);
  if (failed != 0) return ExecFailure(failed);
  return {};
}

StartResult ProcessLauncher::StartCaptured(const StartRequest& request,
                                           const std::string& program) {
  CaptureStreams capture;
  capture.active = true;
  capture.keepInput = options_.keepInput;
  int output = -1;
  if (options_.captureThroughPipe) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return ExecFailure(errno);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    output = fds[0];
    capture.pipeFd = fds[1];
  } else {
    PseudoTerminalPool::Terminal terminal = terminals_->Take(request.columns, request.rows);
    if (terminal.master < 0)
      return Failure(StartResult::Error::Other,
                     std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
    output = terminal.master;
    capture.slaveName = std::move(terminal.slaveName);
  }
  // The terminal's foreground is handed on only while Quillrun holds it: started in the
  // background, Quillrun leaves the terminal to whoever has it.
  if (capture.keepInput && isatty(STDIN_FILENO) == 1 && tcgetpgrp(STDIN_FILENO) == getpgrp())
    capture.foregroundTty = STDIN_FILENO;
  const ExecImage image(LaunchPlan{program, request.argv}, request.directory, false, capture);
  pid_t child = 0;
  int error = image.Spawn(child);
  if (error == ENOSYS) error = ForkSupervised(image, child);
  if (capture.pipeFd >= 0) close(capture.pipeFd);
  if (error != 0) {
    if (capture.slaveName.empty())
      close(output);
    else
      terminals_->Give({output, capture.slaveName}, true);
    return ExecFailure(error);
  }
  // The child took the foreground itself before it ran the program; once more here, where
  // posix_spawn could not.
  if (capture.foregroundTty >= 0) {
    setpgid(child, child);
    tcsetpgrp(capture.foregroundTty, child);
  }
  StartResult result;
  result.program = std::make_unique<RunningProcess>(
      child, true, output, capture.foregroundTty, capture.slaveName.empty() ? nullptr : terminals_,
      std::move(capture.slaveName));
  return result;
}

}  // namespace quillrun
