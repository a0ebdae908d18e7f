#pragma once
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace quillrun {

// A command's output as a terminal shows it, in plain text: a carriage return starts its line
// over (a progress line shows its last state), escape sequences (colours, cursor moves, titles)
// and the other control characters but tabs go. Output comes in chunks that may split a line, a
// character or an escape sequence anywhere. Only the last maxLines whole lines are kept, and the
// line being written.
class TerminalText {
 public:
  explicit TerminalText(size_t maxLines = 10000) : maxLines_(maxLines) {}

  void Feed(std::string_view bytes);
  // The lines kept, joined by line breaks; the line being written last, when it holds anything.
  std::string Text() const;
  // The last count lines of Text().
  std::string LastLines(size_t count) const;
  // Lines that no longer fit and were left out at the start.
  size_t Dropped() const { return dropped_; }

 private:
  enum class State { Text, Escape, Control, String, StringEscape };
  void EndLine();

  size_t maxLines_;
  std::deque<std::string> lines_;
  std::string current_;
  bool returned_ = false;  // a carriage return came: the next character starts the line over
  State state_ = State::Text;
  size_t dropped_ = 0;
};

}  // namespace quillrun
