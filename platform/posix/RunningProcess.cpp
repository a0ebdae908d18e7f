#include "platform/posix/RunningProcess.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/ChildSetup.h"

namespace quillrun {

namespace {

ExitStatus Decode(const siginfo_t& info) { return {info.si_code != CLD_EXITED, info.si_status}; }

}  // namespace

RunningProcess::RunningProcess(pid_t pid, bool ownGroup, Enlisted enlisted, int output,
                               int foregroundTty, std::shared_ptr<PseudoTerminalPool> terminals,
                               std::string slaveName)
    : pid_(pid),
      ownGroup_(ownGroup),
      enlisted_(std::move(enlisted)),
      output_(output),
      foregroundTty_(foregroundTty),
      terminals_(std::move(terminals)),
      slaveName_(std::move(slaveName)) {
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));  // always close-on-exec
}

RunningProcess::~RunningProcess() {
  // Nothing may run on unwatched, nor stay a zombie.
  if (!Poll()) {
    Kill();
    Wait();
  } else if (stopped_) {
    Signal(SIGKILL);
  }
  enlisted_.Release();
  if (!lost_) Reap(pid_);
  if (pidfd_ >= 0) close(pidfd_);
  ReleaseOutput();
}

std::optional<ExitStatus> RunningProcess::Poll() {
  if (!status_) Learn(WNOHANG);
  if (!status_) FollowTerminalStop();
  return status_;
}

ExitStatus RunningProcess::Wait() {
  while (!status_) Learn(0);
  return *status_;
}

void RunningProcess::Terminate() {
  stopped_ = true;
  Signal(SIGTERM);
}

void RunningProcess::Kill() {
  stopped_ = true;
  Signal(SIGKILL);
}

// A program that holds the user's terminal is paused by the user's own Ctrl-Z instead.
void RunningProcess::Suspend() {
  if (foregroundTty_ < 0 && !status_) Signal(SIGSTOP);
}

void RunningProcess::Resume() {
  if (foregroundTty_ < 0) Signal(SIGCONT);
}

bool RunningProcess::ReadOutput(std::string& chunk) {
  if (output_ < 0 || outputEnded_) return false;
  // Bounded, so that one busy program cannot hold up the loop that reads it.
  const ReadState state = ReadAvailable(output_, chunk, 1 << 18);
  if (state == ReadState::More) return true;
  outputEnded_ = true;
  outputClosed_ = state == ReadState::Closed;
  CloseEndedOutput();
  return false;
}

// How it ended, learned without reaping it.
void RunningProcess::Learn(int flags) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | flags) == 0) {
    if (info.si_pid == pid_) status_ = Decode(info);
  } else if (errno != EINTR) {
    // Reaped by somebody else: its pid is no longer ours to signal.
    lost_ = true;
    enlisted_.Release();
    status_ = ExitStatus::Unknown();
  }
  if (status_) {
    TakeForegroundBack();
    CloseEndedOutput();
  }
}

// A pseudo-terminal is closed only once its program has ended as well: closing it hangs the
// program up, and one that has closed its output but not yet ended (coreutils close theirs on
// the way out) would die of SIGHUP.
void RunningProcess::CloseEndedOutput() {
  if (outputEnded_ && status_) ReleaseOutput();
}

// A pseudo-terminal goes back to be used again when nobody has its slave open any more.
void RunningProcess::ReleaseOutput() {
  if (output_ < 0) return;
  if (terminals_)
    terminals_->Give({output_, std::move(slaveName_)}, outputClosed_);
  else
    close(output_);
  output_ = -1;
}

// Ctrl-Z stopped the program that holds the terminal: Quillrun stops with it, the terminal
// back in its own group, as a shell's job stops whole; once it is continued (fg), the program
// gets the terminal again and goes on.
void RunningProcess::FollowTerminalStop() {
  if (foregroundTty_ < 0) return;
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid != pid_ || info.si_code != CLD_STOPPED)
    return;
  GiveTerminal(getpgrp());
  kill(getpid(), SIGSTOP);
  // Continued in the foreground (fg), the program has the terminal again; in the background
  // (bg) it goes on without it.
  if (tcgetpgrp(foregroundTty_) == getpgrp()) GiveTerminal(pid_);
  kill(-pid_, SIGCONT);
}

// Quillrun may be in the background when it hands the terminal on: the terminal would stop it
// for asking.
void RunningProcess::GiveTerminal(pid_t group) const {
  sigset_t ttou, saved;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &saved);
  tcsetpgrp(foregroundTty_, group);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// What the program left of its group goes on in the background, as a shell leaves it.
void RunningProcess::TakeForegroundBack() {
  if (foregroundTty_ < 0) return;
  if (tcgetpgrp(foregroundTty_) == pid_) GiveTerminal(getpgrp());
  foregroundTty_ = -1;
}

void RunningProcess::Signal(int sig) {
  if (lost_) return;
  if (ownGroup_) kill(-pid_, sig);
  kill(pid_, sig);
}

}  // namespace quillrun
