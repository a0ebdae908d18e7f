#pragma once
// A program the launcher started with supervision, watched until it ends: its end learned
// without reaping it, Stop sent to its whole process group, a captured program's output read
// and its pseudo-terminal handed back to the pool, the terminal's foreground taken back.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "command/Launcher.h"
#include "platform/posix/GroupKeeper.h"
#include "platform/posix/PseudoTerminal.h"

namespace quillrun {

// A program started with supervision: its pid, a pidfd that polls readable once it has ended,
// and whether it leads a process group of its own that Stop can end as a whole.
//
// It is reaped only when this object goes. Until then its pid, and so its group's id, cannot be
// given to any other process, so that Terminate and Kill still reach what is left of its group
// after it has ended itself; and what is left of a group that was asked to stop is killed when
// the object goes, since nothing could reach it any more.
class RunningProcess : public IRunningProgram {
 public:
  // output: where a captured program's output is read (owned); foregroundTty: the terminal
  // whose foreground the program's group took, given back to Quillrun's group once it ends.
  // terminals: where output, a pseudo-terminal's master named slaveName, goes back once the
  // program is done with it (null: output is a pipe, closed then).
  // enlisted: its group's place in its keeper's table, given up before it is reaped.
  RunningProcess(pid_t pid, bool ownGroup, Enlisted enlisted = {}, int output = -1,
                 int foregroundTty = -1, std::shared_ptr<PseudoTerminalPool> terminals = nullptr,
                 std::string slaveName = {});
  ~RunningProcess() override;
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;

  int EndedDescriptor() const override { return pidfd_; }
  std::optional<ExitStatus> Poll() override;
  ExitStatus Wait() override;
  void Terminate() override;
  void Kill() override;
  void Suspend() override;
  void Resume() override;
  int OutputDescriptor() const override { return outputEnded_ ? -1 : output_; }
  bool ReadOutput(std::string& chunk) override;

 private:
  void Learn(int flags);
  void CloseEndedOutput();
  void ReleaseOutput();
  void FollowTerminalStop();
  void GiveTerminal(pid_t group) const;
  void TakeForegroundBack();
  void Signal(int sig);

  pid_t pid_;
  bool ownGroup_;
  Enlisted enlisted_;
  int output_;
  int foregroundTty_;
  int pidfd_ = -1;
  std::shared_ptr<PseudoTerminalPool> terminals_;
  std::string slaveName_;
  bool outputEnded_ = false;   // all of the output was read; the descriptor may still be open
  bool outputClosed_ = false;  // and nobody has the writing end open any more
  std::optional<ExitStatus> status_;
  bool stopped_ = false;
  bool lost_ = false;
};

}  // namespace quillrun
