#pragma once
#include <functional>

#include "command/Launcher.h"

namespace quillrun {

// The event loop a front-end runs (the Qt window's, the Win32 window's, the command line's own):
// what the batch and the form controller need of it to watch commands without ever blocking.
// Every callback runs on the loop's thread, never inside the call that registers it.
class IEventLoop {
 public:
  virtual ~IEventLoop() = default;

  // Calls ended once the program has ended, and output whenever it has output waiting to be
  // read (programs whose output is captured), until Unwatch. The program outlives the watch.
  virtual void Watch(IRunningProgram& program, std::function<void()> ended,
                     std::function<void()> output = {}) = 0;
  virtual void Unwatch(IRunningProgram& program) = 0;

  // Calls fn once, after about milliseconds; the id cancels it. Ids are never 0.
  using TimerId = unsigned;
  virtual TimerId After(int milliseconds, std::function<void()> fn) = 0;
  virtual void Cancel(TimerId id) = 0;

  // Calls fn on the loop's thread soon. The only call that may come from another thread.
  virtual void Post(std::function<void()> fn) = 0;
};

// An event loop that a thread of its own runs, from Run until Quit is called on it.
class IThreadLoop : public IEventLoop {
 public:
  virtual void Run() = 0;
  virtual void Quit() = 0;
};

}  // namespace quillrun
