/*
 * Turns the command line into a mode with its settings, loads the form those settings describe,
 * and carries out the modes that need no window. ParseCommandLine fills a CommandLine or its
 * error. RunWithoutWindow passes that to LoadForm, which builds the rows' values, and then prints,
 * lists or runs from them; a check skips LoadForm and goes straight to CheckFiles. Callers must
 * look at the error field of a CommandLine or LoadedForm before using the rest. Results go to
 * stdout, Quillrun's own messages to stderr, and each path ends in an exit status for the shell.
 */
#include "app/cli/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "command/BatchRecord.h"
#include "command/BatchRun.h"
#include "command/ShellQuote.h"
#include "platform/posix/ProcessLauncher.h"
#include "platform/posix/StopSignals.h"
#include "platform/qtcore/SettingsStore.h"

#ifndef QUILLRUN_VERSION
// Stands in when the build defines no version, so that VersionText still compiles.
#define QUILLRUN_VERSION "0"
#endif

namespace quillrun {

namespace {

// The same option objects define the parser's options and are used to query it, so an option's
// names are spelled in one place.
const QCommandLineOption kHelp({"h", "help"}, "Show this help and exit.");
const QCommandLineOption kVersion({"v", "version"}, "Show the version and exit.");
const QCommandLineOption kPrint("print", "Print the command line that Get Command shows, and exit.");
const QCommandLineOption kDryRun(
    "dry-run",
    "Print every command Run would start, in order, one a line, as shell commands "
    "(cd -- DIR && PROGRAM ARG..., after mkdir -p -- DIR... when an Output row "
    "names a directory still missing), and exit.");
const QCommandLineOption kListFiles(
    "list-files", "Print the files a batch would run over, in order, one a line, and exit.");
const QCommandLineOption kNul({"0", "null"},
                              "With --list-files or --dry-run: end each file or command with a "
                              "NUL byte instead of a line break.");
const QCommandLineOption kRun(
    "run", "Start the command, or the whole batch, here without a window or terminal window, "
           "each command waited for. Exit status: the command's own; for a batch 0 when every "
           "command succeeded, 1 otherwise.");
const QCommandLineOption kDefaults(
    "defaults", "Open the window with the configuration file's values, not the ones remembered "
                "from the last time (those are replaced at the next Run).");
const QCommandLineOption kRemembered(
    "remembered", "With --print, --dry-run, --list-files or --run: use the values remembered "
                  "from the window instead of the configuration file's.");
const QCommandLineOption kCheck(
    "check",
    "Check each configuration file named (Quillrun.ini when none is) and print every "
    "problem, one a line, as FILE:LINE: error: TEXT or FILE:LINE: warning: TEXT. Exit "
    "status 0 when there is none, 1 for warnings only, 2 for an error.");
const QCommandLineOption kSet(
    "set", "Give row N the value VALUE before anything else (repeatable). A List row takes the "
           "choice with that value or shown text.",
    "N=VALUE");

// Shared by ParseCommandLine and HelpText, so the help lists exactly the options that are
// accepted. A new option has to be added to the list here as well as declared above.
void DefineOptions(QCommandLineParser& parser) {
  parser.setApplicationDescription(
      "Puts a form in front of a console program, as the configuration file CONFIG describes it.\n"
      "Without --print, --dry-run, --list-files, --run or --check, opens the window.");
  // With this mode -print means --print; Qt's default would read it as the bundled short options
  // p, r, i, n and t.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.addOptions({kHelp, kVersion, kPrint, kDryRun, kListFiles, kNul, kRun, kCheck, kSet,
                     kDefaults, kRemembered});
  parser.addPositionalArgument(
      "CONFIG",
      "The configuration file; Quillrun.ini in the current directory when not given. "
      "--check takes several.",
      "[CONFIG]");
}

// The counterpart of QFile::decodeName, by which the arguments became QStrings: text goes back to
// bytes in the encoding of file names.
std::string Bytes(const QString& text) { return QFile::encodeName(text).toStdString(); }

void PrintError(const std::string& message) {
  std::fprintf(stderr, "quillrun: %s\n", message.c_str());
}

// One stop of a batch or a single run, with the messages and the exit status the caller gets.
int ReportStartFailure(const StartResult& result, const PlannedStart& start) {
  using Error = StartResult::Error;
  // The directory is at fault here, not the program, so the message names the directory and the
  // status is neither 126 nor 127.
  if (result.error == Error::NoDirectory) {
    PrintError("cannot enter the working directory " + start.directory + ": " + result.reason);
    return 125;
  }
  // argv can be empty, and then there is no argv[0] to read.
  const std::string program = start.argv.empty() ? std::string() : start.argv[0];
  PrintError("cannot start " + program + ": " + result.reason);
  return result.error == Error::NotFound ? 127 : result.error == Error::NotExecutable ? 126 : 125;
}

// A planned start as one shell command, the directories it needs made first, ended by end.
void PrintDryRunLine(const PlannedStart& start, char end) {
  std::string line;
  // For the directories a and b the line begins with mkdir -p -- and both names, then &&, so the
  // command does not start in the shell if making them fails. The -- keeps a name that begins with
  // a dash from being read as an option.
  if (!start.directoriesToMake.empty()) {
    line = "mkdir -p --";
    for (const std::string& dir : start.directoriesToMake) line += " " + ShellQuote(dir);
    line += " && ";
  }
  line += ShellCommand(start.directory, start.argv);
  line += end;
  // Written by length, since end may be a NUL byte, which a %s format would drop.
  std::fwrite(line.data(), 1, line.size(), stdout);
}

// Runs one command at a time and waits for each. A single run returns the command's own status; a
// batch takes files from BatchRun::Next, reports every outcome back to it and copies that outcome
// to the record when there is one.
int RunForeground(const FormConfig& config, const FormValues& values, bool isBatch) {
  LauncherOptions options;
  options.terminal = LauncherOptions::Terminal::Never;
  options.ownSession = false;  // the program gets the terminal's Ctrl-C as a shell's child does
  ProcessLauncher launcher(options);
  // Set up before the first start, so that a signal arriving during the run shows in Received()
  // and the batch can still close its record.
  StopSignals stop;
  const std::string here = CurrentDirectory();

  if (!isBatch) {
    const PlannedStart start = PlanSingleRun(config, values, here);
    StartResult result = launcher.Start({start.argv, start.directory, true});
    if (!result.Started()) return ReportStartFailure(result, start);
    return stop.Wait(*result.program).ShellStatus();
  }

  FileList files = BatchFiles(config, values, here);
  std::string recordError;
  // Opened while files still holds the list, which is moved into the BatchRun below. A record that
  // cannot be opened is reported, but the batch runs without it.
  std::optional<BatchRecord> record = BatchRecord::Open(BatchRecordDirectory(), config.path, files,
                                                        std::time(nullptr), recordError);
  if (!record) PrintError("the batch's record could not be written: " + recordError);
  // Used by both ways out once the batch has begun: the start failure that stops it and the normal
  // end. A write error is told here, once, rather than after each file.
  const auto closeRecord = [&record](const BatchRun& batch) {
    if (!record) return;
    record->Close(batch.Summary(), std::time(nullptr));
    if (record->WriteError())
      PrintError("the batch's record could not be written: " + *record->WriteError());
  };
  BatchRun batch(config, values, std::move(files));
  // Looked at before each file, so after a signal no further command is started.
  while (stop.Received() == 0) {
    const std::optional<BatchRun::Start> next = batch.Next();
    if (!next) break;
    // Points into next, which lives until the end of this pass of the loop.
    const PlannedStart* start = &next->start;
    const auto began = std::chrono::steady_clock::now();
    // Making the directories yields a StartResult too, so a failure there takes the same path as a
    // failed start, and the launcher is not called.
    StartResult result = MakeDirectories(start->directoriesToMake);
    if (result.Started()) result = launcher.Start({start->argv, start->directory, true});
    if (!result.Started()) {
      const FileOutcome& outcome = batch.StartFailed(next->number, result);
      if (record) record->Record(next->number, outcome);
      // Every later file would fail alike.
      if (batch.Stopped()) {
        closeRecord(batch);
        return ReportStartFailure(result, *start);
      }
      PrintError(outcome.file + ": cannot start the command: " + result.reason);
      continue;
    }
    const ExitStatus status = stop.Wait(*result.program);
    // Stop comes before Ended, so the batch already knows it was stopped when it takes in this
    // command's outcome.
    if (stop.Received() != 0) batch.Stop();
    const FileOutcome& outcome = batch.Ended(
        next->number, status,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    if (record) record->Record(next->number, outcome);
    if (outcome.Failed()) PrintError(outcome.file + ": " + outcome.Describe());
  }
  // Catches a signal that came outside the wait above, for instance before the first file or
  // during a start that failed.
  if (stop.Received() != 0) batch.Stop();
  closeRecord(batch);
  if (stop.Received() != 0) {
    PrintError(batch.Summary());
    // The shell's convention for a death by signal: SIGINT, number 2, gives 130.
    return 128 + stop.Received();
  }
  if (batch.Failed() == 0) return 0;
  PrintError(std::to_string(batch.Failed()) + " of " + std::to_string(batch.Total()) +
             " commands failed");
  return 1;
}

}  // namespace

// The checks run in a fixed order and the first one that fails ends the parse with its message, so
// the fields set by later steps keep their defaults.
CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine result;
  QCommandLineParser parser;
  DefineOptions(parser);
  // Qt takes the first entry as the program's name and skips it, while args begins after that
  // name.
  QStringList arguments{"quillrun"};
  for (const std::string& arg : args) arguments << QFile::decodeName(QByteArray::fromStdString(arg));
  // parse() only reports failure; process() would print the message and exit by itself, leaving
  // the caller no say in the status.
  const bool parsed = parser.parse(arguments);
  // The mode first, so an error after --run is reported with --run's exit status.
  int modes = 0;
  for (const auto& [option, mode] :
       {std::pair{&kPrint, CommandLine::Mode::Print},
        std::pair{&kDryRun, CommandLine::Mode::DryRun},
        std::pair{&kListFiles, CommandLine::Mode::ListFiles},
        std::pair{&kRun, CommandLine::Mode::Run}, std::pair{&kCheck, CommandLine::Mode::Check}}) {
    if (parsed && parser.isSet(*option)) {
      result.mode = mode;
      ++modes;
    }
  }
  if (!parsed) {
    result.error = Bytes(parser.errorText());
    return result;
  }
  // Help, then version, come before the checks for options that exclude each other: --help --print
  // --run shows the help instead of an error.
  if (parser.isSet(kHelp)) {
    result.mode = CommandLine::Mode::Help;
    return result;
  }
  if (parser.isSet(kVersion)) {
    result.mode = CommandLine::Mode::Version;
    return result;
  }
  if (modes > 1) {
    result.mode = CommandLine::Mode::Window;  // no one mode to report the error under
    result.error = "--print, --dry-run, --list-files, --run and --check exclude each other";
    return result;
  }
  result.nulTerminated = parser.isSet(kNul);
  if (result.nulTerminated && result.mode != CommandLine::Mode::ListFiles &&
      result.mode != CommandLine::Mode::DryRun) {
    result.error = "-0 goes with --list-files or --dry-run only";
    return result;
  }
  result.defaults = parser.isSet(kDefaults);
  result.remembered = parser.isSet(kRemembered);
  if (result.defaults && result.remembered) {
    result.error = "--defaults and --remembered exclude each other";
    return result;
  }
  // The order given is kept, since LoadForm applies the settings one after another.
  for (const QString& setting : parser.values(kSet)) result.settings.push_back(Bytes(setting));
  if (result.mode == CommandLine::Mode::Check && !result.settings.empty()) {
    result.error = "--check reads the files as they are written; --set does not go with it";
    return result;
  }
  const QStringList positional = parser.positionalArguments();
  if (positional.size() > 1 && result.mode != CommandLine::Mode::Check) {
    result.error = "one configuration file only; \"" + Bytes(positional[1]) + "\" is one too many";
    return result;
  }
  // The caller's own bytes: a file name need not be valid text.
  auto raw = [&args](const QString& decoded) {
    for (auto arg = args.rbegin(); arg != args.rend(); ++arg)
      if (QFile::decodeName(QByteArray::fromStdString(*arg)) == decoded) return *arg;
    return Bytes(decoded);
  };
  // The list serves every mode for a moment: its first entry becomes config, and outside --check
  // it is then emptied. With --check a.ini b.ini both names stay, and config is a.ini.
  for (const QString& file : positional) result.checkFiles.push_back(raw(file));
  if (!positional.isEmpty()) result.config = result.checkFiles.front();
  if (result.mode != CommandLine::Mode::Check) result.checkFiles.clear();
  return result;
}

std::string HelpText() {
  QCommandLineParser parser;
  DefineOptions(parser);
  // The usage line names the program as users call it, not by the path it was started from.
  QString text = parser.helpText();
  const QString program = QCoreApplication::arguments().value(0);
  // With an empty name the search text would be just the usage label, and quillrun would be put in
  // front of whatever follows it.
  if (!program.isEmpty()) text.replace("Usage: " + program, "Usage: quillrun");
  return Bytes(text) +
         "\nExit status: 0 success; 2 a wrong command line or configuration error. Under --run:\n"
         "the command's own status (128+N for a signal N), for a batch 0 or 1; 125 Quillrun's own\n"
         "error, 126 a program that cannot be executed, 127 a program that is not found. Under\n"
         "--check: 0 no problem, 1 warnings only, 2 an error.\n";
}

std::string VersionText() { return std::string("quillrun ") + QUILLRUN_VERSION + "\n"; }

// Values are laid in layers, each over the one before: the configuration's initial values, the
// remembered ones, then each --set. The first error ends the loading and leaves the form half
// filled.
LoadedForm LoadForm(const CommandLine& commandLine, IValueStore* store) {
  LoadedForm form;
  form.config = ReadFormConfig(ExpandPath(commandLine.config.value_or("Quillrun.ini")),
                               CurrentDirectory());
  if (form.config.error) {
    form.error = form.config.error->Text();
    return form;
  }
  form.values = InitialValues(form.config);
  // Without a store the remembered values are passed over silently.
  if (commandLine.remembered && store != nullptr)
    RestoreRemembered(form.config, store->Load(form.config.path), form.values);
  for (const std::string& setting : commandLine.settings) {
    if (auto error = ApplySetting(form.config, setting, form.values)) {
      form.error = *error;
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
    // An error replaces whatever was found so far, a warning is taken only when nothing was. Files
    // giving a warning, an error and a warning end at error, status 2.
    if (fileWorst && (!worst || *fileWorst == Diagnostic::Severity::Error)) worst = fileWorst;
  }
  // Buffered output may fail only when flushed, for instance on a full disk. Problems that could
  // not be printed must not end in status 0.
  if (std::fflush(stdout) != 0) return 2;
  if (!worst) return 0;
  return *worst == Diagnostic::Severity::Error ? 2 : 1;
}

// The order of the modes matters: --print and --list-files return before the checks for a program
// and for a refused run, so they also work on a form that could not be run.
int RunWithoutWindow(const CommandLine& commandLine) {
  using Mode = CommandLine::Mode;
  if (commandLine.mode == Mode::Check)
    return CheckFiles(commandLine.checkFiles.empty() ? std::vector<std::string>{"Quillrun.ini"}
                                                     : commandLine.checkFiles);
  SettingsStore store;
  const LoadedForm form = LoadForm(commandLine, &store);
  if (!form.error.empty()) {
    PrintError(form.error);
    return commandLine.ErrorStatus();
  }
  const FormConfig& config = form.config;
  // Row 0 stands for no FileList row, so the form runs a single command.
  const bool batch = config.FileListRow() != 0;
  if (commandLine.mode == Mode::Print) {
    std::printf("%s\n", BuildCommandLine(MakeCommandInputs(config, form.values)).c_str());
    return 0;
  }
  if (commandLine.mode == Mode::ListFiles) {
    if (!batch) {
      PrintError(config.path + ": there is no FileList row, so there is no batch to list");
      return 2;
    }
    // A file name may itself contain a line break; a NUL byte cannot occur in one, so it separates
    // the names without doubt.
    const char end = commandLine.nulTerminated ? '\0' : '\n';
    const FileList files = BatchFiles(config, form.values, CurrentDirectory());
    for (size_t k = 0; k < files.size(); ++k) {
      const std::string file = files[k];
      std::fwrite(file.data(), 1, file.size(), stdout);
      std::fputc(end, stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 2;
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
    if (!batch) {
      PrintDryRunLine(PlanSingleRun(config, form.values, here), end);
    } else {
      const FileList files = BatchFiles(config, form.values, here);
      // Commands are numbered from 1 while the list counts from 0: the third file, at k = 2, is
      // planned as number 3.
      for (size_t k = 0; k < files.size(); ++k)
        PrintDryRunLine(PlanBatchStart(config, form.values, files[k], k + 1, files.Root()), end);
    }
    return std::fflush(stdout) == 0 ? 0 : 2;
  }
  // Empties Quillrun's own buffer first, so that nothing held in it comes out after the command's
  // output.
  std::fflush(stdout);
  return RunForeground(config, form.values, batch);
}

}  // namespace quillrun
