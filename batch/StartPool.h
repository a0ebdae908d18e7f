#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "command/Launcher.h"

namespace quillrun {

// Starts a batch's commands on threads of its own, several at once. A start holds the thread
// that makes it until the child has exec'd, so one thread starting every command tops out far
// below what the machine can start; with a thread per start in flight the starts overlap.
// Threads are made as starts wait for one, up to the pool's size.
class StartPool {
 public:
  using Job = std::function<StartResult()>;
  using Done = std::vector<std::pair<size_t, StartResult>>;

  // ready is called on a pool thread when a result waits to be taken and none did before.
  StartPool(size_t threads, std::function<void()> ready);
  // Waits for the starts under way; what was never started is dropped, and the results not
  // taken go with the pool.
  ~StartPool();
  StartPool(const StartPool&) = delete;
  StartPool& operator=(const StartPool&) = delete;

  // Runs job on a pool thread; its result is taken, with number, by Take.
  void Add(size_t number, Job job);
  // The results that came since the last Take, in the order they came.
  Done Take();
  // Drops the jobs not yet begun and waits for those under way; Take then has every result.
  void Close();

 private:
  // How many threads at most look for work before they sleep, and for how long.
  static constexpr size_t kSpinners = 1;
  static constexpr std::chrono::microseconds kSpin{200};

  void Work();
  void Finished(size_t number, StartResult result);

  const size_t size_;
  const std::function<void()> ready_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<size_t, Job>> jobs_;
  Done done_;
  std::atomic<size_t> queued_{0};  // jobs_.size(), for the threads that look without the lock
  size_t idle_ = 0;                // threads asleep
  size_t spinning_ = 0;            // threads looking for work
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quillrun
