#pragma once
#include <string>
#include <string_view>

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

}  // namespace quillrun
