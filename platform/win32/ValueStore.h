#pragma once
#include <map>
#include <string>
#include <vector>

#include "command/RememberedValues.h"

namespace quillrun {

// Remembered values, menu choices and recent configurations on Windows: one small text file,
// remembered.ini in %APPDATA%\Quillrun, in the user's profile and so under its access list (the
// user's alone). Each change rewrites the file whole into a new file beside it, which then
// replaces the old one: a crash leaves the old file or the new, never half of one, and no write
// goes through a link put in its place.
//
//   recent=C:\forms\pack.ini            the recent configurations, newest first
//   [C:\forms\pack.ini]                 one section per configuration
//   row.2.kind=4                        a remembered row: its kind, label and text, and a
//   row.2.label=Archive                 List row's chosen item (its command value)
//   row.2.text=C:\out\a.pak
//   choice.jobs=4                       a choice from the menu
//
// Values are kept byte for byte; control characters and "%" are written as %HH.
class Win32ValueStore : public IValueStore {
 public:
  // directory: where the file goes; empty for %APPDATA%\Quillrun.
  explicit Win32ValueStore(std::string directory = {});

  std::vector<RememberedRow> Load(const std::string& path) override;
  bool Save(const std::string& path, const std::vector<RememberedRow>& rows) override;
  void Forget(const std::string& path) override;
  std::map<std::string, std::string> LoadChoices(const std::string& path) override;
  bool SaveChoices(const std::string& path,
                   const std::map<std::string, std::string>& choices) override;
  std::vector<std::string> RecentConfigurations() override;
  void AddRecent(const std::string& path) override;

  // The file, and why the last write that failed could not be made, in words.
  std::string File() const;
  const std::string& LastError() const { return lastError_; }

  struct Form {
    std::vector<RememberedRow> rows;
    std::map<std::string, std::string> choices;
  };
  struct Contents {
    std::vector<std::string> recent;
    std::map<std::string, Form> forms;  // by configuration path
  };

 private:
  Contents Read() const;
  bool Write(const Contents& contents);

  std::string directory_;
  std::string lastError_;
};

// The file's text and back; lines that make no sense are skipped.
std::string FormatValueFile(const Win32ValueStore::Contents& contents);
Win32ValueStore::Contents ParseValueFile(const std::string& text);

}  // namespace quillrun
