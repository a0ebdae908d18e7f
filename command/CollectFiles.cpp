#include "command/CollectFiles.h"

#include <deque>

#include "config/Fields.h"
#include "platform/DirSearch.h"

namespace quillrun {

namespace {

struct Mask {
  std::string dirPart;  // the mask's directory part; empty for a plain name mask
  FileMask names;
};

// Walks one tree with prepared masks. The subdirectories are walked directly rather than by
// rebuilding a specification string for each: a directory name holding ";" would otherwise be
// cut into fields and lose its masks.
class Collector {
 public:
  Collector(const std::vector<Mask>& masks, bool recurse, std::vector<std::string>& list)
      : masks_(masks), recurse_(recurse), list_(list) {
    for (const Mask& m : masks_)
      if (m.dirPart.empty()) needOwnListing_ = true;
    if (recurse_) needOwnListing_ = true;
  }

  // dir is extended in place while descending and restored on the way back.
  int Walk(std::string& dir, DirLink link, size_t depth) {
    if (depth == levels_.size()) levels_.emplace_back();
    DirListing& here = levels_[depth];  // deque: stays valid while deeper levels are added
    if (needOwnListing_)
      ReadDirectory(dir, link, here);
    else
      here.Clear();

    int count = 0;
    for (const Mask& mask : masks_) {
      if (mask.dirPart.empty()) {
        count += AddMatches(here, mask.names, dir);
      } else {
        other_.assign(dir).append(1, kSep).append(mask.dirPart);
        ReadDirectory(other_, DirLink::Follow, otherListing_);
        count += AddMatches(otherListing_, mask.names, other_);
      }
    }
    if (recurse_) {
      const size_t length = dir.size();
      for (size_t i = 0; i < here.SubdirCount(); ++i) {
        dir.append(1, kSep).append(here.Subdir(i));
        count += Walk(dir, DirLink::NoFollow, depth + 1);
        dir.resize(length);
      }
    }
    return count;
  }

 private:
  const char kSep = PathSeparator(NativePathRules());

  int AddMatches(const DirListing& listing, const FileMask& mask, const std::string& dir) {
    int count = 0;
    for (size_t i = 0; i < listing.FileCount(); ++i) {
      const std::string_view name = listing.File(i);
      if (!mask.Matches(name)) continue;
      std::string& path = list_.emplace_back();
      path.reserve(dir.size() + 1 + name.size());
      path.append(dir).append(1, kSep).append(name);
      ++count;
    }
    return count;
  }

  const std::vector<Mask>& masks_;
  const bool recurse_;
  std::vector<std::string>& list_;
  bool needOwnListing_ = false;
  std::deque<DirListing> levels_;  // one listing per depth, reused by sibling directories
  std::string other_;              // a mask's directory
  DirListing otherListing_;
};

int Collect(const FieldArray& fields, int count, std::string dir, std::vector<std::string>& list) {
  const bool recurse = FieldOf(fields, count, 2) == "subdirs";
  std::vector<Mask> masks;
  for (int k = 3; k <= count; ++k) {
    const std::string_view mask = FieldOf(fields, count, k);
    const size_t slash = mask.rfind(PathSeparator(NativePathRules()));
    if (slash == std::string_view::npos)
      masks.push_back(Mask{std::string(), FileMask(mask)});
    else
      masks.push_back(Mask{std::string(mask.substr(0, slash)), FileMask(mask.substr(slash + 1))});
  }
  // Without masks nothing can be listed, so the tree need not be walked at all.
  if (masks.empty()) return 0;
  Collector collector(masks, recurse, list);
  return collector.Walk(dir, DirLink::Follow, 0);
}

}  // namespace

int CollectFiles(const std::string& specification, std::vector<std::string>& list) {
  return CollectFiles(specification, list, CurrentDirectory());
}

int CollectFiles(const std::string& specification, std::vector<std::string>& list,
                 std::string_view currentDir) {
  FieldArray fields;
  const int count = SplitFields(specification, fields, ";");
  return Collect(fields, count, ExpandPath(FieldOf(fields, count, 1), NativePathRules(), currentDir),
                 list);
}

}  // namespace quillrun
