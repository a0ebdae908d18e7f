#include "batch/BatchDriver.h"

#include <algorithm>
#include <utility>

namespace quillrun {
namespace {

// What a command wrote before it ended is read within reason: something it left running may
// write on for ever.
constexpr int kLastReads = 256;

using Lock = std::lock_guard<std::recursive_mutex>;

}  // namespace

BatchDriver::BatchDriver(BatchRun& run, ILauncher& launcher, IEventLoop& loop, Listener& listener,
                         BatchRecord* record, Options options)
    : run_(run),
      launcher_(launcher),
      loop_(loop),
      listener_(listener),
      record_(record),
      options_(options),
      self_(std::make_shared<BatchDriver*>(this)) {
  if (launcher_.ConcurrentStarts() && run_.Jobs() > 1)
    pool_ = std::make_unique<StartPool>(run_.Jobs());
}

BatchDriver::~BatchDriver() {
  *self_ = nullptr;
  if (pool_) {
    {
      const Lock lock(mutex_);
      closing_ = true;
      SignalAll(Signal::Kill);
    }
    // Each thread sees its command end, and kills what it starts from now on.
    pool_->Close();
  }
  if (killTimer_ != 0) loop_.Cancel(killTimer_);
  KillStopped();
  for (auto& [number, running] : running_) {
    loop_.Unwatch(*running.program);
    running.program->Kill();
  }
}

void BatchDriver::Start() {
  const Lock lock(mutex_);
  Fill();
  if (options_.listFilesAfterStart && record_ != nullptr) {
    const std::lock_guard<std::mutex> writing(recordMutex_);
    record_->ListFiles(run_.Files());
  }
  CheckOver();
}

void BatchDriver::Fill() {
  while (std::optional<Pending> pending = NextStart()) {
    if (pool_) {
      const size_t number = pending->number;
      auto slot = std::make_shared<Slot>();
      slots_.emplace(number, slot);
      auto shared = std::make_shared<Pending>(std::move(*pending));
      if (pool_->Add([this, shared, slot] { RunSlots(std::move(*shared), slot); })) continue;
      // No thread to be had: started and watched here.
      slots_.erase(number);
      pending = std::move(*shared);
    }
    StartResult result = StartNow(*pending);
    Launched(std::move(result), std::move(*pending));
  }
}

std::optional<BatchDriver::Pending> BatchDriver::NextStart() {
  if (paused_) return std::nullopt;
  while (std::optional<BatchRun::Start> next = run_.Next()) {
    if (next->upToDate) {
      const FileOutcome& outcome = run_.Skipped(next->number);
      Write(outcome);
      TellEnded(outcome);
      continue;
    }
    if (pool_)
      Tell([this, start = *next] { listener_.CommandStarted(start); });
    else
      listener_.CommandStarted(*next);
    return Pending{next->number, std::move(next->start),
                   record_ ? record_->OutputPath(next->number, next->file) : std::string(),
                   std::chrono::steady_clock::now()};
  }
  return std::nullopt;
}

StartResult BatchDriver::StartNow(const Pending& pending) {
  StartRequest request{pending.start.argv, pending.start.directory, true};
  if (options_.captureOutput) {
    request.output = StartRequest::Output::Capture;
    request.columns = options_.columns;
    request.rows = options_.rows;
  } else {
    request.outputRecord = pending.outputPath;  // kept by the wrapper in the command's terminal
  }
  StartResult result;
  try {
    // The directories an Output row names are made first; the file fails when they cannot be.
    result = MakeDirectories(pending.start.directoriesToMake);
    if (result.Started()) result = launcher_.Start(request);
  } catch (...) {
    // Nothing in a start throws but running out of memory; the file fails, the batch goes on.
    result = StartResult{};
    result.error = StartResult::Error::Other;
    result.reason = kUnknownError;
  }
  return result;
}

void BatchDriver::Launched(StartResult result, Pending pending) {
  if (!result.program) {
    StartFailed(std::move(result), pending);
    return;
  }
  const size_t number = pending.number;
  Running& running = running_[number];
  running.program = std::move(result.program);
  running.began = pending.began;
  running.output = NewOutputRecord(pending);
  WatchEnd(number, *running.program, options_.captureOutput);
}

void BatchDriver::StartFailed(StartResult result, Pending& pending) {
  const bool stoppedBefore = run_.Stopped();
  const FileOutcome& outcome = run_.StartFailed(pending.number, result);
  Write(outcome);
  TellEnded(outcome);
  if (stoppedBefore || !run_.Stopped()) return;
  // The program or its directory is unusable: every later file would fail alike.
  auto fatal =
      std::make_shared<FatalStart>(FatalStart{std::move(result), std::move(pending.start)});
  Tell([this, fatal] {
    if (fatal_) return;
    fatal_ = std::move(*fatal);
    Stop();
  });
}

std::unique_ptr<OutputRecord> BatchDriver::NewOutputRecord(const Pending& pending) const {
  if (!options_.captureOutput || pending.outputPath.empty()) return nullptr;
  // Made by the command's first output: one that writes nothing has no file.
  auto output = std::make_unique<OutputRecord>();
  output->CreateOnFirstBytes(pending.outputPath);
  return output;
}

void BatchDriver::WatchEnd(size_t number, IRunningProgram& program, bool output) {
  const std::weak_ptr<BatchDriver*> self = self_;
  std::function<void()> read;
  if (output) {
    read = [self, number] {
      if (const auto alive = self.lock(); alive && *alive != nullptr) (*alive)->ReadOutput(number);
    };
  }
  loop_.Watch(
      program,
      [self, number] {
        if (const auto alive = self.lock(); alive && *alive != nullptr) (*alive)->Ended(number);
      },
      std::move(read));
}

void BatchDriver::Keep(size_t number, OutputRecord* output, unsigned long long& received,
                       std::string_view chunk) {
  if (chunk.empty()) return;
  received += chunk.size();
  if (output != nullptr && !(output->Append(chunk) && output->Flush())) {
    const Lock lock(mutex_);
    if (!outputError_) outputError_ = output->Error();
  }
  if (pool_)
    Tell([this, number, text = std::string(chunk)] { listener_.CommandOutput(number, text); });
  else
    listener_.CommandOutput(number, chunk);
}

void BatchDriver::ReadOutput(size_t number) {
  const Lock lock(mutex_);
  const auto it = running_.find(number);
  if (it == running_.end()) return;
  std::string chunk;
  const bool more = it->second.program->ReadOutput(chunk);
  Keep(number, it->second.output.get(), it->second.received, chunk);
  if (!more) {
    // Nothing more can come. Output mostly ends as the command does: its end is then taken at
    // once, rather than watched for on the loop's next pass.
    loop_.Unwatch(*it->second.program);
    if (it->second.program->Poll()) {
      Ended(number);
      return;
    }
    WatchEnd(number, *it->second.program, false);
  }
}

void BatchDriver::Ended(size_t number) {
  const Lock lock(mutex_);
  const auto it = running_.find(number);
  if (it == running_.end()) return;
  const std::optional<ExitStatus> status = it->second.program->Poll();
  if (!status) return;
  Running& running = it->second;
  loop_.Unwatch(*running.program);
  if (options_.captureOutput) {
    ReadLast(number, *running.program, nullptr, running.output.get(), running.received);
    CloseOutput(running.output.get());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - running.began).count();
  std::unique_ptr<IRunningProgram> program = std::move(running.program);
  const unsigned long long received = running.received;
  running_.erase(it);
  Finish(number, *status, seconds, received, std::move(program));
  Fill();
  CheckOver();
}

bool BatchDriver::Finish(size_t number, ExitStatus status, double seconds,
                         unsigned long long received, std::unique_ptr<IRunningProgram> program,
                         FileOutcome* toWrite) {
  // What it started may still be running, asked to end by Stop: it is killed with the rest.
  if (killTimer_ != 0) stoppedEnded_.push_back(std::move(program));
  const FileOutcome& outcome = run_.Ended(number, status, seconds, received);
  const bool later = toWrite != nullptr && record_ != nullptr;
  if (later) {
    *toWrite = outcome;
    ++writesDue_;
  } else {
    Write(outcome);
  }
  TellEnded(outcome);
  return later;
}

void BatchDriver::Write(const FileOutcome& outcome) {
  if (record_ == nullptr) return;
  const std::lock_guard<std::mutex> writing(recordMutex_);
  record_->Record(outcome.number, outcome);
}

void BatchDriver::Written(const FileOutcome& outcome) {
  Write(outcome);
  // The last line of a batch that is over lets the listener hear it.
  if (writesDue_.fetch_sub(1) == 1 && overWaits_.load()) {
    const Lock lock(mutex_);
    CheckOver();
  }
}

void BatchDriver::RunSlots(Pending pending, std::shared_ptr<Slot> slot) {
  for (;;) {
    StartResult result = StartNow(pending);
    std::unique_lock<std::recursive_mutex> lock(mutex_, std::defer_lock);
    // Its line in the record, written once the lock is let go: the other threads' ends need not
    // wait for the disk.
    FileOutcome toWrite;
    bool write = false;
    if (result.program) {
      IRunningProgram& program = *result.program;
      {
        // Started side by side, it may come back after Stop or Pause.
        const std::lock_guard<std::mutex> signals(slot->mutex);
        slot->program = &program;
        if (slot->terminate) program.Terminate();
        if (slot->kill)
          program.Kill();
        else if (slot->suspend && !slot->terminate)
          program.Suspend();
      }
      unsigned long long received = 0;
      const ExitStatus status = Watch(*slot, pending, received);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - pending.began).count();
      // Reaped here, unless Stop may still have to end what it left in its group.
      if (!stopping_) {
        {
          const std::lock_guard<std::mutex> signals(slot->mutex);
          slot->program = nullptr;
        }
        result.program.reset();
      }
      lock.lock();
      slots_.erase(pending.number);
      if (closing_) {
        lock.unlock();
        return;  // result goes with what is left of the command
      }
      write = Finish(pending.number, status, seconds, received, std::move(result.program),
                     &toWrite);
    } else {
      lock.lock();
      slots_.erase(pending.number);
      if (closing_) return;
      StartFailed(std::move(result), pending);
    }
    // The next file on this thread, unless a start waits for a thread to take it.
    std::optional<Pending> next;
    if (!pool_->Waiting()) next = NextStart();
    if (next) {
      slot = std::make_shared<Slot>();
      slots_.emplace(next->number, slot);
    }
    CheckOver();
    lock.unlock();
    if (write) Written(toWrite);
    if (!next) return;
    pending = std::move(*next);
  }
}

ExitStatus BatchDriver::Watch(Slot& slot, const Pending& pending, unsigned long long& received) {
  IRunningProgram& program = *slot.program;
  const std::unique_ptr<OutputRecord> output = NewOutputRecord(pending);
  bool reading = options_.captureOutput;
  std::optional<ExitStatus> status;
  std::string chunk;
  // Its output first: a program's last words come before the news of its end.
  while (!status) {
    program.AwaitChange(reading);
    chunk.clear();
    {
      const std::lock_guard<std::mutex> lock(slot.mutex);
      if (reading) reading = program.ReadOutput(chunk);
      status = program.Poll();
    }
    Keep(pending.number, output.get(), received, chunk);
  }
  if (reading) ReadLast(pending.number, program, &slot.mutex, output.get(), received);
  CloseOutput(output.get());
  return *status;
}

void BatchDriver::ReadLast(size_t number, IRunningProgram& program, std::mutex* guard,
                           OutputRecord* output, unsigned long long& received) {
  std::string chunk;
  for (int reads = 0; reads < kLastReads; ++reads) {
    chunk.clear();
    bool more = false;
    {
      std::unique_lock<std::mutex> lock;
      if (guard != nullptr) lock = std::unique_lock<std::mutex>(*guard);
      more = program.ReadOutput(chunk);
    }
    Keep(number, output, received, chunk);
    if (!more || chunk.empty()) break;
  }
}

void BatchDriver::CloseOutput(OutputRecord* output) {
  if (output == nullptr || output->Close()) return;
  const Lock lock(mutex_);
  if (!outputError_) outputError_ = output->Error();
}

void BatchDriver::SignalAll(Signal signal) {
  const auto give = [signal](IRunningProgram& program) {
    switch (signal) {
      case Signal::Terminate: program.Terminate(); break;
      case Signal::Kill: program.Kill(); break;
      case Signal::Suspend: program.Suspend(); break;
      case Signal::Resume: program.Resume(); break;
    }
  };
  for (auto& [number, running] : running_) give(*running.program);
  for (auto& [number, slot] : slots_) {
    const std::lock_guard<std::mutex> lock(slot->mutex);
    if (slot->program != nullptr) {
      give(*slot->program);
      continue;
    }
    switch (signal) {
      case Signal::Terminate: slot->terminate = true; break;
      case Signal::Kill: slot->kill = true; break;
      case Signal::Suspend: slot->suspend = true; break;
      case Signal::Resume: slot->suspend = false; break;
    }
  }
}

void BatchDriver::Tell(std::function<void()> call) {
  if (!pool_) {
    call();
    return;
  }
  const Lock lock(mutex_);
  if (closing_) return;
  told_.emplace_back(std::move(call), run_.Counts());
  // A delivery is on its way while something else waits for it.
  if (told_.size() > 1) return;
  const std::weak_ptr<BatchDriver*> self = self_;
  loop_.Post([self] {
    if (const auto alive = self.lock(); alive && *alive != nullptr) (*alive)->Deliver();
  });
}

void BatchDriver::TellEnded(const FileOutcome& outcome) {
  if (pool_)
    Tell([this, outcome] { listener_.CommandEnded(outcome); });
  else
    listener_.CommandEnded(outcome);
}

void BatchDriver::Deliver() {
  std::vector<std::pair<std::function<void()>, BatchCounts>> told;
  {
    const Lock lock(mutex_);
    told.swap(told_);
  }
  const std::shared_ptr<BatchDriver*> self = self_;
  for (auto& [call, counts] : told) {
    delivering_ = counts;
    call();
    // The listener may have ended the driver with the batch.
    if (*self == nullptr) return;
  }
  delivering_.reset();
}

void BatchDriver::Stop() {
  const Lock lock(mutex_);
  // Once the batch is over its run is the window's to read, and nothing is left to stop.
  if (overPosted_) return;
  run_.Stop();
  stopping_ = true;
  if ((!running_.empty() || !slots_.empty()) && killTimer_ == 0 && !killing_) {
    const std::weak_ptr<BatchDriver*> self = self_;
    killTimer_ = loop_.After(options_.graceMilliseconds, [self] {
      const auto alive = self.lock();
      if (!alive || *alive == nullptr) return;
      BatchDriver& driver = **alive;
      const Lock lock(driver.mutex_);
      driver.killTimer_ = 0;
      driver.killing_ = true;
      driver.KillStopped();
      driver.SignalAll(Signal::Kill);
    });
  }
  SignalAll(Signal::Terminate);
  if (paused_) {
    // Told to end while suspended, they end once they go on.
    paused_ = false;
    SignalAll(Signal::Resume);
  }
  CheckOver();
}

void BatchDriver::Pause() {
  const Lock lock(mutex_);
  if (overPosted_ || paused_) return;
  paused_ = true;
  SignalAll(Signal::Suspend);
}

void BatchDriver::Resume() {
  const Lock lock(mutex_);
  if (!paused_) return;
  paused_ = false;
  SignalAll(Signal::Resume);
  Fill();
  CheckOver();
}

void BatchDriver::FinishRunning() {
  const Lock lock(mutex_);
  if (overPosted_) return;
  run_.StartNoMore();
  if (paused_) Resume();
  CheckOver();
}

void BatchDriver::Add(const std::string& path) {
  const Lock lock(mutex_);
  if (overPosted_ || run_.Stopped()) return;
  run_.Add(path);
  if (record_ != nullptr) {
    const std::lock_guard<std::mutex> writing(recordMutex_);
    record_->AddFile(path);
  }
  Fill();
}

void BatchDriver::EndInput() {
  const Lock lock(mutex_);
  run_.EndInput();
  CheckOver();
}

void BatchDriver::KillStopped() {
  for (const std::unique_ptr<IRunningProgram>& program : stoppedEnded_) program->Kill();
  stoppedEnded_.clear();
}

void BatchDriver::CheckOver() {
  if (overPosted_ || !run_.Done()) return;
  if (pool_) {
    // Not before the last line is in the record, which the listener may close at once.
    overWaits_ = true;
    if (writesDue_.load() != 0) return;
  }
  overPosted_ = true;
  if (pool_) {
    // After everything told before it.
    Tell([this] {
      over_ = true;
      listener_.BatchOver();
    });
    return;
  }
  const std::weak_ptr<BatchDriver*> self = self_;
  loop_.Post([self] {
    const auto alive = self.lock();
    if (!alive || *alive == nullptr) return;
    (*alive)->over_ = true;
    (*alive)->listener_.BatchOver();
  });
}

}  // namespace quillrun
