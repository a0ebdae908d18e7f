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

// text as cmd.exe passes it on from a line of a batch file (.cmd): every % doubled, and outside
// double quotes (as cmd counts them, every quote switching) its own characters ^ & | < > ( )
// escaped with ^. Delayed expansion is taken to be off, as cmd starts: ! stays as it is.
std::string CmdEscape(std::string_view text);

// "cd /d DIR && PROGRAM ARG...", a line of a batch file that starts exactly argv in directory;
// nullopt when a word holds a line break, which no cmd line can carry.
std::optional<std::string> CmdCommand(const std::string& directory,
                                      const std::vector<std::string>& argv);

// A planned start as --dry-run writes it, as a line of this system's shell (bash here, a batch
// file's line on Windows), the directories it needs made first, without the line's end; nullopt
// when it cannot be written as one line.
std::optional<std::string> DryRunLine(const PlannedStart& start);

}  // namespace quillrun
