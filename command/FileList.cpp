/*
 * Keeps paths as pieces in shared buffers and puts a full path together on request. Directories
 * are numbered as they are recorded and link to their parents, while consecutive entries of one
 * directory share a run. A lookup finds the entry's run, writes its directory by following the
 * parent links, then adds the bare name.
 */
#include "command/FileList.h"

#include <algorithm>

#include "config/Fields.h"

namespace quillrun {

namespace {
const char kSep = PathSeparator(NativePathRules());
}

size_t FileList::AddDirectory(std::string_view name, size_t parent) {
  dirNames_.append(name);
  dirs_.push_back(Directory{parent, dirNames_.size()});
  return dirs_.size() - 1;
}

void FileList::Add(size_t dir, std::string_view name) {
  // Only a change of directory opens a run, and returning to an earlier directory opens another.
  // firstEntry therefore keeps rising, which the binary search in RunOf needs.
  if (runs_.empty() || runs_.back().dir != dir) runs_.push_back(Run{size(), dir});
  names_.append(name);
  nameEnds_.push_back(names_.size());
}

std::string_view FileList::DirectoryName(size_t dir) const {
  const size_t begin = dir == 0 ? 0 : dirs_[dir - 1].nameEnd;
  return std::string_view(dirNames_).substr(begin, dirs_[dir].nameEnd - begin);
}

std::string_view FileList::Name(size_t i) const {
  const size_t begin = i == 0 ? 0 : nameEnds_[i - 1];
  return std::string_view(names_).substr(begin, nameEnds_[i] - begin);
}

void FileList::AppendDirectoryPath(size_t dir, std::string& out) const {
  // Walked upwards once to size the path, then filled from its end: no recursion, however deep.
  size_t length = 0;
  for (size_t d = dir; d != kNoParent; d = dirs_[d].parent) length += DirectoryName(d).size() + 1;
  const size_t start = out.size();
  // Each name was counted with a separator, but the top one has none before it: "/data" and "logs"
  // count 6 + 5, giving 10 bytes.
  out.resize(start + length - 1);
  size_t end = out.size();
  for (size_t d = dir; d != kNoParent; d = dirs_[d].parent) {
    const std::string_view name = DirectoryName(d);
    end -= name.size();
    std::copy(name.begin(), name.end(), out.begin() + static_cast<std::ptrdiff_t>(end));
    if (end > start) out[--end] = kSep;
  }
}

size_t FileList::RunOf(size_t entry) const {
  // Finds the first run starting after entry; the one before it holds entry. With runs starting at
  // 0, 3 and 5, entry 4 gives run 1.
  const auto run = std::upper_bound(runs_.begin(), runs_.end(), entry,
                                    [](size_t i, const Run& r) { return i < r.firstEntry; });
  return run == runs_.begin() ? 0 : static_cast<size_t>(std::prev(run) - runs_.begin());
}

size_t FileList::RunEnd(size_t run) const {
  return run + 1 < runs_.size() ? runs_[run + 1].firstEntry : size();
}

void FileList::AppendRunDirectory(size_t run, std::string& out) const {
  AppendDirectoryPath(runs_[run].dir, out);
  out.append(1, kSep);
}

std::string FileList::operator[](size_t i) const {
  std::string path;
  AppendRunDirectory(RunOf(i), path);
  path.append(Name(i));
  return path;
}

std::vector<std::string> FileList::ToVector() const {
  std::vector<std::string> paths;
  paths.reserve(size());
  ForEachPath(0, size(), [&](size_t, std::string_view path) { paths.emplace_back(path); });
  return paths;
}

}  // namespace quillrun
