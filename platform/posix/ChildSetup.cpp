#include "platform/posix/ChildSetup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

// posix_spawn can close every descriptor above the standard streams since glibc 2.34, and hand
// the program a terminal's foreground since 2.35.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
#define QUILLRUN_HAVE_SPAWN_CLOSEFROM 1
#endif
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 35))
#define QUILLRUN_HAVE_SPAWN_TCSETPGRP 1
#endif

namespace quillrun {

namespace {

bool ReadInt(int fd, int& value) {
  ssize_t n;
  while ((n = read(fd, &value, sizeof value)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof value);
}

// Ignored signals stay ignored across exec; a program started from a background job would
// otherwise not stop on Ctrl-C in its own terminal.
void ResetSignals() {
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_IGN) continue;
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

  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    fdLimit_ = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

void ExecImage::Exec(int reportFd) const {
  SetUpGroup();
  SetUpStreams(reportFd);
  ResetSignals();
  CloseDescriptors(reportFd);
  if (!setup_.directory.empty() && chdir(setup_.directory.c_str()) != 0) ReportAndExit(reportFd);
  if (setup_.awaitWord) {
    const int ready = 0;
    int word = 0;
    if (write(reportFd, &ready, sizeof ready) != static_cast<ssize_t>(sizeof ready) ||
        !ReadInt(reportFd, word))
      _exit(127);
  }
  execve(plan_.file.c_str(), argv_.data(), environ);
  if (errno == ENOEXEC) execve(shell_.c_str(), shellArgv_.data(), environ);
  ReportAndExit(reportFd);
}

void ExecImage::ReportAndExit(int reportFd) {
  int error = errno;
  if (error == 0) error = EIO;
  [[maybe_unused]] const ssize_t n = write(reportFd, &error, sizeof error);
  _exit(127);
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

void ExecImage::SetUpStreams(int reportFd) const {
  if (setup_.nullInput) {
    const int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0) ReportAndExit(reportFd);
    if (null > 2) close(null);
  }
  int out = setup_.outputFd;
  if (!setup_.terminal.empty()) {
    // Only a session's leader takes a terminal for its own.
    const bool leader = setup_.group == ChildSetup::Group::NewSession;
    out = open(setup_.terminal.c_str(), O_RDWR | (leader ? 0 : O_NOCTTY));
    if (out < 0 || (setup_.controllingTerminal && ioctl(out, TIOCSCTTY, 0) != 0))
      ReportAndExit(reportFd);
    if (setup_.terminalInput && dup2(out, 0) < 0) ReportAndExit(reportFd);
  }
  if (out < 0) return;
  if (dup2(out, 1) < 0 || dup2(1, 2) < 0) ReportAndExit(reportFd);
}

// Nothing of ours reaches the program but the three standard streams; reportFd closes on exec.
void ExecImage::CloseDescriptors(int keep) const {
  CloseRange(3, keep - 1);
  CloseRange(keep + 1, INT_MAX);
}

void ExecImage::CloseRange(int first, int last) const {
  if (first > last) return;
  if (close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) return;
  for (int fd = first; fd <= last && fd < fdLimit_; ++fd) close(fd);
}

int ExecImage::Spawn(pid_t& pid) const {
#ifdef QUILLRUN_HAVE_SPAWN_CLOSEFROM
  if (setup_.awaitWord || setup_.controllingTerminal || setup_.terminalInput) return ENOSYS;
#ifndef QUILLRUN_HAVE_SPAWN_TCSETPGRP
  if (setup_.foregroundTty >= 0) return ENOSYS;
#endif
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  if (posix_spawnattr_init(&attr) != 0) return ENOMEM;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attr);
    return ENOMEM;
  }
  sigset_t none;
  sigemptyset(&none);
  // Every signal back to its default. All bits, not sigfillset: that leaves out the C
  // library's own two signals, which posix_spawn would then hand to the program ignored.
  sigset_t all;
  std::memset(&all, 0xff, sizeof all);
  using Group = ChildSetup::Group;
  const short group = setup_.group == Group::NewSession ? POSIX_SPAWN_SETSID
                      : setup_.group == Group::NewGroup ? POSIX_SPAWN_SETPGROUP
                                                        : 0;
  int error = posix_spawnattr_setflags(
      &attr, static_cast<short>(group | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
  if (error == 0) error = posix_spawnattr_setsigmask(&attr, &none);
  if (error == 0) error = posix_spawnattr_setsigdefault(&attr, &all);
  if (error == 0) error = AddStreamActions(actions);
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (error == 0 && !setup_.directory.empty())
    error = posix_spawn_file_actions_addchdir_np(&actions, setup_.directory.c_str());
  if (error == 0) {
    error = posix_spawn(&pid, plan_.file.c_str(), &actions, &attr, argv_.data(), environ);
    if (error == ENOEXEC)
      error = posix_spawn(&pid, shell_.c_str(), &actions, &attr, shellArgv_.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return error;
#else
  (void)pid;
  return ENOSYS;
#endif
}

// The file actions of SetUpGroup's foreground and SetUpStreams, in order. The child runs them
// with every signal blocked, so taking the foreground cannot stop it.
int ExecImage::AddStreamActions(posix_spawn_file_actions_t& actions) const {
  int error = 0;
#ifdef QUILLRUN_HAVE_SPAWN_TCSETPGRP
  if (setup_.group == ChildSetup::Group::NewGroup && setup_.foregroundTty >= 0)
    error = posix_spawn_file_actions_addtcsetpgrp_np(&actions, setup_.foregroundTty);
#endif
  if (error == 0 && setup_.nullInput)
    error = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const bool leader = setup_.group == ChildSetup::Group::NewSession;
  if (error == 0 && !setup_.terminal.empty())
    error = posix_spawn_file_actions_addopen(&actions, 1, setup_.terminal.c_str(),
                                             O_RDWR | (leader ? 0 : O_NOCTTY), 0);
  else if (error == 0 && setup_.outputFd >= 0)
    error = posix_spawn_file_actions_adddup2(&actions, setup_.outputFd, 1);
  if (error == 0 && (!setup_.terminal.empty() || setup_.outputFd >= 0))
    error = posix_spawn_file_actions_adddup2(&actions, 1, 2);
  return error;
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
