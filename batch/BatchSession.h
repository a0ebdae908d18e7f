#pragma once
// One batch, decided here for every front-end (both windows and --run): which files (those the
// FileList row selects, or the newest record's files to run again), how many at a time, the
// record, the scheduling and the driver, the summary, the failure texts, the exit status. A
// front-end builds a request, listens, forwards Stop, and shows what it is told.
//
//   collect (a thread of its own) -> record -> run (BatchRunner: BatchRun + BatchDriver) -> over
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "batch/BatchDriver.h"
#include "batch/BatchRecord.h"
#include "batch/BatchRun.h"
#include "batch/BatchRunner.h"
#include "batch/WatchFeed.h"
#include "command/EventLoop.h"
#include "command/FileList.h"
#include "command/FolderWatcher.h"
#include "command/Launcher.h"
#include "command/RunPlan.h"
#include "config/FormConfig.h"

namespace quillrun {

// How long Stop lets a command end by itself before what is left of its process group is
// killed.
inline constexpr int kStopGraceMilliseconds = 5000;

// The commands a batch runs at a time for a jobs setting: 0 is one per processor core.
size_t JobsToRun(int jobs);

struct BatchRequest {
  // Relative paths in the rows are taken against it: the directory Quillrun started in.
  std::string startDirectory;
  int jobs = 1;  // 0: one per processor core
  // The files of the configuration's newest record that did not succeed, instead of those the
  // FileList row selects now.
  bool retryFailed = false;
  // These files (full paths), instead of those the FileList row selects: a file run again.
  std::vector<std::string> files;
  // The commands' output captured by Quillrun (its output view, the console) rather than shown
  // in a terminal window per command; its terminal size (0: the launcher's default).
  bool captureOutput = false;
  int columns = 0;
  int rows = 0;
  int graceMilliseconds = kStopGraceMilliseconds;
  // The files whose outputs are up to date do not run (batch/UpToDate.h).
  bool skipUpToDate = false;
  // Where records are kept; empty: BatchRecordDirectory().
  std::string stateDirectory;
  // After the collected files, the FileList row's folder is watched and every file that comes
  // or changes runs once it has not changed for settleMilliseconds, until Stop. Needs a
  // watcher (the platform's MakeFolderWatcher).
  bool watch = false;
  int settleMilliseconds = kDefaultSettleMilliseconds;
  std::function<std::unique_ptr<IFolderWatcher>()> folderWatcher;
};

// The files a batch would run over, decided before anything starts.
struct GatheredFiles {
  enum class Outcome {
    Files,           // files to run
    NoFiles,         // the FileList row selects none
    NoRecord,        // nothing to run again: no batch of the configuration is recorded
    NothingToRetry,  // every file of the newest record succeeded
    StillRunning,    // nothing to run again yet: a batch of the configuration still runs
    Unreadable,      // the newest record cannot be read back whole
    Collision,       // outputs would overwrite each other or an input: nothing may run
    Cancelled,       // stopped while collecting
  };
  Outcome outcome = Outcome::Files;
  FileList files;
  std::string message;  // why there are none, in words
  // A watch's: the Output values of the collected files (each with its file), never taken as
  // files to run, nor written by a watched file.
  std::vector<std::pair<std::string, std::string>> outputs;
};
// Collects the files (retryFailed: reads the newest record); cancel stops a long walk.
GatheredFiles GatherFiles(const FormConfig& config, const FormValues& values,
                          const BatchRequest& request, const std::atomic<bool>* cancel = nullptr);

// Whether values differ from those the newest recorded batch of the configuration ran with (its
// FileList row aside: a retry's files are the record's); false without such a record.
bool ValuesDifferFromTheBatch(const FormConfig& config, const FormValues& values,
                              const std::string& stateDir);

// The rule that leaves out a request's up-to-date files; null when it skips none.
std::unique_ptr<IUpToDate> UpToDateRuleFor(const FormConfig& config, const FormValues& values,
                                           const BatchRequest& request, size_t batchSize);

// Each file of gathered that is to run, in order, as the batch would start it (--dry-run,
// --list-files); each returns false to end the walk. Returns how many were left out as up to
// date.
size_t ForEachFileToRun(const FormConfig& config, const FormValues& values,
                        const BatchRequest& request, const GatheredFiles& gathered,
                        const std::function<bool(const BatchRun::Start&)>& each);

// A failed file's line for a front-end to print as its command ends ("/p/a.jpg: exit code 3",
// "/p/b.jpg: cannot start the command: ..."), its name as a terminal can show it.
std::string FileFailureLine(const FileOutcome& outcome);

class BatchSession : private BatchDriver::Listener {
 public:
  // Everything is heard on the home loop.
  class Listener {
   public:
    virtual ~Listener() = default;
    // The files are known and recorded: the first command starts next.
    virtual void BatchBegan() {}
    virtual void CommandStarted(const BatchRun::Start& /*start*/) {}
    virtual void CommandOutput(size_t /*number*/, std::string_view /*chunk*/) {}
    virtual void CommandEnded(const FileOutcome& /*outcome*/) {}
    // What a watch cannot do (a directory it cannot watch), in words; the watch goes on.
    virtual void WatchProblem(const std::string& /*text*/) {}
    // Nothing runs and nothing will start; what came of it is the session's to read. Never
    // called from Start or Stop. The listener may end the session here.
    virtual void SessionOver() = 0;
  };

  enum class Phase { NotStarted, Collecting, Running, Over };

  // config, launcher, home and listener outlive the session. own: a loop for the batch on a
  // thread of its own; none: the batch runs on home.
  BatchSession(const FormConfig& config, const FormValues& values, BatchRequest request,
               ILauncher& launcher, IEventLoop& home, Listener& listener,
               std::unique_ptr<IThreadLoop> own = nullptr);
  // What still runs, and what is left of the groups of stopped commands, is killed.
  ~BatchSession() override;
  BatchSession(const BatchSession&) = delete;
  BatchSession& operator=(const BatchSession&) = delete;

  void Start();
  // Starts no further file and ends what runs (a walk that collects, too). signal: the signal
  // that asked for it (SIGINT for Ctrl-C), 0 for the user's Stop.
  void Stop(int signal = 0);

  // Starts no further file and suspends the running commands; Resume lets them go on. Stop on a
  // paused batch lets them go on first, so that nothing is left suspended.
  void Pause();
  void Resume();
  bool Paused() const { return paused_; }
  // Starts no further file; the running commands end as they will, and the batch ends as after
  // Stop (the files not reached are not reached, for running them again).
  void FinishRunning();

  Phase CurrentPhase() const { return phase_; }
  // The folder is watched: the batch goes on after its collected files, until Stop.
  bool Watching() const { return watch_ != nullptr; }
  bool Active() const { return phase_ == Phase::Collecting || phase_ == Phase::Running; }
  const FormValues& Values() const { return values_; }

  // Once the files are known.
  const FileList& Files() const;
  const std::string& RecordFolder() const { return recordFolder_; }
  // Where file number's output is kept; empty when the batch is not recorded.
  std::string OutputPath(size_t number, std::string_view file) const;
  // How far it has come, as the home loop last heard it.
  BatchCounts Counts() const;
  // "17 of 300, 4 running, about 3 min left", "17 of 300, 4 running, paused"; once the collected
  // files have started, while watching, "Watching /p for *.jpg: 12 done, 1 failed".
  std::string Progress() const;
  // Progress()'s time left alone (", about 3 min left"); empty while unknown.
  std::string TimeLeft() const;
  // "[17/300, 4 running, 2 failed, 1:12 left]", for a terminal's status line.
  std::string StatusLine() const;
  // The seconds the batch has run, the time it was paused left out.
  double Elapsed() const;

  // Once over.
  GatheredFiles::Outcome GatherOutcome() const { return gathered_; }
  // The run, when files ran.
  const BatchRun* Run() const { return runner_ ? &runner_->Run() : nullptr; }
  bool Stopped() const;
  size_t Failed() const;
  // The start that failed for good and stopped the batch.
  const std::optional<BatchDriver::FatalStart>& Fatal() const;
  // "300 done, 3 failed", "stopped at 12 of 300, 1 failed".
  std::string Summary() const;
  // The summary with where the record is, or why it is not whole.
  std::string SummaryWithRecord() const;
  // Why the record is missing or not whole, in words; unset while it is fine.
  std::optional<std::string> RecordError() const;
  // What to tell when the batch ran nothing, failed for good, was stopped or had failures, one
  // sentence without a full stop: the start that failed, "No file in /p matches *.jpg: nothing
  // was run", "stopped at 1 of 5, 0 failed", "12 of 300 commands failed"; empty when all went
  // well.
  std::string Conclusion() const;
  // The failure box: how many failed and where the record is; each failed file with how it
  // ended and the last lines of its output.
  std::string FailureText() const;
  std::string FailureDetails() const;
  // As a shell reports it: 0 when every command succeeded (or nothing needed to run), 1 when
  // some failed, 128 plus the signal that stopped it, 125 Quillrun's own failure, 126 and 127 a
  // program that cannot be executed or is not found.
  int ExitStatus() const;

 private:
  void Gathered(GatheredFiles gathered);
  // BatchDriver::Listener, heard on the home loop through the runner.
  void CommandStarted(const BatchRun::Start& start) override;
  void CommandEnded(const FileOutcome& outcome) override;
  void CommandOutput(size_t number, std::string_view chunk) override;
  void BatchOver() override;
  // The watch begins with the batch (a file that comes during it runs after it); false when
  // the folder cannot be watched, which ends the batch after its collected files.
  void StartWatch(const std::vector<std::pair<std::string, std::string>>& outputs);
  void EndWatch();
  // A settled file joins the batch; its outputs are never taken.
  void Take(const std::string& path);

  const FormConfig& config_;
  FormValues values_;
  BatchRequest request_;
  ILauncher& launcher_;
  IEventLoop& home_;
  Listener& listener_;
  std::unique_ptr<IThreadLoop> own_;
  Phase phase_ = Phase::NotStarted;
  int stopSignal_ = 0;

  std::thread collector_;
  std::thread pruner_;  // removes the files of the records pruned for this one
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  GatheredFiles::Outcome gathered_ = GatheredFiles::Outcome::Files;
  std::string gatherMessage_;
  FileList noFiles_;

  std::optional<BatchRecord> record_;
  std::string recordFolder_;
  std::string recordError_;  // why the batch has no record
  std::optional<std::string> recordWriteError_;
  std::unique_ptr<BatchRunner> runner_;
  std::chrono::steady_clock::time_point began_{};
  bool paused_ = false;
  std::chrono::steady_clock::time_point pausedSince_{};
  std::chrono::steady_clock::duration pausedFor_{};
  // The median time a file took in the newest record of the configuration, for the time left
  // before any file of this batch has finished; read after the files.
  std::optional<double> secondsPerFile_;
  std::unique_ptr<WatchFeed> watch_;
  bool watched_ = false;  // the batch watched its folder (and may still)
  std::optional<long long> watchSince_;  // when the files were collected, for the watch
  // A watch's: each output (by PathKey) with the file that writes it, and every input's key, so
  // that a watched file never overwrites another's output or an input.
  std::unordered_map<std::string, std::string> claimed_;
  std::unordered_set<std::string> inputs_;
  size_t numbered_ = 0;   // the files numbered: collected and taken by the watch
  size_t collected_ = 0;
  std::string watchRoot_;  // the collection's Root(), for the watched files' outputs
  // Posted calls check it, so that none reaches a session that is gone.
  std::shared_ptr<BatchSession*> self_;
};

}  // namespace quillrun
