/*
 * Blocks SIGINT, SIGTERM and SIGHUP for the object's life and queues them on a signalfd, which an
 * event loop can watch and TakePending drains.
 */
#include "platform/posix/StopSignals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace quillrun {

namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

StopSignals::StopSignals() {
  const sigset_t set = StopSet();
  sigprocmask(SIG_BLOCK, &set, &savedMask_);
  fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

StopSignals::~StopSignals() {
  if (fd_ >= 0) close(fd_);
  // A stop signal still unread takes effect here if the old mask lets it through.
  sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
}

bool StopSignals::TakePending() {
  bool taken = false;
  signalfd_siginfo info{};
  while (fd_ >= 0 && read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    // Later signals count as taken but never replace the first.
    if (received_ == 0) received_ = static_cast<int>(info.ssi_signo);
    taken = true;
  }
  return taken;
}

}  // namespace quillrun
