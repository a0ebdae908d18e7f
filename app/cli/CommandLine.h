#pragma once
#include <optional>
#include <string>
#include <vector>

#include "command/RememberedValues.h"
#include "command/RunPlan.h"
#include "config/Check.h"
#include "config/FormConfig.h"
#include "form/Services.h"

namespace quillrun {

class FormController;

// Quillrun's command line, the same on Linux and Windows: the window on a configuration file,
// or the same form used without a window (--print, --dry-run, --list-files, --run, --check),
// which needs no display. Nothing here needs Qt: each platform's main hands in what differs (the
// value store of remembered values; the console --run works on, platform/*/Console.cpp).
struct CommandLine {
  enum class Mode { Window, Help, Version, Print, DryRun, ListFiles, Run, Check };
  Mode mode = Mode::Window;
  std::optional<std::string> config;  // the configuration file as given
  std::vector<std::string> checkFiles;  // --check: every file named, as given
  std::vector<std::string> settings;  // each --set N=VALUE, in order
  bool nulTerminated = false;         // -0 with --list-files or --dry-run
  bool defaults = false;              // --defaults: the window starts with the file's values
  bool remembered = false;            // --remembered: the remembered values without a window
  std::optional<int> jobs;            // --jobs N with --run: commands at a time, 0 one per core
  bool retryFailed = false;           // --retry-failed with --run, --dry-run or --list-files
  std::optional<bool> skipUpToDate;   // --skip up-to-date|none; unset: the configuration's
  bool watch = false;                 // --watch with --run
  std::optional<int> settleMilliseconds;  // --settle SECONDS; unset: the configuration's
  bool notify = false;                // --notify with --run: a desktop notice at a batch's end
  std::string error;                  // what is wrong with the command line, if anything

  // The exit status for errors of Quillrun's own once the command line was right (a
  // configuration that cannot be read, a working directory that cannot be entered): 125 under
  // --run, as env and timeout have it, else 2. A wrong command line is always 2.
  int ErrorStatus() const { return mode == Mode::Run ? 125 : 2; }
};

// args: the arguments after the program's name, as the bytes the caller gave (UTF-8 on
// Windows).
CommandLine ParseCommandLine(const std::vector<std::string>& args);

std::string HelpText();
std::string VersionText();
// What a wrong command line is told: the error, and where to learn more.
std::string UsageErrorText(const std::string& error);

// The configuration and the rows' values the command line asks for: the file read (the default
// name when none is given), the remembered values with --remembered (from store, when there is
// one), and every --set applied. On failure, error holds the message; settingError tells a bad
// --set (a wrong command line) from a configuration that cannot be used.
struct LoadedForm {
  FormConfig config;
  FormValues values{};
  std::string error;
  bool settingError = false;
};
LoadedForm LoadForm(const CommandLine& commandLine, IValueStore* store = nullptr);

// Loads commandLine's configuration into a window's form, the same for both windows: the file,
// then its remembered values unless --defaults, then every --set, which wins over them.
void OpenWindowForm(const CommandLine& commandLine, FormController& controller);

// Carries out --print, --dry-run, --list-files, --run or --check and returns the exit status.
// store: the remembered values for --remembered; null where the platform keeps none.
// desktop: where --notify's notice goes; null where the platform has none.
int RunWithoutWindow(const CommandLine& commandLine, IValueStore* store,
                     IDesktop* desktop = nullptr);

// --check: prints every problem of each file, compiler style, and returns 0 when there are none,
// 1 for warnings only, 2 when there is an error (a file that cannot be read is one).
int CheckFiles(const std::vector<std::string>& files);

}  // namespace quillrun
