// Test helper: a program that wants a terminal, for the tests of quillrun-wrap.
//
//   tty_probe show CODE     says whether its streams are terminals and whether it leads its own
//                           session in the foreground of its terminal, prints colours and a
//                           progress line, and exits with CODE
//   tty_probe signal SIG    the same, then ends by signal SIG
//   tty_probe bytes N       writes N bytes, byte i being 'a' + i % 26: no line break
//   tty_probe ask           asks a question and answers what was typed
//   tty_probe size          prints the size of the terminal it writes to, "size ROWSxCOLS"
//   tty_probe winch         prints the size, again once it has changed, then waits to be ended
//   tty_probe name          prints the name of the terminal it writes to
//   tty_probe spoil         prints the name, then leaves its terminal raw, for its own use only,
//                           with its output suspended
//
// Everything is written with write(2), so stdout and stderr arrive in the order written.
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Say(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) std::exit(99);
    done += static_cast<size_t>(n);
  }
}

std::string Size() {
  winsize size{};
  ioctl(STDOUT_FILENO, TIOCGWINSZ, &size);
  return "size " + std::to_string(size.ws_row) + "x" + std::to_string(size.ws_col) + "\n";
}

void Show() {
  const bool leader = getsid(0) == getpid();
  const bool foreground = tcgetpgrp(STDIN_FILENO) == getpgrp();
  Say(1, "tty " + std::to_string(isatty(0)) + std::to_string(isatty(1)) +
             std::to_string(isatty(2)) + " leader " + std::to_string(leader) + " foreground " +
             std::to_string(foreground) + "\n");
  Say(1, "\033[1;32mgreen\033[0m plain\n");
  Say(1, "progress 0%\rprogress 50%\rprogress 100%\n");
  Say(2, "on stderr\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const int value = argc > 2 ? std::atoi(argv[2]) : 0;
  if (mode == "show") {
    Show();
    return value;
  }
  if (mode == "signal") {
    Show();
    signal(value, SIG_DFL);
    raise(value);
    return 98;
  }
  if (mode == "bytes") {
    std::string chunk;  // a whole number of alphabets, so that byte i is 'a' + i % 26
    for (int i = 0; i < 26 * 158; ++i) chunk += static_cast<char>('a' + i % 26);
    for (long left = std::atol(argv[2]); left > 0; left -= static_cast<long>(chunk.size()))
      Say(1, chunk.substr(0, static_cast<size_t>(std::min<long>(left, chunk.size()))));
    return 0;
  }
  if (mode == "ask") {
    Say(1, "name? ");
    char line[256] = {};
    if (std::fgets(line, sizeof line, stdin) == nullptr) return 1;
    line[std::strcspn(line, "\n")] = '\0';
    Say(1, std::string("hello ") + line + "\n");
    return 0;
  }
  if (mode == "size") {
    Say(1, Size());
    return 0;
  }
  if (mode == "winch") {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGWINCH);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    Say(1, Size());
    int sig = 0;
    sigwait(&set, &sig);
    Say(1, Size());
    for (;;) pause();
  }
  if (mode == "name" || mode == "spoil") {
    const char* name = ttyname(STDOUT_FILENO);
    Say(1, std::string(name != nullptr ? name : "none") + "\n");
    if (mode == "name") return 0;
    termios raw{};
    tcgetattr(STDOUT_FILENO, &raw);
    cfmakeraw(&raw);
    if (tcsetattr(STDOUT_FILENO, TCSANOW, &raw) != 0 || ioctl(STDOUT_FILENO, TIOCEXCL) != 0 ||
        tcflow(STDOUT_FILENO, TCOOFF) != 0)
      return 1;
    return 0;
  }
  std::fprintf(stderr, "usage: tty_probe show|signal|bytes|ask|size|winch|name|spoil [N]\n");
  return 2;
}
