#pragma once
#include <optional>
#include <string>

#include "form/Services.h"

class QWidget;

namespace quillrun {

// The directory and file-open dialogs of the window, as modal Qt file dialogs. Paths cross this
// edge as the bytes the file system uses (UTF-8 on Linux).
class QtDialogs : public IDialogs {
 public:
  // parent: the window the dialogs are modal to; may be null.
  explicit QtDialogs(QWidget* parent);

  // Opens on start (resolved against the current directory when relative; the current
  // directory when empty or not an existing directory). Offers no way to create, rename or
  // delete anything. Leaves the process's current directory alone.
  std::optional<std::string> SelectDirectory(const std::string& start) override;

  // One file, existing or a new name, no filter, and no question about replacing a file (it
  // is only put into a row). Opens in lastFile's directory with lastFile selected when
  // lastFile is set and its directory exists, otherwise in initialDir as SelectDirectory
  // resolves it.
  std::optional<std::string> OpenFile(const std::string& initialDir,
                                      const std::string& lastFile) override;

  // One existing file, configuration files (*.ini) offered first, opened in startDir as
  // SelectDirectory resolves it.
  std::optional<std::string> OpenConfiguration(const std::string& startDir) override;

  // A question box titled "Quillrun" with Yes and No; No is the default.
  bool AskYesNo(const std::string& question) override;

 private:
  QWidget* parent_;
};

}  // namespace quillrun
