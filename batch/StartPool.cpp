#include "batch/StartPool.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace quillrun {

StartPool::StartPool(size_t threads, std::function<void()> ready)
    : size_(std::max<size_t>(threads, 1)), ready_(std::move(ready)) {}

StartPool::~StartPool() { Close(); }

void StartPool::Add(size_t number, Job job) {
  std::unique_lock<std::mutex> lock(mutex_);
  jobs_.emplace_back(number, std::move(job));
  queued_.store(jobs_.size(), std::memory_order_release);
  // A thread that looks for work takes it without being woken.
  if (jobs_.size() <= spinning_) return;
  if (idle_ + spinning_ < jobs_.size() && threads_.size() < size_) {
    try {
      threads_.emplace_back([this] { Work(); });
      return;
    } catch (const std::system_error&) {
      if (threads_.empty()) {
        // No thread to be had at all: the start is made here.
        auto [n, j] = std::move(jobs_.back());
        jobs_.pop_back();
        lock.unlock();
        Finished(n, j());
        return;
      }
    }
  }
  lock.unlock();
  wake_.notify_one();
}

void StartPool::Finished(size_t number, StartResult result) {
  std::unique_lock<std::mutex> lock(mutex_);
  const bool first = done_.empty();
  done_.emplace_back(number, std::move(result));
  lock.unlock();
  if (first) ready_();
}

StartPool::Done StartPool::Take() {
  Done done;
  const std::lock_guard<std::mutex> lock(mutex_);
  done.swap(done_);
  return done;
}

void StartPool::Close() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
}

void StartPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!closing_) {
    if (jobs_.empty() && spinning_ < kSpinners) {
      // Looks for work a while before it sleeps: waking a sleeping thread costs whoever adds
      // the start (the batch's loop) more than the rest of the start's share of that loop.
      ++spinning_;
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + kSpin;
      while (queued_.load(std::memory_order_acquire) == 0 &&
             std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      lock.lock();
      --spinning_;
    }
    if (jobs_.empty()) {
      ++idle_;
      wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
      --idle_;
      continue;
    }
    auto [number, job] = std::move(jobs_.front());
    jobs_.pop_front();
    queued_.store(jobs_.size(), std::memory_order_release);
    lock.unlock();
    Finished(number, job());
    lock.lock();
  }
}

}  // namespace quillrun
