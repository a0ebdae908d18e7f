// The terminal that `quillrun --run` works on, on Linux: commands started with their output on a
// pseudo-terminal or pipe of Quillrun's own, an event loop on poll() over the commands' pidfds
// and output, the stop signals through a signalfd, timers, and calls posted from other threads
// through an eventfd.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "command/Console.h"
#include "command/LoopQueue.h"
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
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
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
  }
  ~PosixConsole() override {
    if (wake_ >= 0) close(wake_);
    if (children_ >= 0) close(children_);
    sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
  }
  PosixConsole(const PosixConsole&) = delete;
  PosixConsole& operator=(const PosixConsole&) = delete;

  ILauncher& Launcher() override { return launcher_; }
  int Columns() const override { return columns_; }
  int Rows() const override { return rows_; }
  void Quit() override { quit_ = true; }
  void Run(std::function<void(int signal)> onStop) override;
  void TakePendingStops() override {
    if (stopSignals_.TakePending() && onStop_) onStop_(stopSignals_.Received());
  }

  void Watch(IRunningProgram& program, std::function<void()> ended,
             std::function<void()> output) override {
    watched_[&program] = {std::move(ended), std::move(output)};
  }
  void Unwatch(IRunningProgram& program) override { watched_.erase(&program); }

  TimerId After(int milliseconds, std::function<void()> fn) override {
    return queue_.After(milliseconds, std::move(fn));
  }
  void Cancel(TimerId id) override { queue_.Cancel(id); }

  void Post(std::function<void()> fn) override {
    queue_.Post(std::move(fn));
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wake_, &one, sizeof one);
  }

 private:
  struct Watched {
    std::function<void()> ended;
    std::function<void()> output;
  };
  // Calls the ended or output function of program when it is still watched; a copy, since the
  // call may unwatch it.
  void Notify(IRunningProgram* program, bool output);
  int Timeout(bool pollPrograms) const;

  ProcessLauncher launcher_;
  bool interactive_;
  std::function<void(int signal)> onStop_;
  StopSignals stopSignals_;
  int wake_ = -1;
  int children_ = -1;
  sigset_t savedMask_{};
  int columns_ = 0;
  int rows_ = 0;
  bool quit_ = false;
  std::map<IRunningProgram*, Watched> watched_;
  LoopQueue queue_;
};

void PosixConsole::Run(std::function<void(int signal)> onStop) {
  onStop_ = std::move(onStop);
  quit_ = false;
  while (!quit_) {
    queue_.RunPosted();
    queue_.RunDueTimers();
    if (quit_) break;
    std::vector<pollfd> fds = {
        {wake_, POLLIN, 0}, {stopSignals_.Descriptor(), POLLIN, 0}, {children_, POLLIN, 0}};
    constexpr size_t kOwn = 3;
    std::vector<std::pair<IRunningProgram*, bool>> owners;  // of fds[kOwn...]: program, output?
    bool pollPrograms = false;
    for (const auto& [program, watched] : watched_) {
      if (const int ended = program->EndedDescriptor(); ended >= 0) {
        fds.push_back({ended, POLLIN, 0});
        owners.emplace_back(program, false);
      } else {
        pollPrograms = true;
      }
      if (!watched.output) continue;
      if (const int output = program->OutputDescriptor(); output >= 0) {
        fds.push_back({output, POLLIN, 0});
        owners.emplace_back(program, true);
      }
    }
    if (poll(fds.data(), fds.size(), Timeout(pollPrograms)) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = read(wake_, &count, sizeof count);
    }
    if (fds[1].revents != 0) TakePendingStops();
    if (fds[2].revents != 0) {
      signalfd_siginfo info{};
      while (read(children_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      }
      // Each program looks whether it was stopped.
      pollPrograms = true;
    }
    // Output first: a program's last words come before the news of its end.
    for (const bool output : {true, false}) {
      for (size_t k = 0; k < owners.size(); ++k)
        if (owners[k].second == output && fds[k + kOwn].revents != 0)
          Notify(owners[k].first, output);
    }
    if (pollPrograms) {
      std::vector<IRunningProgram*> polled;
      for (const auto& [program, watched] : watched_) polled.push_back(program);
      for (IRunningProgram* program : polled) Notify(program, false);
    }
  }
}

void PosixConsole::Notify(IRunningProgram* program, bool output) {
  const auto it = watched_.find(program);
  if (it == watched_.end()) return;
  const std::function<void()> fn = output ? it->second.output : it->second.ended;
  // Ctrl-C went to the command that held the terminal, not to Quillrun: a command it ended
  // stops the rest, as a stop signal would, before its end is taken, which the driver may do
  // on the news of its output's end.
  if (interactive_ && onStop_) {
    const std::optional<ExitStatus> status = program->Poll();
    if (status && status->signaled && status->value == SIGINT) onStop_(SIGINT);
  }
  if (fn) fn();
}

int PosixConsole::Timeout(bool pollPrograms) const {
  return static_cast<int>(std::min<long long>(queue_.Wait(pollPrograms ? 50 : -1), 1 << 30));
}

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
