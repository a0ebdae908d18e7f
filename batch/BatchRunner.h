#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch/BatchDriver.h"
#include "batch/BatchRun.h"
#include "command/EventLoop.h"

namespace quillrun {

// One batch's driver, run on a loop thread of its own when there is one, else on the window's
// loop; either way the listener hears how it goes on the window's loop. On a thread of its own
// the next command starts the moment the last one ends, while the window shows the last one
// beside it: the window's work for each file is no longer added to the batch's time.
class BatchRunner {
 public:
  // launcher, home, listener and record (may be null) outlive the runner; while the batch runs
  // only the runner uses the launcher and the record.
  BatchRunner(std::unique_ptr<BatchRun> run, ILauncher& launcher, IEventLoop& home,
              std::unique_ptr<IThreadLoop> own, BatchDriver::Listener& listener,
              BatchRecord* record, BatchDriver::Options options);
  // What still runs, and the groups of commands that Stop ended, are killed.
  ~BatchRunner();
  BatchRunner(const BatchRunner&) = delete;
  BatchRunner& operator=(const BatchRunner&) = delete;

  void Start();
  void Stop();
  void Pause();
  void Resume();
  void FinishRunning();
  // A watched folder's batch: BatchDriver::Add and EndInput on the driver's loop.
  void Add(const std::string& path);
  void EndInput();

  // How far the batch has come, as the listener last heard it.
  const BatchCounts& Counts() const { return counts_; }
  // Once the listener has heard BatchOver: the run and how it ended.
  bool Over() const { return over_; }
  BatchRun& Run() { return *run_; }
  const std::optional<BatchDriver::FatalStart>& Fatal() const { return driver_->Fatal(); }
  const std::optional<std::string>& OutputError() const { return driver_->OutputError(); }

 private:
  // Hears the driver on its loop and tells the listener on the window's.
  class Relay : public BatchDriver::Listener {
   public:
    explicit Relay(BatchRunner& runner) : runner_(runner) {}
    void CommandStarted(const BatchRun::Start& start) override;
    void CommandEnded(const FileOutcome& outcome) override;
    void CommandOutput(size_t number, std::string_view chunk) override;
    void BatchOver() override;

   private:
    BatchRunner& runner_;
  };
  // Calls call with the driver on the driver's loop: at once without a loop of its own.
  void OnDriver(std::function<void(BatchDriver&)> call);
  using Event = std::function<void(BatchDriver::Listener&)>;
  static constexpr int kDeliverMilliseconds = 25;
  // On the driver's loop: the event with the counts as they are now; now: delivered at once.
  void Tell(Event event, bool now = false);
  void PostDelivery();
  // On the window's loop: everything told since the last time, now and every
  // kDeliverMilliseconds while something is told, until the batch is over. How many events.
  size_t Deliver();
  void DeliverEvery();

  std::unique_ptr<BatchRun> run_;
  IEventLoop& home_;
  std::unique_ptr<IThreadLoop> own_;
  BatchDriver::Listener& listener_;
  Relay relay_;
  std::unique_ptr<BatchDriver> driver_;
  std::thread thread_;
  BatchCounts counts_;
  bool over_ = false;
  IEventLoop::TimerId deliveryTimer_ = 0;

  std::mutex mutex_;
  // Told on the driver's thread, not yet delivered; a delivery is posted while it is not empty.
  std::vector<std::pair<Event, BatchCounts>> told_;
  bool ticking_ = false;  // the window comes every kDeliverMilliseconds
  // Posted deliveries check it, so that none reaches a runner that is gone.
  std::shared_ptr<BatchRunner*> self_;
};

}  // namespace quillrun
