#include "batch/BatchRunner.h"

#include <system_error>
#include <utility>

namespace quillrun {

BatchRunner::BatchRunner(std::unique_ptr<BatchRun> run, ILauncher& launcher, IEventLoop& home,
                         std::unique_ptr<IThreadLoop> own, BatchDriver::Listener& listener,
                         BatchRecord* record, BatchDriver::Options options)
    : run_(std::move(run)),
      home_(home),
      own_(std::move(own)),
      listener_(listener),
      relay_(*this),
      counts_(run_->Counts()),
      self_(std::make_shared<BatchRunner*>(this)) {
  if (own_) {
    try {
      thread_ = std::thread([this] { own_->Run(); });
    } catch (const std::system_error&) {
      own_.reset();  // no thread to be had: the batch runs on the window's loop
    }
  }
  IEventLoop& loop = own_ ? static_cast<IEventLoop&>(*own_) : home_;
  driver_ = std::make_unique<BatchDriver>(*run_, launcher, loop, relay_, record, options);
}

BatchRunner::~BatchRunner() {
  *self_ = nullptr;
  if (deliveryTimer_ != 0) home_.Cancel(deliveryTimer_);
  if (!own_) {
    driver_.reset();
    return;
  }
  // The driver is the loop's: it goes on the loop's thread, and the loop with it.
  own_->Post([this] {
    driver_.reset();
    own_->Quit();
  });
  thread_.join();
}

void BatchRunner::Start() {
  if (!own_) {
    driver_->Start();
    return;
  }
  own_->Post([this] { driver_->Start(); });
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ticking_ = true;
  }
  DeliverEvery();
}

void BatchRunner::OnDriver(std::function<void(BatchDriver&)> call) {
  if (!own_) {
    call(*driver_);
    return;
  }
  // Posted before the driver can go, which is posted only by the destructor.
  own_->Post([this, call = std::move(call)] { call(*driver_); });
}

void BatchRunner::Stop() {
  OnDriver([](BatchDriver& driver) { driver.Stop(); });
}

void BatchRunner::Pause() {
  OnDriver([](BatchDriver& driver) { driver.Pause(); });
}

void BatchRunner::Resume() {
  OnDriver([](BatchDriver& driver) { driver.Resume(); });
}

void BatchRunner::FinishRunning() {
  OnDriver([](BatchDriver& driver) { driver.FinishRunning(); });
}

void BatchRunner::Add(const std::string& path) {
  OnDriver([path](BatchDriver& driver) { driver.Add(path); });
}

void BatchRunner::EndInput() {
  OnDriver([](BatchDriver& driver) { driver.EndInput(); });
}

void BatchRunner::Tell(Event event, bool now) {
  if (!own_) {
    counts_ = driver_->Counts();
    event(listener_);
    return;
  }
  bool wake = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    told_.emplace_back(std::move(event), driver_->Counts());
    wake = !ticking_;
    ticking_ = true;
  }
  // Waking the window for each file would cost the batch more than the window's work itself:
  // the window comes for what was told every kDeliverMilliseconds, and at once only at the end.
  if (now) {
    PostDelivery();
  } else if (wake) {
    // The window stopped coming while nothing was told (a watched folder where nothing happens).
    const std::weak_ptr<BatchRunner*> self = self_;
    home_.Post([self] {
      const auto alive = self.lock();
      if (alive && *alive != nullptr && (*alive)->deliveryTimer_ == 0 && !(*alive)->over_)
        (*alive)->DeliverEvery();
    });
  }
}

void BatchRunner::PostDelivery() {
  const std::weak_ptr<BatchRunner*> self = self_;
  home_.Post([self] {
    if (const auto alive = self.lock(); alive && *alive != nullptr) (*alive)->Deliver();
  });
}

void BatchRunner::DeliverEvery() {
  const std::weak_ptr<BatchRunner*> self = self_;
  deliveryTimer_ = home_.After(kDeliverMilliseconds, [self] {
    const auto alive = self.lock();
    if (!alive || *alive == nullptr) return;
    BatchRunner& runner = **alive;
    runner.deliveryTimer_ = 0;
    const size_t delivered = runner.Deliver();
    if (*alive == nullptr || runner.over_) return;
    {
      // Nothing told for a while: no more coming until something is.
      const std::lock_guard<std::mutex> lock(runner.mutex_);
      if (delivered == 0 && runner.told_.empty()) {
        runner.ticking_ = false;
        return;
      }
    }
    runner.DeliverEvery();
  });
}

size_t BatchRunner::Deliver() {
  std::vector<std::pair<Event, BatchCounts>> told;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    told.swap(told_);
  }
  const std::shared_ptr<BatchRunner*> self = self_;
  for (auto& [event, counts] : told) {
    counts_ = counts;
    event(listener_);
    // The listener may have ended the runner (a new batch started from the failure box).
    if (*self == nullptr) return told.size();
  }
  return told.size();
}

void BatchRunner::Relay::CommandStarted(const BatchRun::Start& start) {
  runner_.Tell([start](BatchDriver::Listener& listener) { listener.CommandStarted(start); });
}

void BatchRunner::Relay::CommandEnded(const FileOutcome& outcome) {
  runner_.Tell([outcome](BatchDriver::Listener& listener) { listener.CommandEnded(outcome); });
}

void BatchRunner::Relay::CommandOutput(size_t number, std::string_view chunk) {
  runner_.Tell([number, text = std::string(chunk)](BatchDriver::Listener& listener) {
    listener.CommandOutput(number, text);
  });
}

void BatchRunner::Relay::BatchOver() {
  BatchRunner& runner = runner_;
  runner.Tell(
      [&runner](BatchDriver::Listener& listener) {
        runner.over_ = true;
        listener.BatchOver();
      },
      true);
}

}  // namespace quillrun
