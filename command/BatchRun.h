#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "command/FileList.h"
#include "command/Launcher.h"
#include "command/RunPlan.h"

namespace quillrun {

// How one file of a batch went.
struct FileOutcome {
  std::string file;
  std::optional<ExitStatus> status;  // unset: its command could not be started
  std::string reason;                // why it could not be started
  double seconds = 0;
  bool stopped = false;  // ended by Stop: the user's doing, not the command's failure
  bool Failed() const { return !stopped && (!status || !status->Success()); }
  // "exit code 3", "signal 9 (Killed)", "not started: Argument list too long".
  std::string Describe() const;
};

// One batch, one file after the other, as any front-end drives it: ask Next for a start, start
// it, and report how it went with Ended or StartFailed; Stop starts no further file.
class BatchRun {
 public:
  BatchRun(const FormConfig& config, const FormValues& values, FileList files);

  size_t Total() const { return files_.size(); }
  // The number of the file whose command runs now, 1..Total(); 0 before the first.
  size_t Current() const { return current_; }
  const std::string& CurrentFile() const { return currentFile_; }
  size_t Failed() const { return failed_; }
  bool Stopped() const { return stopped_; }
  // True once no further file will start.
  bool Over() const { return stopped_ || current_ >= files_.size(); }

  // The start for the next file; nullopt when the batch is over.
  std::optional<PlannedStart> Next();
  // The current file's command has ended.
  const FileOutcome& Ended(ExitStatus status, double seconds);
  // The current file's command could not be started. A program that is not found or cannot be
  // executed, or a directory that cannot be entered, would fail for every later file alike: the
  // batch stops there. Anything else (a path too long for the system) fails this file only.
  const FileOutcome& StartFailed(const StartResult& result);
  // Starts no further file.
  void Stop() { stopped_ = true; }

  // "k of n".
  std::string Progress() const;
  // "300 done, 3 failed", or "stopped at 12 of 300, 1 failed".
  std::string Summary() const;
  // The failed files with how they ended, one a line.
  std::string FailureList() const;

 private:
  const FormConfig& config_;
  FormValues values_;
  FileList files_;
  size_t current_ = 0;
  std::string currentFile_;
  size_t finished_ = 0;
  size_t failed_ = 0;
  bool stopped_ = false;
  std::vector<FileOutcome> failures_;
  FileOutcome last_;
};

// How a start that failed reads in an error box: the directory that cannot be entered, a box
// that names no program, or the program and why it cannot be started.
std::string StartFailureText(const StartResult& result, const std::string& program,
                             const std::string& directory);

}  // namespace quillrun
