/*
 * Keeps an event loop's timers and posted calls and runs what is due. Wait bounds the loop's
 * sleep, after which RunPosted and RunDueTimers run what has come up. The mutex guards only the
 * posted calls, so the timers belong to the loop's own thread.
 */
#include "command/LoopQueue.h"

#include <algorithm>

namespace quillrun {

IEventLoop::TimerId LoopQueue::After(int milliseconds, std::function<void()> fn) {
  // Zero is skipped when the counter wraps round, so no timer gets that id.
  const IEventLoop::TimerId id = ++lastTimer_ == 0 ? ++lastTimer_ : lastTimer_;
  timers_[id] = {Clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0)),
                 std::move(fn)};
  return id;
}

void LoopQueue::Post(std::function<void()> fn) {
  const std::lock_guard<std::mutex> lock(postedMutex_);
  posted_.push_back(std::move(fn));
}

void LoopQueue::RunPosted() {
  std::vector<std::function<void()>> posted;
  {
    const std::lock_guard<std::mutex> lock(postedMutex_);
    // Swapped out so that the calls run unlocked: one may Post again, and that call waits for the
    // next round.
    posted.swap(posted_);
  }
  for (const std::function<void()>& fn : posted) fn();
}

void LoopQueue::RunDueTimers() {
  const Clock::time_point now = Clock::now();
  std::vector<IEventLoop::TimerId> due;
  for (const auto& [id, timer] : timers_)
    if (timer.due <= now) due.push_back(id);
  for (const IEventLoop::TimerId id : due) {
    const auto it = timers_.find(id);
    if (it == timers_.end()) continue;  // cancelled by an earlier one
    const std::function<void()> fn = std::move(it->second.fn);
    // Erased before the call, so fn may set or cancel timers.
    timers_.erase(it);
    fn();
  }
}

long long LoopQueue::Wait(long long limit) const {
  {
    const std::lock_guard<std::mutex> lock(postedMutex_);
    if (!posted_.empty()) return 0;
  }
  long long timeout = limit;
  const Clock::time_point now = Clock::now();
  for (const auto& [id, timer] : timers_) {
    // Rounded up: with 0.4 ms left, a wait of 0 would spin until the timer is due.
    const long long left = std::max<long long>(
        std::chrono::ceil<std::chrono::milliseconds>(timer.due - now).count(), 0);
    if (timeout < 0 || left < timeout) timeout = left;
  }
  return timeout;
}

}  // namespace quillrun
