#pragma once
#include <signal.h>

namespace quillrun {

// Ctrl-C, SIGTERM and SIGHUP for a Quillrun that runs commands: while an object lives, those
// signals no longer end Quillrun but are noted, so that it can stop what runs and start nothing
// further.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The first stop signal received, 0 for none.
  int Received() const { return received_; }
  // Readable when a stop signal is pending (for an event loop); -1 when signals could not be
  // caught this way.
  int Descriptor() const { return fd_; }
  // Takes the pending ones: true when there was one.
  bool TakePending();

 private:
  int fd_ = -1;
  int received_ = 0;
  sigset_t savedMask_{};  // the signal mask before, restored by the destructor
};

}  // namespace quillrun
