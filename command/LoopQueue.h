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

// An event loop that does its own waiting, over its LoopQueue and the programs it watches: the
// bookkeeping every such loop shares, with the waiting and waking left to the loop (Base is the
// interface it implements).
template <class Base>
class SelfWaitingLoop : public Base {
 public:
  void Watch(IRunningProgram& program, std::function<void()> ended,
             std::function<void()> output) override {
    watched_[&program] = {std::move(ended), std::move(output)};
  }
  void Unwatch(IRunningProgram& program) override { watched_.erase(&program); }
  IEventLoop::TimerId After(int milliseconds, std::function<void()> fn) override {
    return queue_.After(milliseconds, std::move(fn));
  }
  void Cancel(IEventLoop::TimerId id) override { queue_.Cancel(id); }

 protected:
  struct Watched {
    std::function<void()> ended;
    std::function<void()> output;
  };
  // The program's ended or output function while it is still watched; a copy, since the call
  // may unwatch it.
  std::function<void()> WatchedCall(IRunningProgram* program, bool output) const {
    const auto it = watched_.find(program);
    if (it == watched_.end()) return {};
    return output ? it->second.output : it->second.ended;
  }

  std::map<IRunningProgram*, Watched> watched_;
  LoopQueue queue_;
};

}  // namespace quillrun
