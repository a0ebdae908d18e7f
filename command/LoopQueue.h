#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "command/EventLoop.h"

namespace quillrun {

// The timers and posted calls of an event loop that does its own waiting (the command line's on
// each platform): the loop asks how long it may wait, waits, then runs what has come due.
class LoopQueue {
 public:
  IEventLoop::TimerId After(int milliseconds, std::function<void()> fn);
  void Cancel(IEventLoop::TimerId id) { timers_.erase(id); }
  // The one call that may come from another thread; the loop is woken by its caller.
  void Post(std::function<void()> fn);

  void RunPosted();
  void RunDueTimers();
  // How long the loop may wait in milliseconds: 0 when a call is posted, else until the next
  // timer, at most limit (-1: no limit).
  long long Wait(long long limit) const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    Clock::time_point due;
    std::function<void()> fn;
  };
  std::map<IEventLoop::TimerId, Timer> timers_;
  IEventLoop::TimerId lastTimer_ = 0;
  mutable std::mutex postedMutex_;
  std::vector<std::function<void()>> posted_;
};

}  // namespace quillrun
