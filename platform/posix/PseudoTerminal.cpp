#include "platform/posix/PseudoTerminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

namespace quillrun {

int OpenPseudoTerminal(std::string& slaveName) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return -1;
  char name[PATH_MAX];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0 ||
      fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0) {
    const int error = errno;
    close(master);
    errno = error;
    return -1;
  }
  slaveName = name;
  return master;
}

void SetTerminalSize(int fd, int columns, int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns > 0 ? columns : 80);
  size.ws_row = static_cast<unsigned short>(rows > 0 ? rows : 24);
  ioctl(fd, TIOCSWINSZ, &size);
}

ReadState ReadAvailable(int fd, std::string& out, std::size_t max) {
  char buffer[65536];
  for (std::size_t taken = 0; taken < max;) {
    const std::size_t want = max - taken < sizeof buffer ? max - taken : sizeof buffer;
    const ssize_t n = read(fd, buffer, want);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      taken += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return ReadState::More;
    // A master reads EIO once the last program holding its slave has closed it.
    return n == 0 || errno == EIO ? ReadState::Closed : ReadState::Failed;
  }
  return ReadState::More;
}

namespace {

// Enough for the jobs of any batch; more are closed when their commands are done.
constexpr std::size_t kMostKept = 64;

}  // namespace

PseudoTerminalPool::~PseudoTerminalPool() {
  for (const Terminal& terminal : kept_) close(terminal.master);
}

PseudoTerminalPool::Terminal PseudoTerminalPool::Take(int columns, int rows) {
  Terminal terminal;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!kept_.empty()) {
      terminal = std::move(kept_.back());
      kept_.pop_back();
    }
  }
  if (terminal.master < 0) {
    terminal.master = OpenPseudoTerminal(terminal.slaveName);
    if (terminal.master < 0) return terminal;
    bool first = false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      first = !haveSettings_;
    }
    if (termios settings{}; first && tcgetattr(terminal.master, &settings) == 0) {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!haveSettings_) settings_ = settings;
      haveSettings_ = true;
    }
  }
  SetTerminalSize(terminal.master, columns, rows);
  return terminal;
}

void PseudoTerminalPool::Give(Terminal terminal, bool closed) {
  if (terminal.master < 0) return;
  if (closed && Reset(terminal)) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.size() < kMostKept) {
      kept_.push_back(std::move(terminal));
      return;
    }
  }
  close(terminal.master);
}

bool PseudoTerminalPool::Reset(const Terminal& terminal) {
  termios settings{};
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!haveSettings_) return false;
    settings = settings_;
  }
  // Through the slave: output suspended (tcflow) and exclusive use are the slave's own state,
  // out of the master's reach. It is opened without becoming anybody's terminal, and once it is
  // closed again nobody has it open.
  const int slave = open(terminal.slaveName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) return false;
  // Input a command faked into it (TIOCSTI) goes too.
  const bool reset = ioctl(slave, TIOCNXCL) == 0 && tcflush(slave, TCIOFLUSH) == 0 &&
                     tcsetattr(slave, TCSANOW, &settings) == 0 && tcflow(slave, TCOON) == 0;
  close(slave);
  return reset;
}

}  // namespace quillrun
