#include "platform/posix/PseudoTerminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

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

bool ReadAvailable(int fd, std::string& out, std::size_t max) {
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
    // EAGAIN: nothing more for now. End of file, EIO and any other error: nothing more at all.
    return n < 0 && errno == EAGAIN;
  }
  return true;
}

}  // namespace quillrun
