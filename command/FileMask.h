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

// The order of names within one directory: as a Windows directory listing gives them, whatever
// the file system. Names are compared character by character by their upper-case forms (UTF-8
// decoded; upper case, so "_" comes after the letters), a name before every longer name that
// begins with it. A byte that starts no valid UTF-8 character comes after every character, by
// its value. Names whose upper-case forms are the same ("a.txt", "A.TXT") are ordered by their
// bytes, so the order never depends on the order the system returned them in.
// Returns < 0, 0 (the same bytes) or > 0.
int CompareNames(std::string_view a, std::string_view b);
inline bool NameBefore(std::string_view a, std::string_view b) { return CompareNames(a, b) < 0; }

// Sorts names into that order, faster than a sort by CompareNames: each name's first eight
// bytes, upper-cased, make one number that decides most comparisons alone. It keeps its working
// space between calls, since a collection sorts many small directories.
class NameSorter {
 public:
  void Sort(std::vector<std::string_view>& names);

 private:
  struct Keyed {
    uint64_t key;      // the first eight bytes upper-cased, big-endian, zeros past the end
    uint32_t decides;  // how many of them are ASCII or past the end: the key's bytes that count
    std::string_view name;
  };
  std::vector<Keyed> keyed_;
};

}  // namespace quillrun
