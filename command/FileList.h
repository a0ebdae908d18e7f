#pragma once
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillrun {

// The ordered file list of a batch, kept compactly. A collection can hold millions of paths
// that share their directories, so the list stores each directory once, as a name below its
// parent directory, and each path as the bare name that follows its directory: a few large
// buffers instead of one heap string per path, and memory linear in depth however deep the
// tree. A full path is built only when asked for.
//
//   FileList list;
//   const size_t top = list.AddDirectory("/data");      // a top directory: its whole path
//   const size_t sub = list.AddDirectory("logs", top);  // "/data/logs"
//   list.Add(sub, "a.txt");                             // list[0] == "/data/logs/a.txt"
//
// Paths are joined with the system's separator, without looking at the directory's last
// character (a top directory "/data/" gives "/data//a.txt").
class FileList {
 public:
  static constexpr size_t kNoParent = static_cast<size_t>(-1);

  size_t size() const { return nameEnds_.size(); }
  bool empty() const { return nameEnds_.empty(); }
  // The full path of entry i (i < size()).
  std::string operator[](size_t i) const;
  // Every full path, in list order.
  std::vector<std::string> ToVector() const;
  // Calls each(i, path) for the entries from `from` up to `to`, in order, building the paths
  // in one buffer: a pass over many entries makes no string per entry. path lasts for the call.
  template <typename Each>
  void ForEachPath(size_t from, size_t to, const Each& each) const {
    std::string path;
    for (size_t r = RunOf(from); from < to && r < runs_.size(); ++r) {
      path.clear();
      AppendRunDirectory(r, path);
      const size_t directory = path.size();
      for (const size_t end = std::min(to, RunEnd(r)); from < end; ++from) {
        path.resize(directory);
        path.append(Name(from));
        each(from, std::string_view(path));
      }
    }
  }

  // Records a directory and returns its number for Add and for its own subdirectories: the
  // path of parent, a separator and name; with kNoParent, name is the directory's whole path.
  // name may hold separators itself ("sub/deeper").
  size_t AddDirectory(std::string_view name, size_t parent = kNoParent);
  // Appends the path of directory dir, a separator and name.
  void Add(size_t dir, std::string_view name);

  // The directory a collection searched (the FileList row's directory made absolute), exactly
  // as it stands in front of the paths it listed; empty for a list put together otherwise.
  const std::string& Root() const { return root_; }
  void SetRoot(std::string root) { root_ = std::move(root); }

 private:
  struct Directory {
    size_t parent;   // kNoParent for a top directory
    size_t nameEnd;  // in dirNames_; the name starts where the previous directory's ends
  };
  struct Run {
    size_t firstEntry;  // the entries from here to the next run's first are in dir
    size_t dir;
  };

  std::string_view DirectoryName(size_t dir) const;
  size_t RunOf(size_t entry) const;
  size_t RunEnd(size_t run) const;
  // The path of a run's directory and a separator.
  void AppendRunDirectory(size_t run, std::string& out) const;
  void AppendDirectoryPath(size_t dir, std::string& out) const;
  std::string_view Name(size_t i) const;

  std::string root_;
  std::string dirNames_;
  std::vector<Directory> dirs_;
  std::vector<Run> runs_;
  std::string names_;             // the entries' names back to back
  std::vector<size_t> nameEnds_;  // entry i's name ends here; it starts where i - 1's ends
};

}  // namespace quillrun
