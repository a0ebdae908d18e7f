#include "form/FormMenu.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "batch/BatchSession.h"

namespace quillrun {

namespace {

constexpr const char* kUseConfigurationValues = "useConfigurationValues";
constexpr const char* kOpenConfiguration = "openConfiguration";
constexpr const char* kRecentConfigurations = "recentConfigurations";
constexpr const char* kRecentPrefix = "recent:";
constexpr const char* kShowOutput = "showOutput";
constexpr const char* kRunFailedAgain = "runFailedAgain";
constexpr const char* kPauseBatch = "pauseBatch";
constexpr const char* kFinishRunning = "finishRunning";
constexpr const char* kOutputTerminal = "output:terminal";
constexpr const char* kOutputView = "output:view";
constexpr const char* kJobsPrefix = "jobs:";
constexpr const char* kSkipUpToDate = "skipUpToDate";
constexpr const char* kWatch = "watch";

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// One choice of a group, checked when it is the one in force.
MenuEntry Choice(std::string id, std::string text, bool checked) {
  MenuEntry entry{std::move(id), std::move(text)};
  entry.checkable = true;
  entry.checked = checked;
  return entry;
}

}  // namespace

BatchChoices LoadBatchChoices(const FormConfig& config, IValueStore* store) {
  BatchChoices choices;
  choices.output = config.options.output.value_or(FormOptions::BatchOutput::Terminal);
  choices.jobs = config.options.jobs.value_or(1);
  choices.skipUpToDate = config.options.skipUpToDate.value_or(false);
  choices.watch = config.options.watch.value_or(false);
  choices.settleMilliseconds = config.options.settleMilliseconds.value_or(kDefaultSettleMilliseconds);
  if (store == nullptr || config.problem != FileProblem::Ok) return choices;
  // What the user chose in the menu for this form wins over the form's own default; each is
  // read as the form's own option line would be, so a stored value is checked alike.
  const std::map<std::string, std::string> stored = store->LoadChoices(config.path);
  for (const auto& [name, value] : stored) {
    FormOptions chosen;
    if (!ReadFormOptions(name + "=" + value, chosen).empty()) continue;
    if (name == "output" && chosen.output) choices.output = *chosen.output;
    if (name == "jobs" && chosen.jobs) choices.jobs = *chosen.jobs;
    if (name == "skip" && chosen.skipUpToDate) choices.skipUpToDate = *chosen.skipUpToDate;
    if (name == "watch" && chosen.watch) choices.watch = *chosen.watch;
  }
  return choices;
}

bool SaveBatchChoices(const FormConfig& config, IValueStore& store, const BatchChoices& choices) {
  return store.SaveChoices(
      config.path,
      {{"output", choices.output == FormOptions::BatchOutput::View ? "view" : "terminal"},
       {"jobs", std::to_string(choices.jobs)},
       {"skip", choices.skipUpToDate ? "up-to-date" : "none"},
       {"watch", choices.watch ? "on" : "off"}});
}

std::vector<MenuEntry> MenuEntries(const MenuState& state) {
  std::vector<MenuEntry> menu;
  menu.push_back({kUseConfigurationValues, "Use the configuration's values",
                  !state.batchRunning && state.rowCount > 0});
  MenuEntry open{kOpenConfiguration, "Open configuration\u2026", state.canOpen};
  open.shortcut = "Ctrl+O";
  menu.push_back(std::move(open));
  MenuEntry recent{kRecentConfigurations, "Recent configurations", false};
  for (const std::string& file : state.recent)
    recent.entries.push_back({kRecentPrefix + file, file, true});
  recent.enabled = !recent.entries.empty();
  menu.push_back(std::move(recent));

  menu.push_back({"-", ""});
  menu.push_back({kShowOutput, "Show the batch's output", state.hasOutput});
  menu.push_back({kRunFailedAgain, "Run the failed files again",
                  !state.batchRunning && state.canRunFailedAgain});
  menu.push_back({kPauseBatch, state.batchPaused ? "Resume the batch" : "Pause the batch",
                  state.batchCanPause});
  menu.push_back({kFinishRunning, "Finish the running commands, start no more",
                  state.batchCanPause});
  using Mode = FormOptions::BatchOutput;
  const BatchChoices& chosen = state.choices;
  MenuEntry output{"batchOutput", "Batch output", !state.batchRunning};
  output.entries.push_back(Choice(kOutputTerminal, "In a terminal window per command",
                                  chosen.output == Mode::Terminal));
  output.entries.push_back(
      Choice(kOutputView, "In Quillrun's output view", chosen.output == Mode::View));
  menu.push_back(std::move(output));
  MenuEntry jobs{"jobs", "Commands at a time", !state.batchRunning};
  for (const int n : {1, 2, 4, 8})
    jobs.entries.push_back(Choice(kJobsPrefix + std::to_string(n), std::to_string(n), chosen.jobs == n));
  jobs.entries.push_back(Choice(std::string(kJobsPrefix) + "0",
                                "One per core (" + std::to_string(JobsToRun(0)) + ")",
                                chosen.jobs == 0));
  if (chosen.jobs != 0 && chosen.jobs != 1 && chosen.jobs != 2 && chosen.jobs != 4 &&
      chosen.jobs != 8) {
    // A number the configuration chose.
    jobs.entries.push_back(
        Choice(kJobsPrefix + std::to_string(chosen.jobs), std::to_string(chosen.jobs), true));
  }
  menu.push_back(std::move(jobs));
  MenuEntry skip{kSkipUpToDate, "Skip files whose output is up to date", !state.batchRunning};
  skip.checkable = true;
  skip.checked = chosen.skipUpToDate;
  menu.push_back(std::move(skip));
  MenuEntry watch{kWatch, "Watch the folder", !state.batchRunning};
  watch.checkable = true;
  watch.checked = chosen.watch;
  menu.push_back(std::move(watch));
  return menu;
}

MenuCommand MenuCommandFor(const std::string& id, const MenuState& state) {
  using Kind = MenuCommand::Kind;
  MenuCommand command;
  command.choices = state.choices;
  if (id == kUseConfigurationValues) {
    if (!state.batchRunning) command.kind = Kind::UseConfigurationValues;
  } else if (id == kOpenConfiguration) {
    if (state.canOpen) command.kind = Kind::OpenConfiguration;
  } else if (StartsWith(id, kRecentPrefix)) {
    command.kind = Kind::OpenRecent;
    command.path = id.substr(std::strlen(kRecentPrefix));
  } else if (id == kShowOutput) {
    command.kind = Kind::ShowOutput;
  } else if (id == kRunFailedAgain) {
    command.kind = Kind::RunFailedAgain;
  } else if (id == kPauseBatch) {
    if (state.batchCanPause)
      command.kind = state.batchPaused ? Kind::ResumeBatch : Kind::PauseBatch;
  } else if (id == kFinishRunning) {
    if (state.batchCanPause) command.kind = Kind::FinishRunning;
  } else if (state.batchRunning) {
    // A batch's choices stay as they are while it runs.
  } else if (id == kOutputTerminal || id == kOutputView) {
    command.kind = Kind::Choose;
    command.choices.output =
        id == kOutputView ? FormOptions::BatchOutput::View : FormOptions::BatchOutput::Terminal;
  } else if (id == kSkipUpToDate) {
    command.kind = Kind::Choose;
    command.choices.skipUpToDate = !state.choices.skipUpToDate;
  } else if (id == kWatch) {
    command.kind = Kind::Choose;
    command.choices.watch = !state.choices.watch;
  } else if (StartsWith(id, kJobsPrefix)) {
    FormOptions chosen;
    if (ReadFormOptions("jobs=" + id.substr(std::strlen(kJobsPrefix)), chosen).empty() &&
        chosen.jobs) {
      command.kind = Kind::Choose;
      command.choices.jobs = std::clamp(*chosen.jobs, 0, kMaxJobs);
    }
  }
  return command;
}

}  // namespace quillrun
