#include "platform/DirSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace quillrun {

namespace {

constexpr std::array<char, 256> MakeLowerTable() {
  std::array<char, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[static_cast<size_t>(c)] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return table;
}
constexpr std::array<char, 256> kLower = MakeLowerTable();

inline char Lower(char c) { return kLower[static_cast<unsigned char>(c)]; }

// a (any case) equals lowerB, which is already lower-case.
bool EqualsFolded(std::string_view a, std::string_view lowerB) {
  if (a.size() != lowerB.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != lowerB[i]) return false;
  return true;
}

// Wildcard match of a lower-cased mask against a name: on a mismatch, back up to the last "*"
// and let it swallow one more character, which is linear in practice and never recursive.
bool MatchGeneral(std::string_view mask, std::string_view name) {
  size_t m = 0, n = 0;
  size_t starMask = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && (mask[m] == '?' || mask[m] == Lower(name[n]))) {
      ++m;
      ++n;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

}  // namespace

FileMask::FileMask(std::string_view mask) {
  lower_.reserve(mask.size());
  for (char c : mask) lower_.push_back(Lower(c));
  const size_t stars = static_cast<size_t>(std::count(lower_.begin(), lower_.end(), '*'));
  const bool anyQuestion = lower_.find('?') != std::string::npos;
  if (lower_ == "*.*" || (!lower_.empty() && stars == lower_.size())) {
    shape_ = Shape::All;
  } else if (anyQuestion || stars > 1) {
    shape_ = Shape::General;
  } else if (stars == 0) {
    shape_ = Shape::Literal;
  } else if (lower_.front() == '*') {
    shape_ = Shape::Suffix;
    lower_.erase(0, 1);
  } else if (lower_.back() == '*') {
    shape_ = Shape::Prefix;
    lower_.pop_back();
  }
}

bool FileMask::Matches(std::string_view name) const {
  switch (shape_) {
    case Shape::All:
      return true;
    case Shape::Literal:
      return EqualsFolded(name, lower_);
    case Shape::Suffix:
      return name.size() >= lower_.size() &&
             EqualsFolded(name.substr(name.size() - lower_.size()), lower_);
    case Shape::Prefix:
      return name.size() >= lower_.size() && EqualsFolded(name.substr(0, lower_.size()), lower_);
    case Shape::General:
      break;
  }
  return MatchGeneral(lower_, name);
}

void DirListing::Clear() {
  names_.clear();
  files_.clear();
  subdirs_.clear();
}

DirListing::Span DirListing::Store(std::string_view name) {
  const Span s{static_cast<uint32_t>(names_.size()), static_cast<uint32_t>(name.size())};
  names_.append(name);
  return s;
}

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

}  // namespace

bool ReadDirectory(const std::string& path, DirLink link, DirListing& listing) {
  listing.Clear();
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (link == DirLink::NoFollow) flags |= O_NOFOLLOW;
  const int fd = open(path.c_str(), flags);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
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
  closedir(dir);
  return true;
}

}  // namespace quillrun
