#pragma once
#include <optional>
#include <string>
#include <vector>

#include "command/RememberedValues.h"
#include "command/RunPlan.h"
#include "config/Check.h"
#include "config/FormConfig.h"

namespace quillrun {

// Quillrun's command line: the window on a configuration file, or the same form used without a
// window (--print, --dry-run, --list-files, --run, --check), which needs no display.
struct CommandLine {
  enum class Mode { Window, Help, Version, Print, DryRun, ListFiles, Run, Check };
  Mode mode = Mode::Window;
  std::optional<std::string> config;  // the configuration file as given
  std::vector<std::string> checkFiles;  // --check: every file named, as given
  std::vector<std::string> settings;  // each --set N=VALUE, in order
  bool nulTerminated = false;         // -0 with --list-files or --dry-run
  bool defaults = false;              // --defaults: the window starts with the file's values
  bool remembered = false;            // --remembered: the remembered values without a window
  std::string error;                  // what is wrong with the command line, if anything

  // The exit status for errors of Quillrun's own: 125 under --run, as env and timeout have it.
  int ErrorStatus() const { return mode == Mode::Run ? 125 : 2; }
};

// args: the arguments after the program's name, as the bytes the caller gave.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The help and version texts (a QCoreApplication must exist).
std::string HelpText();
std::string VersionText();

// The configuration and the rows' values the command line asks for: the file read (the default
// name when none is given), the remembered values with --remembered (from store), and every
// --set applied. On failure, error holds the message.
struct LoadedForm {
  FormConfig config;
  FormValues values{};
  std::string error;
};
LoadedForm LoadForm(const CommandLine& commandLine, IValueStore* store = nullptr);

// Carries out --print, --dry-run, --list-files, --run or --check and returns the exit status.
int RunWithoutWindow(const CommandLine& commandLine);

// --check: prints every problem of each file, compiler style, and returns 0 when there are none,
// 1 for warnings only, 2 when there is an error (a file that cannot be read is one).
int CheckFiles(const std::vector<std::string>& files);

}  // namespace quillrun
