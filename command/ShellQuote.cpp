#include "command/ShellQuote.h"

#include <algorithm>
#include <cstdio>

#include "platform/system/System.h"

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

// Where a terminal could read an order: C0 and DEL, C1 written in UTF-8 (U+0080 to U+009F),
// and any byte outside a well-formed UTF-8 character (0x9B alone is CSI to some).
bool HoldsTerminalControl(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b < 0x80) {
      ++i;
      continue;
    }
    const size_t length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
                          : b >= 0xF0 && b <= 0xF4                        ? 4
                                                                          : 0;
    if (length == 0 || i + length > text.size()) return true;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return true;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if ((b == 0xC2 && second < 0xA0) || (b == 0xE0 && second < 0xA0) ||
        (b == 0xF0 && second < 0x90) || (b == 0xF4 && second > 0x8F))
      return true;  // C1, or a character written longer than it need be
    i += length;
  }
  return false;
}

}  // namespace

std::string ShownText(std::string_view text) {
  return HoldsTerminalControl(text) ? ShellQuote(text) : std::string(text);
}

std::string ShownLines(std::string_view text) {
  std::string out;
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    out += ShownText(text.substr(at, end - at));
    if (end == text.size()) break;
    out += '\n';
    at = end + 1;
  }
  return out;
}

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

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool PlainForCmd(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("#$*+-./:?@\\_").find(c) != std::string_view::npos ||
         static_cast<unsigned char>(c) >= 0x80;
}

// cmd's view of its own switches: whether it expands !VAR! and %VAR% with the substring syntax
// the % escape relies on. The defaults are the ones this line asks for, ahead of them.
struct CmdSwitches {
  bool delayed = false;
  bool extensions = true;
  bool percentReread = false;  // a % would be expanded again where the batch file uses it
};

void ReadSwitch(const std::string& word, CmdSwitches& switches) {
  const std::string w = Lower(word);
  if (w == "/v" || w == "/v:on") switches.delayed = true;
  if (w == "/v:off") switches.delayed = false;
  if (w == "/e" || w == "/e:on" || w == "/x") switches.extensions = true;
  if (w == "/e:off" || w == "/y") switches.extensions = false;
}

// One word of a command that cmd reads: quoted unless plain, every % so that cmd does not take
// it for the start of a variable. A trailing backslash is doubled inside the quotes, so that a
// script that hands "%~1" on to a program gives it the backslash and not an escaped quote.
std::string CmdWord(std::string_view word, bool quote, const CmdSwitches& switches,
                    std::string& error) {
  for (const char c : word) {
    if (c == '\r' || c == '\n') error = "an argument holds a line break, which cmd cannot pass on";
    else if (c == '"') error = "an argument holds a double quote, which cmd cannot pass on unchanged";
    else if (c == '!' && switches.delayed)
      error = "an argument holds a !, which cmd expands under /v:on";
    else if (c == '%' && !switches.extensions)
      error = "an argument holds a %, which cmd expands under /e:off";
    else if (c == '%' && switches.percentReread)
      error = "an argument holds a %, which this system's cmd expands in a batch file's arguments";
    if (!PlainForCmd(c)) quote = true;
  }
  if (!error.empty()) return {};
  size_t trailing = 0;
  while (trailing < word.size() && word[word.size() - 1 - trailing] == '\\') ++trailing;
  if (word.empty() || trailing > 0) quote = true;
  std::string out = quote ? "\"" : "";
  for (const char c : word) out += c == '%' ? "%%cd:~,%" : std::string(1, c);
  if (quote) out += std::string(trailing, '\\') + '"';
  return out;
}

// "PROGRAM ARG...", for one pair of quotes that cmd's /s takes away again.
std::string CmdCommandWords(const std::vector<std::string>& words, bool quoteProgram,
                            const CmdSwitches& switches, std::string& error) {
  std::string line;
  for (size_t i = 0; i < words.size() && error.empty(); ++i) {
    if (i > 0) line += ' ';
    line += CmdWord(words[i], i == 0 && quoteProgram, switches, error);
  }
  return line;
}

WindowsStart StartFailure(std::string error) {
  WindowsStart start;
  start.error = std::move(error);
  return start;
}

}  // namespace

CmdProgram CmdProgramOf(std::string_view program) {
  // Windows drops trailing dots and blanks from a file name: "x.bat." is x.bat.
  const size_t end = program.find_last_not_of(". ");
  const std::string name = Lower(program.substr(0, end == std::string_view::npos ? 0 : end + 1));
  const size_t base = name.find_last_of("\\/:");
  const std::string file = base == std::string::npos ? name : name.substr(base + 1);
  auto endsWith = [&](std::string_view tail) {
    return file.size() > tail.size() && file.compare(file.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (endsWith(".bat") || endsWith(".cmd")) return CmdProgram::BatchFile;
  if (file == "cmd" || file == "cmd.exe") return CmdProgram::Cmd;
  return CmdProgram::None;
}

WindowsStart WindowsStartOf(const std::vector<std::string>& argv, bool rereadsBatchArguments) {
  if (argv.empty()) return StartFailure("no program named");
  const CmdProgram kind = CmdProgramOf(argv[0]);
  if (kind == CmdProgram::None) {
    const std::string line = WindowsCommandLine(argv);
    const std::string quoted = WindowsCommandLine({argv[0]});
    WindowsStart start;
    start.program = argv[0];
    start.arguments = line.substr(quoted.size());
    return start;
  }
  std::string error;
  CmdSwitches defaults;
  defaults.percentReread = rereadsBatchArguments;
  WindowsStart start;
  if (kind == CmdProgram::BatchFile) {
    start.command = CmdCommandWords(argv, true, defaults, error);
    if (!error.empty()) return StartFailure(error);
    start.program = "cmd.exe";
    start.arguments = " /d /e:on /v:off /s /c";
    start.hasCommand = true;
    return start;
  }
  // cmd.exe's own switches come first and stay; the command after /c or /k is escaped.
  CmdSwitches switches;
  std::string arguments = " /e:on /v:off";
  size_t i = 1;
  for (; i < argv.size(); ++i) {
    const std::string w = Lower(argv[i]);
    if (w == "/c" || w == "/k") break;
    if (w.empty() || w[0] != '/' ||
        w.find_first_of(" \t\"&|<>^%!()") != std::string::npos)
      return StartFailure("an argument of cmd.exe before /c or /k is not one of its switches");
    ReadSwitch(argv[i], switches);
    arguments += " " + argv[i];
  }
  start.program = argv[0];
  if (i == argv.size()) {
    start.arguments = arguments;
    return start;
  }
  const std::vector<std::string> command(argv.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                         argv.end());
  arguments += " /s " + argv[i];
  // A command without the extension of a program may be found as a batch file.
  if (!command.empty()) {
    const std::string name = Lower(command[0]);
    const bool program = name.size() > 4 && (name.compare(name.size() - 4, 4, ".exe") == 0 ||
                                             name.compare(name.size() - 4, 4, ".com") == 0);
    switches.percentReread = rereadsBatchArguments && !program;
  }
  start.command = CmdCommandWords(command, false, switches, error);
  if (!error.empty()) return StartFailure(error);
  start.arguments = arguments;
  start.hasCommand = true;
  return start;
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
  if (directory.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  const WindowsStart start = WindowsStartOf(argv, CmdRereadsBatchArguments());
  if (!start.error.empty() || start.Arguments().find_first_of("\r\n") != std::string::npos)
    return std::nullopt;
  // The directory and the program always in quotes: cmd would end either at a blank, and the
  // program at a "=", "," or ";" as well.
  std::string line = "cd /d " + CmdEscape("\"" + directory + "\"") + " && " +
                     CmdEscape("\"" + start.program + "\"" + start.arguments);
  // A command for cmd /c in quotes that this line's cmd does not count (^"), so that both read
  // the command's own quotes alike.
  if (start.hasCommand) line += " ^\"" + CmdEscape(start.command) + "^\"";
  return line;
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
