#include "form/BatchOutput.h"

#include <algorithm>

#include "batch/BatchRecord.h"

namespace quillrun {

namespace {

// Enough of a long record's end for the view: its last lines are what a user looks for.
constexpr size_t kRecordTailBytes = 4 << 20;

}  // namespace

void BatchOutput::Reset(FileList files, std::string recordFolder) {
  files_ = std::move(files);
  recordFolder_ = std::move(recordFolder);
  states_.assign(files_.size(), State::Waiting);
  statuses_.clear();
  outputPaths_.clear();
  live_.clear();
  latest_ = files_.size();
  ++version_;
}

void BatchOutput::Started(size_t number, std::string outputPath) {
  if (number == 0 || number > states_.size()) return;
  states_[number - 1] = State::Running;
  if (!outputPath.empty()) outputPaths_[number - 1] = std::move(outputPath);
  latest_ = number - 1;
  ++version_;
}

void BatchOutput::Appended(size_t number, std::string_view chunk) {
  if (number == 0 || number > states_.size()) return;
  live_[number - 1].Feed(chunk);
  ++version_;
}

void BatchOutput::Ended(const FileOutcome& outcome) {
  const size_t i = outcome.number - 1;
  if (outcome.number == 0 || i >= states_.size()) return;
  states_[i] = outcome.stopped    ? State::Stopped
               : outcome.Failed() ? State::Failed
                                  : State::Succeeded;
  // A success reads as one; the status of the others says how they ended.
  statuses_[i] = outcome.upToDate                 ? outcome.Describe()
                 : states_[i] == State::Succeeded ? "done"
                                                  : outcome.Describe();
  live_.erase(i);
  if (latest_ == i) latest_ = states_.size();
  ++version_;
}

std::string BatchOutput::Status(size_t i) const {
  if (const auto it = statuses_.find(i); it != statuses_.end()) return it->second;
  return states_[i] == State::Running ? "running" : "waiting";
}

size_t BatchOutput::ToShow(std::optional<size_t> chosen, std::optional<size_t> shown) const {
  size_t file = chosen.value_or(latest_ < files_.size() ? latest_ : shown.value_or(files_.size()));
  return file < files_.size() ? file : files_.size();
}

std::string BatchOutput::Output(size_t i, size_t maxLines) const {
  if (const auto it = live_.find(i); it != live_.end()) return it->second.LastLines(maxLines);
  const auto path = outputPaths_.find(i);
  if (path == outputPaths_.end()) return {};
  // A command in a terminal window, running or ended, or a captured one that has ended: what
  // its record holds so far.
  return LastLines(path->second, maxLines, kRecordTailBytes);
}

}  // namespace quillrun
