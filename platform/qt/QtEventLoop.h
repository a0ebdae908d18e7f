#pragma once
#include <QObject>
#include <functional>
#include <map>
#include <memory>

#include "command/EventLoop.h"

class QSocketNotifier;
class QTimer;

namespace quillrun {

// The Qt event loop of the window's thread, as the batch and the form controller need it: the
// end and the output of a watched program through socket notifiers on its descriptors (a timer
// where it has none), timers, and calls posted from any thread.
class QtEventLoop : public IEventLoop {
 public:
  // Every callback runs through guard, which must let no exception out: none may cross the Qt
  // event loop.
  using Guard = std::function<void(const std::function<void()>&)>;
  explicit QtEventLoop(Guard guard);
  ~QtEventLoop() override;
  QtEventLoop(const QtEventLoop&) = delete;
  QtEventLoop& operator=(const QtEventLoop&) = delete;

  void Watch(IRunningProgram& program, std::function<void()> ended,
             std::function<void()> output = {}) override;
  void Unwatch(IRunningProgram& program) override;
  TimerId After(int milliseconds, std::function<void()> fn) override;
  void Cancel(TimerId id) override;
  void Post(std::function<void()> fn) override;

 private:
  struct Watched {
    std::unique_ptr<QSocketNotifier> ended;
    std::unique_ptr<QSocketNotifier> output;
    std::unique_ptr<QTimer> poll;        // for a program without an end descriptor
    std::unique_ptr<QTimer> outputPoll;  // for output without a descriptor
  };
  std::function<void()> Guarded(std::function<void()> fn);

  Guard guard_;
  QObject context_;  // lives on the loop's thread: what is posted runs there, and goes with it
  std::map<IRunningProgram*, Watched> watched_;
  std::map<TimerId, QTimer*> timers_;
  TimerId lastTimer_ = 0;
};

}  // namespace quillrun
