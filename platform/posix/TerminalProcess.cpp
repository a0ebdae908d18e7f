#include "platform/posix/TerminalProcess.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

#include "platform/posix/StatusFile.h"

namespace quillrun {

TerminalProcess::TerminalProcess(pid_t terminal, std::string statusFile, Enlisted enlisted)
    : terminal_(terminal, true, std::move(enlisted)), statusFile_(std::move(statusFile)) {}

TerminalProcess::~TerminalProcess() {
  if (!terminal_.Poll()) {
    SignalCommand(SIGKILL);
    terminal_.Kill();
    terminal_.Wait();
  }
  unlink(statusFile_.c_str());
}

std::optional<ExitStatus> TerminalProcess::Poll() {
  if (!terminal_.Poll()) return std::nullopt;
  return CommandStatus();
}

ExitStatus TerminalProcess::Wait() {
  terminal_.Wait();
  return CommandStatus();
}

void TerminalProcess::Terminate() {
  const status_file::Report report = status_file::Read(statusFile_);
  if (report.wrapper > 1 && !report.status)
    kill(report.wrapper, SIGTERM);
  else
    terminal_.Terminate();
}

void TerminalProcess::Kill() {
  SignalCommand(SIGKILL);
  terminal_.Kill();
}

ExitStatus TerminalProcess::CommandStatus() {
  if (status_) return *status_;
  status_file::Report report = status_file::Read(statusFile_);
  // The terminal went first (its window was closed, or it was killed): the wrapper, hung up,
  // is still learning how the command ended, which takes a moment for a command that ends on
  // the hangup. One that does not is left to the wrapper, and its end is unknown here.
  for (int i = 0; i < 50 && report.program > 0 && !report.status; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    report = status_file::Read(statusFile_);
  }
  status_ = report.status.value_or(ExitStatus::Unknown());
  return *status_;
}

// While the ended slot is empty the wrapper has not reaped the command, so the command's
// group id names nobody else.
void TerminalProcess::SignalCommand(int sig) const {
  const status_file::Report report = status_file::Read(statusFile_);
  if (report.program > 1 && !report.status) kill(-report.program, sig);
}

}  // namespace quillrun
