#pragma once
// The window's menu: which entries it shows for the form as it is, and what a chosen entry asks
// the form controller to do; and the batch choices it makes, remembered per configuration.
#include <string>
#include <vector>

#include "command/RememberedValues.h"
#include "config/FormConfig.h"
#include "form/MenuEntry.h"

namespace quillrun {

// How the form's batches run, as its menu chooses: the configuration's own options first, then
// what was chosen in the menu for it.
struct BatchChoices {
  FormOptions::BatchOutput output = FormOptions::BatchOutput::Terminal;
  int jobs = 1;  // 0: one per processor core
  bool skipUpToDate = false;  // the files whose outputs are up to date do not run
  // After the batch its folder is watched, each file that comes running once it has not changed
  // for the settle time (the configuration's; the menu chooses only whether).
  bool watch = false;
  int settleMilliseconds = kDefaultSettleMilliseconds;
  bool operator==(const BatchChoices&) const = default;
};
BatchChoices LoadBatchChoices(const FormConfig& config, IValueStore* store);
// False when they could not be written.
bool SaveBatchChoices(const FormConfig& config, IValueStore& store, const BatchChoices& choices);

// What the menu's entries depend on.
struct MenuState {
  bool batchRunning = false;
  int rowCount = 0;
  bool canOpen = false;  // another configuration can be opened (a dialog and a way to open it)
  std::vector<std::string> recent;  // the recent configurations, newest first
  bool hasOutput = false;           // a batch has run: its output can be shown
  bool canRunFailedAgain = false;
  bool batchPaused = false;
  bool batchCanPause = false;  // a batch runs its commands (not while collecting)
  BatchChoices choices;
};
std::vector<MenuEntry> MenuEntries(const MenuState& state);

// What a chosen entry asks for; Choose carries the choices with the entry's change made.
struct MenuCommand {
  enum class Kind {
    None,  // nothing, or an entry that does nothing as things are
    UseConfigurationValues,
    OpenConfiguration,
    OpenRecent,
    ShowOutput,
    RunFailedAgain,
    PauseBatch,
    ResumeBatch,
    FinishRunning,
    Choose,
  };
  Kind kind = Kind::None;
  std::string path;  // OpenRecent
  BatchChoices choices;
};
MenuCommand MenuCommandFor(const std::string& id, const MenuState& state);

}  // namespace quillrun
