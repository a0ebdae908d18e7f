#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillrun {

// Starting and supervising programs, behind an interface that each platform implements
// (platform/posix/, platform/win32/) and that tests replace with a recording launcher.

// How a program ended.
struct ExitStatus {
  bool signaled = false;  // ended by a signal rather than by exiting
  int value = 0;          // the exit code, or the signal's number
  // How it ended could not be learned (its terminal window could not tell): a failure, never
  // taken for an exit code or a signal it may not have had.
  bool unknown = false;
  static ExitStatus Unknown() { return {false, 0, true}; }
  bool Success() const { return !unknown && !signaled && value == 0; }
  // As a shell reports it: the exit code, or 128 plus the signal's number; 125, Quillrun's own
  // failure, when it is unknown.
  int ShellStatus() const { return unknown ? 125 : signaled ? 128 + value : value; }
  // "exit code 3", "signal 9 (Killed)", "its end could not be learned".
  std::string Describe() const;
  bool operator==(const ExitStatus&) const = default;
};

// A started program that Quillrun keeps watching until it ends.
class IRunningProgram {
 public:
  virtual ~IRunningProgram() = default;
  // A descriptor that becomes readable once the program has ended; -1 when there is none and
  // the owner must poll.
  virtual int EndedDescriptor() const = 0;
  // How the program ended, once it has; nullopt while it runs. Never blocks.
  virtual std::optional<ExitStatus> Poll() = 0;
  // Waits until the program has ended.
  virtual ExitStatus Wait() = 0;
  // Asks the program, and whatever it started in its process group, to end (SIGTERM).
  virtual void Terminate() = 0;
  // Ends them at once (SIGKILL).
  virtual void Kill() = 0;
  // Suspends the program and its process group (SIGSTOP), and lets them go on (SIGCONT): a
  // paused batch. A program that cannot be suspended runs on.
  virtual void Suspend() {}
  virtual void Resume() {}

  // Programs whose output is captured (StartRequest::Output::Capture): a descriptor that
  // becomes readable when output is waiting (-1 when there is none: the owner then reads at
  // its own pace), and that output, appended to chunk without blocking. False once no more
  // output can come (the program's terminal has been closed by everything that held it).
  virtual int OutputDescriptor() const { return -1; }
  virtual bool ReadOutput(std::string& /*chunk*/) { return false; }

  // Blocks a thread that watches this program alone until it has ended or, when output is
  // true, has output waiting; it may come back sooner.
  virtual void AwaitChange(bool output);
};

struct StartRequest {
  std::vector<std::string> argv;  // argv[0]: the program, found on PATH when it has no "/"
  std::string directory;          // where it starts; empty: Quillrun's own current directory
  bool supervised = false;        // Quillrun keeps it and learns how it ended
  std::string outputRecord = {};  // where a batch command's output is kept; empty: nowhere
  // Where a supervised command's output goes.
  enum class Output {
    // As the launcher is set up: a terminal window of its own where there is a display (its
    // output kept in outputRecord by the wrapper there), else Quillrun's own streams.
    Default,
    // Captured: standard output and standard error on a pseudo-terminal of Quillrun's own
    // (programs still see a terminal), read through IRunningProgram::ReadOutput; standard input
    // is empty. No terminal window.
    Capture,
  };
  Output output = Output::Default;
  // Captured output: the terminal's size (0: 80 columns, 24 rows).
  int columns = 0;
  int rows = 0;
};

struct StartResult {
  enum class Error { None, NotFound, NotExecutable, NoDirectory, Other };
  Error error = Error::None;
  std::string reason;  // why, in words, when it failed ("not found", "Permission denied")
  std::unique_ptr<IRunningProgram> program;  // supervised starts that succeeded
  bool Started() const { return error == Error::None; }
};

class ILauncher {
 public:
  virtual ~ILauncher() = default;
  // Starts a program in the environment Quillrun has. A program that is not supervised runs
  // on by itself. Never throws for a failed start: the result says why.
  virtual StartResult Start(const StartRequest& request) = 0;
  // Start may be called from several threads at once, so that a batch's starts can overlap.
  virtual bool ConcurrentStarts() const { return false; }
};

}  // namespace quillrun
