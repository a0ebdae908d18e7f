#pragma once
#include <cstddef>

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
namespace quillrun::status_file {

inline constexpr std::size_t kSlotSize = 64;
inline constexpr std::size_t kStartedSlot = 0;
inline constexpr std::size_t kEndedSlot = 1;
inline constexpr std::size_t kSlots = 2;
inline constexpr std::size_t kFileSize = kSlots * kSlotSize;

}  // namespace quillrun::status_file
