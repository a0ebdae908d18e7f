#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "command/EventLoop.h"

namespace quillrun {

// The event loop of a Win32 window's thread, as the batch and the form controller need it.
// Everything arrives as a message to a hidden window of the loop's own: the end of a watched
// program (a thread-pool wait on its process handle posts it), output waiting to be read of a
// captured one (a wait on its output event), timers (SetTimer) and posted
// calls (PostMessage). Modal loops dispatch those messages as the main loop does, so a batch
// goes on while a box is open or while the window is being moved or resized.
class Win32EventLoop : public IEventLoop {
 public:
  // Every callback runs through guard, which must let no exception out: none may cross a window
  // procedure.
  using Guard = std::function<void(const std::function<void()>&)>;
  explicit Win32EventLoop(Guard guard);
  ~Win32EventLoop() override;
  Win32EventLoop(const Win32EventLoop&) = delete;
  Win32EventLoop& operator=(const Win32EventLoop&) = delete;

  // A program with an end handle (IWaitableProgram) is waited for; any other is polled. Output
  // is waited for on the program's output event (IWaitableProgram::OutputHandle).
  void Watch(IRunningProgram& program, std::function<void()> ended,
             std::function<void()> output = {}) override;
  void Unwatch(IRunningProgram& program) override;
  TimerId After(int milliseconds, std::function<void()> fn) override;
  void Cancel(TimerId id) override;
  void Post(std::function<void()> fn) override;

  // For the hidden window's procedure: a message of the loop's.
  void Handle(unsigned message, std::uintptr_t wParam);

 private:
  struct Watched;
  void RunPosted();
  void ProgramEnded(std::uintptr_t key);
  void OutputWaiting(std::uintptr_t key);
  void Poll(std::uintptr_t key);
  void TimerFired(std::uintptr_t id);

  void* window_ = nullptr;  // HWND
  Guard guard_;
  std::map<IRunningProgram*, std::unique_ptr<Watched>> watched_;
  std::uintptr_t lastWatch_ = 0;
  std::map<TimerId, std::function<void()>> timers_;
  TimerId lastTimer_ = 0;
  // Posted calls: the one state that other threads touch.
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  bool wakePending_ = false;
};

}  // namespace quillrun
