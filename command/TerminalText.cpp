#include "command/TerminalText.h"

namespace quillrun {

namespace {

// Bytes shown as they are: printable ASCII, tabs and the bytes of UTF-8 sequences.
bool Plain(unsigned char c) { return (c >= 0x20 && c != 0x7F) || c == '\t'; }

// A line cut at a byte count ends on a whole character: a sequence begun at the cut goes too.
size_t WholeCharacters(std::string_view text) {
  size_t end = text.size();
  size_t back = 0;
  while (back < 4 && back < end && (static_cast<unsigned char>(text[end - 1 - back]) & 0xC0) == 0x80)
    ++back;
  if (back < end) {
    const auto lead = static_cast<unsigned char>(text[end - 1 - back]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length > back + 1) end -= back + 1;
  }
  return end;
}

std::string Marked(std::string_view line, size_t cut) {
  if (cut == 0) return std::string(line);
  const size_t whole = WholeCharacters(line);
  return std::string(line.substr(0, whole)) + "\u2026 [+" +
         std::to_string(cut + line.size() - whole) + " bytes]";
}

}  // namespace

void TerminalText::EndLine() {
  lines_.push_back(Current());
  current_.clear();
  currentCut_ = 0;
  returned_ = false;
  while (lines_.size() > maxLines_) {
    lines_.pop_front();
    ++dropped_;
  }
}

void TerminalText::Append(std::string_view plain) {
  if (plain.empty()) return;
  if (returned_) {
    current_.clear();
    currentCut_ = 0;
    returned_ = false;
  }
  const size_t room = maxLineBytes_ > current_.size() ? maxLineBytes_ - current_.size() : 0;
  current_.append(plain.substr(0, room));
  if (plain.size() > room) currentCut_ += plain.size() - room;
}

std::string TerminalText::Current() const { return Marked(current_, currentCut_); }

void TerminalText::Feed(std::string_view bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[at]);
    if (state_ == State::Text && Plain(c)) {
      // A run of plain text goes in at once: a long line costs a scan, not a step per byte.
      size_t end = at + 1;
      while (end < bytes.size() && Plain(static_cast<unsigned char>(bytes[end]))) ++end;
      Append(bytes.substr(at, end - at));
      at = end;
      continue;
    }
    ++at;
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
      if (currentCut_ > 0) {
        --currentCut_;
        continue;
      }
      while (!current_.empty() && (static_cast<unsigned char>(current_.back()) & 0xC0) == 0x80)
        current_.pop_back();
      if (!current_.empty()) current_.pop_back();
    }
  }
}

std::string TerminalText::Text() const { return LastLines(lines_.size() + 1); }

std::string TerminalText::LastLines(size_t count) const {
  std::string out;
  const bool withCurrent = !current_.empty();
  size_t fromLines = count;
  if (withCurrent && fromLines > 0) --fromLines;
  const size_t first = lines_.size() > fromLines ? lines_.size() - fromLines : 0;
  for (size_t i = first; i < lines_.size(); ++i) {
    if (i > first) out += '\n';
    out += lines_[i];
  }
  if (withCurrent && count > 0) {
    if (first < lines_.size()) out += '\n';
    out += Current();
  }
  return out;
}

std::string TerminalText::LastLine() const {
  if (!current_.empty()) return Current();
  return lines_.empty() ? std::string() : lines_.back();
}

}  // namespace quillrun
