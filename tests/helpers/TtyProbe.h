#pragma once
// What tty_probe (tests/helpers/tty_probe.cpp) writes, as the tests expect to see it.
#include <string>

namespace quillrun::testing {

// What a terminal shows of text: its line breaks as carriage return and line feed.
inline std::string OnTerminal(const std::string& text) {
  std::string shown;
  for (const char c : text) shown += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return shown;
}

// What "tty_probe show" and "tty_probe signal" write when they run on a terminal of their own,
// leading their session in its foreground.
inline std::string TtyProbeShown() {
  return OnTerminal(
      "tty 111 leader 1 foreground 1\n\033[1;32mgreen\033[0m plain\n"
      "progress 0%\rprogress 50%\rprogress 100%\non stderr\n");
}

}  // namespace quillrun::testing
