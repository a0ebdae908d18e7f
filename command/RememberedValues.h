#pragma once
#include <map>
#include <string>
#include <vector>

#include "command/RunPlan.h"
#include "config/FormConfig.h"

namespace quillrun {

// The values a user last had in the rows of one configuration file, kept between starts. Each
// row is stored with its kind and label, and restored only into a row whose kind and label
// still match, so an edited configuration never gets a value in the wrong row.
struct RememberedRow {
  int row = 0;  // 1..10
  RowKind kind = RowKind::rkNone;
  std::string label;
  std::string text;         // the edit box's text; for a List row the chosen item's shown text,
                            // or the text typed when it is none of the choices
  bool hasItem = false;     // List rows: an item was chosen (not a typed text)
  std::string itemValue;    // List rows: the chosen item's command value
  bool operator==(const RememberedRow&) const = default;
};

// Every loaded row but the Const rows.
std::vector<RememberedRow> ValuesToRemember(const FormConfig& config, const FormValues& values);

// Puts the remembered values into the rows they still fit: same row number, kind and label;
// a List row takes its item only while the list still has it, and a typed text as it was typed.
void RestoreRemembered(const FormConfig& config, const std::vector<RememberedRow>& remembered,
                       FormValues& values);

// Where remembered values and the recent configurations live.
class IValueStore {
 public:
  virtual ~IValueStore() = default;
  // The rows remembered for the configuration file at path (absolute); none when nothing is.
  virtual std::vector<RememberedRow> Load(const std::string& path) = 0;
  // False when they could not be written; a caller never stops for that.
  virtual bool Save(const std::string& path, const std::vector<RememberedRow>& rows) = 0;
  virtual void Forget(const std::string& path) = 0;
  // The choices made in the window's menu for the configuration file at path (how its batches
  // show their output, how many commands run at a time), by name; they outlive Forget.
  virtual std::map<std::string, std::string> LoadChoices(const std::string& path) = 0;
  virtual bool SaveChoices(const std::string& path,
                           const std::map<std::string, std::string>& choices) = 0;
  // The configuration files opened last, newest first (at most ten).
  virtual std::vector<std::string> RecentConfigurations() = 0;
  virtual void AddRecent(const std::string& path) = 0;
};

}  // namespace quillrun
