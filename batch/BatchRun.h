#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "command/FileList.h"
#include "command/Launcher.h"
#include "command/RunPlan.h"

namespace quillrun {

// Why a start failed when something inside it threw (nothing does but running out of memory).
inline constexpr const char* kUnknownError = "Unknown error";

// How one file of a batch went.
struct FileOutcome {
  size_t number = 0;  // the file's place in the batch, 1..Total()
  std::string file;
  std::optional<ExitStatus> status;  // unset: its command could not be started
  std::string reason;                // why it could not be started
  double seconds = 0;
  bool stopped = false;  // ended by Stop: the user's doing, not the command's failure
  // Its outputs were up to date: its command did not run, which counts as a success.
  bool upToDate = false;
  std::string commandLine;  // as --dry-run writes it
  double startedAt = 0;     // seconds since 1970 when its command started
  unsigned long long outputBytes = 0;  // the output Quillrun read of it (captured only)
  bool Failed() const { return !stopped && (!status || !status->Success()); }
  // "exit code 3", "signal 9 (Killed)", "not started: Argument list too long", "up to date".
  std::string Describe() const;
};

// How far a batch has come: a copy that a window can keep while the batch runs elsewhere.
struct BatchCounts {
  size_t total = 0;
  size_t jobs = 1;
  size_t started = 0;
  size_t finished = 0;
  size_t failed = 0;
  size_t upToDate = 0;  // of the finished, those whose outputs were up to date
  size_t Running() const { return started - finished; }
  // One command at a time: "k of n", the running file's number. Several: "17 of 300, 4
  // running", the finished files.
  std::string Progress() const;
  // ", about 3 min left" once a few files have finished, from how long the batch has taken so
  // far; before, from secondsPerFile (a file's median time in an earlier batch) when known, else
  // empty.
  std::string TimeLeft(double elapsedSeconds,
                       std::optional<double> secondsPerFile = std::nullopt) const;
  // The same estimate in seconds (at least 1); unset when TimeLeft says nothing.
  std::optional<long> SecondsLeft(double elapsedSeconds,
                                  std::optional<double> secondsPerFile = std::nullopt) const;
  // A terminal's status line of several at a time: "[17/300, 4 running, 2 failed, 1:12 left]",
  // the failed and the time left only when there are some.
  std::string StatusLine(double elapsedSeconds, std::optional<double> secondsPerFile,
                         bool paused) const;
};

// Decides whether a file of a batch needs its command run (see batch/UpToDate.h).
class IUpToDate {
 public:
  virtual ~IUpToDate() = default;
  virtual bool UpToDate(std::string_view file, size_t number, std::string_view listDirectory,
                        const std::string& commandLine) = 0;
};

// One batch as any front-end drives it: ask Next for a start while fewer than the batch's jobs
// run, start it, and report how it went with Ended or StartFailed; Stop starts no further file.
// A start that Next marks up to date is not started: report it with Skipped.
class BatchRun {
 public:
  // upToDate: when set, the files it finds up to date are skipped.
  BatchRun(const FormConfig& config, const FormValues& values, FileList files, size_t jobs = 1,
           std::unique_ptr<IUpToDate> upToDate = nullptr);

  size_t Total() const { return files_.size(); }
  size_t Jobs() const { return jobs_; }
  // Files whose command has been started (or could not be), finished, and running now.
  size_t Started() const { return started_; }
  size_t Finished() const { return finished_; }
  size_t Running() const { return started_ - finished_; }
  // The last file started and its number, 1..Total(); 0 before the first.
  size_t Current() const { return started_; }
  const std::string& CurrentFile() const { return currentFile_; }
  size_t Failed() const { return failed_; }
  bool Stopped() const { return stopped_; }
  // True once no further file will start.
  bool Over() const { return stopped_ || (!open_ && started_ >= files_.size()); }
  // True once no further file will start and nothing runs.
  bool Done() const { return Over() && Running() == 0; }

  struct Start {
    size_t number = 0;  // 1..Total()
    std::string file;
    PlannedStart start;
    std::string commandLine;  // as --dry-run writes it
    bool upToDate = false;    // its outputs are up to date: it is not to be started
  };
  // The start for the next file while fewer than Jobs() run; nullopt otherwise, or when the
  // batch is over.
  std::optional<Start> Next();
  // File number's command has ended.
  const FileOutcome& Ended(size_t number, ExitStatus status, double seconds,
                           unsigned long long outputBytes = 0);
  // File number's command could not be started. A program that is not found or cannot be
  // executed, or a directory that cannot be entered, would fail for every later file alike: the
  // batch stops there. Anything else (a path too long for the system) fails this file only.
  const FileOutcome& StartFailed(size_t number, const StartResult& result);
  // File number was found up to date by Next.
  const FileOutcome& Skipped(size_t number);
  // Starts no further file; the files that run now count as stopped when they fail.
  void Stop() { stopped_ = terminating_ = true; }
  // Starts no further file; the files that run now end as they will, their failures counted.
  void StartNoMore() { stopped_ = true; }

  // A watched folder's batch: files are added after the collected ones, as they come, and the
  // batch is not over when it has run them all, until EndInput.
  void KeepOpen() { open_ = true; }
  void EndInput() { open_ = false; }
  bool Open() const { return open_; }
  // Appends a file (its full path); its number, 1..Total().
  size_t Add(std::string_view path);

  BatchCounts Counts() const {
    return {files_.size(), jobs_, started_, finished_, failed_, upToDate_};
  }
  size_t UpToDate() const { return upToDate_; }
  std::string Progress() const { return Counts().Progress(); }
  // "300 done, 3 failed", "300 files: 12 done, 288 up to date", or "stopped at 12 of 300, 1
  // failed".
  std::string Summary() const;
  // The failed files with how they ended, one a line.
  std::string FailureList() const;
  const std::vector<FileOutcome>& Failures() const { return failures_; }
  const FileList& Files() const { return files_; }
  std::string TimeLeft(double elapsedSeconds) const { return Counts().TimeLeft(elapsedSeconds); }

 private:
  // File number's outcome, with nothing known yet but its number and file.
  FileOutcome OutcomeOf(size_t number) const;
  const FileOutcome& Finish(FileOutcome outcome);
  struct StartedCommand {
    std::string commandLine;
    double at = 0;
  };

  const FormConfig& config_;
  FormValues values_;
  FileList files_;
  size_t jobs_;
  size_t started_ = 0;
  std::string currentFile_;
  size_t finished_ = 0;
  size_t failed_ = 0;
  size_t upToDate_ = 0;
  std::unique_ptr<IUpToDate> rule_;
  std::unordered_map<size_t, StartedCommand> running_;
  bool stopped_ = false;
  bool open_ = false;
  std::string addedDir_;  // the directory of the last file added, and its number in files_
  size_t addedDirNumber_ = 0;
  bool terminating_ = false;  // the running commands were asked to end
  bool lastStopped_ = false;  // the last command to end was ended by Stop
  std::vector<FileOutcome> failures_;
  FileOutcome last_;
};

// How a start that failed reads in an error box: the directory that cannot be entered, a box
// that names no program, or the program and why it cannot be started.
std::string StartFailureText(const StartResult& result, const std::string& program,
                             const std::string& directory);
// The exit status of a start that failed, as env and timeout give it: 127 a program that is not
// found, 126 one that cannot be executed, 125 anything else.
int StartFailureStatus(const StartResult& result);

}  // namespace quillrun
