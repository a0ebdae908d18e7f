/*
 * Each pass of Run runs posted calls and due timers, then polls the eventfd, the added descriptors
 * and the watched programs, and calls the functions of what is ready. Post queues a call, then
 * writes to the eventfd to end a wait in progress. The poll list is rebuilt every pass, so a
 * program watched or dropped by a call counts from the next one.
 */
#include "platform/posix/PollLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace quillrun {

PollLoop::PollLoop() { wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

PollLoop::~PollLoop() {
  if (wake_ >= 0) close(wake_);
}

void PollLoop::Post(std::function<void()> fn) {
  queue_.Post(std::move(fn));
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(wake_, &one, sizeof one);
}

void PollLoop::WatchDescriptor(int descriptor, std::function<void()> fn) {
  descriptors_.emplace_back(descriptor, std::move(fn));
}

void PollLoop::Run() {
  quit_ = false;
  std::vector<pollfd> fds;
  std::vector<std::pair<IRunningProgram*, bool>> owners;  // of the programs' fds: program, output?
  while (!quit_) {
    queue_.RunPosted();
    queue_.RunDueTimers();
    // A posted call or timer may have quit; poll could then wait without end.
    if (quit_) break;
    fds.assign(1, {wake_, POLLIN, 0});
    for (const auto& [descriptor, fn] : descriptors_) fds.push_back({descriptor, POLLIN, 0});
    const size_t own = fds.size();
    owners.clear();
    bool pollPrograms = false;
    for (const auto& [program, watched] : watched_) {
      if (const int ended = program->EndedDescriptor(); ended >= 0) {
        fds.push_back({ended, POLLIN, 0});
        owners.emplace_back(program, false);
      } else {
        pollPrograms = true;
      }
      if (!watched.output) continue;
      if (const int output = program->OutputDescriptor(); output >= 0) {
        fds.push_back({output, POLLIN, 0});
        owners.emplace_back(program, true);
      }
    }
    const long long wait = queue_.Wait(pollPrograms ? 50 : -1);
    // The cap keeps the wait within int; a longer timer just takes another pass.
    if (poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(wait, 1 << 30))) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) {
      uint64_t count = 0;
      // Resets the counter, or poll would return at once every pass.
      [[maybe_unused]] const ssize_t n = read(wake_, &count, sizeof count);
    }
    // Set before the descriptors' functions run, so that one of them can still ask for the look in
    // this pass.
    lookAtAll_ = pollPrograms;
    for (size_t k = 1; k < own; ++k)
      if (fds[k].revents != 0) descriptors_[k - 1].second();
    // Output first: a program's last words come before the news of its end.
    for (const bool output : {true, false}) {
      // owners[k] belongs to fds[own + k]: with two added descriptors own is 3, and owners[0] goes
      // with fds[3].
      for (size_t k = 0; k < owners.size(); ++k)
        if (owners[k].second == output && fds[k + own].revents != 0)
          Notify(owners[k].first, output);
    }
    if (lookAtAll_) {
      // A copy, since the calls may change watched_ during the walk.
      std::vector<IRunningProgram*> polled;
      for (const auto& [program, watched] : watched_) polled.push_back(program);
      for (IRunningProgram* program : polled) Notify(program, false);
    }
  }
}

void PollLoop::Notify(IRunningProgram* program, bool output) {
  // An earlier call in this pass may have dropped the program, so the pointer is only compared
  // until it is found.
  if (watched_.find(program) == watched_.end()) return;
  const std::function<void()> fn = WatchedCall(program, output);
  if (beforeNotify_) beforeNotify_(*program);
  if (fn) fn();
}

}  // namespace quillrun
