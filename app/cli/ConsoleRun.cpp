#include "app/cli/ConsoleRun.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "batch/BatchDriver.h"
#include "batch/BatchRecord.h"
#include "batch/BatchRun.h"
#include "command/Console.h"
#include "config/Fields.h"
#include "platform/system/System.h"

namespace quillrun {

namespace {

// How long a stopped command has to end before it is killed, with what it started.
constexpr int kGraceMilliseconds = 5000;

void PrintError(const std::string& message) {
  std::fprintf(stderr, "quillrun: %s\n", message.c_str());
}

void WriteOut(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

// A start that failed, with the message and the exit status the caller gets.
int ReportStartFailure(const StartResult& result, const PlannedStart& start) {
  using Error = StartResult::Error;
  if (result.error == Error::NoDirectory) {
    PrintError("cannot enter the working directory " + start.directory + ": " + result.reason);
    return 125;
  }
  const std::string program = start.argv.empty() ? std::string() : start.argv[0];
  PrintError("cannot start " + program + ": " + result.reason);
  return result.error == Error::NotFound ? 127 : result.error == Error::NotExecutable ? 126 : 125;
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

// Follows the batch driver: shows each command's output, keeps it in the record, says what
// failed, and ends the console's loop when the batch is over.
class ConsoleBatch : public BatchDriver::Listener {
 public:
  ConsoleBatch(IConsole& console, BatchRun& run, bool live)
      : console_(console), run_(run), live_(live) {}

  void SetDriver(BatchDriver& driver) { driver_ = &driver; }
  // The signal that stopped the batch, 0 for none.
  int StopSignal() const { return stopSignal_; }
  void Stop(int signal) {
    if (stopSignal_ == 0) stopSignal_ = signal;
    driver_->Stop();
  }
  // The record could not be written: said once, whatever part of it failed.
  void RecordFailed(const std::string& error) {
    if (recordFailed_) return;
    recordFailed_ = true;
    PrintError("the batch's record could not be written: " + error);
  }

  void CommandStarted(const BatchRun::Start&) override {}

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
    if (outcome.status || !run_.Stopped()) {
      if (!outcome.status)
        PrintError(outcome.file + ": cannot start the command: " + outcome.reason);
      else if (outcome.Failed())
        PrintError(outcome.file + ": " + outcome.Describe());
    }
    // The next command starts right after this: a stop that came meanwhile (while the lines
    // above waited for a full pipe, say) is taken first.
    console_.TakePendingStops();
  }

  void BatchOver() override { console_.Quit(); }

 private:
  IConsole& console_;
  BatchRun& run_;
  bool live_;
  BatchDriver* driver_ = nullptr;
  std::map<size_t, HeldOutput> held_;
  int stopSignal_ = 0;
  bool recordFailed_ = false;
};

// The files to run a batch over again, as the newest record of the configuration has them.
std::optional<FileList> RetryFiles(const FormConfig& config, const FormValues& values,
                                   const std::string& here, int& status) {
  const std::string stateDir = BatchRecordDirectory();
  const std::optional<RetryList> retry = ReadRetryList(stateDir, config.path);
  if (!retry) {
    PrintError("no batch of " + config.path + " is recorded in " + stateDir +
               ": there is nothing to run again");
    status = 125;
    return std::nullopt;
  }
  if (retry->files.empty()) {
    PrintError("every file of the last batch succeeded (" + retry->record +
               "): there is nothing to run again");
    status = 0;
    return std::nullopt;
  }
  FileList files;
  const char separator = PathSeparator(NativePathRules());
  std::string lastDir;
  size_t dir = 0;
  for (const std::string& path : retry->files) {
    const size_t cut = path.rfind(separator);
    const std::string parent = cut == std::string::npos ? std::string() : path.substr(0, cut);
    if (files.empty() || parent != lastDir) {
      dir = files.AddDirectory(parent);
      lastDir = parent;
    }
    files.Add(dir, cut == std::string::npos ? path : path.substr(cut + 1));
  }
  // Output patterns take {subdir} below the FileList row's directory as it is now.
  FieldArray fields;
  const std::string specification = values[static_cast<size_t>(config.FileListRow())].text;
  const int count = SplitFields(specification, fields, ";");
  files.SetRoot(ExpandPath(FieldOf(fields, count, 1), NativePathRules(), here));
  return files;
}

int RunBatch(const FormConfig& config, const FormValues& values, const RunRequest& request) {
  const std::string here = CurrentDirectory();
  FileList files;
  if (request.retryFailed) {
    int status = 0;
    std::optional<FileList> retry = RetryFiles(config, values, here, status);
    if (!retry) return status;
    files = std::move(*retry);
  } else {
    files = BatchFiles(config, values, here);
    if (files.empty()) {
      // Nothing failed: said, but not an error.
      PrintError(NoFilesText(values[static_cast<size_t>(config.FileListRow())].text, here));
      return 0;
    }
  }
  const size_t jobs = request.jobs > 0 ? static_cast<size_t>(request.jobs)
                                       : std::max<size_t>(1, std::thread::hardware_concurrency());
  ConsoleOptions options;
  options.interactive = jobs == 1;
  const std::unique_ptr<IConsole> console = OpenConsole(options);

  std::string recordError;
  std::optional<BatchRecord> record = BatchRecord::Open(BatchRecordDirectory(), config.path, files,
                                                        std::time(nullptr), recordError);
  BatchRun run(config, values, std::move(files), jobs);
  ConsoleBatch listener(*console, run, options.interactive);
  if (!record) listener.RecordFailed(recordError);
  BatchDriver::Options driving;
  driving.graceMilliseconds = kGraceMilliseconds;
  // Where the commands write to the console themselves, nothing is read nor kept.
  driving.captureOutput = console->KeepsOutput();
  driving.columns = console->Columns();
  driving.rows = console->Rows();
  BatchDriver driver(run, console->Launcher(), *console, listener, record ? &*record : nullptr,
                     driving);
  listener.SetDriver(driver);
  driver.Start();
  console->Run([&listener](int signal) { listener.Stop(signal); });

  if (record) {
    record->Close(run.Summary(), std::time(nullptr));
    if (record->WriteError()) listener.RecordFailed(*record->WriteError());
    if (driver.OutputError()) listener.RecordFailed(*driver.OutputError());
  }
  if (const auto& fatal = driver.Fatal()) return ReportStartFailure(fatal->result, fatal->start);
  if (listener.StopSignal() != 0) {
    PrintError(run.Summary());
    return 128 + listener.StopSignal();
  }
  if (run.Failed() == 0) return 0;
  PrintError(std::to_string(run.Failed()) + " of " + std::to_string(run.Total()) +
             " commands failed");
  return 1;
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
    console->After(kGraceMilliseconds, [&program] { program.Kill(); });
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
