#pragma once
// A supervised command in a terminal window, as the launcher sees it: the terminal is its
// child, the command runs inside under quillrun-wrap, which reports on it through a status file
// (StatusFile.h).
#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/posix/RunningProcess.h"

namespace quillrun {

class TerminalProcess : public IRunningProgram {
 public:
  TerminalProcess(pid_t terminal, std::string statusFile, Enlisted enlisted = {});
  ~TerminalProcess() override;

  int EndedDescriptor() const override { return terminal_.EndedDescriptor(); }
  std::optional<ExitStatus> Poll() override;
  ExitStatus Wait() override;
  // The wrapper stops the command: it alone sees when the command has ended, and ends what the
  // command left in its group then. Before the command runs there is only the terminal to close.
  void Terminate() override;
  void Kill() override;
  // The command's group alone: the terminal stays drawn while its command is paused.
  void Suspend() override { SignalCommand(SIGSTOP); }
  void Resume() override { SignalCommand(SIGCONT); }

 private:
  ExitStatus CommandStatus();
  void SignalCommand(int sig) const;

  RunningProcess terminal_;
  std::string statusFile_;
  std::optional<ExitStatus> status_;
};

}  // namespace quillrun
