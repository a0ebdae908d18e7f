#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillrun {

// A file mask as users of file dialogs know it: "*" any run of characters, "?" one character,
// letters compared without regard to (ASCII) case, and "*.*" matching every name, dotted or not.
// The mask is prepared once so that matching a whole directory stays cheap.
class FileMask {
 public:
  explicit FileMask(std::string_view mask);
  bool Matches(std::string_view name) const;

 private:
  enum class Shape { All, Literal, Suffix, Prefix, General, Unicode };
  Shape shape_ = Shape::General;
  std::string lower_;      // the mask (or its fixed part for Literal/Suffix/Prefix), lower-cased
  std::u32string folded_;  // Unicode: the mask as case-folded characters
};

// The entries of one directory, read once. Files are every entry that is not a directory
// (regular files, fifos, sockets, dangling links, links to files), hidden ones included.
// Subdirectories are real directories only, never links to one, and never a name that begins
// with "." (so neither the directory itself, its parent, nor hidden directories).
// The order is the order in which the system returned the entries.
class DirListing {
 public:
  size_t FileCount() const { return files_.size(); }
  std::string_view File(size_t i) const { return Name(files_[i]); }
  size_t SubdirCount() const { return subdirs_.size(); }
  std::string_view Subdir(size_t i) const { return Name(subdirs_[i]); }

  void Clear();
  void AddFile(std::string_view name) { files_.push_back(Store(name)); }
  void AddSubdir(std::string_view name) { subdirs_.push_back(Store(name)); }

 private:
  struct Span {
    uint32_t offset;
    uint32_t length;
  };
  Span Store(std::string_view name);
  std::string_view Name(Span s) const { return std::string_view(names_).substr(s.offset, s.length); }

  std::string names_;  // all names back to back; spans keep the listing free of per-name allocations
  std::vector<Span> files_;
  std::vector<Span> subdirs_;
};

// How the directory itself may be reached.
enum class DirLink {
  Follow,    // a link naming the directory is followed (a directory the user named)
  NoFollow,  // a link is not entered (a subdirectory found while walking a tree)
};

// Reads the directory at path into listing (cleared first). A directory that does not exist or
// cannot be read leaves the listing empty and returns false; nothing is reported.
bool ReadDirectory(const std::string& path, DirLink link, DirListing& listing);

}  // namespace quillrun
