#pragma once
#include <string>
#include <vector>

#include "command/RememberedValues.h"

class QSettings;

namespace quillrun {

// Remembered values and recent configurations in QSettings' INI files in the user's
// configuration directory ($XDG_CONFIG_HOME/quillrun/, by default ~/.config/quillrun/): the
// directory and files are for the user alone, since a Text row may hold something private, and
// none of them is written through a symbolic link.
class SettingsStore : public IValueStore {
 public:
  // directory: where the files go; empty for the user's configuration directory.
  explicit SettingsStore(std::string directory = {});

  std::vector<RememberedRow> Load(const std::string& path) override;
  bool Save(const std::string& path, const std::vector<RememberedRow>& rows) override;
  void Forget(const std::string& path) override;
  std::map<std::string, std::string> LoadChoices(const std::string& path) override;
  bool SaveChoices(const std::string& path,
                   const std::map<std::string, std::string>& choices) override;
  std::vector<std::string> RecentConfigurations() override;
  void AddRecent(const std::string& path) override;

  const std::string& Directory() const { return directory_; }
  // Why the last Save, Forget or AddRecent that failed could not write, in words.
  const std::string& LastError() const { return lastError_; }

 private:
  bool Writable(const std::string& file);
  bool Finish(QSettings& settings, const std::string& file);

  std::string directory_;
  std::string lastError_;
};

}  // namespace quillrun
