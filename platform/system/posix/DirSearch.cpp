#include "platform/system/DirSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quillrun {

namespace {

// What an entry is, asking the file system only when the directory entry does not say.
enum class Kind { File, Dir, Skip };

Kind Classify(int dirFd, const char* name, unsigned char type) {
  struct stat st;
  if (type == DT_UNKNOWN) {
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::File;
    if (S_ISDIR(st.st_mode)) return Kind::Dir;
    if (!S_ISLNK(st.st_mode)) return Kind::File;
    type = DT_LNK;
  }
  if (type == DT_DIR) return Kind::Dir;
  if (type == DT_LNK) {
    // A link to a directory is neither a file nor a place to descend into; a dangling link is
    // listed like any other non-directory.
    if (fstatat(dirFd, name, &st, 0) == 0 && S_ISDIR(st.st_mode)) return Kind::Skip;
  }
  return Kind::File;
}

// Descriptors kept open down the current path; deeper levels give up the shallowest ones.
constexpr size_t kOpenLevels = 32;
// Read per system call; a directory of some hundred entries takes one call and the end mark.
constexpr size_t kBufferSize = 64 * 1024;
// ".." steps taken by one open, well inside the system's path length limit.
constexpr size_t kStepsPerOpen = 1000;

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

DirCursor::DirCursor() = default;

DirCursor::~DirCursor() { CloseAll(); }

void DirCursor::CloseAll() {
  for (const Level& l : levels_)
    if (l.fd >= 0) close(l.fd);
  if (carry_ >= 0) close(carry_);
  carry_ = -1;
  levels_.clear();
  lowestOpen_ = 0;
}

// Opens relative to dirFd. When the process is out of descriptors, the ones kept for the way
// back are given up and the open is tried again. A directory that may be searched but not
// read is still opened (for its path only), so that what lies below it stays reachable.
int DirCursor::OpenAt(int dirFd, const char* name, int flags) {
  int fd = openat(dirFd, name, flags);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) && GiveUpAllButTop())
    fd = openat(dirFd, name, flags);
  if (fd < 0 && errno == EACCES) fd = openat(dirFd, name, (flags & ~O_ACCMODE) | O_PATH);
  return fd;
}

bool DirCursor::Start(const std::string& path) {
  CloseAll();
  const int fd = OpenAt(AT_FDCWD, path.c_str(), kDirFlags);
  if (fd < 0) return false;
  levels_.push_back(Level{fd});
  return true;
}

bool DirCursor::Read(DirListing& listing) {
  listing.Clear();
  if (!ReopenTop()) return false;
  return ReadFrom(levels_.back().fd, listing);
}

bool DirCursor::ReadBelow(std::string_view relativePath, DirListing& listing) {
  listing.Clear();
  while (!relativePath.empty() && relativePath.front() == '/') relativePath.remove_prefix(1);
  if (!ReopenTop()) return false;
  name_.assign(relativePath.empty() ? "." : relativePath);
  const int fd = OpenAt(levels_.back().fd, name_.c_str(), kDirFlags);
  if (fd < 0) return false;
  const bool ok = ReadFrom(fd, listing);
  close(fd);
  return ok;
}

// One pass of getdents64 over the descriptor: no stream object, no extra status call per
// directory, and the descriptor stays usable for opening the entries below it.
bool DirCursor::ReadFrom(int fd, DirListing& listing) {
  if (buffer_.empty()) buffer_.resize(kBufferSize);
  for (;;) {
    const ssize_t got = getdents64(fd, buffer_.data(), buffer_.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (size_t at = 0; at < static_cast<size_t>(got);) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer_.data() + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (IsDotOrDotDot(name)) continue;
      switch (Classify(fd, name, entry->d_type)) {
        case Kind::File:
          listing.AddFile(name);
          break;
        case Kind::Dir:
          if (name[0] != '.') listing.AddSubdir(name);
          break;
        case Kind::Skip:
          break;
      }
    }
  }
}

bool DirCursor::Enter(std::string_view name) {
  if (!ReopenTop()) return false;
  name_.assign(name);
  const int fd = OpenAt(levels_.back().fd, name_.c_str(), kDirFlags | O_NOFOLLOW);
  if (fd < 0) return false;
  levels_.push_back(Level{fd});
  if (levels_.size() - lowestOpen_ > kOpenLevels) GiveUp(lowestOpen_++);
  return true;
}

void DirCursor::Leave() {
  const Level left = levels_.back();
  levels_.pop_back();
  lowestOpen_ = std::min(lowestOpen_, levels_.size());
  if (left.fd < 0) return;  // given up before; the carry (from deeper down) still leads here
  if (lowestOpen_ < levels_.size()) {
    close(left.fd);
    return;
  }
  // The parent was given up: keep this descriptor to find the way back up when needed. A
  // parent left without being needed again keeps it too, for its own parent.
  if (carry_ >= 0) close(carry_);
  carry_ = left.fd;
  carryLevel_ = levels_.size();
}

// Records which directory the level is, then closes its descriptor.
void DirCursor::GiveUp(size_t level) {
  Level& l = levels_[level];
  struct stat st;
  l.known = fstat(l.fd, &st) == 0;
  l.dev = l.known ? static_cast<uint64_t>(st.st_dev) : 0;
  l.ino = l.known ? static_cast<uint64_t>(st.st_ino) : 0;
  close(l.fd);
  l.fd = -1;
}

bool DirCursor::GiveUpAllButTop() {
  if (levels_.empty() || levels_.back().fd < 0 || lowestOpen_ + 1 >= levels_.size()) return false;
  while (lowestOpen_ + 1 < levels_.size()) GiveUp(lowestOpen_++);
  return true;
}

// Makes sure the current directory has a descriptor, climbing back from the carry.
bool DirCursor::ReopenTop() {
  if (levels_.empty()) return false;
  Level& top = levels_.back();
  if (top.fd >= 0) return true;
  if (carry_ < 0) return false;
  int fd = carry_;
  carry_ = -1;
  std::string up;
  for (size_t steps = carryLevel_ - (levels_.size() - 1); steps > 0 && fd >= 0;) {
    const size_t now = std::min(steps, kStepsPerOpen);
    up.clear();
    for (size_t i = 0; i < now; ++i) up.append(i == 0 ? ".." : "/..");
    const int next = openat(fd, up.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
    steps -= now;
  }
  if (fd < 0) return false;
  struct stat st;
  if (!top.known || fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_dev) != top.dev ||
      static_cast<uint64_t>(st.st_ino) != top.ino) {
    close(fd);
    return false;
  }
  top.fd = fd;
  lowestOpen_ = levels_.size() - 1;
  return true;
}

}  // namespace quillrun
