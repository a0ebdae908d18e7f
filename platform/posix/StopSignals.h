#pragma once
#include <signal.h>

#include <chrono>

#include "command/Launcher.h"

namespace quillrun {

// Ctrl-C, SIGTERM and SIGHUP for a Quillrun that runs commands in the foreground: while an
// object lives, those signals no longer end Quillrun but are noted, so that it can stop the
// running command and start no further one.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The first stop signal received, 0 for none.
  int Received() const { return received_; }
  // Readable when a stop signal is pending (for an event loop), and takes pending ones; -1
  // when signals could not be caught this way.
  int Descriptor() const { return fd_; }
  int TakePending() {
    bool fromTerminal = false;
    Drain(fromTerminal);
    return received_;
  }

  // Waits for program to end. A stop signal that arrives meanwhile is passed on to it (unless
  // it came from the terminal, which sent it to the program as well); a program still running
  // after grace is killed.
  ExitStatus Wait(IRunningProgram& program,
                  std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  void Drain(bool& fromTerminal);

  int fd_ = -1;
  int received_ = 0;
  sigset_t savedMask_{};  // the signal mask before, restored by the destructor
};

}  // namespace quillrun
