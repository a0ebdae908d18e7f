#pragma once
#include <string>
#include <vector>

#include "command/RememberedValues.h"

namespace quillrun {

// Remembered values and recent configurations in QSettings' INI files in the user's
// configuration directory ($XDG_CONFIG_HOME/quillrun/, by default ~/.config/quillrun/): the
// directory and files are for the user alone, since a Text row may hold something private.
class SettingsStore : public IValueStore {
 public:
  // directory: where the files go; empty for the user's configuration directory.
  explicit SettingsStore(std::string directory = {});

  std::vector<RememberedRow> Load(const std::string& path) override;
  bool Save(const std::string& path, const std::vector<RememberedRow>& rows) override;
  void Forget(const std::string& path) override;
  std::vector<std::string> RecentConfigurations() override;
  void AddRecent(const std::string& path) override;

  const std::string& Directory() const { return directory_; }

 private:
  std::string directory_;
};

}  // namespace quillrun
