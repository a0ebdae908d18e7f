#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillrun {

// The pieces of the desktop the form relies on, behind interfaces so that tests can replace
// the ones that would block (modal dialogs) or leave the sandbox (the browser).

// The address the website label shows and opens (a build setting).
const char* WebsiteAddress();
// Where to learn how a configuration file is written, for a window that has none ("see man
// quillrun and the examples in ..."; a build setting, since each platform installs them its way).
const char* ConfigurationHelp();

class IDialogs {
 public:
  virtual ~IDialogs() = default;
  // Modal directory dialog opened on start (may be empty or relative). The chosen directory,
  // absolute and without a trailing separator except at the root; nullopt on Cancel.
  virtual std::optional<std::string> SelectDirectory(const std::string& start) = 0;
  // Modal file dialog, one file, no filter: an existing file or a new name (a File row may name
  // an archive still to be written), with no question about replacing a file, since choosing
  // only fills the row. The chosen file's full path; nullopt on Cancel.
  virtual std::optional<std::string> OpenFile(const std::string& initialDir,
                                              const std::string& lastFile) = 0;
  // Modal file dialog for a configuration file to open, opened in startDir: an existing file,
  // configuration files (*.ini) offered first. Its full path; nullopt on Cancel.
  virtual std::optional<std::string> OpenConfiguration(const std::string& startDir) = 0;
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
  // The same with buttons for what can be done next beside OK; the index of the one pressed,
  // -1 for OK (or a box that offers none).
  virtual int ShowWithActions(const std::string& text, const std::string& details,
                              const std::vector<std::string>& /*actions*/) {
    ShowWithDetails(text, details);
    return -1;
  }
};

class IShell {
 public:
  virtual ~IShell() = default;
  // Opens an address with the desktop's handler for it; failures are silent.
  virtual void OpenUrl(const std::string& address) = 0;
  // Opens a local file or folder (a full path) with the desktop's handler for it.
  virtual void OpenPath(const std::string& path) { OpenUrl(path); }
};

// The desktop around the window: a notice when a batch ends while the window is not the active
// one, and the batch's progress on the dock or task bar. Calls come on the window's thread. A
// desktop without such a service says nothing and waits for nothing.
class IDesktop {
 public:
  virtual ~IDesktop() = default;
  // A notice: the form's caption as its title, the batch's summary as its text; activated runs
  // on the window's loop when the user takes its action (it raises the window).
  virtual void Notify(const std::string& title, const std::string& text,
                      std::function<void()> activated) = 0;
  enum class Progress { Normal, Failed, Paused };
  // fraction: 0 to 1 of the batch done.
  virtual void ShowProgress(double fraction, Progress state) = 0;
  virtual void HideProgress() = 0;
  // The window has been raised: a notice still shown is taken back where the desktop keeps it.
  virtual void WindowRaised() {}
};

// The screen's available area (without panels and docks): its size and where it starts.
struct ScreenSize {
  int width = 0;
  int height = 0;
  int left = 0;
  int top = 0;
};

}  // namespace quillrun
