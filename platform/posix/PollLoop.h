#pragma once
#include <functional>
#include <map>
#include <vector>

#include "command/EventLoop.h"
#include "command/LoopQueue.h"

namespace quillrun {

// An event loop on poll(): the watched programs' pidfds and output, timers, calls posted from
// other threads through an eventfd, and descriptors its owner adds. Programs without a pidfd are
// looked at every 50 ms.
class PollLoop : public IThreadLoop {
 public:
  PollLoop();
  ~PollLoop() override;
  PollLoop(const PollLoop&) = delete;
  PollLoop& operator=(const PollLoop&) = delete;

  void Watch(IRunningProgram& program, std::function<void()> ended,
             std::function<void()> output) override {
    watched_[&program] = {std::move(ended), std::move(output)};
  }
  void Unwatch(IRunningProgram& program) override { watched_.erase(&program); }
  TimerId After(int milliseconds, std::function<void()> fn) override {
    return queue_.After(milliseconds, std::move(fn));
  }
  void Cancel(TimerId id) override { queue_.Cancel(id); }
  void Post(std::function<void()> fn) override;

  // Calls fn on the loop whenever descriptor is readable; fn reads what is there.
  void WatchDescriptor(int descriptor, std::function<void()> fn);
  // Every watched program is looked at after this pass, as if its pidfd had spoken (a program
  // that was stopped tells only by SIGCHLD).
  void LookAtAllPrograms() { lookAtAll_ = true; }
  // Called before a watched program's ended or output call.
  void SetBeforeNotify(std::function<void(IRunningProgram&)> fn) { beforeNotify_ = std::move(fn); }

  // Runs the loop until Quit.
  void Run() override;
  void Quit() override { quit_ = true; }

 private:
  struct Watched {
    std::function<void()> ended;
    std::function<void()> output;
  };
  // Calls the ended or output function of program when it is still watched; a copy, since the
  // call may unwatch it.
  void Notify(IRunningProgram* program, bool output);

  int wake_ = -1;
  bool quit_ = false;
  bool lookAtAll_ = false;
  std::map<IRunningProgram*, Watched> watched_;
  std::vector<std::pair<int, std::function<void()>>> descriptors_;
  std::function<void(IRunningProgram&)> beforeNotify_;
  LoopQueue queue_;
};

}  // namespace quillrun
