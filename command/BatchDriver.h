#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command/BatchRecord.h"
#include "command/BatchRun.h"
#include "command/EventLoop.h"
#include "command/Launcher.h"

namespace quillrun {

// Carries one batch out on an event loop: as many commands at a time as the batch allows, each
// watched until it ends without blocking the loop, every outcome recorded in the batch's record.
// Stop asks every running command to end and, after a grace period, kills what is left of each
// command's process group, whether or not the command itself has ended by then.
class BatchDriver {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void CommandStarted(const BatchRun::Start& start) = 0;
    virtual void CommandEnded(const FileOutcome& outcome) = 0;
    // Nothing runs and nothing will start. Called from the loop, never from Start or Stop.
    virtual void BatchOver() = 0;
  };

  // run, launcher, loop, listener and record (may be null) outlive the driver.
  BatchDriver(BatchRun& run, ILauncher& launcher, IEventLoop& loop, Listener& listener,
              BatchRecord* record, int graceMilliseconds = 2000);
  // What still runs, and the groups of commands that Stop ended, are killed.
  ~BatchDriver();
  BatchDriver(const BatchDriver&) = delete;
  BatchDriver& operator=(const BatchDriver&) = delete;

  void Start();
  void Stop();
  // Over: nothing runs and nothing will start.
  bool Over() const { return over_; }

  // The start that failed for good and stopped the batch (the program or the working directory
  // would fail for every file alike), with the plan it was given.
  struct FatalStart {
    StartResult result;
    PlannedStart start;
  };
  const std::optional<FatalStart>& Fatal() const { return fatal_; }

 private:
  struct Running {
    std::unique_ptr<IRunningProgram> program;
    std::chrono::steady_clock::time_point began;
  };

  void Fill();
  void Ended(size_t number);
  void KillStopped();
  void CheckOver();

  BatchRun& run_;
  ILauncher& launcher_;
  IEventLoop& loop_;
  Listener& listener_;
  BatchRecord* record_;
  int graceMilliseconds_;
  std::map<size_t, Running> running_;  // by file number
  // Commands Stop asked to end that have ended since: their groups are killed with the rest
  // when the grace period is over.
  std::vector<std::unique_ptr<IRunningProgram>> stoppedEnded_;
  IEventLoop::TimerId killTimer_ = 0;
  std::optional<FatalStart> fatal_;
  bool over_ = false;
  bool overPosted_ = false;
  // Posted calls check it, so that none reaches a driver that is gone.
  std::shared_ptr<BatchDriver*> self_;
};

}  // namespace quillrun
