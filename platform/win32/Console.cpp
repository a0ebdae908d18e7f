// The console that `quillrun --run` works on, on Windows: commands started in Quillrun's own
// console, each in a job object; an event loop on WaitForMultipleObjects over the commands'
// process handles, an event for Ctrl-C (SetConsoleCtrlHandler) and one for posted calls, with
// timers; captured output read through pipes at the loop's own pace.
#include "platform/system/win32/WinApi.h"  // before the other system headers, which need it

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <mutex>
#include <vector>

#include "command/Console.h"
#include "command/LoopQueue.h"
#include "platform/win32/ProcessLauncher.h"

namespace quillrun {

namespace {

// What the console's control handler saw, for the loop: set from the handler's own thread.
std::atomic<int> gStopSignal{0};
HANDLE gStopEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
  // Ctrl-C and Ctrl-Break reach every program of the console, the commands too; Quillrun stops
  // the batch. Closing the console, logging off and shutting down end it as SIGHUP and SIGTERM
  // would on Linux.
  int signal = SIGINT;
  if (event == CTRL_CLOSE_EVENT) signal = 1;  // SIGHUP
  if (event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) signal = SIGTERM;
  int none = 0;
  gStopSignal.compare_exchange_strong(none, signal);
  if (gStopEvent != nullptr) SetEvent(gStopEvent);
  return TRUE;
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

ConsoleLaunch LaunchFor(const ConsoleOptions& options) {
  ConsoleLaunch launch;
  launch.sharedConsole = true;
  // One command at a time on a console writes to it itself: it keeps its colours and asks its
  // questions there (there is no pseudo-console to copy it through). Output that goes into a
  // file or another program, and that of several commands at a time, comes through a pipe.
  launch.capturePipe = !options.interactive || !IsConsole(GetStdHandle(STD_OUTPUT_HANDLE));
  launch.keepInput = options.interactive;
  return launch;
}

class Win32Console : public SelfWaitingLoop<IConsole> {
 public:
  explicit Win32Console(const ConsoleOptions& options)
      : launch_(LaunchFor(options)), launcher_({}, launch_) {
    stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    postedEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    gStopEvent = stopEvent_;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
      columns_ = info.srWindow.Right - info.srWindow.Left + 1;
      rows_ = info.srWindow.Bottom - info.srWindow.Top + 1;
    }
  }
  ~Win32Console() override {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    gStopEvent = nullptr;
    CloseHandle(stopEvent_);
    CloseHandle(postedEvent_);
  }
  Win32Console(const Win32Console&) = delete;
  Win32Console& operator=(const Win32Console&) = delete;

  ILauncher& Launcher() override { return launcher_; }
  int Columns() const override { return columns_; }
  int Rows() const override { return rows_; }
  bool KeepsOutput() const override { return launch_.capturePipe; }
  void Quit() override { quit_ = true; }
  void Run(std::function<void(int signal)> onStop) override;
  void TakePendingStops() override {
    if (WaitForSingleObject(stopEvent_, 0) != WAIT_OBJECT_0) return;
    ResetEvent(stopEvent_);
    if (onStop_ && gStopSignal.load() != 0) onStop_(gStopSignal.load());
  }

  void Post(std::function<void()> fn) override {
    queue_.Post(std::move(fn));
    SetEvent(postedEvent_);
  }

 private:
  void Notify(IRunningProgram* program, bool output) {
    if (const std::function<void()> fn = WatchedCall(program, output)) fn();
  }

  ConsoleLaunch launch_;
  ProcessLauncher launcher_;
  std::function<void(int signal)> onStop_;
  HANDLE stopEvent_ = nullptr;
  HANDLE postedEvent_ = nullptr;
  int columns_ = 0;
  int rows_ = 0;
  bool quit_ = false;
};

void Win32Console::Run(std::function<void(int signal)> onStop) {
  onStop_ = std::move(onStop);
  quit_ = false;
  while (!quit_) {
    queue_.RunPosted();
    queue_.RunDueTimers();
    if (quit_) break;
    std::vector<HANDLE> handles = {stopEvent_, postedEvent_};
    std::vector<IRunningProgram*> owners;
    bool pollAll = false;  // output to read, or more programs than one wait takes
    for (const auto& [program, watched] : watched_) {
      if (watched.output) pollAll = true;
      const auto* waitable = dynamic_cast<const IWaitableProgram*>(program);
      if (waitable == nullptr || handles.size() == MAXIMUM_WAIT_OBJECTS) {
        pollAll = true;
        continue;
      }
      handles.push_back(static_cast<HANDLE>(waitable->EndedHandle()));
      owners.push_back(program);
    }
    const long long timeout = queue_.Wait(pollAll ? 50 : -1);
    const DWORD woke =
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                               timeout < 0 ? INFINITE : static_cast<DWORD>(timeout));
    TakePendingStops();
    // Output first: a program's last words come before the news of its end.
    if (pollAll) {
      std::vector<IRunningProgram*> all;
      for (const auto& [program, watched] : watched_) all.push_back(program);
      for (IRunningProgram* program : all) Notify(program, true);
      for (IRunningProgram* program : all) Notify(program, false);
    } else if (woke >= WAIT_OBJECT_0 + 2 && woke < WAIT_OBJECT_0 + handles.size()) {
      Notify(owners[woke - WAIT_OBJECT_0 - 2], false);
    }
  }
}

}  // namespace

std::unique_ptr<IConsole> OpenConsole(const ConsoleOptions& options) {
  return std::make_unique<Win32Console>(options);
}

ProgramFound FindProgramAsRunWould(const std::string& program) {
  if (const std::optional<std::wstring> found = FindProgram(program, {}))
    return {win32::Narrow(*found), {}};
  return {std::nullopt, "not found"};
}

}  // namespace quillrun
