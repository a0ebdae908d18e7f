/*
 * Passes a command's start and end from one process to another through a file of fixed-size slots.
 * Create fills the file with NUL bytes, Writer overwrites one slot in place, and Read turns what
 * is there into a Report. A slot that is empty or does not parse leaves its fields at their
 * defaults, so Read can be repeated until a report appears.
 */
#include "platform/posix/StatusFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quillrun::status_file {

bool Create(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // All its room is written now: the wrapper's reports only overwrite it, which a full disk
  // cannot refuse.
  const char room[kFileSize] = {};
  const bool made = write(fd, room, sizeof room) == static_cast<ssize_t>(sizeof room);
  // close can still report a failed write, so it counts as much as a short write does.
  if (close(fd) != 0 || !made) {
    unlink(path.c_str());
    return false;
  }
  return true;
}

Report Read(const std::string& path) {
  Report report;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return report;
  // Zeroed, so that a failed or short read looks like slots not yet written.
  char bytes[kFileSize] = {};
  while (pread(fd, bytes, sizeof bytes, 0) < 0 && errno == EINTR) {
  }
  close(fd);
  auto slot = [&bytes](size_t k) {
    const char* text = bytes + k * kSlotSize;
    // Bounded by the slot, since a full one need not hold a NUL.
    return std::string(text, strnlen(text, kSlotSize));
  };
  long program = 0, wrapper = 0, value = 0;
  if (std::sscanf(slot(kStartedSlot).c_str(), "started %ld %ld", &program, &wrapper) == 2) {
    report.program = static_cast<pid_t>(program);
    report.wrapper = static_cast<pid_t>(wrapper);
  }
  const std::string ended = slot(kEndedSlot);
  char kind[16] = {};
  // "ended signal 9" gives {true, 9} and "ended exit 3" gives {false, 3}; "failed" with ENOENT
  // gives exit code 127, with another errno 126.
  if (std::sscanf(ended.c_str(), "ended %15s %ld", kind, &value) == 2)
    report.status = ExitStatus{std::strcmp(kind, "signal") == 0, static_cast<int>(value)};
  else if (std::sscanf(ended.c_str(), "failed %ld", &value) == 1)
    report.status = ExitStatus{false, value == ENOENT ? 127 : 126};
  return report;
}

Writer::Writer(const char* path) : path_(path) {
  fd_ = open(path, O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) error_ = errno;
}

Writer::~Writer() {
  if (fd_ >= 0) close(fd_);
}

bool Writer::Write(std::size_t slot, const std::string& text) {
  if (fd_ < 0) return false;
  char bytes[kSlotSize] = {};
  // At most 63 bytes are copied, so the last one stays NUL; longer text is cut.
  text.copy(bytes, sizeof bytes - 1);
  ssize_t n;
  while ((n = pwrite(fd_, bytes, sizeof bytes, static_cast<off_t>(slot * sizeof bytes))) < 0 &&
         errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof bytes)) return true;
  // A short write sets no errno, so ENOSPC is recorded for it.
  error_ = n < 0 ? errno : ENOSPC;
  return false;
}

std::string Writer::Failure() const {
  return "cannot write the status file " + path_ + ": " + std::strerror(error_);
}

}  // namespace quillrun::status_file
