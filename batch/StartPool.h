#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillrun {

// Threads for a batch's commands, one for each command under way. A start holds the thread
// that makes it until the child has exec'd, and a command whose end its own thread waits for
// lets that thread start the next file the moment it ends, as a program that spawns and waits
// does: with one thread starting and reaping every command, the batch tops out far below what
// the machine can start. Threads are made as jobs wait for one, up to the pool's size.
class StartPool {
 public:
  using Job = std::function<void()>;

  explicit StartPool(size_t threads);
  // As Close: the jobs under way are waited for.
  ~StartPool();
  StartPool(const StartPool&) = delete;
  StartPool& operator=(const StartPool&) = delete;

  // Runs job on a pool thread. False when there is no thread at all to be had: job is not run.
  bool Add(Job job);
  // A job waits for a thread to come free.
  bool Waiting();
  // Drops the jobs not yet begun and waits for those under way.
  void Close();

 private:
  void Work();

  const size_t size_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  size_t idle_ = 0;  // threads asleep
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quillrun
