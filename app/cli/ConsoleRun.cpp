#include "app/cli/ConsoleRun.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "batch/BatchSession.h"
#include "command/Console.h"
#include "config/Fields.h"
#include "platform/system/System.h"

namespace quillrun {

namespace {

void PrintError(const std::string& message) {
  std::fprintf(stderr, "quillrun: %s\n", message.c_str());
}

void WriteOut(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

// A start that failed: said, and the exit status the caller gets.
int ReportStartFailure(const StartResult& result, const PlannedStart& start) {
  const std::string program = start.argv.empty() ? std::string() : start.argv[0];
  PrintError(StartFailureText(result, program, start.directory));
  return StartFailureStatus(result);
}

// A command's output held until it ends, so that commands running side by side never mix: in
// memory while it is small, then in an unnamed temporary file.
class HeldOutput {
 public:
  ~HeldOutput() {
    if (spill_ != nullptr) std::fclose(spill_);
  }
  HeldOutput() = default;
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;

  void Append(std::string_view bytes) {
    if (spill_ == nullptr && held_.size() + bytes.size() > kInMemory) {
      spill_ = std::tmpfile();
      if (spill_ != nullptr) {
        std::fwrite(held_.data(), 1, held_.size(), spill_);
        held_.clear();
        held_.shrink_to_fit();
      }
    }
    if (spill_ != nullptr)
      std::fwrite(bytes.data(), 1, bytes.size(), spill_);
    else
      held_.append(bytes);
  }

  void Show() {
    if (spill_ != nullptr) {
      std::rewind(spill_);
      char buffer[65536];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, spill_)) > 0;)
        std::fwrite(buffer, 1, n, stdout);
    }
    WriteOut(held_);
  }

 private:
  static constexpr size_t kInMemory = size_t{1} << 20;
  std::string held_;
  std::FILE* spill_ = nullptr;
};

// Follows the batch session: shows each command's output, says what failed, and ends the
// console's loop when the batch is over.
class ConsoleBatch : public BatchSession::Listener {
 public:
  ConsoleBatch(IConsole& console, bool live) : console_(console), live_(live) {}

  void SetSession(BatchSession& session) { session_ = &session; }
  // The record could not be written: said once, whatever part of it failed.
  void RecordFailed(const std::string& error) {
    if (recordFailed_) return;
    recordFailed_ = true;
    PrintError("the batch's record could not be written: " + error);
  }

  void BatchBegan() override {
    if (session_->RecordFolder().empty()) {
      if (const auto problem = session_->RecordError()) RecordFailed(*problem);
    }
  }

  // The driver keeps the output in the record; here it is shown.
  void CommandOutput(size_t number, std::string_view chunk) override {
    if (live_)
      WriteOut(chunk);
    else
      held_[number].Append(chunk);
  }

  void CommandEnded(const FileOutcome& outcome) override {
    const auto it = held_.find(outcome.number);
    if (it != held_.end()) {
      it->second.Show();
      held_.erase(it);
    }
    // A start that fails for every file alike is told once, at the end.
    if (outcome.status || !session_->Fatal()) {
      if (!outcome.status)
        PrintError(outcome.file + ": cannot start the command: " + outcome.reason);
      else if (outcome.Failed())
        PrintError(outcome.file + ": " + outcome.Describe());
    }
    // The next command starts right after this: a stop that came meanwhile (while the lines
    // above waited for a full pipe, say) is taken first.
    console_.TakePendingStops();
  }

  void SessionOver() override { console_.Quit(); }

 private:
  IConsole& console_;
  bool live_;
  BatchSession* session_ = nullptr;
  std::map<size_t, HeldOutput> held_;
  bool recordFailed_ = false;
};

int RunBatch(const FormConfig& config, const FormValues& values, const RunRequest& request) {
  BatchRequest batch;
  batch.startDirectory = CurrentDirectory();
  batch.jobs = request.jobs;
  batch.retryFailed = request.retryFailed;
  batch.skipUpToDate = request.skipUpToDate;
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
  console->Run([&session](int signal) { session.Stop(signal); });

  if (session.Run() != nullptr && !session.RecordFolder().empty()) {
    if (const auto problem = session.RecordError()) listener.RecordFailed(*problem);
  }
  const std::string conclusion = session.Conclusion();
  if (!conclusion.empty()) PrintError(conclusion);
  return session.ExitStatus();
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
  return program.Wait().ShellStatus();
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
