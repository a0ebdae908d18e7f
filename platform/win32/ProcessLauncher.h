#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/Launcher.h"

namespace quillrun {

// Starts programs on Windows with CreateProcessW, each in a console window of its own: no shell,
// the environment inherited, the working directory given to the new process. A supervised
// program whose output is captured (StartRequest::Output::Capture) gets a console nobody sees
// instead, its standard output and error a pipe that a thread of its own reads, its input NUL.
//
// A program started without supervision keeps its console open after it has ended, until the
// user presses Enter, as a terminal window does on Linux: it runs under quillrun.exe itself in
// its console-holding mode (RunHoldingConsole below), which starts it, waits and says how it
// ended. A supervised program runs in a job object, so that Stop ends whatever it started too;
// one whose output is to be kept (StartRequest::outputRecord) runs in its console under
// quillrun.exe's recording mode (platform/win32/RecordingConsole.h), which keeps it there.
// How the command line (quillrun --run) starts programs instead.
struct ConsoleLaunch {
  // Supervised programs run in Quillrun's own console rather than one of their own each.
  bool sharedConsole = false;
  // Captured output (StartRequest::Output::Capture) through a pipe, read by Quillrun; false: the
  // program writes to the console itself and nothing is read (there is no pseudo-console here).
  bool capturePipe = true;
  // A captured program keeps Quillrun's standard input; without it its input is NUL.
  bool keepInput = false;
};

class ProcessLauncher : public ILauncher {
 public:
  // holder: the program that holds consoles open and keeps a console's output in the record
  // (quillrun.exe); empty: consoles close with their programs, and keep nothing.
  explicit ProcessLauncher(std::wstring holder = {}, ConsoleLaunch console = {});
  StartResult Start(const StartRequest& request) override;

 private:
  std::wstring holder_;
  ConsoleLaunch console_;
};

// A supervised program as Windows sees it: its process handle, signalled once it has ended,
// which a message loop can wait on together with the window's messages
// (MsgWaitForMultipleObjects).
class IWaitableProgram {
 public:
  virtual ~IWaitableProgram() = default;
  // Signalled once the program has ended; a captured program's once its output has been read to
  // its end as well (or for as long as something it left running kept writing, for a while).
  virtual void* EndedHandle() const = 0;
  // A captured program's: an event signalled when output waits to be read (ReadOutput) or no
  // more can come; null for others.
  virtual void* OutputHandle() const { return nullptr; }
};

// How a program that exited with code ended. STATUS_CONTROL_C_EXIT, which Stop gives the job
// too, reads as Linux's ends by signal: SIGTERM when Quillrun ended it, else SIGINT (Ctrl+C).
ExitStatus StatusOfExitCode(unsigned long code, bool endedByQuillrun);

// Finds a program as CreateProcess does: a name with a path part is taken as it stands (against
// directory, the current one when empty), any other name is looked for in Quillrun's own
// directory, then directory, the system directories and PATH; ".exe" is added to a name without
// an extension. The full path, or nullopt when there is none.
std::optional<std::wstring> FindProgram(std::string_view name, const std::string& directory);

// quillrun.exe's console-holding mode: argv is "--hold-console", the program's full path and its
// command line. Runs it in this console, says how it ended, waits for Enter and returns the
// program's exit code.
int RunHoldingConsole(const std::vector<std::wstring>& argv);
inline constexpr const wchar_t* kHoldConsoleSwitch = L"--hold-console";

}  // namespace quillrun
