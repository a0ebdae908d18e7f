#pragma once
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
};

class IErrorBox {
 public:
  virtual ~IErrorBox() = default;
  // Shows the text (already with its full stop) in a modal error box titled "Quillrun".
  virtual void Show(const std::string& text) = 0;
};

class IShell {
 public:
  virtual ~IShell() = default;
  // Opens an address with the desktop's handler for it; failures are silent.
  virtual void OpenUrl(const std::string& address) = 0;
};

class ILauncher {
 public:
  virtual ~ILauncher() = default;
  // Starts argv[0] (found on PATH) with the rest as arguments, in the current directory and
  // environment. With wait, returns only when the program has ended. False when it could not
  // be started; never throws for a failed start.
  virtual bool Start(const std::vector<std::string>& argv, bool wait) = 0;
};

struct ScreenSize {
  int width = 0;
  int height = 0;
};

}  // namespace quillrun
