/*
 * Turns whatever a handler throws into text for the error box, so that its caller gets a string or
 * nullopt and handles no exception.
 */
#include "config/Error.h"

namespace quillrun {

std::string ErrorBoxText(const std::string& message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

std::optional<std::string> RunHandler(const std::function<void()>& handler) {
  try {
    handler();
    return std::nullopt;
  } catch (const std::exception& e) {
    return ErrorBoxText(e.what());
  } catch (...) {
    return ErrorBoxText("Unknown error");
  }
}

}  // namespace quillrun
