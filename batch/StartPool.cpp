#include "batch/StartPool.h"

#include <algorithm>
#include <system_error>

namespace quillrun {

StartPool::StartPool(size_t threads) : size_(std::max<size_t>(threads, 1)) {}

StartPool::~StartPool() { Close(); }

bool StartPool::Add(Job job) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (closing_) return false;
  jobs_.push_back(std::move(job));
  if (idle_ < jobs_.size() && threads_.size() < size_) {
    try {
      threads_.emplace_back([this] { Work(); });
      return true;
    } catch (const std::system_error&) {
      if (threads_.empty()) {
        jobs_.pop_back();
        return false;
      }
      // It waits for one of the threads there are.
    }
  }
  lock.unlock();
  wake_.notify_one();
  return true;
}

bool StartPool::Waiting() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return jobs_.size() > idle_;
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
    if (jobs_.empty()) {
      ++idle_;
      wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
      --idle_;
      continue;
    }
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

}  // namespace quillrun
