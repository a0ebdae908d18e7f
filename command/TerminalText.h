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
// line being written; each line keeps its first maxLineBytes and says how much more it had
// ("… [+99997952 bytes]"), so that one endless line costs no more than a screenful, to keep or
// to lay out.
class TerminalText {
 public:
  static constexpr size_t kMaxLineBytes = 2048;

  explicit TerminalText(size_t maxLines = 10000, size_t maxLineBytes = kMaxLineBytes)
      : maxLines_(maxLines), maxLineBytes_(maxLineBytes) {}

  void Feed(std::string_view bytes);
  // The lines kept, joined by line breaks; the line being written last, when it holds anything.
  std::string Text() const;
  // The last count lines of Text().
  std::string LastLines(size_t count) const;
  // The line being written, or when it is empty the last whole line: what a terminal's cursor
  // line shows of a progress bar redrawn in place.
  std::string LastLine() const;
  // Lines that no longer fit and were left out at the start.
  size_t Dropped() const { return dropped_; }

 private:
  enum class State { Text, Escape, Control, String, StringEscape };
  void EndLine();
  void Append(std::string_view plain);
  // The line being written as shown: cut where it passed maxLineBytes_, with the marker.
  std::string Current() const;

  size_t maxLines_;
  size_t maxLineBytes_;
  std::deque<std::string> lines_;
  std::string current_;
  size_t currentCut_ = 0;  // bytes of the line being written beyond maxLineBytes_
  bool returned_ = false;  // a carriage return came: the next character starts the line over
  State state_ = State::Text;
  size_t dropped_ = 0;
};

}  // namespace quillrun
