// The terminal that `quillrun --run` works on, on Linux: commands started with their output on a
// pseudo-terminal or pipe of Quillrun's own, watched on a PollLoop with the stop signals and
// SIGCHLD.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <optional>

#include "command/Console.h"
#include "platform/posix/PollLoop.h"
#include "platform/posix/ProcessLauncher.h"
#include "platform/posix/StopSignals.h"

namespace quillrun {

namespace {

LauncherOptions OptionsFor(const ConsoleOptions& options) {
  LauncherOptions launcher;
  launcher.terminal = LauncherOptions::Terminal::Never;
  const bool terminalOut = isatty(STDOUT_FILENO) == 1;
  const bool terminalIn = isatty(STDIN_FILENO) == 1;
  // Output that goes on into a file or another program comes through a pipe, so that it holds
  // exactly the bytes the command writes, as without Quillrun in between; on a terminal the
  // command has a terminal, with its colours and progress lines.
  launcher.captureThroughPipe = !terminalOut;
  // One command at a time keeps the input, and on a terminal its foreground, so that questions
  // are answered and Ctrl-C reaches it. Not while the output goes into a pipe, though: the
  // terminal's foreground may belong to the program reading it (quillrun --run | less), and a
  // command reading a terminal it does not hold would be stopped.
  launcher.keepInput = options.interactive && (terminalOut || !terminalIn);
  return launcher;
}

class PosixConsole : public IConsole {
 public:
  explicit PosixConsole(const ConsoleOptions& options)
      : launcher_(OptionsFor(options)), interactive_(options.interactive) {
    // A command that stops (Ctrl-Z) tells only by SIGCHLD: its pidfd waits for its end.
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, &savedMask_);
    children_ = signalfd(-1, &child, SFD_CLOEXEC | SFD_NONBLOCK);
    winsize size{};
    if (isatty(STDOUT_FILENO) == 1 && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
      columns_ = size.ws_col;
      rows_ = size.ws_row;
    }
    if (isatty(STDERR_FILENO) == 1)
      statusColumns_ = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0
                           ? size.ws_col
                           : 80;
    loop_.WatchDescriptor(stopSignals_.Descriptor(), [this] { TakePendingStops(); });
    if (!interactive_) {
      // Several at a time run in sessions of their own, which a Ctrl-Z on Quillrun's terminal
      // does not reach: Quillrun takes it and stops them with itself.
      sigset_t stop;
      sigemptyset(&stop);
      sigaddset(&stop, SIGTSTP);
      sigprocmask(SIG_BLOCK, &stop, nullptr);
      suspend_ = signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
      if (suspend_ >= 0) loop_.WatchDescriptor(suspend_, [this] { Suspend(); });
    }
    loop_.WatchDescriptor(children_, [this] {
      signalfd_siginfo info{};
      while (read(children_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      }
      // Each program looks whether it was stopped. Only one that holds the terminal follows a
      // stop; the others' ends come through their pidfds, and looking at every program for each
      // end of several at a time costs the loop that starts the next.
      if (interactive_) loop_.LookAtAllPrograms();
    });
    // Ctrl-C went to the command that held the terminal, not to Quillrun: a command it ended
    // stops the rest, as a stop signal would, before its end is taken, which the driver may do
    // on the news of its output's end.
    loop_.SetBeforeNotify([this](IRunningProgram& program) {
      if (!interactive_ || !onStop_) return;
      const std::optional<ExitStatus> status = program.Poll();
      if (status && status->signaled && status->value == SIGINT) onStop_(SIGINT);
    });
  }
  ~PosixConsole() override {
    if (children_ >= 0) close(children_);
    if (suspend_ >= 0) close(suspend_);
    sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
  }
  PosixConsole(const PosixConsole&) = delete;
  PosixConsole& operator=(const PosixConsole&) = delete;

  ILauncher& Launcher() override { return launcher_; }
  int Columns() const override { return columns_; }
  int Rows() const override { return rows_; }
  int StatusColumns() const override { return statusColumns_; }
  void Quit() override { loop_.Quit(); }
  void Run(std::function<void(int signal)> onStop) override {
    onStop_ = std::move(onStop);
    loop_.Run();
  }
  void OnPause(std::function<void(bool paused)> onPause) override { onPause_ = std::move(onPause); }
  void TakePendingStops() override {
    if (stopSignals_.TakePending() && onStop_) onStop_(stopSignals_.Received());
  }

  void Watch(IRunningProgram& program, std::function<void()> ended,
             std::function<void()> output) override {
    loop_.Watch(program, std::move(ended), std::move(output));
  }
  void Unwatch(IRunningProgram& program) override { loop_.Unwatch(program); }
  TimerId After(int milliseconds, std::function<void()> fn) override {
    return loop_.After(milliseconds, std::move(fn));
  }
  void Cancel(TimerId id) override { loop_.Cancel(id); }
  void Post(std::function<void()> fn) override { loop_.Post(std::move(fn)); }

 private:
  void Suspend() {
    signalfd_siginfo info{};
    while (read(suspend_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    if (onPause_) onPause_(true);
    // As the terminal's Ctrl-Z would have: Quillrun stops until fg or bg continue it.
    raise(SIGSTOP);
    if (onPause_) onPause_(false);
  }

  ProcessLauncher launcher_;
  bool interactive_;
  std::function<void(bool paused)> onPause_;
  int suspend_ = -1;
  std::function<void(int signal)> onStop_;
  StopSignals stopSignals_;
  int children_ = -1;
  sigset_t savedMask_{};
  int columns_ = 0;
  int rows_ = 0;
  int statusColumns_ = 0;
  PollLoop loop_;
};

}  // namespace

std::unique_ptr<IConsole> OpenConsole(const ConsoleOptions& options) {
  return std::make_unique<PosixConsole>(options);
}

ProgramFound FindProgramAsRunWould(const std::string& program) {
  const ProgramLookup found = LookUpProgram(program, ProgramSearchPath());
  if (found.path) return {found.path, {}};
  return {std::nullopt,
          found.error == StartResult::Error::NotExecutable ? "not executable" : "not found"};
}

}  // namespace quillrun
