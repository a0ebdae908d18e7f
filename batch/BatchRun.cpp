/*
 * Keeps the accounts of a batch and words them for people; it plans commands but launches none
 * itself. Next hands out a planned start and remembers its command line under the file's number;
 * the caller then reports that number through Ended, StartFailed or Skipped, which all go through
 * Finish, where the counts and failures are updated. A start that is never reported keeps its slot
 * taken, since the running count is started minus finished. The texts for progress, time left and
 * the summary are worked out from those counts. There is no locking here, so calls on one batch
 * must not overlap.
 */
#include "batch/BatchRun.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "command/ShellQuote.h"
#include "config/Fields.h"
#include "platform/system/System.h"

namespace quillrun {

// The order of the tests matters: a skipped file also carries a status, so it must be recognised
// before the status is described.
std::string FileOutcome::Describe() const {
  if (upToDate) return "up to date";
  if (!status) return "not started: " + reason;
  if (stopped) return "stopped (" + status->Describe() + ")";
  return status->Describe();
}

namespace {

double SecondsSince1970() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

BatchRun::BatchRun(const FormConfig& config, const FormValues& values, FileList files, size_t jobs,
                   std::unique_ptr<IUpToDate> upToDate)
    : config_(config),
      values_(values),
      files_(std::move(files)),
      jobs_(std::max<size_t>(jobs, 1)),
      rule_(std::move(upToDate)) {}

std::optional<BatchRun::Start> BatchRun::Next() {
  // In a batch held open, running out of files gives nullopt without ending it, so the caller can
  // ask again after Add.
  if (Over() || Running() >= jobs_ || started_ >= files_.size()) return std::nullopt;
  Start next;
  next.number = ++started_;
  next.file = files_[next.number - 1];
  next.start = PlanBatchStart(config_, values_, next.file, next.number, files_.Root());
  // The command as it runs, without the directories made for it first: whether they were
  // missing says nothing of the command.
  PlannedStart command = next.start;
  command.directoriesToMake.clear();
  next.commandLine = DryRunLine(command).value_or(next.start.commandText);
  next.upToDate =
      rule_ && rule_->UpToDate(next.file, next.number, files_.Root(), next.commandLine);
  if (!next.upToDate) currentFile_ = next.file;
  // An up-to-date file is entered too, so that Finish can give its outcome the command line; its
  // start time stays 0 because nothing ran.
  running_[next.number] = {next.commandLine, next.upToDate ? 0 : SecondsSince1970()};
  return next;
}

size_t BatchRun::Add(std::string_view path) {
  const size_t cut = path.rfind(PathSeparator(NativePathRules()));
  const std::string_view dir =
      cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
  // Files that come one after another mostly share their directory: it is kept once.
  if (addedDirNumber_ == 0 || dir != addedDir_) {
    addedDir_ = std::string(dir);
    addedDirNumber_ = files_.AddDirectory(dir) + 1;
  }
  files_.Add(addedDirNumber_ - 1, cut == std::string_view::npos ? path : path.substr(cut + 1));
  return files_.size();
}

FileOutcome BatchRun::OutcomeOf(size_t number) const {
  FileOutcome outcome;
  outcome.number = number;
  outcome.file = files_[number - 1];
  return outcome;
}

const FileOutcome& BatchRun::Skipped(size_t number) {
  FileOutcome outcome = OutcomeOf(number);
  // A status has to be set, because Failed() counts an outcome without one as a failure.
  outcome.status = ExitStatus{false, 0};
  outcome.upToDate = true;
  ++upToDate_;
  return Finish(std::move(outcome));
}

// The one place where a file becomes finished, so it must be called once per number. The reference
// returned is to last_, which the next call overwrites; failures are copied to outlive that.
const FileOutcome& BatchRun::Finish(FileOutcome outcome) {
  if (const auto it = running_.find(outcome.number); it != running_.end()) {
    outcome.commandLine = std::move(it->second.commandLine);
    outcome.startedAt = it->second.at;
    running_.erase(it);
  }
  last_ = std::move(outcome);
  ++finished_;
  lastStopped_ = last_.stopped;
  if (last_.Failed()) {
    ++failed_;
    failures_.push_back(last_);
  }
  return last_;
}

const FileOutcome& BatchRun::Ended(size_t number, ExitStatus status, double seconds,
                                   unsigned long long outputBytes) {
  FileOutcome outcome = OutcomeOf(number);
  outcome.status = status;
  outcome.seconds = seconds;
  outcome.outputBytes = outputBytes;
  // A command that succeeds after Stop still counts as done. StartNoMore leaves terminating_
  // false, so failures after it are counted as ordinary ones.
  outcome.stopped = terminating_ && !status.Success();
  return Finish(std::move(outcome));
}

const FileOutcome& BatchRun::StartFailed(size_t number, const StartResult& result) {
  // Only stopped_ is set, so commands already running end as they will and their failures still
  // count.
  if (result.error != StartResult::Error::Other) stopped_ = true;
  FileOutcome outcome = OutcomeOf(number);
  outcome.reason = result.reason;
  return Finish(std::move(outcome));
}

std::string BatchCounts::Progress() const {
  const std::string of = " of " + std::to_string(total);
  if (jobs == 1) return std::to_string(started) + of;
  return std::to_string(finished) + of + ", " + std::to_string(Running()) + " running";
}

std::optional<long> BatchCounts::SecondsLeft(double elapsedSeconds,
                                             std::optional<double> secondsPerFile) const {
  if (finished >= total) return std::nullopt;
  double left = 0;
  // A guess from too few files, or too short a time, would jump about: an earlier batch's
  // time per file says more until then.
  if (finished >= 3 && elapsedSeconds >= 2) {
    // Elapsed time already reflects the commands running side by side, so jobs does not enter: 10
    // of 30 finished after 20 s gives 2 s each, 40 s left.
    left = elapsedSeconds / static_cast<double>(finished) * static_cast<double>(total - finished);
  } else if (secondsPerFile && *secondsPerFile > 0) {
    // With 12 s per file and 4 jobs a file finishes about every 3 s; 10 files left after 1 s give
    // 30 - 1 = 29 s. The time deducted is capped at one such share, as finished files are already
    // out of the product.
    const double perSlot = *secondsPerFile / static_cast<double>(std::max<size_t>(jobs, 1));
    left = perSlot * static_cast<double>(total - finished) - std::min(elapsedSeconds, perSlot);
    if (left < 0.5) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return std::max(static_cast<long>(left + 0.5), 1L);
}

std::string BatchCounts::StatusLine(double elapsedSeconds, std::optional<double> secondsPerFile,
                                    bool paused) const {
  std::string line = "[" + std::to_string(finished) + "/" + std::to_string(total) + ", " +
                     std::to_string(Running()) + " running";
  if (failed > 0) line += ", " + std::to_string(failed) + " failed";
  if (paused) {
    line += ", paused";
  } else if (const std::optional<long> left = SecondsLeft(elapsedSeconds, secondsPerFile)) {
    char clock[32];
    // 72 s reads 1:12 and 3725 s reads 1:02:05.
    if (*left < 3600)
      std::snprintf(clock, sizeof clock, "%ld:%02ld", *left / 60, *left % 60);
    else
      std::snprintf(clock, sizeof clock, "%ld:%02ld:%02ld", *left / 3600, *left / 60 % 60,
                    *left % 60);
    line += std::string(", ") + clock + " left";
  }
  return line + "]";
}

std::string BatchCounts::TimeLeft(double elapsedSeconds,
                                  std::optional<double> secondsPerFile) const {
  const std::optional<long> left = SecondsLeft(elapsedSeconds, secondsPerFile);
  if (!left) return {};
  const long seconds = *left;
  std::string text;
  // Minutes are rounded to the nearest (89 s is 1 min, 90 s is 2 min), but past an hour they are
  // cut off, so 7199 s is 1 h 59 min.
  if (seconds < 60)
    text = std::to_string(std::max(seconds, 1L)) + " s";
  else if (seconds < 3600)
    text = std::to_string((seconds + 30) / 60) + " min";
  else
    text = std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
  return ", about " + text + " left";
}

std::string BatchRun::Summary() const {
  const std::string failed = std::to_string(failed_) + " failed";
  const std::string upToDate =
      upToDate_ == 0 ? std::string() : ", " + std::to_string(upToDate_) + " up to date";
  // A stop that came too late to matter, with every file finished and the last not ended by it,
  // reads as an ordinary end.
  if (stopped_ && (finished_ < files_.size() || lastStopped_))
    return "stopped at " + std::to_string(jobs_ == 1 ? started_ : finished_) + " of " +
           std::to_string(files_.size()) + ", " + failed + upToDate;
  if (upToDate_ == 0) return std::to_string(finished_) + " done, " + failed;
  // Failed files are within the done number, as only the up-to-date ones are subtracted.
  return std::to_string(files_.size()) + " files: " + std::to_string(finished_ - upToDate_) +
         " done" + (failed_ == 0 ? std::string() : ", " + failed) + upToDate;
}

std::string BatchRun::FailureList() const {
  std::string text;
  // Failures come in the order the commands ended, which with several jobs may differ from the
  // batch's order.
  for (const FileOutcome& f : failures_)
    text += ShownText(f.file) + ": " + ShownText(f.Describe()) + "\n";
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

int StartFailureStatus(const StartResult& result) {
  using Error = StartResult::Error;
  return result.error == Error::NotFound ? 127 : result.error == Error::NotExecutable ? 126 : 125;
}

}  // namespace quillrun
