/*
 * Turns raw output bytes into plain lines with a small state machine. Feed keeps its state, the
 * line being written and a pending carriage return in members, so a chunk may end anywhere, even
 * inside an escape sequence. A line feed hands the current line to EndLine, which drops the oldest
 * lines beyond the limit. Text and LastLines join what is left and change nothing.
 */
#include "command/TerminalText.h"

namespace quillrun {

void TerminalText::EndLine() {
  lines_.push_back(std::move(current_));
  current_.clear();
  returned_ = false;
  while (lines_.size() > maxLines_) {
    lines_.pop_front();
    ++dropped_;
  }
}

void TerminalText::Feed(std::string_view bytes) {
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::Escape:
        // CSI ("ESC [") takes parameters up to a final byte; OSC, DCS and the like ("ESC ]",
        // "ESC P", ...) a string up to BEL or "ESC \"; anything else is ESC and one character.
        state_ = c == '['                                                   ? State::Control
                 : c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X' ? State::String
                                                                            : State::Text;
        continue;
      case State::Control:
        if (c >= 0x40 && c <= 0x7E) state_ = State::Text;
        continue;
      case State::String:
        if (c == 0x07) state_ = State::Text;
        if (c == 0x1B) state_ = State::StringEscape;
        continue;
      case State::StringEscape:
        state_ = c == '\\' ? State::Text : State::String;
        continue;
      case State::Text:
        break;
    }
    if (c == 0x1B) {
      state_ = State::Escape;
    } else if (c == '\n') {
      EndLine();
    } else if (c == '\r') {
      returned_ = true;
    } else if (c == '\b') {
      // Back over the last character, a whole UTF-8 sequence.
      while (!current_.empty() && (static_cast<unsigned char>(current_.back()) & 0xC0) == 0x80)
        current_.pop_back();
      if (!current_.empty()) current_.pop_back();
    } else if (c >= 0x20 || c == '\t') {
      if (c == 0x7F) continue;
      // The line is cleared only when its next character comes, so "done\r\n" keeps "done" while
      // "50%\r60%" leaves "60%".
      if (returned_) {
        current_.clear();
        returned_ = false;
      }
      current_ += ch;
    }
  }
}

std::string TerminalText::Text() const { return LastLines(lines_.size() + 1); }

std::string TerminalText::LastLines(size_t count) const {
  std::string out;
  const bool withCurrent = !current_.empty();
  size_t fromLines = count;
  // The line being written takes one of the count places: with 5 whole lines, a partial one and a
  // count of 3, first is 3, so lines_[3], lines_[4] and the partial line come out.
  if (withCurrent && fromLines > 0) --fromLines;
  const size_t first = lines_.size() > fromLines ? lines_.size() - fromLines : 0;
  for (size_t i = first; i < lines_.size(); ++i) {
    if (i > first) out += '\n';
    out += lines_[i];
  }
  if (withCurrent && count > 0) {
    if (first < lines_.size()) out += '\n';
    out += current_;
  }
  return out;
}

}  // namespace quillrun
