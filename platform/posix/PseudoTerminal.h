#pragma once
#include <termios.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace quillrun {

// Pseudo-terminals of Quillrun's own, for a program whose output it copies (quillrun-wrap in a
// terminal window, a captured command of the launcher): the program sees a terminal, with its
// colours, progress lines and line buffering, and Quillrun reads what the terminal shows.

// A new pseudo-terminal: returns its master, close-on-exec and non-blocking, and the slave's
// name in slaveName for the program's side to open (as its controlling terminal, when a
// session leader opens it without O_NOCTTY). -1 with errno set when none can be had.
int OpenPseudoTerminal(std::string& slaveName);

// Sets a terminal's size in characters (on either side); 0 leaves 80 columns, 24 rows.
void SetTerminalSize(int fd, int columns, int rows);

enum class ReadState {
  More,    // nothing more for now
  Closed,  // the end of a pipe, or a master whose slave nobody has open any more
  Failed,  // any other error
};
// Reads what fd (non-blocking) has now, appending at most max bytes to out; what was written
// before the end is read first.
ReadState ReadAvailable(int fd, std::string& out, std::size_t max);

// Pseudo-terminals kept for the next captured command: making one (and undoing it) costs the
// system more than a short program's whole run. A terminal is kept only once nobody has its
// slave open, and goes back to its first settings before it is used again, so that nothing a
// command did to it (raw mode, no echo, output suspended) reaches the next one.
// Safe to use from several threads at once, as its launcher is.
class PseudoTerminalPool {
 public:
  struct Terminal {
    int master = -1;
    std::string slaveName;
  };
  PseudoTerminalPool() = default;
  ~PseudoTerminalPool();
  PseudoTerminalPool(const PseudoTerminalPool&) = delete;
  PseudoTerminalPool& operator=(const PseudoTerminalPool&) = delete;

  // A kept terminal, else a new one (master -1 and errno set when none can be had), of the
  // given size.
  Terminal Take(int columns, int rows);
  // A terminal its command is done with. closed: the master read that nobody has the slave
  // open; else, or when it cannot be put back as it was, or enough are kept, it is closed.
  void Give(Terminal terminal, bool closed);

 private:
  bool Reset(const Terminal& terminal);

  std::mutex mutex_;  // over all that follows
  std::vector<Terminal> kept_;
  termios settings_{};  // a new terminal's, taken from the first one made
  bool haveSettings_ = false;
};

}  // namespace quillrun
