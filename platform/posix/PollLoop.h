#pragma once
#include <functional>
#include <vector>

#include "command/EventLoop.h"
#include "command/LoopQueue.h"

namespace quillrun {

// An event loop on poll(): the watched programs' pidfds and output, timers, calls posted from
// other threads through an eventfd, and descriptors its owner adds. Programs without a pidfd are
// looked at every 50 ms.
class PollLoop : public SelfWaitingLoop<IThreadLoop> {
 public:
  PollLoop();
  ~PollLoop() override;
  PollLoop(const PollLoop&) = delete;
  PollLoop& operator=(const PollLoop&) = delete;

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
  // Calls the ended or output function of program when it is still watched.
  void Notify(IRunningProgram* program, bool output);

  int wake_ = -1;
  bool quit_ = false;
  bool lookAtAll_ = false;
  std::vector<std::pair<int, std::function<void()>>> descriptors_;
  std::function<void(IRunningProgram&)> beforeNotify_;
};

}  // namespace quillrun
