#pragma once
#include <functional>
#include <optional>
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

// Runs an event handler; the error box's text for an error that left it (any exception:
// none may cross a front-end's event loop), nullopt when it returned normally.
std::optional<std::string> RunHandler(const std::function<void()>& handler);

}  // namespace quillrun
