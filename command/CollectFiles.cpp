#include "command/CollectFiles.h"

#include <algorithm>
#include <deque>
#include <iterator>

#include "command/FileMask.h"
#include "config/Fields.h"
#include "platform/system/DirSearch.h"

namespace quillrun {

namespace {

struct Mask {
  std::string dirPart;  // the mask's directory part; empty for a plain name mask
  FileMask names;
};

// Walks one tree with prepared masks, without recursion, so that no depth can exhaust the
// stack. The subdirectories are walked directly rather than by rebuilding a specification
// string for each: a directory name holding ";" would otherwise be cut into fields.
class Collector {
 public:
  Collector(const std::vector<Mask>& masks, bool recurse, FileList& list,
            const std::atomic<bool>* cancel)
      : masks_(masks), recurse_(recurse), list_(list), cancel_(cancel) {
    for (const Mask& m : masks_)
      if (m.dirPart.empty()) needOwnListing_ = true;
    if (recurse_) needOwnListing_ = true;
  }

  int Walk(const std::string& top) {
    if (!cursor_.Start(top)) return 0;
    int count = Visit(0, list_.AddDirectory(top));
    size_t depth = 0;
    while (recurse_ && (cancel_ == nullptr || !cancel_->load(std::memory_order_relaxed))) {
      Level& level = levels_[depth];
      if (level.nextSubdir < level.listing.SubdirCount()) {
        const std::string_view name = level.listing.Subdir(level.nextSubdir++);
        if (!cursor_.Enter(name)) continue;
        const size_t dir = list_.AddDirectory(name, level.dir);
        count += Visit(++depth, dir);
      } else if (depth > 0) {
        cursor_.Leave();
        --depth;
      } else {
        break;
      }
    }
    return count;
  }

 private:
  struct Level {
    DirListing listing;
    size_t nextSubdir = 0;
    size_t dir = 0;  // the directory's number in the list
  };

  // Lists the current directory's matches, mask by mask.
  int Visit(size_t depth, size_t dir) {
    if (depth == levels_.size()) levels_.emplace_back();
    Level& here = levels_[depth];  // deque: stays valid while deeper levels are added
    here.nextSubdir = 0;
    here.dir = dir;
    if (needOwnListing_) {
      cursor_.Read(here.listing);
      here.listing.SortSubdirs(NameBefore);
    } else {
      here.listing.Clear();
    }

    int count = 0;
    for (const Mask& mask : masks_) {
      if (mask.dirPart.empty()) {
        count += AddMatches(here.listing, mask, dir);
      } else {
        cursor_.ReadBelow(mask.dirPart, otherListing_);
        count += AddMatches(otherListing_, mask, dir);
      }
    }
    return count;
  }

  // A mask's matches in name order: only they are sorted, not the whole directory.
  int AddMatches(const DirListing& listing, const Mask& mask, size_t dir) {
    matches_.clear();
    for (size_t i = 0; i < listing.FileCount(); ++i) {
      const std::string_view name = listing.File(i);
      if (mask.names.Matches(name)) matches_.push_back(name);
    }
    if (matches_.empty()) return 0;
    sorter_.Sort(matches_);
    const size_t target = mask.dirPart.empty() ? dir : list_.AddDirectory(mask.dirPart, dir);
    for (const std::string_view name : matches_) list_.Add(target, name);
    return static_cast<int>(matches_.size());
  }

  const std::vector<Mask>& masks_;
  const bool recurse_;
  FileList& list_;
  const std::atomic<bool>* cancel_;
  bool needOwnListing_ = false;
  DirCursor cursor_;
  std::deque<Level> levels_;  // one per depth, reused by sibling directories
  DirListing otherListing_;   // a mask's directory
  std::vector<std::string_view> matches_;
  NameSorter sorter_;
};

std::vector<Mask> MasksOf(const FieldArray& fields, int count) {
  std::vector<Mask> masks;
  for (int k = 3; k <= count; ++k) {
    const std::string_view mask = FieldOf(fields, count, k);
    const size_t slash = mask.rfind(PathSeparator(NativePathRules()));
    if (slash == std::string_view::npos)
      masks.push_back(Mask{std::string(), FileMask(mask)});
    else
      masks.push_back(Mask{std::string(mask.substr(0, slash)), FileMask(mask.substr(slash + 1))});
  }
  return masks;
}

int Collect(const FieldArray& fields, int count, const std::string& dir, FileList& list,
            const std::atomic<bool>* cancel) {
  const bool recurse = FieldOf(fields, count, 2) == "subdirs";
  const std::vector<Mask> masks = MasksOf(fields, count);
  // Without masks nothing can be listed, so the tree need not be walked at all.
  if (masks.empty()) return 0;
  Collector collector(masks, recurse, list, cancel);
  return collector.Walk(dir);
}

}  // namespace

std::string FileListWithDirectory(const std::string& specification, const std::string& directory) {
  FieldArray fields;
  const int n = SplitFields(specification, fields, ";");
  std::string text = directory + ";";
  for (int k = 2; k <= n; ++k) text += fields.Raw(k) + ";";
  return text;
}

int CollectFiles(const std::string& specification, FileList& list) {
  return CollectFiles(specification, list, CurrentDirectory());
}

int CollectFiles(const std::string& specification, FileList& list, std::string_view currentDir,
                 const std::atomic<bool>* cancel) {
  FieldArray fields;
  const int count = SplitFields(specification, fields, ";");
  std::string dir = ExpandPath(FieldOf(fields, count, 1), NativePathRules(), currentDir);
  list.SetRoot(dir);
  return Collect(fields, count, dir, list, cancel);
}

struct FileSelection::Masks {
  std::vector<Mask> masks;
};

FileSelection::FileSelection(const std::string& rowText, std::string_view currentDir)
    : masks_(std::make_unique<Masks>()) {
  FieldArray fields;
  const int count = SplitFields(rowText, fields, ";");
  dir_ = ExpandPath(FieldOf(fields, count, 1), NativePathRules(), currentDir);
  subdirs_ = FieldOf(fields, count, 2) == "subdirs";
  masks_->masks = MasksOf(fields, count);
  rowText_ = FileListWithDirectory(rowText, dir_);
  for (int k = 3; k <= count; ++k)
    masksText_ += (k > 3 ? ", " : "") + std::string(FieldOf(fields, count, k));
}

FileSelection::~FileSelection() = default;
FileSelection::FileSelection(FileSelection&&) noexcept = default;
FileSelection& FileSelection::operator=(FileSelection&&) noexcept = default;

bool FileSelection::Selects(std::string_view path) const {
  const char sep = PathSeparator(NativePathRules());
  std::string_view base = dir_;
  while (!base.empty() && base.back() == sep) base.remove_suffix(1);
  if (path.size() <= base.size() + 1 || path.compare(0, base.size(), base) != 0 ||
      path[base.size()] != sep)
    return false;
  std::string_view below = path.substr(base.size() + 1);
  while (!below.empty() && below.front() == sep) below.remove_prefix(1);
  const size_t cut = below.rfind(sep);
  const std::string_view name = cut == std::string_view::npos ? below : below.substr(cut + 1);
  const std::string_view dirs =
      cut == std::string_view::npos ? std::string_view() : below.substr(0, cut);
  // Directories whose names begin with "." are never entered.
  for (size_t at = 0; at < dirs.size();) {
    const size_t end = std::min(dirs.find(sep, at), dirs.size());
    if (end == at || dirs[at] == '.') return false;
    at = end + 1;
  }
  for (const Mask& mask : masks_->masks) {
    if (!mask.names.Matches(name)) continue;
    if (mask.dirPart.empty()) {
      if (dirs.empty() || subdirs_) return true;
      continue;
    }
    // A mask's directory part is searched in the directory and, with subdirs, in each below.
    if (dirs == mask.dirPart) return true;
    if (subdirs_ && dirs.size() > mask.dirPart.size() &&
        dirs.compare(dirs.size() - mask.dirPart.size(), mask.dirPart.size(), mask.dirPart) == 0 &&
        dirs[dirs.size() - mask.dirPart.size() - 1] == sep)
      return true;
  }
  return false;
}

int CollectFiles(const std::string& specification, std::vector<std::string>& list) {
  return CollectFiles(specification, list, CurrentDirectory());
}

int CollectFiles(const std::string& specification, std::vector<std::string>& list,
                 std::string_view currentDir) {
  FileList files;
  const int count = CollectFiles(specification, files, currentDir);
  std::vector<std::string> paths = files.ToVector();
  list.insert(list.end(), std::make_move_iterator(paths.begin()),
              std::make_move_iterator(paths.end()));
  return count;
}

}  // namespace quillrun
