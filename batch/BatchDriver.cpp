#include "batch/BatchDriver.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace quillrun {

BatchDriver::BatchDriver(BatchRun& run, ILauncher& launcher, IEventLoop& loop, Listener& listener,
                         BatchRecord* record, Options options)
    : run_(run),
      launcher_(launcher),
      loop_(loop),
      listener_(listener),
      record_(record),
      options_(options),
      self_(std::make_shared<BatchDriver*>(this)) {
  if (launcher_.ConcurrentStarts() && run_.Jobs() > 1) {
    const size_t threads =
        std::min<size_t>(run_.Jobs(), std::max(1u, std::thread::hardware_concurrency()));
    const std::weak_ptr<BatchDriver*> self = self_;
    IEventLoop& loop = loop_;
    pool_ = std::make_unique<StartPool>(threads, [self, &loop] {
      loop.Post([self] {
        if (const auto alive = self.lock(); alive && *alive != nullptr) (*alive)->TakeStarts();
      });
    });
  }
}

BatchDriver::~BatchDriver() {
  *self_ = nullptr;
  if (pool_) {
    // The starts under way are waited for, and what they started is killed with the rest.
    pool_->Close();
    for (auto& [number, result] : pool_->Take())
      if (result.program) result.program->Kill();
  }
  if (killTimer_ != 0) loop_.Cancel(killTimer_);
  KillStopped();
  for (auto& [number, running] : running_) {
    loop_.Unwatch(*running.program);
    running.program->Kill();
  }
}

void BatchDriver::Start() {
  Fill();
  if (options_.listFilesAfterStart && record_ != nullptr) record_->ListFiles(run_.Files());
  CheckOver();
}

void BatchDriver::Fill() {
  if (paused_) return;
  while (std::optional<BatchRun::Start> next = run_.Next()) {
    if (next->upToDate) {
      const FileOutcome& outcome = run_.Skipped(next->number);
      if (record_ != nullptr) record_->Record(outcome.number, outcome);
      listener_.CommandEnded(outcome);
      continue;
    }
    listener_.CommandStarted(*next);
    const size_t number = next->number;
    Pending pending{std::move(next->start),
                    record_ ? record_->OutputPath(number, next->file) : std::string(),
                    std::chrono::steady_clock::now()};
    StartRequest request{pending.start.argv, pending.start.directory, true};
    if (options_.captureOutput) {
      request.output = StartRequest::Output::Capture;
      request.columns = options_.columns;
      request.rows = options_.rows;
    } else {
      request.outputRecord = pending.outputPath;  // kept by the wrapper in the command's terminal
    }
    // The directories an Output row names are made first; the file fails when they cannot be.
    StartPool::Job start = [&launcher = launcher_, request = std::move(request),
                            directories = pending.start.directoriesToMake] {
      StartResult result;
      try {
        result = MakeDirectories(directories);
        if (result.Started()) result = launcher.Start(request);
      } catch (...) {
        // Nothing in a start throws but running out of memory; the file fails, the batch goes
        // on.
        result = StartResult{};
        result.error = StartResult::Error::Other;
        result.reason = kUnknownError;
      }
      return result;
    };
    if (pool_) {
      pending_.emplace(number, std::move(pending));
      pool_->Add(number, std::move(start));
      continue;
    }
    Launched(number, start(), std::move(pending));
  }
}

void BatchDriver::TakeStarts() {
  for (auto& [number, result] : pool_->Take()) {
    const auto it = pending_.find(number);
    if (it == pending_.end()) continue;
    Pending pending = std::move(it->second);
    pending_.erase(it);
    Launched(number, std::move(result), std::move(pending));
  }
  Fill();
  CheckOver();
}

void BatchDriver::Launched(size_t number, StartResult result, Pending pending) {
  if (result.program) {
    Running& running = running_[number];
    running.program = std::move(result.program);
    running.began = pending.began;
    // Started side by side, it may come back after Stop or Pause.
    if (stopping_) {
      running.program->Terminate();
      if (killing_) running.program->Kill();
    } else if (paused_) {
      running.program->Suspend();
    }
    if (options_.captureOutput && !pending.outputPath.empty()) {
      // Made by the command's first output: one that writes nothing has no file.
      running.output = std::make_unique<OutputRecord>();
      running.output->CreateOnFirstBytes(pending.outputPath);
    }
    WatchEnd(number, *running.program, options_.captureOutput);
    return;
  }
  const bool stoppedBefore = run_.Stopped();
  const FileOutcome& outcome = run_.StartFailed(number, result);
  if (record_ != nullptr) record_->Record(outcome.number, outcome);
  listener_.CommandEnded(outcome);
  if (!stoppedBefore && run_.Stopped() && !fatal_) {
    // The program or its directory is unusable: every later file would fail alike.
    fatal_ = FatalStart{std::move(result), std::move(pending.start)};
    Stop();
  }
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

void BatchDriver::Keep(size_t number, Running& running, std::string_view chunk) {
  if (chunk.empty()) return;
  running.received += chunk.size();
  if (running.output && !(running.output->Append(chunk) && running.output->Flush()) &&
      !outputError_)
    outputError_ = running.output->Error();
  listener_.CommandOutput(number, chunk);
}

void BatchDriver::ReadOutput(size_t number) {
  const auto it = running_.find(number);
  if (it == running_.end()) return;
  std::string chunk;
  const bool more = it->second.program->ReadOutput(chunk);
  Keep(number, it->second, chunk);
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
  const auto it = running_.find(number);
  if (it == running_.end()) return;
  const std::optional<ExitStatus> status = it->second.program->Poll();
  if (!status) return;
  loop_.Unwatch(*it->second.program);
  if (options_.captureOutput) {
    // What the command wrote before it ended, within reason: something it left running may
    // write on for ever.
    std::string chunk;
    for (int reads = 0; reads < 256; ++reads) {
      chunk.clear();
      const bool more = it->second.program->ReadOutput(chunk);
      Keep(number, it->second, chunk);
      if (!more || chunk.empty()) break;
    }
    if (it->second.output && !it->second.output->Close() && !outputError_)
      outputError_ = it->second.output->Error();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - it->second.began).count();
  std::unique_ptr<IRunningProgram> program = std::move(it->second.program);
  const unsigned long long received = it->second.received;
  running_.erase(it);
  // What it started may still be running, asked to end by Stop: it is killed with the rest.
  if (killTimer_ != 0) stoppedEnded_.push_back(std::move(program));
  const FileOutcome& outcome = run_.Ended(number, *status, seconds, received);
  if (record_ != nullptr) record_->Record(outcome.number, outcome);
  listener_.CommandEnded(outcome);
  Fill();
  CheckOver();
}

void BatchDriver::Stop() {
  // Once the batch is over its run is the window's to read, and nothing is left to stop.
  if (overPosted_) return;
  run_.Stop();
  stopping_ = true;
  if ((!running_.empty() || !pending_.empty()) && killTimer_ == 0 && !killing_) {
    const std::weak_ptr<BatchDriver*> self = self_;
    killTimer_ = loop_.After(options_.graceMilliseconds, [self] {
      const auto alive = self.lock();
      if (!alive || *alive == nullptr) return;
      BatchDriver& driver = **alive;
      driver.killTimer_ = 0;
      driver.killing_ = true;
      driver.KillStopped();
      for (auto& [number, running] : driver.running_) running.program->Kill();
    });
  }
  for (auto& [number, running] : running_) running.program->Terminate();
  if (paused_) {
    // Told to end while suspended, they end once they go on.
    paused_ = false;
    for (auto& [number, running] : running_) running.program->Resume();
  }
  CheckOver();
}

void BatchDriver::Pause() {
  if (overPosted_ || paused_) return;
  paused_ = true;
  for (auto& [number, running] : running_) running.program->Suspend();
}

void BatchDriver::Resume() {
  if (!paused_) return;
  paused_ = false;
  for (auto& [number, running] : running_) running.program->Resume();
  Fill();
  CheckOver();
}

void BatchDriver::FinishRunning() {
  if (overPosted_) return;
  run_.StartNoMore();
  if (paused_) Resume();
  CheckOver();
}

void BatchDriver::Add(const std::string& path) {
  if (overPosted_ || run_.Stopped()) return;
  run_.Add(path);
  if (record_ != nullptr) record_->AddFile(path);
  Fill();
}

void BatchDriver::EndInput() {
  run_.EndInput();
  CheckOver();
}

void BatchDriver::KillStopped() {
  for (const std::unique_ptr<IRunningProgram>& program : stoppedEnded_) program->Kill();
  stoppedEnded_.clear();
}

void BatchDriver::CheckOver() {
  if (overPosted_ || !run_.Done()) return;
  overPosted_ = true;
  const std::weak_ptr<BatchDriver*> self = self_;
  loop_.Post([self] {
    const auto alive = self.lock();
    if (!alive || *alive == nullptr) return;
    (*alive)->over_ = true;
    (*alive)->listener_.BatchOver();
  });
}

}  // namespace quillrun
