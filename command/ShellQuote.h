#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/RunPlan.h"

namespace quillrun {

// A word quoted as bash's printf %q quotes it in the C locale: left as it is when it holds
// nothing special, with a backslash before each shell character, or as $'...' when it holds a
// control character or a byte above 0x7f (written \ooo). The result is plain ASCII, so bash
// reads it back as that one word whatever the locale: UTF-8, or GBK, Big5 and GB18030, where a
// raw byte above 0x7f could take the backslash after it into a character of its own.
std::string ShellQuote(std::string_view word);

// "cd -- DIR && WORD WORD ...", every part quoted: run by bash it starts exactly argv in dir.
std::string ShellCommand(const std::string& directory, const std::vector<std::string>& argv);

// The Windows command line that CommandLineToArgvW, and every program built with the usual C
// run time, splits back into exactly argv: each argument in double quotes when it is empty or
// holds a blank, a tab or a quote, with a backslash before each quote and the backslashes before
// a quote (or the closing one) doubled. The program name (argv[0]) is read by other rules: it is
// only put in quotes. UTF-8 in, UTF-8 out.
std::string WindowsCommandLine(const std::vector<std::string>& argv);

// How a Windows program is started through cmd.exe, so that cmd hands every argument on unchanged
// (no %VAR% or !VAR! expanded, no & | < > ^ " ending an argument or starting a command). By the
// program's name, as CreateProcess would take it: a .bat or .cmd file runs under cmd.exe, and
// cmd.exe (or cmd) itself reads the command after its /c or /k.
enum class CmdProgram { None, BatchFile, Cmd };
CmdProgram CmdProgramOf(std::string_view program);

// The program to start and its command line's arguments, so that the program receives exactly
// argv: for a batch file, cmd.exe /d /e:on /v:off /s /c and the file and its arguments as one
// command in quotes; for cmd.exe, its switches as given and the same for the command after /c or
// /k; otherwise argv[0] and WindowsCommandLine's arguments. In a command, a % stands as %%cd:~,%
// (an empty piece of %cd% that cmd removes, leaving the % unread), and every word that holds more
// than letters, digits and # $ * + - . / : ? @ \ _ is in quotes. error says why argv cannot reach
// the program so (a line break, a double quote, a ! or % where the switches ask cmd to expand
// them); the rest is empty then. rereadsBatchArguments: the cmd at hand expands a % again inside
// a batch file's arguments (CmdRereadsBatchArguments), so no % can be given to a batch file, nor
// to a command after /c that may be one.
struct WindowsStart {
  std::string program;
  std::string arguments;  // each after a blank; for cmd, up to its /c or /k
  std::string command;    // for cmd: what follows /c or /k, to be put in one pair of quotes
  bool hasCommand = false;
  std::string error;
  // The arguments of the command line, the command in its quotes.
  std::string Arguments() const { return hasCommand ? arguments + " \"" + command + "\"" : arguments; }
};
WindowsStart WindowsStartOf(const std::vector<std::string>& argv,
                            bool rereadsBatchArguments = false);

// text as cmd.exe passes it on from a line of a batch file (.cmd): every % doubled, and outside
// double quotes (as cmd counts them, every quote switching) its own characters ^ & | < > ( )
// escaped with ^. Delayed expansion is taken to be off, as cmd starts: ! stays as it is.
std::string CmdEscape(std::string_view text);

// "cd /d DIR && PROGRAM ARG...", a line of a batch file that starts exactly argv in directory,
// through cmd as WindowsStartOf says; nullopt when a word holds a line break, which no cmd line
// can carry, or cannot be passed through cmd unchanged.
std::optional<std::string> CmdCommand(const std::string& directory,
                                      const std::vector<std::string>& argv);

// text as Quillrun shows it among its own words on a terminal: as it is, unless it holds a
// control character (C0, DEL, C1) or bytes that are no UTF-8, which a terminal may take as an
// order (ESC ] 0 ; retitles it, ESC c resets it): then quoted as --dry-run quotes a word, so
// that every byte shows as plain characters.
std::string ShownText(std::string_view text);
// The same for each line of a text of several, its line breaks kept.
std::string ShownLines(std::string_view text);

// A planned start as --dry-run writes it, as a line of this system's shell (bash here, a batch
// file's line on Windows), the directories it needs made first, without the line's end; nullopt
// when it cannot be written as one line.
std::optional<std::string> DryRunLine(const PlannedStart& start);

}  // namespace quillrun
