#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/System.h"

namespace quillrun {

char PathSeparator(PathRules rules);

// A caller-owned field array. It starts with 31 empty entries and grows when a text holds more
// fields; SplitFields leaves entries past its count as an earlier call left them.
class FieldArray {
 public:
  static constexpr int kInitialSize = 31;
  FieldArray() : fields_(kInitialSize) {}

  // Field k (1-based) as stored, whatever the last count was.
  const std::string& Raw(int k) const { return fields_.at(static_cast<size_t>(k - 1)); }
  std::string& RawRef(int k);
  int Size() const { return static_cast<int>(fields_.size()); }

 private:
  std::vector<std::string> fields_;
};

// Cuts text at the one-character separator into fields 1..count (count >= 1); a separator at
// the very end adds no empty field.
int SplitFields(std::string_view text, FieldArray& fields, std::string_view separator);

// The same fields one at a time, for a reader that wants only the first ones of a line that
// may hold millions.
class FieldWalker {
 public:
  FieldWalker(std::string_view text, std::string_view separator);
  // The next field; false once the text has none left (an empty text has one empty field).
  bool Next(std::string_view& field);

 private:
  std::string_view rest_;
  std::string_view separator_;
  bool done_ = false;
};

// Field k of a line that has count fields; fields the line lacks read as empty.
std::string_view FieldOf(const FieldArray& fields, int count, int k);

// The longest start of text of at most maxBytes that does not end inside a UTF-8 sequence.
std::string_view Utf8Prefix(std::string_view text, size_t maxBytes);

// Makes a path absolute against a directory. Only leading runs of "..<sep>" are resolved.
// Under Windows rules X:\, X:/, \\server\share and \x (on currentDir's drive) are absolute,
// the last three with / written \.
std::string ExpandPath(std::string_view path, PathRules rules, std::string_view currentDir);
// Against the process's current directory, with the native rules.
std::string ExpandPath(std::string_view path);

// A path in its one normal form, lexically, so that the ways of writing one path are one key
// (the configuration's records and remembered values): "." and empty parts dropped, a
// separator at the end too, links never followed. Under Windows rules "/" is written "\", the
// drive letter in upper case, and ".." takes the part before it away, as Windows itself reads a
// path (never above the root or a UNC path's share); a \\?\ or \\.\ path, which Windows
// reads literally, stays as written. Under POSIX rules ".." stays: after a link it leads
// elsewhere than to the part before it. A relative path stays relative ("." for no part).
std::string NormalPath(std::string_view path, PathRules rules);

// The directory part of a path with its trailing separator; empty when there is none.
std::string ExtractDir(std::string_view path, PathRules rules);
std::string ExtractDir(std::string_view path);

}  // namespace quillrun
