#include "platform/posix/ChildSetup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace quillrun {

namespace {

bool ReadInt(int fd, int& value) {
  ssize_t n;
  while ((n = read(fd, &value, sizeof value)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof value);
}

// Every signal at its default. Ignored signals would stay ignored across exec: a program started
// from a background job would not stop on Ctrl-C in its own terminal. A handler of ours must
// not run in a child that shares our memory, once the signals are let through before exec.
void ResetSignals() {
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_DFL) continue;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

ExecImage::ExecImage(LaunchPlan plan, ChildSetup setup)
    : plan_(std::move(plan)), setup_(std::move(setup)) {
  for (std::string& arg : plan_.argv) argv_.push_back(arg.data());
  argv_.push_back(nullptr);
  // A file without an interpreter line runs under /bin/sh, as execvp does it.
  shellArgv_.push_back(shell_.data());
  shellArgv_.push_back(plan_.file.data());
  for (size_t i = 1; i < plan_.argv.size(); ++i) shellArgv_.push_back(plan_.argv[i].data());
  shellArgv_.push_back(nullptr);
}

void ExecImage::Exec(int reportFd) const { Run({reportFd, nullptr}); }

void ExecImage::Run(Report report) const {
  SetUpGroup();
  if (setup_.enlist != nullptr && setup_.group != ChildSetup::Group::Keep)
    setup_.enlist->store(getpid());
  SetUpStreams(report);
  ResetSignals();
  CloseDescriptors(report.fd);
  if (!setup_.directory.empty() && chdir(setup_.directory.c_str()) != 0) Fail(report);
  if (setup_.awaitWord) {
    const int ready = 0;
    int word = 0;
    if (write(report.fd, &ready, sizeof ready) != static_cast<ssize_t>(sizeof ready) ||
        !ReadInt(report.fd, word))
      _exit(127);
  }
  execve(plan_.file.c_str(), argv_.data(), environ);
  if (errno == ENOEXEC) execve(shell_.c_str(), shellArgv_.data(), environ);
  Fail(report);
}

void ExecImage::Fail(Report report) {
  if (report.error == nullptr) ReportAndExit(report.fd);
  *report.error = errno != 0 ? errno : EIO;
  _exit(127);
}

void ExecImage::ReportAndExit(int reportFd) {
  int error = errno;
  if (error == 0) error = EIO;
  [[maybe_unused]] const ssize_t n = write(reportFd, &error, sizeof error);
  _exit(127);
}

int ExecImage::Spawn(pid_t& pid) const {
  if (setup_.awaitWord) return ENOSYS;
  // Every signal blocked, the C library's own as well, until the child has put them all back to
  // their defaults: no handler of ours may run in it.
  sigset_t all, saved;
  std::memset(&all, 0xff, sizeof all);
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &saved, _NSIG / 8);
  volatile int error = 0;
  pid = vfork();
  if (pid == 0) Run({-1, &error});
  const int forkError = errno;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &saved, nullptr, _NSIG / 8);
  if (pid < 0) return forkError;
  if (error != 0) {
    Reap(pid);
    return error;
  }
  return 0;
}

void ExecImage::SetUpGroup() const {
  using Group = ChildSetup::Group;
  if (setup_.group == Group::NewSession) {
    setsid();
  } else if (setup_.group == Group::NewGroup) {
    setpgid(0, 0);
    if (setup_.foregroundTty >= 0) {
      signal(SIGTTOU, SIG_IGN);  // ResetSignals puts it back
      tcsetpgrp(setup_.foregroundTty, getpgrp());
    }
  }
}

void ExecImage::SetUpStreams(Report report) const {
  if (setup_.nullInput) {
    const int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0) Fail(report);
    if (null > 2) close(null);
  } else if (setup_.inputFd >= 0 && dup2(setup_.inputFd, 0) < 0) {
    Fail(report);
  }
  int out = setup_.outputFd;
  if (!setup_.terminal.empty()) {
    // Only a session's leader takes a terminal for its own.
    const bool leader = setup_.group == ChildSetup::Group::NewSession;
    out = open(setup_.terminal.c_str(), O_RDWR | (leader ? 0 : O_NOCTTY));
    if (out < 0 || (setup_.controllingTerminal && ioctl(out, TIOCSCTTY, 0) != 0)) Fail(report);
    if (setup_.terminalInput && dup2(out, 0) < 0) Fail(report);
  }
  if (out < 0) return;
  if (dup2(out, 1) < 0 || dup2(1, 2) < 0) Fail(report);
}

// Nothing of ours reaches the program but the three standard streams; keep (the report
// descriptor, or -1) closes on exec.
void ExecImage::CloseDescriptors(int keep) const {
  if (keep < 0) {
    CloseRange(3, INT_MAX);
    return;
  }
  CloseRange(3, keep - 1);
  CloseRange(keep + 1, INT_MAX);
}

void ExecImage::CloseRange(int first, int last) const {
  if (first > last) return;
  if (close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) return;
  for (int fd = first; fd <= last && fd < fdLimit_; ++fd) close(fd);
}

int ExecImage::DescriptorLimit() {
  // Read once: only a kernel without close_range needs it, in the child.
  static const int limit = [] {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
  }();
  return limit;
}

int ForkExec(const ExecImage& image, pid_t& child) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  child = fork();
  if (child == 0) image.Exec(fds[1]);
  close(fds[1]);
  if (child < 0) {
    const int err = errno;
    close(fds[0]);
    return err;
  }
  const int failed = StartError(fds[0]);
  close(fds[0]);
  if (failed != 0) Reap(child);
  return failed;
}

int ForkDetached(const ExecImage& image, bool newSession) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  const pid_t middle = fork();
  if (middle == 0) {
    if (newSession) setsid();
    const pid_t program = fork();
    if (program == 0) image.Exec(fds[1]);
    if (program < 0) ExecImage::ReportAndExit(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  if (middle < 0) {
    const int err = errno;
    close(fds[0]);
    return err;
  }
  const int failed = StartError(fds[0]);
  close(fds[0]);
  Reap(middle);
  return failed;
}

int StartError(int readFd) {
  int error = 0;
  ssize_t n;
  while ((n = read(readFd, &error, sizeof error)) < 0 && errno == EINTR) {
  }
  return n > 0 ? (error != 0 ? error : EIO) : 0;
}

void Reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace quillrun
