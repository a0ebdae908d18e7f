#include "command/BatchRun.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "config/Fields.h"
#include "platform/system/System.h"

namespace quillrun {

namespace fs = std::filesystem;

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
  return PlanBatchStart(config_, values_, currentFile_, current_, files_.Root());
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

namespace {

// One line per field whatever a file name holds.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Timestamp(std::time_t t, const char* format) {
  const std::tm local = LocalTime(t);
  char text[64];
  return std::strftime(text, sizeof text, format, &local) > 0 ? text : "";
}

// Our strings are UTF-8; a path made from a plain string would take them in the run time's own
// narrow encoding, which on Windows is not UTF-8.
fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

void Prune(const std::string& dir, size_t keep) {
  std::vector<fs::path> logs;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(PathOf(dir), ec)) {
    const std::u8string name = entry.path().filename().u8string();
    if (name.rfind(u8"batch-", 0) == 0 && entry.path().extension() == ".log")
      logs.push_back(entry.path());
  }
  if (logs.size() <= keep) return;
  // The names begin with the start time, so they sort oldest first.
  std::sort(logs.begin(), logs.end());
  for (size_t i = 0; i + keep < logs.size(); ++i) fs::remove(logs[i], ec);
}

}  // namespace

std::optional<BatchLog> BatchLog::Open(const std::string& dir, const std::string& configuration,
                                       size_t files, std::time_t start, size_t keep) {
  if (dir.empty()) return std::nullopt;
  std::error_code ec;
  fs::create_directories(PathOf(dir), ec);
  fs::permissions(PathOf(dir), fs::perms::owner_all, ec);
  const std::string stem =
      dir + PathSeparator(NativePathRules()) + "batch-" + Timestamp(start, "%Y%m%d-%H%M%S");
  BatchLog log;
  for (int n = 0; n < 100 && log.file_ == nullptr; ++n) {
    log.path_ = stem + (n == 0 ? "" : "-" + std::to_string(n)) + ".log";
    log.file_ = CreateNewFile(log.path_);
  }
  if (log.file_ == nullptr) return std::nullopt;
  std::fprintf(log.file_,
               "# Quillrun batch log: one line per file, status, seconds and path separated by "
               "tabs\nstarted\t%s\nconfiguration\t%s\nfiles\t%zu\n",
               Timestamp(start, "%Y-%m-%d %H:%M:%S %z").c_str(), Escaped(configuration).c_str(),
               files);
  std::fflush(log.file_);
  Prune(dir, keep);
  return log;
}

void BatchLog::Record(const FileOutcome& outcome) {
  if (file_ == nullptr) return;
  std::string status = outcome.status ? (outcome.status->signaled
                                             ? "signal " + std::to_string(outcome.status->value)
                                             : std::to_string(outcome.status->value))
                                      : "not started: " + outcome.reason;
  if (outcome.stopped) status = "stopped, " + status;
  std::fprintf(file_, "%s\t%.3f\t%s\n", Escaped(status).c_str(), outcome.seconds,
               Escaped(outcome.file).c_str());
  std::fflush(file_);
}

void BatchLog::Close(const std::string& summary, std::time_t end) {
  if (file_ == nullptr) return;
  std::fprintf(file_, "ended\t%s\t%s\n", Timestamp(end, "%Y-%m-%d %H:%M:%S %z").c_str(),
               summary.c_str());
  std::fclose(file_);
  file_ = nullptr;
}

BatchLog::BatchLog(BatchLog&& other) noexcept
    : path_(std::move(other.path_)), file_(std::exchange(other.file_, nullptr)) {}

BatchLog& BatchLog::operator=(BatchLog&& other) noexcept {
  if (this != &other) {
    if (file_ != nullptr) std::fclose(file_);
    path_ = std::move(other.path_);
    file_ = std::exchange(other.file_, nullptr);
  }
  return *this;
}

BatchLog::~BatchLog() {
  if (file_ != nullptr) std::fclose(file_);
}

std::string StartFailureText(const StartResult& result, const std::string& program,
                             const std::string& directory) {
  // Checked before the program, since an unusable directory is the cause even if the command box
  // is empty.
  if (result.error == StartResult::Error::NoDirectory)
    return "The working directory " + directory + " cannot be entered: " + result.reason +
           ". Nothing was started";
  if (program.empty()) return "The command box names no program: nothing was started";
  return "The program " + program + " cannot be started: " + result.reason;
}

std::string BatchFailureText(const BatchRun& run, const BatchLog* log) {
  const std::string logText =
      log != nullptr ? "The batch's log: " + log->Path() : std::string("The batch was not logged.");
  return std::to_string(run.Failed()) + " of " + std::to_string(run.Total()) +
         (run.Total() == 1 ? " file" : " files") + " failed.\n" + logText;
}

std::string BatchLogDirectory() { return StateDirectory(); }

}  // namespace quillrun
