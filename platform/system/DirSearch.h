#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillrun {

// The entries of one directory, read once. Files are every entry that is not a directory
// (regular files, fifos, sockets, dangling links, links to files), hidden ones included.
// Subdirectories are real directories only, never links to one, and never a name that begins
// with "." (so neither the directory itself, its parent, nor hidden directories).
// The order is the order in which the system returned the entries, until SortSubdirs puts the
// subdirectories in another.
class DirListing {
 public:
  size_t FileCount() const { return files_.size(); }
  std::string_view File(size_t i) const { return Name(files_[i]); }
  size_t SubdirCount() const { return subdirs_.size(); }
  std::string_view Subdir(size_t i) const { return Name(subdirs_[i]); }

  void Clear() {
    names_.clear();
    files_.clear();
    subdirs_.clear();
  }
  void AddFile(std::string_view name) { files_.push_back(Store(name)); }
  void AddSubdir(std::string_view name) { subdirs_.push_back(Store(name)); }

  // Puts the subdirectories in the order before(name, name) says.
  template <typename Before>
  void SortSubdirs(Before before) {
    std::sort(subdirs_.begin(), subdirs_.end(),
              [&](Span x, Span y) { return before(Name(x), Name(y)); });
  }

 private:
  struct Span {
    uint32_t offset;
    uint32_t length;
  };
  Span Store(std::string_view name) {
    const Span s{static_cast<uint32_t>(names_.size()), static_cast<uint32_t>(name.size())};
    names_.append(name);
    return s;
  }
  std::string_view Name(Span s) const {
    return std::string_view(names_).substr(s.offset, s.length);
  }

  std::string
      names_;  // all names back to back; spans keep the listing free of per-name allocations
  std::vector<Span> files_;
  std::vector<Span> subdirs_;
};

// A walk up and down one directory tree by descriptors. Each directory is opened relative to
// its parent, never by its full path, so every step costs the same at any depth and files whose
// full path is longer than the system accepts are still reached. However deep the walk goes,
// only a bounded number of descriptors stays open: a directory whose descriptor was given up is
// reopened from below through its ".." entry when the walk needs it again, and only if it is
// still the same directory (a tree moved away during the walk is not walked further).
class DirCursor {
 public:
  DirCursor();
  ~DirCursor();
  DirCursor(const DirCursor&) = delete;
  DirCursor& operator=(const DirCursor&) = delete;

  // Starts the walk at path (a link naming it is followed: a directory the user named). False
  // when it does not exist or cannot be opened.
  bool Start(const std::string& path);
  // Reads the current directory into listing (cleared first): once, right after Start or
  // Enter. False, leaving what was read, when it cannot be read.
  bool Read(DirListing& listing);
  // Reads the directory at relativePath below the current one (links followed, as for a
  // directory the user named) without entering it. Leading separators are ignored, as they
  // would be in the joined path.
  bool ReadBelow(std::string_view relativePath, DirListing& listing);
  // Enters the subdirectory name of the current directory; a link is never entered. False, and
  // the walk stays where it is, when it cannot be entered.
  bool Enter(std::string_view name);
  // Goes back to the parent of the current directory; never called at the starting one.
  void Leave();

 private:
  struct Level {
    int fd = -1;         // -1 once given up to save descriptors
    bool known = false;  // dev and ino below were taken when the descriptor was given up
    uint64_t dev = 0;
    uint64_t ino = 0;
  };
  int OpenAt(int dirFd, const char* name, int flags);
  bool ReadFrom(int fd, DirListing& listing);
  bool ReopenTop();
  void GiveUp(size_t level);
  bool GiveUpAllButTop();
  void CloseAll();

  std::vector<Level> levels_;
  size_t lowestOpen_ = 0;  // the open levels are lowestOpen_ to the top; == size when none
  int carry_ = -1;         // a descriptor below the top that leads back up to it
  size_t carryLevel_ = 0;
  std::string name_;  // a name made NUL-terminated for the system
  // Windows has no directory descriptors: there the walk keeps the current directory's path
  // and none of the members above.
  std::string path_;
  std::vector<char> buffer_;
};

}  // namespace quillrun
