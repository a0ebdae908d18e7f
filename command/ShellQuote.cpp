#include "command/ShellQuote.h"

#include <cstdio>

namespace quillrun {

namespace {

// The length of the printable UTF-8 character at text[i], or 0 when there is none.
size_t PrintableCharacter(std::string_view text, size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b >= 0x20 && b < 0x7F) return 1;
  const size_t len = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > text.size()) return 0;
  char32_t c = len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
  for (size_t k = 1; k < len; ++k) {
    const auto cont = static_cast<unsigned char>(text[i + k]);
    if ((cont & 0xC0) != 0x80) return 0;
    c = (c << 6) | (cont & 0x3F);
  }
  const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < smallest[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  if (c < 0xA0) return 0;  // the C1 controls
  return len;
}

bool NeedsAnsiQuoting(std::string_view word) {
  for (size_t i = 0; i < word.size();) {
    const size_t len = PrintableCharacter(word, i);
    if (len == 0) return true;
    i += len;
  }
  return false;
}

bool IsShellSpecial(char c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '!': case '"': case '$': case '&': case '\'':
    case '(': case ')': case '*': case ',': case ';': case '<': case '>': case '?':
    case '[': case '\\': case ']': case '^': case '`': case '{': case '|': case '}':
      return true;
    default:
      return false;
  }
}

std::string AnsiQuote(std::string_view word) {
  std::string out = "$'";
  for (size_t i = 0; i < word.size();) {
    const char c = word[i];
    switch (c) {
      case '\a': out += "\\a"; ++i; continue;
      case '\b': out += "\\b"; ++i; continue;
      case '\x1b': out += "\\E"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\v': out += "\\v"; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\'': out += "\\'"; ++i; continue;
      default: break;
    }
    if (const size_t len = PrintableCharacter(word, i)) {
      out.append(word.substr(i, len));
      i += len;
      continue;
    }
    char octal[8];
    std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
    out += octal;
    ++i;
  }
  return out + "'";
}

}  // namespace

std::string ShellQuote(std::string_view word) {
  if (word.empty()) return "''";
  if (NeedsAnsiQuoting(word)) return AnsiQuote(word);
  std::string out;
  for (size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    // "~" and "=" only matter where bash would expand a tilde; "#" only at a word's start.
    const bool tilde = c == '~' && (i == 0 || word[i - 1] == ':' || word[i - 1] == '=');
    if (IsShellSpecial(c) || tilde || (c == '#' && i == 0)) out += '\\';
    out += c;
  }
  return out;
}

std::string ShellCommand(const std::string& directory, const std::vector<std::string>& argv) {
  std::string line = "cd -- " + ShellQuote(directory) + " &&";
  for (const std::string& word : argv) line.append(" ").append(ShellQuote(word));
  return line;
}

}  // namespace quillrun
