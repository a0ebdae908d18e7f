// quillrun-wrap: runs one command of a batch inside a terminal window and tells Quillrun how it
// ended, which the terminal itself cannot: the terminal's own exit status says nothing of it.
//
//   quillrun-wrap STATUS-FILE DIRECTORY PROGRAM [ARG...]
//
// Appends "started <pid>" to STATUS-FILE (its own pid, which leads the command's process group
// in the terminal, so that Stop can end the whole group), runs PROGRAM in DIRECTORY, and appends
// "ended exit <code>" or "ended signal <number>" when it has ended, or "failed <errno>" when it
// could not be started. Exits with the command's status as a shell would report it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void Append(const char* file, const std::string& line) {
  const int fd = open(file, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t n = write(fd, line.data(), line.size());
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s STATUS-FILE DIRECTORY PROGRAM [ARG...]\n", argv[0]);
    return 125;
  }
  const char* statusFile = argv[1];
  Append(statusFile, "started " + std::to_string(getpid()) + "\n");
  if (chdir(argv[2]) != 0) {
    const int err = errno;
    std::fprintf(stderr, "quillrun: cannot enter %s: %s\n", argv[2], std::strerror(err));
    Append(statusFile, "failed " + std::to_string(err) + "\n");
    return 125;
  }
  // As system() does: Ctrl-C in the terminal is for the command; the wrapper stays to report.
  struct sigaction ignore {}, oldInt {}, oldQuit {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return 125;
  const pid_t child = fork();
  if (child == 0) {
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    execv(argv[3], argv + 3);
    const int err = errno;
    [[maybe_unused]] const ssize_t n = write(pipeFds[1], &err, sizeof err);
    _exit(127);
  }
  close(pipeFds[1]);
  if (child < 0) {
    Append(statusFile, "failed " + std::to_string(errno) + "\n");
    return 125;
  }
  int err = 0;
  ssize_t got;
  while ((got = read(pipeFds[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (got > 0) {
    std::fprintf(stderr, "quillrun: cannot start %s: %s\n", argv[3], std::strerror(err));
    Append(statusFile, "failed " + std::to_string(err) + "\n");
    return err == ENOENT ? 127 : 126;
  }
  if (WIFSIGNALED(status)) {
    Append(statusFile, "ended signal " + std::to_string(WTERMSIG(status)) + "\n");
    return 128 + WTERMSIG(status);
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  Append(statusFile, "ended exit " + std::to_string(code) + "\n");
  return code;
}
