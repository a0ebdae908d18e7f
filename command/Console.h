#pragma once
#include <functional>
#include <memory>
#include <string>

#include "command/EventLoop.h"
#include "command/Launcher.h"
#include "config/Check.h"

namespace quillrun {

// The terminal or console that `quillrun --run` works on, as each platform provides it
// (platform/posix/Console.cpp, platform/win32/Console.cpp): a launcher that starts commands
// there with their output captured (StartRequest::Output::Capture), the event loop a batch is
// carried out on, and the stop requests of the user and the system (Ctrl-C, SIGTERM, SIGHUP; on
// Windows the console's Ctrl-C and close events).
class IConsole : public IEventLoop {
 public:
  virtual ILauncher& Launcher() = 0;
  // Runs the loop until Quit. onStop is called on the loop for each stop request, with its
  // signal's number (SIGINT for Ctrl-C).
  virtual void Run(std::function<void(int signal)> onStop) = 0;
  // Where the user can suspend Quillrun (Ctrl-Z on a terminal) while its commands run apart
  // from the terminal: onPause(true) is called on the loop before Quillrun stops, so that the
  // commands stop with it, and onPause(false) once it goes on (fg, bg). Elsewhere never called.
  virtual void OnPause(std::function<void(bool paused)> /*onPause*/) {}
  virtual void Quit() = 0;
  // Hands the stop requests that came in since the loop last looked to onStop now: one that
  // came while Quillrun was busy between two commands is taken before the next one starts.
  virtual void TakePendingStops() = 0;
  // The size of the terminal that Quillrun's output goes to, for a captured command's own
  // (0: not a terminal).
  virtual int Columns() const = 0;
  virtual int Rows() const = 0;
  // The width of the terminal on standard error, where Quillrun may keep a line of its own
  // redrawn in place; 0 when standard error is not a terminal.
  virtual int StatusColumns() const { return 0; }
  // False where a command writes to the console itself, its output not read (Windows, one
  // command at a time on a console: there is no pseudo-console to copy it through).
  virtual bool KeepsOutput() const { return true; }
};

// How the commands run on the console.
struct ConsoleOptions {
  // One at a time: the command keeps Quillrun's standard input (a question it asks is answered
  // there) and, on a terminal, that terminal's foreground, so that Ctrl-C reaches it; its output
  // is copied through as it comes. Several: the commands get no input and run in the
  // background, their output held until each ends.
  bool interactive = true;
};

std::unique_ptr<IConsole> OpenConsole(const ConsoleOptions& options);

// Finds a program as Run would start it (on Linux: absolute PATH entries only), for the checker.
ProgramFound FindProgramAsRunWould(const std::string& program);

}  // namespace quillrun
