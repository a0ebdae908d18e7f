#pragma once
#include <cstddef>
#include <string>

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

// Reads what fd (non-blocking) has now, appending at most max bytes to out. False once nothing
// more can come: the end of a pipe, or a pseudo-terminal's master whose slave every program has
// closed (EIO); what was written before that is read first.
bool ReadAvailable(int fd, std::string& out, std::size_t max);

}  // namespace quillrun
