#pragma once
// How quillrun-wrap tells the launcher about the command it runs inside a terminal window.
//
// The launcher makes the status file with all its room already written, so that the wrapper's
// writes only overwrite bytes the file has and a full disk cannot refuse them. Each report is one
// slot of fixed size, its text padded with NUL bytes, written with one pwrite:
//
//   started slot: "started <program pid> <wrapper pid>" once the program is about to run. The
//                 program leads a session and a process group of its own (on its own
//                 pseudo-terminal); the wrapper stops it on SIGTERM, together with whatever it
//                 left in its group, and keeps it unreaped until the ended slot is written, so
//                 that while that slot is empty the program's group id names nobody else.
//   ended slot:   "ended exit <code>", "ended signal <number>", or "failed <errno>" when the
//                 program could not be started.
//
// An empty slot has not been written: not yet, or not at all (the wrapper says why in its
// terminal window).
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "command/Launcher.h"

namespace quillrun::status_file {

inline constexpr std::size_t kSlotSize = 64;
inline constexpr std::size_t kStartedSlot = 0;
inline constexpr std::size_t kEndedSlot = 1;
inline constexpr std::size_t kSlots = 2;
inline constexpr std::size_t kFileSize = kSlots * kSlotSize;

// Makes the file at path with all its room written (mode 0600, never over an existing file);
// false when it cannot be made, and nothing is left then.
bool Create(const std::string& path);

// What the file says so far.
struct Report {
  pid_t program = 0;  // leads the command's session and process group
  pid_t wrapper = 0;
  std::optional<ExitStatus> status;  // the ended slot; a failed start as 127 or 126
};
Report Read(const std::string& path);

// The wrapper's side: each slot written whole where the launcher made room for it.
class Writer {
 public:
  explicit Writer(const char* path);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  bool Write(std::size_t slot, const std::string& text);
  // "cannot write the status file /run/...: No space left on device".
  std::string Failure() const;

 private:
  std::string path_;
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace quillrun::status_file
