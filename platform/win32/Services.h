#pragma once
#include <optional>
#include <string>
#include <vector>

#include "form/Services.h"

namespace quillrun {

// The desktop services of Windows behind the platform interfaces. Each takes the window that
// owns its modal boxes (an HWND; null before the window exists).

class Win32ErrorBox : public IErrorBox {
 public:
  explicit Win32ErrorBox(void* owner = nullptr) : owner_(owner) {}
  void SetOwner(void* owner) { owner_ = owner; }
  // MessageBoxW with an error icon and OK, titled "Quillrun".
  void Show(const std::string& text) override;
  // A box of its own: the text, the details to unfold (they scroll, the box stays on the
  // screen), a button for each action beside OK.
  void ShowWithDetails(const std::string& text, const std::string& details) override;
  int ShowWithActions(const std::string& text, const std::string& details,
                      const std::vector<std::string>& actions) override;

 private:
  void* owner_;
};

class Win32Shell : public IShell {
 public:
  // ShellExecuteW "open"; failures are silent.
  void OpenUrl(const std::string& address) override;
};

// The system's common item dialogs: IFileOpenDialog for directories, and for one file
// IFileSaveDialog without its overwrite question, so that a new name can be chosen too.
class Win32Dialogs : public IDialogs {
 public:
  explicit Win32Dialogs(void* owner = nullptr) : owner_(owner) {}
  void SetOwner(void* owner) { owner_ = owner; }
  std::optional<std::string> SelectDirectory(const std::string& start) override;
  std::optional<std::string> OpenFile(const std::string& initialDir,
                                      const std::string& lastFile) override;
  // IFileOpenDialog for one existing file, configuration files (*.ini) offered first.
  std::optional<std::string> OpenConfiguration(const std::string& startDir) override;
  bool AskYesNo(const std::string& question) override;

 private:
  enum class Pick { Folder, NewOrExistingFile, ConfigurationFile };
  std::optional<std::string> Show(Pick pick, const std::string& folder,
                                  const std::string& fileName);
  void* owner_;
};

}  // namespace quillrun
