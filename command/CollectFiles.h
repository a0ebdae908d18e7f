#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command/FileList.h"

namespace quillrun {

// Appends to list the full path of every file that a FileList specification selects and
// returns how many it appended. The FileList string is "directory;switch;mask;mask;...":
// the directory is made absolute against the current directory, the exact word "subdirs" as
// switch also searches every subdirectory, and each mask adds its matches in field order.
// Order: this directory's matches mask by mask, then each subdirectory's whole tree; within
// one directory in name order (NameBefore), files and subdirectories alike, so that the same
// tree gives the same list on every file system.
// A mask with a directory part ("sub/*.txt") searches that directory and lists paths through it.
// Directories that are missing or unreadable contribute nothing; nothing is ever reported.
// No depth is too deep: a listed path may be longer than the system accepts as one path, so
// whoever starts a command for it must be ready for that to fail.
int CollectFiles(const std::string& specification, FileList& list);

// The FileList string with directory as its first field: the other fields pass through, each
// written back followed by ";" (what the FileList row's Search button leaves in the row).
std::string FileListWithDirectory(const std::string& specification, const std::string& directory);
// The same against a given current directory instead of the process's. The list's Root()
// becomes the directory searched. With cancel set, the walk ends soon after it becomes true,
// with what was found so far.
int CollectFiles(const std::string& specification, FileList& list, std::string_view currentDir,
                 const std::atomic<bool>* cancel = nullptr);

// Whether a file (a full path) is one that a FileList row's text would list, told without
// walking the tree: what a watched folder asks of each file that comes. The same rules as the
// collection: the masks, the subdirs switch, no directory whose name begins with ".".
class FileSelection {
 public:
  FileSelection(const std::string& rowText, std::string_view currentDir);
  ~FileSelection();
  FileSelection(FileSelection&&) noexcept;
  FileSelection& operator=(FileSelection&&) noexcept;

  // The directory searched, made absolute, as the collection's Root() names it.
  const std::string& Directory() const { return dir_; }
  bool Subdirs() const { return subdirs_; }
  // The masks as written, separated by ", ".
  const std::string& MasksText() const { return masksText_; }
  // The row's text with its directory made absolute: the same selection from anywhere.
  const std::string& RowText() const { return rowText_; }
  bool Selects(std::string_view path) const;

 private:
  struct Masks;
  std::string dir_;
  bool subdirs_ = false;
  std::string masksText_;
  std::string rowText_;
  std::unique_ptr<Masks> masks_;
};

// The same, appending each path as a string of its own.
int CollectFiles(const std::string& specification, std::vector<std::string>& list);
int CollectFiles(const std::string& specification, std::vector<std::string>& list,
                 std::string_view currentDir);

}  // namespace quillrun
