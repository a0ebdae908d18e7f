#pragma once
#include <stdexcept>
#include <string>

namespace quillrun {

// Every error the program raises itself; the window's guard shows its message in the error box.
class QuillrunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The error box's text: a full stop is appended when the last byte sorts after '.'.
std::string ErrorBoxText(const std::string& message);

}  // namespace quillrun
