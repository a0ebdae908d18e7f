#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillrun {

// The pieces of the desktop the window relies on, behind interfaces so that tests can replace
// the ones that would block (modal dialogs, terminals) or leave the sandbox (the browser).

class IDialogs {
 public:
  virtual ~IDialogs() = default;
  // Modal directory dialog opened on start (may be empty or relative). The chosen directory,
  // absolute and without a trailing separator except at the root; nullopt on Cancel.
  virtual std::optional<std::string> SelectDirectory(const std::string& start) = 0;
  // Modal file-open dialog, one file, no filter. The chosen file's full path; nullopt on Cancel.
  virtual std::optional<std::string> OpenFile(const std::string& initialDir,
                                               const std::string& lastFile) = 0;
  // Modal question with Yes and No; true for Yes.
  virtual bool AskYesNo(const std::string& question) = 0;
};

class IErrorBox {
 public:
  virtual ~IErrorBox() = default;
  // Shows the text (already with its full stop) in a modal error box titled "Quillrun".
  virtual void Show(const std::string& text) = 0;
  // The same with a longer text the user can unfold (a list of failed files).
  virtual void ShowWithDetails(const std::string& text, const std::string& details) = 0;
};

class IShell {
 public:
  virtual ~IShell() = default;
  // Opens an address with the desktop's handler for it; failures are silent.
  virtual void OpenUrl(const std::string& address) = 0;
};

// How a program ended.
struct ExitStatus {
  bool signaled = false;  // ended by a signal rather than by exiting
  int value = 0;          // the exit code, or the signal's number
  bool Success() const { return !signaled && value == 0; }
  // As a shell reports it: the exit code, or 128 plus the signal's number.
  int ShellStatus() const { return signaled ? 128 + value : value; }
  // "exit code 3", "signal 9 (Killed)".
  std::string Describe() const;
  bool operator==(const ExitStatus&) const = default;
};

// A started program that Quillrun keeps watching until it ends.
class IRunningProgram {
 public:
  virtual ~IRunningProgram() = default;
  // A descriptor that becomes readable once the program has ended; -1 when there is none and
  // the owner must poll.
  virtual int EndedDescriptor() const = 0;
  // How the program ended, once it has; nullopt while it runs. Never blocks.
  virtual std::optional<ExitStatus> Poll() = 0;
  // Waits until the program has ended.
  virtual ExitStatus Wait() = 0;
  // Asks the program, and whatever it started in its process group, to end (SIGTERM).
  virtual void Terminate() = 0;
  // Ends them at once (SIGKILL).
  virtual void Kill() = 0;
};

struct StartRequest {
  std::vector<std::string> argv;  // argv[0]: the program, found on PATH when it has no "/"
  std::string directory;          // where it starts; empty: Quillrun's own current directory
  bool supervised = false;        // Quillrun keeps it and learns how it ended
};

struct StartResult {
  enum class Error { None, NotFound, NotExecutable, NoDirectory, Other };
  Error error = Error::None;
  std::string reason;  // why, in words, when it failed ("not found", "Permission denied")
  std::unique_ptr<IRunningProgram> program;  // supervised starts that succeeded
  bool Started() const { return error == Error::None; }
};

class ILauncher {
 public:
  virtual ~ILauncher() = default;
  // Starts a program in the environment Quillrun has. A program that is not supervised runs
  // on by itself. Never throws for a failed start: the result says why.
  virtual StartResult Start(const StartRequest& request) = 0;
};

// The screen's available area (without panels and docks): its size and where it starts.
struct ScreenSize {
  int width = 0;
  int height = 0;
  int left = 0;
  int top = 0;
};

}  // namespace quillrun
