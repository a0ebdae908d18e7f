/*
 * Takes a batch from a request to its exit status: it gathers the files, refuses outputs that
 * collide, opens the record, runs the commands and turns the result into text and a status.
 * Gathering runs on a thread of its own and comes back through the home loop to Gathered, which
 * builds the run, the record and the runner and starts them. From there the runner's events pass
 * through the session to its listener, and a watch adds further files through Take. The session's
 * state is touched on the home loop; the threads it starts work on copies, references that outlive
 * them and the shared cancel flag. The text and status methods rest on the gathering's outcome as
 * long as no run exists, and on the run after that.
 */
#include "batch/BatchSession.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <utility>

#include "batch/UpToDate.h"
#include "command/CollectFiles.h"
#include "command/ShellQuote.h"
#include "config/Fields.h"
#include "platform/system/System.h"

namespace quillrun {

namespace {

// A path as a person reads it best: below the home directory as "~/...".
std::string Shorter(const std::string& path) {
  const char* home = std::getenv("HOME");
  if (NativePathRules() != PathRules::Posix || home == nullptr || *home != '/') return path;
  // The slash belongs to the prefix, so that with HOME=/home/u the path /home/u/a becomes ~/a
  // while /home/u2/a stays as it is.
  const std::string prefix = std::string(home) + "/";
  return path.rfind(prefix, 0) == 0 ? "~/" + path.substr(prefix.size()) : path;
}

std::string StateDirectoryOf(const BatchRequest& request) {
  return request.stateDirectory.empty() ? BatchRecordDirectory() : request.stateDirectory;
}

// The FileList row's directory as it is now: what {subdir} is taken below.
std::string FileListDirectory(const FormConfig& config, const FormValues& values,
                              const std::string& startDirectory) {
  FieldArray fields;
  const std::string& specification = values[static_cast<size_t>(config.FileListRow())].text;
  const int count = SplitFields(specification, fields, ";");
  return ExpandPath(FieldOf(fields, count, 1), NativePathRules(), startDirectory);
}

// Files named by their full paths, in order, with {subdir} taken below the FileList row's
// directory of now.
FileList ListOf(const std::vector<std::string>& paths, const FormConfig& config,
                const FormValues& values, const BatchRequest& request) {
  // A directory is added whenever the parent differs from that of the path just before, so a/x,
  // a/y, b/z, a/w add a, b and a again: the given order is kept and nothing is looked up. The test
  // for an empty list is needed because lastDir starts out empty: a first path without a separator
  // has an empty parent too, and would otherwise be added to a directory that does not exist yet.
  FileList files;
  const char separator = PathSeparator(NativePathRules());
  std::string lastDir;
  size_t dir = 0;
  for (const std::string& path : paths) {
    const size_t cut = path.rfind(separator);
    const std::string parent = cut == std::string::npos ? std::string() : path.substr(0, cut);
    if (files.empty() || parent != lastDir) {
      dir = files.AddDirectory(parent);
      lastDir = parent;
    }
    files.Add(dir, cut == std::string::npos ? path : path.substr(cut + 1));
  }
  files.SetRoot(FileListDirectory(config, values, request.startDirectory));
  return files;
}

// The checks go from no record at all to a record with nothing failed, and each sets its own
// outcome, since ExitStatus answers 0 for nothing to retry and 125 for the other three. On success
// the outcome stays as GatheredFiles was constructed.
GatheredFiles RetryFiles(const FormConfig& config, const FormValues& values,
                         const BatchRequest& request) {
  GatheredFiles gathered;
  const std::string stateDir = StateDirectoryOf(request);
  const std::optional<RetryList> retry = ReadRetryList(stateDir, config.path);
  if (!retry) {
    gathered.outcome = GatheredFiles::Outcome::NoRecord;
    gathered.message = "no batch of " + config.path + " is recorded in " + stateDir +
                       ": there is nothing to run again";
    return gathered;
  }
  if (retry->running) {
    gathered.outcome = GatheredFiles::Outcome::StillRunning;
    gathered.message = "a batch of " + config.path + " is still running (" + retry->record +
                       "): nothing is run again beside it";
    return gathered;
  }
  if (!retry->unreadable.empty()) {
    gathered.outcome = GatheredFiles::Outcome::Unreadable;
    gathered.message = "the last batch's record cannot be read back: " + retry->unreadable +
                       ": nothing is run again";
    return gathered;
  }
  if (retry->files.empty()) {
    gathered.outcome = GatheredFiles::Outcome::NothingToRetry;
    gathered.message = "every file of the last batch succeeded (" + retry->record +
                       "): there is nothing to run again";
    return gathered;
  }
  gathered.files = ListOf(retry->files, config, values, request);
  return gathered;
}

GatheredFiles CollectedFiles(const FormConfig& config, const FormValues& values,
                             const BatchRequest& request, const std::atomic<bool>* cancel);

// A watch goes on from the files the FileList row selects, not from a record's or a file run
// again.
bool WatchesFolder(const BatchRequest& request) {
  // StartWatch calls folderWatcher, so a request that lacks one is no watch, whatever its watch
  // flag says. GatherFiles and the session both ask here and so agree on whether outputs are
  // collected and the run is kept open.
  return request.watch && request.folderWatcher && !request.retryFailed && request.files.empty();
}

}  // namespace

// Zero or less means one job for each hardware thread. hardware_concurrency may return 0 when it
// cannot tell, hence the floor of 1: a batch with no jobs would start nothing.
size_t JobsToRun(int jobs) {
  if (jobs > 0) return static_cast<size_t>(jobs);
  return std::max(1u, std::thread::hardware_concurrency());
}

// Works from its arguments alone, so it can run on the collecting thread. A null cancel means that
// it cannot be stopped. Files come first, then the collision check, then the outputs a watch
// needs; an outcome other than Files ends it early, with the message to show.
GatheredFiles GatherFiles(const FormConfig& config, const FormValues& values,
                          const BatchRequest& request, const std::atomic<bool>* cancel) {
  GatheredFiles gathered = CollectedFiles(config, values, request, cancel);
  // An empty folder is where a watch mostly begins.
  if (gathered.outcome == GatheredFiles::Outcome::NoFiles && WatchesFolder(request)) {
    gathered.outcome = GatheredFiles::Outcome::Files;
    gathered.message.clear();
  }
  if (gathered.outcome != GatheredFiles::Outcome::Files) return gathered;
  // Done before anything runs, because one command could overwrite what another wrote or still has
  // to read.
  if (std::optional<std::string> collision =
          OutputCollision(config, values, gathered.files, request.startDirectory, cancel)) {
    gathered.outcome = GatheredFiles::Outcome::Collision;
    gathered.message = std::move(*collision);
    return gathered;
  }
  // Looked at again because the collision check takes the flag too: without a collision to report,
  // a check cut short must not pass for a complete one.
  if (cancel != nullptr && cancel->load()) {
    gathered.outcome = GatheredFiles::Outcome::Cancelled;
    gathered.message = "stopped while collecting files";
  }
  // Pairs each output with the file it comes from, for StartWatch to claim. Numbers begin at 1,
  // hence k + 1, and Take goes on from the last of them.
  if (WatchesFolder(request) && gathered.outcome == GatheredFiles::Outcome::Files) {
    const FileList& files = gathered.files;
    const BatchOutputNamer namer(config, values, request.startDirectory);
    files.ForEachPath(0, files.size(), [&](size_t k, std::string_view file) {
      namer.ForEach(file, k + 1, files.Root(), [&](std::string&& output) {
        gathered.outputs.emplace_back(std::move(output), std::string(file));
      });
    });
  }
  return gathered;
}

// Answers false when there is no record or it holds no values, as there is nothing to compare
// with. The FileList row is dropped from both sides, so choosing other files alone does not count
// as a difference.
bool ValuesDifferFromTheBatch(const FormConfig& config, const FormValues& values,
                              const std::string& stateDir) {
  const std::optional<RetryList> retry = ReadRetryList(stateDir, config.path);
  if (!retry || retry->values.empty()) return false;
  // The rows are taken by value, so erasing from them leaves the record's own list alone.
  const auto rows = [](std::vector<RememberedRow> all) {
    std::erase_if(all, [](const RememberedRow& row) { return row.kind == RowKind::rkFileList; });
    return all;
  };
  return rows(ValuesToRemember(config, values)) != rows(retry->values);
}

std::unique_ptr<IUpToDate> UpToDateRuleFor(const FormConfig& config, const FormValues& values,
                                           const BatchRequest& request, size_t batchSize) {
  if (!request.skipUpToDate) return nullptr;
  return std::make_unique<UpToDateRule>(config, values, StateDirectoryOf(request),
                                        request.startDirectory, batchSize);
}

// A walk through the batch without launching a command: the files go to each in the run's order,
// and those the rule finds up to date are passed over. Returns how many were passed over; when
// each answers false the walk ends there, and files after that point are not in the count.
size_t ForEachFileToRun(const FormConfig& config, const FormValues& values,
                        const BatchRequest& request, const GatheredFiles& gathered,
                        const std::function<bool(const BatchRun::Start&)>& each) {
  // The batch itself decides, one file at a time, as it would run them.
  BatchRun run(config, values, gathered.files, 1,
               UpToDateRuleFor(config, values, request, gathered.files.size()));
  while (const std::optional<BatchRun::Start> next = run.Next()) {
    if (next->upToDate) {
      run.Skipped(next->number);
      continue;
    }
    if (!each(*next)) break;
    // The run is made with one job, so this file has to be reported as ended before the next can
    // be handed out.
    run.Ended(next->number, ExitStatus{false, 0}, 0);
  }
  return run.UpToDate();
}

namespace {

// A retry goes before files named in the request, and those go before the FileList row; only the
// row's walk can be cut short by cancel.
GatheredFiles CollectedFiles(const FormConfig& config, const FormValues& values,
                             const BatchRequest& request, const std::atomic<bool>* cancel) {
  if (request.retryFailed) return RetryFiles(config, values, request);
  GatheredFiles gathered;
  if (!request.files.empty()) {
    gathered.files = ListOf(request.files, config, values, request);
    return gathered;
  }
  const std::string& specification = values[static_cast<size_t>(config.FileListRow())].text;
  CollectFiles(specification, gathered.files, request.startDirectory, cancel);
  // Asked before the empty list: a walk stopped before it found a file is Cancelled, not NoFiles,
  // which ExitStatus would report as 0 and GatherFiles would let a watch begin from.
  if (cancel != nullptr && cancel->load()) {
    gathered.outcome = GatheredFiles::Outcome::Cancelled;
    gathered.message = "stopped while collecting files";
  } else if (gathered.files.empty()) {
    gathered.outcome = GatheredFiles::Outcome::NoFiles;
    gathered.message = NoFilesText(specification, request.startDirectory);
  }
  return gathered;
}

}  // namespace

BatchSession::BatchSession(const FormConfig& config, const FormValues& values,
                           BatchRequest request, ILauncher& launcher, IEventLoop& home,
                           Listener& listener, std::unique_ptr<IThreadLoop> own)
    : config_(config),
      values_(values),
      request_(std::move(request)),
      launcher_(launcher),
      home_(home),
      listener_(listener),
      own_(std::move(own)),
      self_(std::make_shared<BatchSession*>(this)) {}

// Clearing self_ first turns closures still waiting on the home loop into no-ops. The threads are
// joined while the members they refer to still exist, and cancel is set before that so the joins
// need not wait for a whole walk or a whole pruning. The runner is ended here by hand because it
// uses record_, which has to outlive it.
BatchSession::~BatchSession() {
  *self_ = nullptr;
  // The watch goes before the runner, as its callback Take hands files to runner_.
  watch_.reset();
  cancel_->store(true);
  if (collector_.joinable()) collector_.join();
  if (pruner_.joinable()) pruner_.join();
  // The runner ends what still runs.
  runner_.reset();
}

void BatchSession::Start() {
  // A session runs once; a second call does nothing.
  if (phase_ != Phase::NotStarted) return;
  phase_ = Phase::Collecting;
  // A file made while the files are collected is the watch's to take.
  if (WatchesFolder(request_)) watchSince_ = WatchFeed::RealFiles().now();
  // A large tree takes a while to walk: the home loop keeps answering, and Stop ends the walk.
  const std::weak_ptr<BatchSession*> self = self_;
  // Values and request are copied for the thread, while home and config are references, kept valid
  // by the join in the destructor. The thread never follows self itself: only the posted closures
  // do, on the home loop.
  auto gather = [self, cancel = cancel_, &home = home_, &config = config_, values = values_,
                 request = request_] {
    // Behind a shared_ptr, copying the closure does not copy the lists, and Gathered can still
    // move them out although the closure's captures are const.
    auto gathered = std::make_shared<GatheredFiles>(
        GatherFiles(config, values, request, cancel.get()));
    // Read before the post, since from then on the home loop may be moving out of *gathered.
    const bool files = gathered->outcome == GatheredFiles::Outcome::Files;
    home.Post([self, gathered] {
      if (const auto alive = self.lock(); alive && *alive != nullptr)
        (*alive)->Gathered(std::move(*gathered));
    });
    if (!files) return;
    // Only for the time left before a file has ended: the batch does not wait for it.
    const std::optional<double> perFile =
        MedianSecondsPerFile(StateDirectoryOf(request), config.path);
    home.Post([self, perFile] {
      if (const auto alive = self.lock(); alive && *alive != nullptr)
        (*alive)->secondsPerFile_ = perFile;
    });
  };
  try {
    collector_ = std::thread(gather);
  } catch (const std::system_error&) {
    gather();  // no thread to be had: collected here, still heard from the loop
  }
}

// The first signal that is not 0 is kept for ExitStatus: 2 followed by 15 gives 130. While files
// are collected there is no runner yet, so only the flag is set, and Gathered ends the session
// when the collecting thread reports back.
void BatchSession::Stop(int signal) {
  if (!Active()) return;
  if (stopSignal_ == 0) stopSignal_ = signal;
  if (phase_ == Phase::Collecting) {
    cancel_->store(true);
    return;
  }
  EndWatch();
  // The driver lets paused commands go on as it stops them.
  if (paused_) {
    // The pause is closed for the clock alone, without a Resume to the runner; otherwise Elapsed
    // would go on leaving out the time the commands take to stop.
    paused_ = false;
    pausedFor_ += std::chrono::steady_clock::now() - pausedSince_;
  }
  runner_->Stop();
}

// Runs on the home loop once the files are known. Either the session ends here with a message, or
// record, rule, run and runner are made in that order, each needed by a later one.
void BatchSession::Gathered(GatheredFiles gathered) {
  gathered_ = gathered.outcome;
  gatherMessage_ = std::move(gathered.message);
  // A Stop that came while the files were read back from a record starts nothing either.
  if (gathered_ == GatheredFiles::Outcome::Files && cancel_->load())
    gathered_ = GatheredFiles::Outcome::Cancelled;
  if (gathered_ != GatheredFiles::Outcome::Files) {
    phase_ = Phase::Over;
    listener_.SessionOver();
    return;
  }
  // A record that cannot be opened does not keep the batch from running: the runner gets a null
  // record, and recordError_ is told by RecordError and SummaryWithRecord.
  record_ = BatchRecord::Open(StateDirectoryOf(request_), config_.path, gathered.files,
                              std::time(nullptr), recordError_, BatchRecord::kKept, false);
  if (record_) {
    recordFolder_ = record_->Folder();
    record_->WriteValues(ValuesToRemember(config_, values_));
  }
  std::unique_ptr<IUpToDate> rule =
      UpToDateRuleFor(config_, values_, request_, gathered.files.size());
  // Size and root are read before the list is moved into the run below. collected_ stays as it is,
  // for Progress to tell when the first files have all started; numbered_ grows with each file
  // Take accepts.
  collected_ = numbered_ = gathered.files.size();
  watchRoot_ = gathered.files.Root();
  auto run = std::make_unique<BatchRun>(config_, values_, std::move(gathered.files),
                                        JobsToRun(request_.jobs), std::move(rule));
  // The run must not end with the collected files, of which a watch may have none. EndInput closes
  // it later, from EndWatch or from a failed StartWatch.
  if (WatchesFolder(request_)) run->KeepOpen();
  BatchDriver::Options options;
  options.graceMilliseconds = request_.graceMilliseconds;
  options.captureOutput = request_.captureOutput;
  options.columns = request_.columns;
  options.rows = request_.rows;
  options.listFilesAfterStart = true;
  BatchDriver::Listener& relay = *this;
  runner_ = std::make_unique<BatchRunner>(std::move(run), launcher_, home_, std::move(own_), relay,
                                          record_ ? &*record_ : nullptr, options);
  phase_ = Phase::Running;
  // Elapsed counts from here, so the time spent collecting is not part of it.
  began_ = std::chrono::steady_clock::now();
  // The listener may destroy the session in BatchBegan. This copy keeps the pointer's holder
  // alive, so the test after the call reads a null and not freed memory.
  const std::shared_ptr<BatchSession*> self = self_;
  listener_.BatchBegan();
  if (*self == nullptr) return;
  runner_->Start();
  // Comes after the runner's Start, so that the EndInput sent when the watch cannot begin reaches
  // a driver already started. Only gathered.files was moved away; the outputs are still there.
  if (WatchesFolder(request_)) StartWatch(gathered.outputs);
  // The records pruned as this one was made go while the batch runs.
  if (record_) {
    try {
      // Directory and flag are captured by value, so the thread needs nothing of the session; the
      // destructor sets the flag and joins it.
      pruner_ = std::thread([dir = StateDirectoryOf(request_), cancel = cancel_] {
        RemovePrunedRecords(dir, cancel.get());
      });
    } catch (const std::system_error&) {
      // No thread to be had: the next batch removes them.
    }
  }
}

void BatchSession::StartWatch(const std::vector<std::pair<std::string, std::string>>& outputs) {
  watched_ = true;
  watch_ = std::make_unique<WatchFeed>(
      FileSelection(values_[static_cast<size_t>(config_.FileListRow())].text,
                    request_.startDirectory),
      home_, request_.settleMilliseconds, [this](const std::string& path) { Take(path); },
      [this](const std::string& text) { listener_.WatchProblem(text); });
  // Outputs are left out before the watch starts: a command that writes into the watched folder
  // would otherwise have its result taken as a new file. The claims remember whose output each
  // path is, for Take to compare.
  for (const auto& [output, file] : outputs) {
    watch_->LeaveOut(output);
    claimed_.emplace(PathKey(output), file);
  }
  const FileList& files = runner_->Run().Files();
  for (size_t k = 0; k < files.size(); ++k) inputs_.insert(PathKey(files[k]));
  std::string error;
  // watchSince_ was taken before the files were collected, so a file made during the walk is not
  // lost between the two.
  if (watch_->Start(request_.folderWatcher(), error, watchSince_)) return;
  // The collected files still run; the batch ends after them.
  watch_.reset();
  runner_->EndInput();
  listener_.WatchProblem(error);
}

// Does nothing without a watch, so Stop and FinishRunning can both call it and EndInput is sent
// once.
void BatchSession::EndWatch() {
  if (!watch_) return;
  watch_.reset();
  runner_->EndInput();
}

// The outputs are worked out with the number the file would get, but numbered_ moves on only when
// the file is accepted: after 3 collected files the first one is tried as 4, and if it is refused
// the next is tried as 4 too.
void BatchSession::Take(const std::string& path) {
  const std::vector<std::string> outputs =
      BatchOutputs(config_, values_, path, numbered_ + 1, watchRoot_, request_.startDirectory);
  // As before a batch: a file whose output is another file's, or another input, would destroy
  // it; it is not run, and said.
  for (const std::string& output : outputs) {
    const std::string key = PathKey(output);
    const auto claim = claimed_.find(key);
    // A claim by the same path is no obstacle: a file that changes again runs again and writes the
    // output it already holds.
    const bool otherOutput = claim != claimed_.end() && claim->second != path;
    // The file's own path is excepted, so a command that writes back to its input is not refused
    // here.
    const bool otherInput = key != PathKey(path) && inputs_.count(key) != 0;
    if (!otherOutput && !otherInput) continue;
    listener_.WatchProblem(ShownText(path) + " is not run: its output " + ShownText(output) +
                           " is " +
                           (otherOutput ? "also that of " + ShownText(claim->second)
                                        : "another file of the batch"));
    return;
  }
  ++numbered_;
  inputs_.insert(PathKey(path));
  // Left out and claimed before Add, because without a loop of its own the runner calls the driver
  // at once, and the command may write before Add returns.
  for (const std::string& output : outputs) {
    watch_->LeaveOut(output);
    claimed_.emplace(PathKey(output), path);
  }
  runner_->Add(path);
}

const FileList& BatchSession::Files() const {
  return runner_ ? runner_->Run().Files() : noFiles_;
}

std::string BatchSession::OutputPath(size_t number, std::string_view file) const {
  return record_ ? record_->OutputPath(number, file) : std::string();
}

BatchCounts BatchSession::Counts() const { return runner_ ? runner_->Counts() : BatchCounts{}; }

// Time spent paused is not counted, neither pauses that are over nor the one going on. Begun at 0,
// paused from 10 to 14 and again since 20, at 25 it gives 25 - 4 - 5 = 16 seconds.
double BatchSession::Elapsed() const {
  const auto now = std::chrono::steady_clock::now();
  auto ran = now - began_ - pausedFor_;
  if (paused_) ran -= now - pausedSince_;
  return std::chrono::duration<double>(ran).count();
}

std::string BatchSession::Progress() const {
  const BatchCounts counts = Counts();
  // Until the collected files have all started, a watch shows the progress of an ordinary batch;
  // after that no total is known, so it counts what was done.
  if (watch_ && counts.started >= collected_) {
    const FileSelection& selection = watch_->Selection();
    // Files up to date are among the finished and are taken out here: 7 finished with 2 up to date
    // reads as 5 done.
    std::string text = "Watching " + Shorter(selection.Directory()) + " for " +
                       selection.MasksText() + ": " +
                       std::to_string(counts.finished - counts.upToDate) + " done, " +
                       std::to_string(counts.failed) + " failed";
    if (counts.upToDate > 0) text += ", " + std::to_string(counts.upToDate) + " up to date";
    if (counts.Running() > 0) text += ", " + std::to_string(counts.Running()) + " running";
    if (paused_) text += ", paused";
    return text;
  }
  if (paused_) return counts.Progress() + ", paused";
  return counts.Progress() + TimeLeft();
}

std::string BatchSession::TimeLeft() const {
  return Counts().TimeLeft(Elapsed(), secondsPerFile_);
}

std::string BatchSession::StatusLine() const {
  return Counts().StatusLine(Elapsed(), secondsPerFile_, paused_);
}

void BatchSession::Pause() {
  if (phase_ != Phase::Running || paused_) return;
  paused_ = true;
  pausedSince_ = std::chrono::steady_clock::now();
  runner_->Pause();
}

// The clock is settled even if the batch ended while paused, but the runner is told only while it
// is running.
void BatchSession::Resume() {
  if (!paused_) return;
  paused_ = false;
  pausedFor_ += std::chrono::steady_clock::now() - pausedSince_;
  if (phase_ == Phase::Running) runner_->Resume();
}

// Before there is a run, finishing is the same as stopping. Otherwise paused commands are let go
// on first, as they could not finish while paused, and the watch ends so that no new file comes
// in.
void BatchSession::FinishRunning() {
  if (phase_ == Phase::Collecting) {
    Stop();
    return;
  }
  if (phase_ != Phase::Running) return;
  Resume();
  EndWatch();
  runner_->FinishRunning();
}

// A session cancelled while collecting has no run to ask, so the outcome answers for it.
bool BatchSession::Stopped() const {
  if (gathered_ == GatheredFiles::Outcome::Cancelled) return true;
  return Run() != nullptr && Run()->Stopped();
}

size_t BatchSession::Failed() const { return Run() != nullptr ? Run()->Failed() : 0; }

const std::optional<BatchDriver::FatalStart>& BatchSession::Fatal() const {
  // The return type is a reference, so the empty answer needs an object that outlives the call.
  static const std::optional<BatchDriver::FatalStart> none;
  return runner_ ? runner_->Fatal() : none;
}

void BatchSession::CommandStarted(const BatchRun::Start& start) {
  listener_.CommandStarted(start);
}

void BatchSession::CommandEnded(const FileOutcome& outcome) { listener_.CommandEnded(outcome); }

void BatchSession::CommandOutput(size_t number, std::string_view chunk) {
  listener_.CommandOutput(number, chunk);
}

void BatchSession::BatchOver() {
  // A start that failed for good ends a watch too.
  watch_.reset();
  if (record_) {
    // The write error is read after Close, so that a failure while closing counts as well.
    record_->Close(runner_->Run().Summary(), std::time(nullptr));
    recordWriteError_ = record_->WriteError();
  }
  // The phase is set and the record closed before the listener hears of it, so it finds the final
  // state. The call stays last, since the listener may destroy the session in it.
  phase_ = Phase::Over;
  listener_.SessionOver();
}

// Every text below may hold a file's or a command's name: each reaches a terminal as plain
// characters (ShownText), never as an order to it.

std::string FileFailureLine(const FileOutcome& outcome) {
  // No status means that the command never started, and the reason is told in place of how it
  // ended.
  if (!outcome.status)
    return ShownText(outcome.file) + ": cannot start the command: " + ShownText(outcome.reason);
  return ShownText(outcome.file) + ": " + outcome.Describe();
}

std::string BatchSession::Summary() const {
  if (Run() == nullptr) return ShownLines(gatherMessage_);
  return Run()->Summary();
}

// Tells the first thing that went wrong: the record was not opened, then writing it failed, then a
// command's output was not wholly kept. Nothing is returned when no run was made, as no record was
// due. SummaryWithRecord keeps the same order.
std::optional<std::string> BatchSession::RecordError() const {
  if (Run() == nullptr) return std::nullopt;
  if (!record_) return ShownLines(recordError_);
  if (recordWriteError_) return ShownLines(*recordWriteError_);
  if (const auto& output = runner_->OutputError()) return ShownLines(*output);
  return std::nullopt;
}

std::string BatchSession::SummaryWithRecord() const {
  std::string summary = Summary();
  if (Run() == nullptr) return summary;
  if (!record_) return summary + "; not recorded: " + ShownLines(recordError_);
  if (recordWriteError_)
    return summary + "; the record is incomplete: " + ShownLines(*recordWriteError_);
  if (const auto& output = runner_->OutputError())
    return summary + "; a command's output is not wholly recorded: " + ShownLines(*output);
  return summary + "; record: " + ShownText(Shorter(recordFolder_));
}

// What is left to say at the end; an empty string means nothing. A command that could not be
// started for good goes before the counts, since it is why the batch ended.
std::string BatchSession::Conclusion() const {
  if (Run() == nullptr) return ShownLines(gatherMessage_);
  if (const auto& fatal = Fatal()) {
    const std::string program = fatal->start.argv.empty() ? std::string() : fatal->start.argv[0];
    return ShownLines(
        StartFailureText(fatal->result, ShownText(program), ShownText(fatal->start.directory)));
  }
  const BatchRun& run = *Run();
  // Stop is how a watch ends: nothing to tell but failures.
  if (run.Stopped() && !watched_) return run.Summary();
  // Files left out are worth a word even when nothing failed.
  if (run.Failed() == 0) return run.UpToDate() > 0 ? run.Summary() : std::string();
  return std::to_string(run.Failed()) + " of " + std::to_string(run.Total()) +
         " commands failed";
}

std::string BatchSession::FailureText() const {
  if (Run() == nullptr) return {};
  return ShownLines(BatchFailureText(*Run(), record_ ? &*record_ : nullptr));
}

std::string BatchSession::FailureDetails() const {
  if (Run() == nullptr) return {};
  // Each failed file with how it ended and the last lines its command showed; past a hundred,
  // how it ended only, so the box stays quick to open.
  constexpr size_t kWithOutput = 100;
  constexpr size_t kLines = 4;
  constexpr size_t kTailBytes = 64 << 10;
  std::string details;
  size_t shown = 0;
  // shown goes up for each failure, with output or without, because it stands first in the
  // condition below: output is looked for in the first 100 failures, and from the 101st on only
  // the line with how it ended is added.
  for (const FileOutcome& failure : Run()->Failures()) {
    details += ShownText(failure.file) + ": " + ShownText(failure.Describe()) + "\n";
    // A command that never started has no output to speak of.
    if (shown++ >= kWithOutput || failure.number == 0 || !failure.status || !record_) continue;
    const std::string last =
        LastLines(record_->OutputPath(failure.number, failure.file), kLines, kTailBytes);
    // Indents each line. Without a further newline find gives npos, which min turns into the size;
    // a newline at the very end adds no empty line, since at then equals the size.
    size_t at = 0;
    while (at < last.size()) {
      const size_t end = std::min(last.find('\n', at), last.size());
      details += "    " + last.substr(at, end - at) + "\n";
      at = end + 1;
    }
  }
  return details;
}

// Gathering decides first, then a start that failed for good, then a signal, then failed commands.
// Refusals to run give 125, while having nothing to do is a success and gives 0.
int BatchSession::ExitStatus() const {
  using Outcome = GatheredFiles::Outcome;
  switch (gathered_) {
    case Outcome::NoRecord:
    case Outcome::StillRunning:
    case Outcome::Unreadable:
    case Outcome::Collision:
      return 125;
    case Outcome::NoFiles:
    case Outcome::NothingToRetry:
      return 0;
    case Outcome::Cancelled:
      // Signal 15 gives 143; a stop without a signal has no number to add and gives 1.
      return stopSignal_ != 0 ? 128 + stopSignal_ : 1;
    case Outcome::Files:
      break;
  }
  if (const auto& fatal = Fatal()) return StartFailureStatus(fatal->result);
  // A watch ends on a signal as it should: its commands' statuses tell.
  if (stopSignal_ != 0 && !watched_) return 128 + stopSignal_;
  return Failed() == 0 ? 0 : 1;
}

}  // namespace quillrun
