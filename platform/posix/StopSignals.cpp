#include "platform/posix/StopSignals.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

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
  sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
}

void StopSignals::Drain(bool& fromTerminal) {
  signalfd_siginfo info{};
  while (fd_ >= 0 && read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (received_ == 0) received_ = static_cast<int>(info.ssi_signo);
    // The terminal's Ctrl-C reaches the whole foreground process group, the program included.
    fromTerminal = info.ssi_code == SI_KERNEL;
  }
}

ExitStatus StopSignals::Wait(IRunningProgram& program, std::chrono::milliseconds grace) {
  bool stopping = received_ != 0;
  if (stopping) program.Terminate();
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (true) {
    if (const auto status = program.Poll()) return *status;
    pollfd fds[2] = {{program.EndedDescriptor(), POLLIN, 0}, {fd_, POLLIN, 0}};
    int timeout = 100;  // without a descriptor for the program's end, poll it now and then
    if (stopping) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        program.Kill();
        return program.Wait();
      }
      timeout = static_cast<int>(std::min<long long>(left.count(), timeout));
    }
    if (poll(fds, 2, timeout) < 0 && errno != EINTR) return program.Wait();
    if (fds[1].revents & POLLIN) {
      bool fromTerminal = false;
      Drain(fromTerminal);
      if (!stopping) {
        stopping = true;
        deadline = std::chrono::steady_clock::now() + grace;
        if (!fromTerminal) program.Terminate();
      }
    }
  }
}

}  // namespace quillrun
