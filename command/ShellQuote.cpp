#include "command/ShellQuote.h"

#include <cstdio>

namespace quillrun {

namespace {

// Only printable ASCII is written as it is: a byte above 0x7f could, in a locale such as GBK or
// Big5, join the backslash or quote after it into one character.
bool IsPlainPrintable(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x20 && b < 0x7F;
}

bool NeedsAnsiQuoting(std::string_view word) {
  for (const char c : word)
    if (!IsPlainPrintable(c)) return true;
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
  for (const char c : word) {
    switch (c) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\x1b': out += "\\E"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      case '\\': out += "\\\\"; continue;
      case '\'': out += "\\'"; continue;
      default: break;
    }
    if (IsPlainPrintable(c)) {
      out += c;
      continue;
    }
    char octal[8];
    std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
    out += octal;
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
