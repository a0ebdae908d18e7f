/*
 * Appends names to shared buffers and rebuilds full paths from them on request. A directory must
 * be added before its number can serve as a parent or in Add; numbers stay valid because nothing
 * is ever removed. Consecutive entries of one directory form a run, which leads from an entry back
 * to its directory.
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
  // size() is still this entry's index here, so the run must be recorded before nameEnds_ grows.
  // Entries in directories 0, 0, 1, 0 start runs at 0, 2 and 3.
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
  // Counts one separator per name, one too many, hence the - 1 below: "/data" and "logs" give 6 +
  // 5 - 1 = 10.
  for (size_t d = dir; d != kNoParent; d = dirs_[d].parent) length += DirectoryName(d).size() + 1;
  const size_t start = out.size();
  out.resize(start + length - 1);
  size_t end = out.size();
  for (size_t d = dir; d != kNoParent; d = dirs_[d].parent) {
    const std::string_view name = DirectoryName(d);
    end -= name.size();
    std::copy(name.begin(), name.end(), out.begin() + static_cast<std::ptrdiff_t>(end));
    if (end > start) out[--end] = kSep;
  }
}

std::string FileList::operator[](size_t i) const {
  // Finds the first run starting after i; the one before it holds i. The first run starts at 0, so
  // std::prev is valid for every i < size().
  const auto run = std::upper_bound(runs_.begin(), runs_.end(), i,
                                    [](size_t entry, const Run& r) { return entry < r.firstEntry; });
  std::string path;
  AppendDirectoryPath(std::prev(run)->dir, path);
  const std::string_view name = Name(i);
  path.reserve(path.size() + 1 + name.size());
  path.append(1, kSep).append(name);
  return path;
}

std::vector<std::string> FileList::ToVector() const {
  std::vector<std::string> paths;
  paths.reserve(size());
  std::string dirPath;
  for (size_t r = 0; r < runs_.size(); ++r) {
    dirPath.clear();
    // Built once per run and shared by its entries, where operator[] rebuilds it on each call.
    AppendDirectoryPath(runs_[r].dir, dirPath);
    dirPath.append(1, kSep);
    const size_t end = r + 1 < runs_.size() ? runs_[r + 1].firstEntry : size();
    for (size_t i = runs_[r].firstEntry; i < end; ++i) {
      const std::string_view name = Name(i);
      std::string& path = paths.emplace_back();
      path.reserve(dirPath.size() + name.size());
      path.append(dirPath).append(name);
    }
  }
  return paths;
}

}  // namespace quillrun
