#include "command/BatchRun.h"

#include <utility>

namespace quillrun {

std::string FileOutcome::Describe() const {
  if (!status) return "not started: " + reason;
  if (stopped) return "stopped (" + status->Describe() + ")";
  return status->Describe();
}

BatchRun::BatchRun(const FormConfig& config, const FormValues& values, FileList files)
    : config_(config), values_(values), files_(std::move(files)) {}

std::optional<PlannedStart> BatchRun::Next() {
  if (Over()) return std::nullopt;
  currentFile_ = files_[current_++];
  return PlanBatchStart(config_, values_, currentFile_);
}

const FileOutcome& BatchRun::Ended(ExitStatus status, double seconds) {
  last_ = FileOutcome{currentFile_, status, {}, seconds};
  last_.stopped = stopped_ && !status.Success();
  ++finished_;
  if (last_.Failed()) {
    ++failed_;
    failures_.push_back(last_);
  }
  return last_;
}

const FileOutcome& BatchRun::StartFailed(const StartResult& result) {
  last_ = FileOutcome{currentFile_, std::nullopt, result.reason, 0};
  ++finished_;
  ++failed_;
  failures_.push_back(last_);
  if (result.error != StartResult::Error::Other) stopped_ = true;
  return last_;
}

std::string BatchRun::Progress() const {
  return std::to_string(current_) + " of " + std::to_string(files_.size());
}

std::string BatchRun::Summary() const {
  const std::string failed = std::to_string(failed_) + " failed";
  if (stopped_ && (finished_ < files_.size() || last_.stopped))
    return "stopped at " + std::to_string(current_) + " of " + std::to_string(files_.size()) +
           ", " + failed;
  return std::to_string(finished_) + " done, " + failed;
}

std::string BatchRun::FailureList() const {
  std::string text;
  for (const FileOutcome& f : failures_) text += f.file + ": " + f.Describe() + "\n";
  return text;
}

std::string StartFailureText(const StartResult& result, const std::string& program,
                             const std::string& directory) {
  if (result.error == StartResult::Error::NoDirectory)
    return "The working directory " + directory + " cannot be entered: " + result.reason +
           ". Nothing was started";
  if (program.empty()) return "The command box names no program: nothing was started";
  return "The program " + program + " cannot be started: " + result.reason;
}

}  // namespace quillrun
