#include "app/cli/ConsoleRun.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "batch/BatchSession.h"
#include "command/Console.h"
#include "command/OutputRecord.h"
#include "command/ShellQuote.h"
#include "config/Fields.h"
#include "platform/system/System.h"

namespace quillrun {

namespace {

void PrintError(const std::string& message) {
  std::fprintf(stderr, "quillrun: %s\n", message.c_str());
}

// Standard output, each write checked: the first that fails is said, once, and nothing more is
// written after it; the run's exit status then tells that output was lost.
class StandardOutput {
 public:
  bool Write(std::string_view bytes) {
    if (error_ != 0) return false;
    errno = 0;
    if (bytes.empty()) return true;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
        std::fflush(stdout) == 0) {
      atLineStart_ = bytes.back() == '\n';
      return true;
    }
    error_ = errno != 0 ? errno : EIO;
    PrintError("cannot write the output to standard output: " + ErrorText(error_));
    return false;
  }
  bool Failed() const { return error_ != 0; }
  // Whether what was written last ended its line (or nothing was written).
  bool AtLineStart() const { return atLineStart_; }

 private:
  int error_ = 0;
  bool atLineStart_ = true;
};

StandardOutput& Out() {
  static StandardOutput out;
  return out;
}

void WriteOut(std::string_view bytes) { Out().Write(bytes); }

// A start that failed: said, and the exit status the caller gets.
int ReportStartFailure(const StartResult& result, const PlannedStart& start) {
  const std::string program = start.argv.empty() ? std::string() : start.argv[0];
  PrintError(StartFailureText(result, program, start.directory));
  return StartFailureStatus(result);
}

// A command's output held until it ends, so that commands running side by side never mix: in
// memory while it is small, then in an unnamed temporary file. A temporary file that cannot be
// made or written holds nothing more: what the record kept of the command's output is shown in
// its place, all of it when it kept all.
class HeldOutput {
 public:
  ~HeldOutput() {
    if (spill_ != nullptr) std::fclose(spill_);
  }
  HeldOutput() = default;
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;

  void Append(std::string_view bytes) {
    total_ += bytes.size();
    if (!lost_.empty()) return;
    if (spill_ == nullptr && held_.size() + bytes.size() > kInMemory) {
      int err = 0;
      spill_ = CreateTemporaryFile(err);
      if (spill_ == nullptr) return Lose("cannot make a temporary file: " + ErrorText(err));
      if (!Spill(held_)) return;
      held_ = std::string();
    }
    if (spill_ != nullptr)
      Spill(bytes);
    else
      held_.append(bytes);
  }

  // Shows it on standard output; recordPath: the record's copy of the same bytes (empty when the
  // batch is not recorded). Why it could not be shown whole; empty when it was.
  std::string Show(const std::string& recordPath) {
    if (spill_ != nullptr && lost_.empty()) {
      if (std::fflush(spill_) != 0) Lose("cannot write a temporary file: " + ErrorText(errno));
    }
    if (lost_.empty()) {
      if (spill_ != nullptr) {
        std::rewind(spill_);
        char buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, spill_)) > 0;) Out().Write({buffer, n});
        if (std::ferror(spill_) != 0) return "cannot read its temporary file back";
      }
      Out().Write(held_);
      return {};
    }
    // The record keeps all of a command's output up to its bounds.
    int err = 0;
    std::FILE* kept = recordPath.empty() ? nullptr : OpenRegularFile(recordPath, err);
    unsigned long long shown = 0;
    if (kept != nullptr) {
      char buffer[65536];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, kept)) > 0; shown += n)
        Out().Write({buffer, n});
      std::fclose(kept);
    }
    const OutputLimits bounds;
    if (kept != nullptr && shown == total_ && total_ <= bounds.head + bounds.tail) return {};
    return lost_ + (kept == nullptr ? ", and the batch's record does not hold it"
                                    : ", and the batch's record holds only part of it");
  }

 private:
  static constexpr size_t kInMemory = size_t{1} << 20;

  bool Spill(std::string_view bytes) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), spill_) == bytes.size()) return true;
    Lose("cannot write a temporary file: " + ErrorText(errno != 0 ? errno : EIO));
    return false;
  }
  void Lose(std::string why) {
    lost_ = std::move(why);
    if (spill_ != nullptr) std::fclose(std::exchange(spill_, nullptr));
    held_ = std::string();
  }

  std::string held_;
  std::FILE* spill_ = nullptr;
  unsigned long long total_ = 0;
  std::string lost_;  // why nothing more is held
};

// Several at a time on a terminal: one line of Quillrun's own at the foot of standard error,
// "[17/300, 4 running, 2 failed, 1:12 left]", drawn again in place as the batch goes and each
// second, and taken away before anything else is written there.
class StatusLine {
 public:
  // columns: standard error's width, 0 for no status line; outputColumns: standard output's,
  // 0 when it is not a terminal.
  StatusLine(int columns, int outputColumns)
      : columns_(columns), sharesTheTerminal_(outputColumns > 0) {}

  bool Wanted() const { return columns_ > 0; }
  void Show(const std::string& text) {
    if (!Wanted()) return;
    // Over a line a command left unfinished on the same terminal it would write: it waits for
    // the line's end.
    if (sharesTheTerminal_ && !Out().AtLineStart()) return Clear();
    // A line that wraps could not be drawn again in place.
    const std::string line = text.substr(0, static_cast<size_t>(columns_ - 1));
    if (shown_ && line == line_) return;
    Put("\r" + line + "\x1b[K");
    shown_ = true;
    line_ = line;
  }
  void Clear() {
    if (!shown_) return;
    Put("\r\x1b[K");
    shown_ = false;
  }

 private:
  static void Put(const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
  }

  int columns_;
  bool sharesTheTerminal_;
  bool shown_ = false;
  std::string line_;
};

// Follows the batch session: shows each command's output, says what failed, and ends the
// console's loop when the batch is over.
class ConsoleBatch : public BatchSession::Listener {
 public:
  ConsoleBatch(IConsole& console, bool live)
      : console_(console),
        live_(live),
        status_(live ? 0 : console.StatusColumns(), console.Columns()) {}
  ~ConsoleBatch() override {
    if (timer_ != 0) console_.Cancel(timer_);
  }
  ConsoleBatch(const ConsoleBatch&) = delete;
  ConsoleBatch& operator=(const ConsoleBatch&) = delete;

  void SetSession(BatchSession& session) { session_ = &session; }
  // The record could not be written: said once, whatever part of it failed.
  void RecordFailed(const std::string& error) {
    if (recordFailed_) return;
    recordFailed_ = true;
    status_.Clear();
    PrintError("the batch's record could not be written: " + error);
  }

  void BatchBegan() override {
    if (session_->RecordFolder().empty()) {
      if (const auto problem = session_->RecordError()) RecordFailed(*problem);
    }
    if (status_.Wanted()) Tick();
  }

  void CommandStarted(const BatchRun::Start& /*start*/) override {
    status_.Show(session_->StatusLine());
  }

  // The driver keeps the output in the record; here it is shown.
  void CommandOutput(size_t number, std::string_view chunk) override {
    if (live_)
      WriteOut(chunk);
    else
      held_[number].Append(chunk);
  }

  void CommandEnded(const FileOutcome& outcome) override {
    status_.Clear();
    const auto it = held_.find(outcome.number);
    if (it != held_.end()) {
      const std::string problem =
          it->second.Show(session_->OutputPath(outcome.number, outcome.file));
      held_.erase(it);
      if (!problem.empty()) {
        outputLost_ = true;
        PrintError(ShownText(outcome.file) + ": its output is not shown whole: " + problem);
      }
    }
    // A start that fails for every file alike is told once, at the end.
    if (outcome.status || !session_->Fatal()) {
      if (!outcome.status || outcome.Failed()) PrintError(FileFailureLine(outcome));
    }
    status_.Show(session_->StatusLine());
    // The next command starts right after this: a stop that came meanwhile (while the lines
    // above waited for a full pipe, say) is taken first.
    console_.TakePendingStops();
  }

  void WatchProblem(const std::string& text) override {
    status_.Clear();
    PrintError(text);
  }

  void SessionOver() override {
    if (timer_ != 0) console_.Cancel(std::exchange(timer_, 0));
    status_.Clear();
    console_.Quit();
  }
  // A command's output did not reach standard output whole.
  bool OutputLost() const { return outputLost_ || Out().Failed(); }

 private:
  IConsole& console_;
  bool live_;
  BatchSession* session_ = nullptr;
  std::map<size_t, HeldOutput> held_;
  bool recordFailed_ = false;
  bool outputLost_ = false;
  StatusLine status_;
  IEventLoop::TimerId timer_ = 0;

  // The time left changes while nothing starts or ends.
  void Tick() {
    status_.Show(session_->StatusLine());
    timer_ = console_.After(1000, [this] { Tick(); });
  }
};

int RunBatch(const FormConfig& config, const FormValues& values, const RunRequest& request) {
  BatchRequest batch;
  batch.startDirectory = CurrentDirectory();
  batch.jobs = request.jobs;
  batch.retryFailed = request.retryFailed;
  batch.skipUpToDate = request.skipUpToDate;
  batch.watch = request.watch;
  batch.settleMilliseconds = request.settleMilliseconds;
  batch.folderWatcher = MakeFolderWatcher;
  ConsoleOptions options;
  options.interactive = JobsToRun(request.jobs) == 1;
  const std::unique_ptr<IConsole> console = OpenConsole(options);
  // Where the commands write to the console themselves, nothing is read nor kept.
  batch.captureOutput = console->KeepsOutput();
  batch.columns = console->Columns();
  batch.rows = console->Rows();

  ConsoleBatch listener(*console, options.interactive);
  BatchSession session(config, values, batch, console->Launcher(), *console, listener);
  listener.SetSession(session);
  session.Start();
  console->OnPause([&session](bool paused) { paused ? session.Pause() : session.Resume(); });
  console->Run([&session](int signal) { session.Stop(signal); });

  if (session.Run() != nullptr && !session.RecordFolder().empty()) {
    if (const auto problem = session.RecordError()) listener.RecordFailed(*problem);
  }
  const std::string conclusion = session.Conclusion();
  if (!conclusion.empty()) PrintError(conclusion);
  if (request.desktop != nullptr) {
    // Titled as the window is, so a notice of either tells the same form.
    const std::string caption = config.header ? config.header->caption : std::string();
    request.desktop->Notify(caption.empty() ? "Quillrun" : caption, session.Summary(), {});
  }
  const int status = session.ExitStatus();
  // Output that was lost is Quillrun's own failure, when nothing else failed.
  return status == 0 && listener.OutputLost() ? 125 : status;
}

int RunSingle(const FormConfig& config, const FormValues& values) {
  const PlannedStart start = PlanSingleRun(config, values, CurrentDirectory());
  const std::unique_ptr<IConsole> console = OpenConsole(ConsoleOptions{});
  StartRequest request{start.argv, start.directory, true};
  request.output = StartRequest::Output::Capture;
  request.columns = console->Columns();
  request.rows = console->Rows();
  StartResult result = console->Launcher().Start(request);
  if (!result.Started()) return ReportStartFailure(result, start);
  IRunningProgram& program = *result.program;
  auto copy = [&program] {
    std::string chunk;
    program.ReadOutput(chunk);
    WriteOut(chunk);
  };
  console->Watch(
      program,
      [&console, &program] {
        if (program.Poll()) console->Quit();
      },
      copy);
  bool stopping = false;
  console->Run([&](int) {
    if (stopping) return;
    stopping = true;
    program.Terminate();
    console->After(kStopGraceMilliseconds, [&program] { program.Kill(); });
  });
  console->Unwatch(program);
  // What it wrote before it ended.
  for (bool more = true; more;) {
    std::string chunk;
    more = program.ReadOutput(chunk) && !chunk.empty();
    WriteOut(chunk);
  }
  const int status = program.Wait().ShellStatus();
  return status == 0 && Out().Failed() ? 125 : status;
}

}  // namespace

int RunOnConsole(const FormConfig& config, const FormValues& values, const RunRequest& request) {
  if (!request.batch) {
    if (request.retryFailed) {
      PrintError(config.path + ": there is no FileList row, so there is no batch to run again");
      return 2;
    }
    return RunSingle(config, values);
  }
  return RunBatch(config, values, request);
}

}  // namespace quillrun
