#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "batch/BatchRecord.h"
#include "batch/BatchRun.h"
#include "batch/StartPool.h"
#include "command/EventLoop.h"
#include "command/Launcher.h"
#include "command/OutputRecord.h"

namespace quillrun {

// Carries one batch out on an event loop: as many commands at a time as the batch allows, each
// watched until it ends without blocking the loop, every outcome recorded in the batch's record.
// Stop asks every running command to end and, after a grace period, kills what is left of each
// command's process group, whether or not the command itself has ended by then. With several
// at a time and a launcher that allows it, each command has a thread of its own (StartPool)
// that starts it, watches it and, once it has ended and its end is recorded, starts the next
// file; the listener hears it all on the loop, in order. A command whose start comes back
// after Stop or Pause is stopped or suspended as it arrives.
class BatchDriver {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void CommandStarted(const BatchRun::Start& start) = 0;
    virtual void CommandEnded(const FileOutcome& outcome) = 0;
    // Output of a command whose output is captured, as it comes.
    virtual void CommandOutput(size_t /*number*/, std::string_view /*chunk*/) {}
    // Nothing runs and nothing will start. Called from the loop, never from Start or Stop.
    virtual void BatchOver() = 0;
  };

  struct Options {
    int graceMilliseconds = 2000;  // Stop's grace period before the kill
    // Commands' output captured by Quillrun (its output view, the command line) and kept in the
    // record by the driver, rather than shown in terminal windows and kept there by the wrapper.
    bool captureOutput = false;
    int columns = 0;  // the captured output's terminal size (0: the launcher's default)
    int rows = 0;
    // The record was opened without its list of files: it is written once the first commands
    // are on their way, so that a large batch's first command does not wait for it.
    bool listFilesAfterStart = false;
  };
  // run, launcher, loop, listener and record (may be null) outlive the driver.
  BatchDriver(BatchRun& run, ILauncher& launcher, IEventLoop& loop, Listener& listener,
              BatchRecord* record, Options options);
  BatchDriver(BatchRun& run, ILauncher& launcher, IEventLoop& loop, Listener& listener,
              BatchRecord* record)
      : BatchDriver(run, launcher, loop, listener, record, Options{}) {}
  // What still runs, and the groups of commands that Stop ended, are killed.
  ~BatchDriver();
  BatchDriver(const BatchDriver&) = delete;
  BatchDriver& operator=(const BatchDriver&) = delete;

  void Start();
  void Stop();
  // Starts no further command and suspends the running ones; Resume lets them go on. Stop on a
  // paused batch lets them go on first, so that nothing is left suspended.
  void Pause();
  void Resume();
  bool Paused() const { return paused_; }
  // Starts no further command; the running ones end as they will.
  void FinishRunning();
  // A watched folder's batch (BatchRun::KeepOpen): a file the watch takes joins the batch and
  // the record; EndInput lets the batch end once what runs has ended.
  void Add(const std::string& path);
  void EndInput();
  // Over: nothing runs and nothing will start.
  bool Over() const { return over_; }
  // How far the batch had come when the listener's call now under way was made: with a thread
  // per command the run goes on while the loop hears what it did.
  BatchCounts Counts() const { return delivering_ ? *delivering_ : run_.Counts(); }

  // The start that failed for good and stopped the batch (the program or the working directory
  // would fail for every file alike), with the plan it was given.
  struct FatalStart {
    StartResult result;
    PlannedStart start;
  };
  const std::optional<FatalStart>& Fatal() const { return fatal_; }
  // The first command output that could not be kept in the record, in words.
  const std::optional<std::string>& OutputError() const { return outputError_; }

 private:
  struct Running {
    std::unique_ptr<IRunningProgram> program;
    std::chrono::steady_clock::time_point began;
    std::unique_ptr<OutputRecord> output;  // captured output's record
    unsigned long long received = 0;       // captured output's bytes
  };

  // A start: what it runs and where its output is kept.
  struct Pending {
    size_t number = 0;
    PlannedStart start;
    std::string outputPath;
    std::chrono::steady_clock::time_point began;
  };
  // A command on a thread of its own: the loop signals it (Stop, Pause) while its thread
  // reads it, each under the slot's lock. Signals that come while it is being started are
  // marked, and given as it arrives.
  enum class Signal { Terminate, Kill, Suspend, Resume };
  struct Slot {
    std::mutex mutex;
    IRunningProgram* program = nullptr;
    bool terminate = false;
    bool kill = false;
    bool suspend = false;
  };

  void Fill();
  // The next file's start, the up-to-date files before it told as ended; nullopt when none is to
  // start now.
  std::optional<Pending> NextStart();
  StartResult StartNow(const Pending& pending);
  void Launched(StartResult result, Pending pending);
  // A start that failed: recorded and told; the batch stops when the next files would fail too.
  void StartFailed(StartResult result, Pending& pending);
  void Ended(size_t number);
  void ReadOutput(size_t number);
  void WatchEnd(size_t number, IRunningProgram& program, bool output);
  void Keep(size_t number, OutputRecord* output, unsigned long long& received,
            std::string_view chunk);
  // Where a command's captured output is kept: none without capture or a record.
  std::unique_ptr<OutputRecord> NewOutputRecord(const Pending& pending) const;
  // What an ended command wrote before it ended, read within reason; each read under guard
  // when one is given.
  void ReadLast(size_t number, IRunningProgram& program, std::mutex* guard, OutputRecord* output,
                unsigned long long& received);
  // Closes output; the first error of any is kept.
  void CloseOutput(OutputRecord* output);
  // A command's end, heard and recorded. With toWrite, its outcome may be copied there instead
  // of recorded, for the caller to hand to Written once it has let go of the lock: true then.
  bool Finish(size_t number, ExitStatus status, double seconds, unsigned long long received,
              std::unique_ptr<IRunningProgram> program, FileOutcome* toWrite = nullptr);
  void Write(const FileOutcome& outcome);
  void Written(const FileOutcome& outcome);
  void KillStopped();
  void CheckOver();
  // With a thread per command: the listener's call, made on the loop in the order of the calls;
  // else made now.
  void Tell(std::function<void()> call);
  void TellEnded(const FileOutcome& outcome);
  void Deliver();
  // On a pool thread: starts pending in slot, and the files after it, each once the last has
  // ended.
  void RunSlots(Pending pending, std::shared_ptr<Slot> slot);
  // Watches the slot's command until it ends; how it ended and the output it had.
  ExitStatus Watch(Slot& slot, const Pending& pending, unsigned long long& received);
  // Every command that runs, or is being started on a thread of its own.
  void SignalAll(Signal signal);

  BatchRun& run_;
  ILauncher& launcher_;
  IEventLoop& loop_;
  Listener& listener_;
  BatchRecord* record_;
  Options options_;
  std::optional<std::string> outputError_;
  // What the loop and the pool's threads share: everything below but the pool itself. Taken
  // again by the listener's calls, as a loop without a thread per command makes them.
  std::recursive_mutex mutex_;
  std::map<size_t, Running> running_;             // watched from the loop, by file number
  std::map<size_t, std::shared_ptr<Slot>> slots_;  // on threads of their own, by file number
  std::unique_ptr<StartPool> pool_;               // none: each start is made on the loop
  std::vector<std::pair<std::function<void()>, BatchCounts>> told_;  // not yet delivered
  std::optional<BatchCounts> delivering_;
  bool closing_ = false;  // the driver goes: the pool's threads tell nothing more
  // The record's writes are made under this lock alone, outside the one above.
  std::mutex recordMutex_;
  std::atomic<size_t> writesDue_{0};    // ends not yet in the record
  std::atomic<bool> overWaits_{false};  // the batch is over once they are
  // Commands Stop asked to end that have ended since: their groups are killed with the rest
  // when the grace period is over.
  std::vector<std::unique_ptr<IRunningProgram>> stoppedEnded_;
  IEventLoop::TimerId killTimer_ = 0;
  std::optional<FatalStart> fatal_;
  bool over_ = false;
  bool overPosted_ = false;
  bool paused_ = false;
  std::atomic<bool> stopping_{false};  // Stop was called
  bool killing_ = false;   // and its grace period is over
  // Posted calls check it, so that none reaches a driver that is gone.
  std::shared_ptr<BatchDriver*> self_;
};

}  // namespace quillrun
