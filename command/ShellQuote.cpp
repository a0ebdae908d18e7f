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

namespace {

void AppendWindowsArgument(std::string& out, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    out += arg;
    return;
  }
  out += '"';
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there each stands doubled, and the quote escaped.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  out += '"';
}

}  // namespace

std::string WindowsCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i == 0) {
      const bool quote = argv[0].empty() || argv[0].find_first_of(" \t") != std::string::npos;
      line += quote ? "\"" + argv[0] + "\"" : argv[0];
      continue;
    }
    line += ' ';
    AppendWindowsArgument(line, argv[i]);
  }
  return line;
}

std::string CmdEscape(std::string_view text) {
  std::string out;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') quoted = !quoted;
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (!quoted &&
        (c == '^' || c == '&' || c == '|' || c == '<' || c == '>' || c == '(' || c == ')'))
      out += '^';
    out += c;
  }
  return out;
}

std::optional<std::string> CmdCommand(const std::string& directory,
                                      const std::vector<std::string>& argv) {
  auto breaks = [](const std::string& word) {
    return word.find_first_of("\r\n") != std::string::npos;
  };
  if (breaks(directory)) return std::nullopt;
  for (const std::string& word : argv)
    if (breaks(word)) return std::nullopt;
  // The directory and the program always in quotes: cmd would end either at a blank, and the
  // program at a "=", "," or ";" as well.
  std::string line = "\"" + (argv.empty() ? std::string() : argv[0]) + "\"";
  for (size_t i = 1; i < argv.size(); ++i) {
    line += ' ';
    AppendWindowsArgument(line, argv[i]);
  }
  return "cd /d " + CmdEscape("\"" + directory + "\"") + " && " + CmdEscape(line);
}

std::optional<std::string> DryRunLine(const PlannedStart& start) {
  std::string line;
#ifdef _WIN32
  for (const std::string& dir : start.directoriesToMake) {
    const std::string quoted = CmdEscape("\"" + dir + "\"");
    line += "(if not exist " + CmdEscape("\"" + dir + "\\\"") + " mkdir " + quoted + ") && ";
  }
  const std::optional<std::string> command = CmdCommand(start.directory, start.argv);
  if (!command) return std::nullopt;
  line += *command;
#else
  if (!start.directoriesToMake.empty()) {
    line = "mkdir -p --";
    for (const std::string& dir : start.directoriesToMake) line += " " + ShellQuote(dir);
    line += " && ";
  }
  line += ShellCommand(start.directory, start.argv);
#endif
  return line;
}

}  // namespace quillrun
