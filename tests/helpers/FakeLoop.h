#pragma once
// A fake event loop that a test drives: posted calls and the ends (and output) of watched
// programs are handled by Settle, timers by Advance, with time standing still in between.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "Fakes.h"
#include "command/EventLoop.h"

namespace quillrun::testing {

class FakeLoop : public IEventLoop {
 public:
  // While it says yes and nothing is watched, Settle waits for a call from another thread (a
  // batch whose files are being collected), at most ten seconds.
  std::function<bool()> busy = [] { return false; };

  void Watch(IRunningProgram& program, std::function<void()> ended,
             std::function<void()> output) override {
    watched_[&program] = {std::move(ended), std::move(output)};
  }
  void Unwatch(IRunningProgram& program) override { watched_.erase(&program); }
  TimerId After(int milliseconds, std::function<void()> fn) override {
    timers_[++lastTimer_] = {now_ + milliseconds, std::move(fn)};
    return lastTimer_;
  }
  void Cancel(TimerId id) override { timers_.erase(id); }
  void Post(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      posted_.push_back(std::move(fn));
    }
    arrived_.notify_all();
  }

  // The test's side of the loop. Handles posted calls and the ends of watched programs until
  // none is left, waiting for a call from another thread while busy.
  void Settle() {
    for (;;) {
      if (RunPosted() || RunEnded()) continue;
      if (!busy() || !watched_.empty()) return;
      std::unique_lock<std::mutex> lock(mutex_);
      if (!arrived_.wait_for(lock, std::chrono::seconds(10), [this] { return !posted_.empty(); }))
        return;
    }
  }
  // Lets milliseconds pass: the timers due by then fire in order, and the loop settles.
  void Advance(int milliseconds) {
    now_ += milliseconds;
    for (;;) {
      auto due = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.at <= now_ && (due == timers_.end() || it->second.at < due->second.at))
          due = it;
      if (due == timers_.end()) break;
      const std::function<void()> fn = std::move(due->second.fn);
      timers_.erase(due);
      fn();
      Settle();
    }
    Settle();
  }
  size_t Watched() const { return watched_.size(); }

 private:
  bool RunPosted() {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (posted_.empty()) return false;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
    return true;
  }
  bool RunEnded() {
    // Output first, as a descriptor would show it readable before the end.
    for (auto& [program, callbacks] : watched_) {
      auto* fake = dynamic_cast<FakeProgram*>(program);
      if (callbacks.output && fake != nullptr && !fake->state->output.empty()) {
        const std::function<void()> read = callbacks.output;
        read();
        return true;
      }
    }
    for (auto& [program, callbacks] : watched_) {
      if (program->Poll()) {
        const std::function<void()> ended = callbacks.ended;
        ended();  // unwatches it
        return true;
      }
    }
    return false;
  }

  struct Callbacks {
    std::function<void()> ended;
    std::function<void()> output;
  };
  struct Timer {
    long long at = 0;
    std::function<void()> fn;
  };
  std::map<IRunningProgram*, Callbacks> watched_;
  std::map<TimerId, Timer> timers_;
  TimerId lastTimer_ = 0;
  long long now_ = 0;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace quillrun::testing
