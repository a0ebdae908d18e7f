/*
 * Turns the program's arguments into a CommandLine and carries it out, either by filling a
 * window's form or by working without one. ParseCommandLine passes the arguments through
 * Normalized, then the cxxopts parser, then its own checks of which options go together; a mistake
 * comes back in the error field and nothing is printed. RunWithoutWindow then has LoadForm build
 * the configuration and row values, and prints from them or hands them to RunOnConsole. The table
 * kOptions feeds the parser, Normalized and the help text alike, so these agree on which options
 * exist. Results go to standard output and messages to standard error.
 */
#include "app/cli/CommandLine.h"

// The parser without std::regex: the same results, less to build and to start.
#define CXXOPTS_NO_REGEX 1
#include <cxxopts.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string_view>

#include "app/cli/ConsoleRun.h"
#include "batch/BatchRecord.h"
#include "batch/BatchSession.h"
#include "command/Console.h"
#include "command/ShellQuote.h"
#include "config/IntConv.h"
#include "form/FormController.h"
#include "platform/system/System.h"

#ifndef QUILLRUN_VERSION
// Used when the build defines no version; --version then prints "quillrun 0".
#define QUILLRUN_VERSION "0"
#endif

namespace quillrun {

namespace {

// Each option once: its names as the parser takes them ("h,help"), whether it takes a value
// (named in the help), and its help.
struct OptionSpec {
  // AllOptionNames splits this at the comma: the short name before it, the long one after. Without
  // a comma the name is long only. A short name must be a single character, because Normalized
  // looks short options up one letter at a time.
  const char* names;
  const char* value;  // nullptr: a switch
  const char* help;
};

// An option added here is accepted and shown in the help, but has no effect until ParseCommandLine
// asks for it by its long name.
const OptionSpec kOptions[] = {
    {"h,help", nullptr, "Show this help and exit."},
    {"v,version", nullptr, "Show the version and exit."},
    {"print", nullptr, "Print the command line that Get Command shows, and exit."},
    {"dry-run", nullptr,
#ifdef _WIN32
     "Print every command Run would start, in order, one a line, as lines of a batch file "
     "(cd /d DIR && PROGRAM ARG..., after mkdir DIR when an Output row names a directory still "
     "missing), and exit."
#else
     "Print every command Run would start, in order, one a line, as shell commands "
     "(cd -- DIR && PROGRAM ARG..., after mkdir -p -- DIR... when an Output row names a "
     "directory still missing), and exit."
#endif
    },
    {"list-files", nullptr,
     "Print the files a batch would run over, in order, one a line, and exit."},
    {"0,null", nullptr,
     "With --list-files or --dry-run: end each file or command with a NUL byte instead of a "
     "line break."},
    {"run", nullptr,
     "Start the command, or the whole batch, here without a window or terminal window, each "
     "command waited for, its output shown and kept in the batch's record. Exit status: the "
     "command's own; for a batch 0 when every command succeeded, 1 otherwise."},
    {"j,jobs", "N",
     "With --run: run up to N commands of a batch at a time (0: one per processor core), each "
     "command's output shown whole when it ends. Default: the configuration's \"#quillrun: "
     "jobs=N\" line, else 1."},
    {"retry-failed", nullptr,
     "With --run: run the batch again over the files of the configuration's newest batch "
     "record that failed or were not reached, with the values that batch ran with (--set on "
     "top). With --dry-run or --list-files: show what that would run."},
    {"skip", "WHAT",
     "With --run, --dry-run or --list-files: \"up-to-date\" leaves out each file whose outputs "
     "(the Output rows' values for it) all exist, are not older than the file, and were made by "
     "the same command line as now; \"none\" runs every file. Default: the configuration's "
     "\"#quillrun: skip=...\" line, else none."},
    {"watch", nullptr,
     "With --run: after the batch, watch the FileList row's folder (and with subdirs every "
     "folder below it, those made later too) and run each file that comes, is changed or is "
     "moved in and matches the masks, once it has not changed for the settle time; the batch's "
     "own outputs are never taken. Ends on Ctrl-C, SIGTERM or SIGHUP, with exit status 0 when "
     "no command failed, else 1. Default: the configuration's \"#quillrun: watch=on\" line."},
    {"settle", "SECONDS",
     "With --watch: how long a file must stay unchanged before it runs (0.1 to 3600). "
     "Default: the configuration's \"#quillrun: settle=SECONDS\" line, else 1."},
    {"notify", nullptr,
     "With --run: when the batch ends, say so in a desktop notice (its caption and summary, "
     "as the window does when it is not the active one). Nothing is said without a desktop "
     "notification service."},
    {"check", nullptr,
     "Check each configuration file named (Quillrun.ini when none is) and print every problem, "
     "one a line, as FILE:LINE: error: TEXT or FILE:LINE: warning: TEXT. Exit status 0 when "
     "there is none, 1 for warnings only, 2 for an error."},
    {"set", "N=VALUE",
     "Give row N the value VALUE before anything else (repeatable). A List row takes the choice "
     "with that value or shown text."},
    {"defaults", nullptr,
     "Open the window with the configuration file's values, not the ones remembered from the "
     "last time (those are replaced at the next Run)."},
    {"remembered", nullptr,
     "With --print, --dry-run, --list-files or --run: use the values remembered from the window "
     "instead of the configuration file's."},
};

// The hidden option under which the parser gathers the arguments that belong to no option. It is
// not in kOptions, so Normalized refuses a literal "--config" as unknown.
constexpr std::string_view kConfigOption = "config";

// Builds a fresh parser from kOptions, for parsing and for the help text. "set" is read into a
// vector so that repeating it adds to the list; the other options with a value hold one string, so
// a repeat replaces the earlier one.
cxxopts::Options MakeParser() {
  cxxopts::Options parser("quillrun");
  // The parser's own usage words are blanked because HelpText writes the usage itself.
  parser.set_width(80).custom_help("").positional_help("");
  for (const OptionSpec& spec : kOptions) {
    if (spec.value == nullptr)
      parser.add_options()(spec.names, spec.help);
    else if (std::string_view(spec.names) == "set")
      parser.add_options()(spec.names, spec.help, cxxopts::value<std::vector<std::string>>(),
                           spec.value);
    else
      parser.add_options()(spec.names, spec.help, cxxopts::value<std::string>(), spec.value);
  }
  // In a group of its own, so that HelpText, which asks for the unnamed group, does not list it.
  parser.add_options("hidden")(std::string(kConfigOption), "The configuration files",
                               cxxopts::value<std::vector<std::string>>());
  parser.parse_positional(std::string(kConfigOption));
  return parser;
}

// An option's long name and the names it goes by ("help" and "h").
struct OptionNames {
  std::string shortName, longName;
  bool takesValue = false;
};

// Splits the table's names for lookup: "h,help" gives the short name "h" and the long name "help",
// while "print" gives an empty short name, which no one-letter lookup can match.
std::vector<OptionNames> AllOptionNames() {
  std::vector<OptionNames> all;
  for (const OptionSpec& spec : kOptions) {
    const std::string names = spec.names;
    const size_t comma = names.find(',');
    all.push_back({comma == std::string::npos ? "" : names.substr(0, comma),
                   comma == std::string::npos ? names : names.substr(comma + 1),
                   spec.value != nullptr});
  }
  return all;
}

// The arguments as the parser should read them, or the message for one it must not see. A
// word after a single dash is read as a long option ("-print" as "--print"), as it always was;
// a switch given a value, an unknown option and a stray dash are refused here in words of our
// own.
std::vector<std::string> Normalized(const std::vector<std::string>& args, std::string& error) {
  const std::vector<OptionNames> options = AllOptionNames();
  auto find = [&options](std::string_view name, bool isShort) -> const OptionNames* {
    for (const OptionNames& option : options)
      if ((isShort ? option.shortName : option.longName) == name) return &option;
    return nullptr;
  };
  std::vector<std::string> out;
  // Set once "--" has been seen: whatever follows is passed on as it is, even with a leading dash.
  bool positionalOnly = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // Also lets through an empty argument and a single "-", so the code below can rely on arg[1]
    // being there.
    if (positionalOnly || arg.size() < 2 || arg[0] != '-') {
      out.push_back(std::move(arg));
      continue;
    }
    if (arg == "--") {
      positionalOnly = true;
      // The "--" itself is passed on too, since the parser has to stop reading options at the same
      // place.
      out.push_back(std::move(arg));
      continue;
    }
    if (arg[1] != '-') {
      // The word between the dash and any "=": in "-print=x" the "=" is at 6, so 5 characters are
      // taken. Without "=", find gives npos and substr runs to the end of the argument.
      const std::string word = arg.substr(1, arg.find('=') - 1);
      // One-letter words stay short options. "-run" becomes "--run", while "-j4" stays as it is,
      // because "j4" is no long name.
      if (word.size() > 1 && find(word, false) != nullptr) arg = "-" + arg;
    }
    if (arg[1] == '-') {
      const size_t equals = arg.find('=');
      // In "--jobs=4" the "=" is at 6, so the name is the 4 characters from 2 on. Without "=", the
      // count is npos and the name is the rest.
      const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
      const OptionNames* option = find(name, false);
      if (option == nullptr) {
        error = "Unknown option '" + name + "'.";
        return {};
      }
      if (equals != std::string::npos && !option->takesValue) {
        error = "Unexpected value after '--" + name + "'.";
        return {};
      }
      if (equals == std::string::npos && option->takesValue && i + 1 == args.size()) {
        error = "Missing value after '--" + name + "'.";
        return {};
      }
      out.push_back(std::move(arg));
      // The next argument is taken as the value whatever it looks like, and skipped by the loop:
      // in "--set --run", "--run" is the value of --set and is not checked as an option.
      if (equals == std::string::npos && option->takesValue) out.push_back(args[++i]);
      continue;
    }
    // Short options, grouped ("-0"); one that takes a value takes the rest, or the next
    // argument.
    bool valueNext = false;
    // In "-j4" the letter j takes a value and is not the last, so "4" is the value and the walk
    // ends there. In "-0j" followed by "4", the 0 is a switch, j is last, and the next argument is
    // copied along unchecked.
    for (size_t k = 1; k < arg.size(); ++k) {
      const OptionNames* option = find(std::string(1, arg[k]), true);
      if (option == nullptr) {
        error = "Unknown option '" + std::string(1, arg[k]) + "'.";
        return {};
      }
      if (!option->takesValue) continue;
      valueNext = k + 1 == arg.size();
      if (valueNext && i + 1 == args.size()) {
        error = "Missing value after '-" + std::string(1, arg[k]) + "'.";
        return {};
      }
      break;
    }
    out.push_back(std::move(arg));
    if (valueNext) out.push_back(args[++i]);
  }
  return out;
}

// On standard error, so that a list of files or commands on standard output can be piped on
// without messages mixed in.
void PrintError(const std::string& message) {
  std::fprintf(stderr, "quillrun: %s\n", message.c_str());
}

// A planned start as one line, ended by end. False when it cannot be written as one.
bool PrintDryRunLine(const PlannedStart& start, char end) {
  std::optional<std::string> line = DryRunLine(start);
  if (!line) return false;
#ifdef _WIN32
  // A batch file's lines end in a carriage return and a line feed.
  if (end == '\n') *line += '\r';
#endif
  *line += end;
  // Written by length rather than as a C string, because end may be a NUL byte that has to reach
  // the output.
  std::fwrite(line->data(), 1, line->size(), stdout);
  return true;
}

// --list-files and --dry-run: each file the batch would run, as it would run them; the files
// found up to date are left out, and said on standard error. Returns the exit status: 2 when the
// batch would not run (nothing to run again, outputs that collide), with the reason said.
int ForEachBatchFile(const FormConfig& config, const FormValues& values,
                     const BatchRequest& request,
                     const std::function<bool(const BatchRun::Start&)>& each) {
  const GatheredFiles gathered = GatherFiles(config, values, request);
  using Outcome = GatheredFiles::Outcome;
  // An empty batch is no error: nothing is printed and the status is 0, unless the flush fails.
  if (gathered.outcome == Outcome::NoFiles) return std::fflush(stdout) == 0 ? 0 : 2;
  if (gathered.outcome != Outcome::Files) {
    PrintError(gathered.message);
    // NothingToRetry has its message printed yet counts as success; the remaining outcomes return
    // 2.
    return gathered.outcome == Outcome::NothingToRetry ? 0 : 2;
  }
  const size_t leftOut = ForEachFileToRun(config, values, request, gathered, each);
  // Output is buffered, so a full disk may show only here. Without this test a cut-off list could
  // still end with status 0.
  if (std::fflush(stdout) != 0) return 2;
  if (leftOut > 0)
    PrintError(std::to_string(leftOut) + (leftOut == 1 ? " file was" : " files were") +
               " left out: " + (leftOut == 1 ? "its outputs are" : "their outputs are") +
               " up to date");
  return 0;
}

}  // namespace

// Stops at the first mistake found, so the order of the checks decides which message the user
// sees. With no arguments it returns the Window mode and no error. Help and version return before
// the checks on combinations, so "--help --jobs x" shows the help, but an option unknown to
// Normalized is refused even next to --help.
CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine result;
  const std::vector<std::string> normalized = Normalized(args, result.error);
  if (!result.error.empty()) return result;
  cxxopts::Options parser = MakeParser();
  // The parser skips the first entry as the program's name. The others point into the strings of
  // normalized, which must stay unchanged until parse has returned.
  std::vector<const char*> argv = {"quillrun"};
  for (const std::string& arg : normalized) argv.push_back(arg.c_str());
  // Declared outside the try block because the rest of the function reads from it.
  std::optional<cxxopts::ParseResult> parsed;
  try {
    parsed = parser.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const cxxopts::exceptions::exception& e) {
    result.error = e.what();
    return result;
  }
  // The parser counts 0 for a name it does not know, so a misspelled name here would go unnoticed
  // and read as an option not given.
  auto isSet = [&parsed](const char* name) { return parsed->count(name) > 0; };
  if (isSet("help")) {
    result.mode = CommandLine::Mode::Help;
    return result;
  }
  if (isSet("version")) {
    result.mode = CommandLine::Mode::Version;
    return result;
  }
  // Counts different modes, not repeats: "--run --run" gives 1, "--print --run" gives 2 and is
  // refused.
  int modes = 0;
  for (const auto& [option, mode] :
       {std::pair{"print", CommandLine::Mode::Print},
        std::pair{"dry-run", CommandLine::Mode::DryRun},
        std::pair{"list-files", CommandLine::Mode::ListFiles},
        std::pair{"run", CommandLine::Mode::Run}, std::pair{"check", CommandLine::Mode::Check}}) {
    if (isSet(option)) {
      result.mode = mode;
      ++modes;
    }
  }
  if (modes > 1) {
    result.mode = CommandLine::Mode::Window;  // no one mode to report the error under
    result.error = "--print, --dry-run, --list-files, --run and --check exclude each other";
    return result;
  }
  result.nulTerminated = isSet("null");
  if (result.nulTerminated && result.mode != CommandLine::Mode::ListFiles &&
      result.mode != CommandLine::Mode::DryRun) {
    result.error = "-0 goes with --list-files or --dry-run only";
    return result;
  }
  result.defaults = isSet("defaults");
  result.remembered = isSet("remembered");
  if (result.defaults && result.remembered) {
    result.error = "--defaults and --remembered exclude each other";
    return result;
  }
  if (isSet("jobs")) {
    const std::string text = parsed->operator[]("jobs").as<std::string>();
    // Only digits reach ParseInt32, so "-1" and "4x" are refused here. That is why the range test
    // below needs no lower bound.
    const std::optional<int32_t> jobs =
        text.find_first_not_of("0123456789") == std::string::npos ? ParseInt32(text) : std::nullopt;
    if (!jobs || *jobs > kMaxJobs) {
      result.error = "--jobs takes a number from 0 (one per processor core) to " +
                     std::to_string(kMaxJobs) + ", not \"" + text + "\"";
      return result;
    }
    result.jobs = *jobs;
  }
  result.retryFailed = isSet("retry-failed");
  result.notify = isSet("notify");
  if (result.notify && result.mode != CommandLine::Mode::Run) {
    result.error = "--notify goes with --run only";
    return result;
  }
  if (result.jobs && result.mode != CommandLine::Mode::Run) {
    result.error = "--jobs goes with --run only";
    return result;
  }
  // The modes that can work through a batch's files. --print is not among them, as it shows a
  // single command line.
  const bool batchMode = result.mode == CommandLine::Mode::Run ||
                         result.mode == CommandLine::Mode::DryRun ||
                         result.mode == CommandLine::Mode::ListFiles;
  if (result.retryFailed && !batchMode) {
    result.error = "--retry-failed goes with --run, --dry-run or --list-files only";
    return result;
  }
  if (isSet("skip")) {
    const std::string text = parsed->operator[]("skip").as<std::string>();
    if (text != "up-to-date" && text != "none") {
      result.error = "--skip takes \"up-to-date\" or \"none\", not \"" + text + "\"";
      return result;
    }
    if (!batchMode) {
      result.error = "--skip goes with --run, --dry-run or --list-files only";
      return result;
    }
    // "none" is stored as false rather than left unset, so that it overrides a skip line in the
    // configuration.
    result.skipUpToDate = text == "up-to-date";
  }
  result.watch = isSet("watch");
  if (result.watch && result.mode != CommandLine::Mode::Run) {
    result.error = "--watch goes with --run only";
    return result;
  }
  if (isSet("settle")) {
    const std::string text = parsed->operator[]("settle").as<std::string>();
    result.settleMilliseconds = SettleMilliseconds(text);
    if (!result.settleMilliseconds) {
      result.error = std::string("--settle takes ") + kSettleRange + ", not \"" + text + "\"";
      return result;
    }
    if (result.mode != CommandLine::Mode::Run) {
      result.error = "--settle goes with --run only";
      return result;
    }
  }
  if (isSet("set")) result.settings = parsed->operator[]("set").as<std::vector<std::string>>();
  if (result.mode == CommandLine::Mode::Check && !result.settings.empty()) {
    result.error = "--check reads the files as they are written; --set does not go with it";
    return result;
  }
  std::vector<std::string> positional;
  // data() can serve as a C string here because kConfigOption views a whole string literal, which
  // ends in a NUL.
  if (isSet(kConfigOption.data()))
    positional = parsed->operator[](std::string(kConfigOption)).as<std::vector<std::string>>();
  if (positional.size() > 1 && result.mode != CommandLine::Mode::Check) {
    result.error = "one configuration file only; \"" + positional[1] + "\" is one too many";
    return result;
  }
  // Copied out before the list is moved from just below. Unset when no file is named; the default
  // name is filled in where the file is read.
  if (!positional.empty()) result.config = positional.front();
  if (result.mode == CommandLine::Mode::Check) result.checkFiles = std::move(positional);
  return result;
}

std::string HelpText() {
  // The parser's table of options, without its blank lines before and blanks at line ends.
  std::string options;
  // The empty name selects the options added without a group, and false leaves out the parser's
  // usage part.
  const std::string table = MakeParser().help({""}, false);
  // If the table were nothing but line breaks, find_first_not_of would give npos and the loop
  // would not run. A last line without a line break ends at the table's size.
  for (size_t at = table.find_first_not_of('\n'); at < table.size();) {
    const size_t end = std::min(table.find('\n', at), table.size());
    const std::string line = table.substr(at, end - at);
    // For an empty or blank line find_last_not_of gives npos, and adding 1 wraps to 0, so the line
    // stays as an empty one.
    options += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
    at = end + 1;
  }
  return std::string("Usage: ") + CommandLineProgram() + " [options] [CONFIG]\n"
         "Puts a form in front of a console program, as the configuration file CONFIG describes "
         "it.\n"
         "Without --print, --dry-run, --list-files, --run or --check, opens the window.\n"
         "CONFIG is the configuration file; Quillrun.ini in the current directory when not\n"
         "given. --check takes several.\n\n"
         "Options:\n" +
         options +
         "\nExit status: 0 success; 2 a wrong command line or configuration error. Under --run:\n"
#ifdef _WIN32
         "the command's own exit code, for a batch 0 or 1; 125 Quillrun's own error, 126 a\n"
         "program that cannot be executed, 127 a program that is not found. Under --check: 0 no\n"
         "problem, 1 warnings only, 2 an error.\n"
         "Ctrl+C, or closing the console, stops --run and the commands it started.\n";
#else
         "the command's own status (128+N for a signal N), for a batch 0 or 1; 125 Quillrun's own\n"
         "error, 126 a program that cannot be executed, 127 a program that is not found. Under\n"
         "--check: 0 no problem, 1 warnings only, 2 an error.\n";
#endif
}

std::string UsageErrorText(const std::string& error) {
  return "quillrun: " + error + "\nTry '" + CommandLineProgram() + " --help' for more.\n";
}

std::string VersionText() { return std::string("quillrun ") + QUILLRUN_VERSION + "\n"; }

// Without a named file FormCreate gets an empty list. The remembered flag is not read here, since
// a window restores remembered values unless --defaults is given.
void OpenWindowForm(const CommandLine& commandLine, FormController& controller) {
  std::vector<std::string> args;
  if (commandLine.config) args.push_back(*commandLine.config);
  controller.Guarded([&] { controller.FormCreate(args); });
  if (!commandLine.defaults) controller.RestoreRemembered();
  controller.ApplySettings(commandLine.settings);
}

// Builds the values in layers, a later one going over an earlier one: the file's, the remembered
// ones, those of the batch being retried, then --set. Callers must look at error before using the
// form, which may be half filled when a step has failed.
LoadedForm LoadForm(const CommandLine& commandLine, IValueStore* store) {
  LoadedForm form;
  form.config = ReadFormConfig(ExpandPath(commandLine.config.value_or("Quillrun.ini")),
                               CurrentDirectory());
  if (form.config.error) {
    form.error = form.config.error->Text();
    return form;
  }
  form.values = InitialValues(form.config);
  // Without a store the file's values simply stay; RunWithoutWindow has already told the user so.
  if (commandLine.remembered && store != nullptr)
    RestoreRemembered(form.config, store->Load(form.config.path), form.values);
  if (commandLine.retryFailed) {
    // The failed files run again as the batch ran them: with its values, but for the files,
    // which the record names, below the FileList row's directory of now.
    if (const std::optional<RetryList> retry =
            ReadRetryList(BatchRecordDirectory(), form.config.path)) {
      std::vector<RememberedRow> rows;
      for (const RememberedRow& row : retry->values)
        if (row.kind != RowKind::rkFileList) rows.push_back(row);
      RestoreRemembered(form.config, rows, form.values);
    }
  }
  // Comes last so that the restored rows cannot undo a --set. The first bad setting ends the loop,
  // with those before it already applied.
  for (const std::string& setting : commandLine.settings) {
    if (auto error = ApplySetting(form.config, setting, form.values)) {
      form.error = *error;
      form.settingError = true;
      return form;
    }
  }
  return form;
}

int CheckFiles(const std::vector<std::string>& files) {
  const std::string here = CurrentDirectory();
  std::optional<Diagnostic::Severity> worst;
  for (const std::string& file : files) {
    const std::vector<Diagnostic> diagnostics =
        CheckConfiguration(file, here, FindProgramAsRunWould);
    for (const Diagnostic& d : diagnostics) std::printf("%s\n", d.Formatted().c_str());
    const auto fileWorst = WorstSeverity(diagnostics);
    // The first severity found is taken, and after that only an error replaces it. A file with a
    // warning followed by one with an error gives 2, and so does the opposite order.
    if (fileWorst && (!worst || *fileWorst == Diagnostic::Severity::Error)) worst = fileWorst;
  }
  if (std::fflush(stdout) != 0) return 2;
  if (!worst) return 0;
  return *worst == Diagnostic::Severity::Error ? 2 : 1;
}

// Expects a CommandLine without an error and in one of the five modes that need no window. A mode
// not tested for below falls through to the run at the end, so the caller must deal with Window,
// Help and Version first.
int RunWithoutWindow(const CommandLine& commandLine, IValueStore* store, IDesktop* desktop) {
  using Mode = CommandLine::Mode;
  // Handled before LoadForm, which would stop at a configuration error with one message, where the
  // check is to list the problems of several files.
  if (commandLine.mode == Mode::Check)
    return CheckFiles(commandLine.checkFiles.empty() ? std::vector<std::string>{"Quillrun.ini"}
                                                     : commandLine.checkFiles);
  if (commandLine.remembered && store == nullptr)
    PrintError("no values are remembered here: --remembered uses the configuration file's");
  const LoadedForm form = LoadForm(commandLine, store);
  if (!form.error.empty()) {
    PrintError(form.error);
    // A bad --set is a wrong command line, whatever the mode.
    return form.settingError ? 2 : commandLine.ErrorStatus();
  }
  const FormConfig& config = form.config;
  // Row 0 means that the configuration has no FileList row.
  const bool batch = config.FileListRow() != 0;
  // Comes before the tests for a program and for a refusal, so the line is shown even for a form
  // that could not be run.
  if (commandLine.mode == Mode::Print) {
    std::printf("%s\n", BuildCommandLine(MakeCommandInputs(config, form.values)).c_str());
    return 0;
  }
  BatchRequest batchRequest;
  batchRequest.startDirectory = CurrentDirectory();
  batchRequest.retryFailed = commandLine.retryFailed;
  // The command line goes first, then the configuration, then false. With "--skip none" the
  // optional holds false, so value_or does not look further.
  batchRequest.skipUpToDate =
      commandLine.skipUpToDate.value_or(config.options.skipUpToDate.value_or(false));
  if (commandLine.mode == Mode::ListFiles) {
    if (!batch) {
      PrintError(config.path + ": there is no FileList row, so there is no batch to list");
      return 2;
    }
    // A file name may itself hold a line break; ended by a NUL byte, the names can still be told
    // apart.
    const char end = commandLine.nulTerminated ? '\0' : '\n';
    return ForEachBatchFile(config, form.values, batchRequest, [end](const BatchRun::Start& start) {
      std::fwrite(start.file.data(), 1, start.file.size(), stdout);
      std::fputc(end, stdout);
      return true;
    });
  }
  if (config.ProgramPath().empty()) {
    PrintError(config.path + ": the configuration names no program");
    return commandLine.ErrorStatus();
  }
  // As the window refuses it; under --run it is Quillrun's own error, not the command's.
  if (const auto refusal = RunRefusal(config, form.values, batch)) {
    PrintError(*refusal);
    return commandLine.ErrorStatus();
  }
  if (commandLine.mode == Mode::DryRun) {
    const std::string here = CurrentDirectory();
    const char end = commandLine.nulTerminated ? '\0' : '\n';
    // Tells a command that could not be written as one line from the other failures. It stays true
    // when the batch has no files.
    bool written = true;
    if (!batch) {
      written = PrintDryRunLine(PlanSingleRun(config, form.values, here), end);
    } else {
      const int status =
          ForEachBatchFile(config, form.values, batchRequest, [&](const BatchRun::Start& start) {
            written = PrintDryRunLine(start.start, end);
            return written;
          });
      // A failure with written still true comes from gathering the files or from flushing, and is
      // returned as it is. If a line could not be written, control goes on to the message below,
      // whatever the status.
      if (status != 0 && written) return status;
    }
    if (std::fflush(stdout) != 0) return 2;
    if (!written) {
      PrintError("a command holds a line break, or a word that cmd cannot pass on unchanged: no line of cmd can carry it");
      return 2;
    }
    return 0;
  }
  // Sends out what is still buffered before commands start writing their own output.
  std::fflush(stdout);
  RunRequest request;
  request.batch = batch;
  // Tests whether the option was given, not its value, because 0 is a real choice: one command per
  // processor core.
  request.jobs = commandLine.jobs ? *commandLine.jobs : config.options.jobs.value_or(1);
  request.retryFailed = commandLine.retryFailed;
  request.skipUpToDate = batchRequest.skipUpToDate;
  // The command line can turn watching on but not off: without --watch the configuration decides.
  request.watch = commandLine.watch || config.options.watch.value_or(false);
  request.settleMilliseconds = commandLine.settleMilliseconds.value_or(
      config.options.settleMilliseconds.value_or(kDefaultSettleMilliseconds));
  // Stays null without --notify, which RunBatch takes as no notice wanted. A run of a single
  // command does not look at it.
  if (commandLine.notify) request.desktop = desktop;
  return RunOnConsole(config, form.values, request);
}

}  // namespace quillrun
