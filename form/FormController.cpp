/*
 * Turns window events into actions on one loaded configuration. LoadConfig fills config_ and the
 * rows, and the methods after it read the rows through Values, work on the copy and write back
 * through SetValues. btnRunClick either launches one command itself or passes the values to
 * batches_, which owns the form until the batch ends. Remembered values and choices are stored by
 * configuration path and only for a configuration that could be read. Most services are optional,
 * and the code checks for them before use.
 */
#include "form/FormController.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "command/CollectFiles.h"
#include "command/ShellQuote.h"
#include "command/Tokenizer.h"
#include "config/Error.h"
#include "config/Fields.h"
#include "form/Placement.h"
#include "platform/system/System.h"

namespace quillrun {

#ifndef QUILLRUN_WEBSITE
// A build may define its own address; this one applies otherwise.
#define QUILLRUN_WEBSITE "https://example.org/quillrun"
#endif

const char* WebsiteAddress() { return QUILLRUN_WEBSITE; }

#ifndef QUILLRUN_CONFIGURATION_HELP
#define QUILLRUN_CONFIGURATION_HELP \
  "see man quillrun and the examples in /usr/share/doc/quillrun/examples"
#endif

const char* ConfigurationHelp() { return QUILLRUN_CONFIGURATION_HELP; }

namespace {

// The information box of a window without a configuration: how to get one.
std::vector<std::string> NoConfigurationText() {
  return {"No configuration file is loaded.", "Open one with Ctrl+O or the menu (right click).",
          std::string("To write one, ") + ConfigurationHelp() + "."};
}

// A path's directory, without the separator after it but at a root ("/", "C:\").
std::string DirectoryOf(const std::string& path) {
  const PathRules rules = NativePathRules();
  std::string dir = ExtractDir(path, rules);
  // A root keeps its separator: "/a/b.ini" gives "/a", but "/b.ini" stays "/" and "C:\b.ini" stays
  // "C:\", because "C:" alone means the current directory of that drive.
  const bool root =
      dir.size() == 1 || (rules == PathRules::Windows && dir.size() == 3 && dir[1] == ':');
  if (!root && !dir.empty() && dir.back() == PathSeparator(rules)) dir.pop_back();
  return dir;
}

// Borrows the configuration file check; any answer but Directory counts as not a directory.
bool IsDirectory(const std::string& path) {
  return CheckConfigFile(path) == FileProblem::Directory;
}

}  // namespace

// The batch presenter gets references to config_, title_, startDirectory_ and choices_. Loading
// assigns to these same objects, so it sees a new configuration without being told. The Host is
// filled by position, so the order here must follow its declaration.
FormController::FormController(IFormView& view, FormServices services)
    : view_(view),
      services_(std::move(services)),
      startDirectory_(CurrentDirectory()),
      batches_({view_, services_, config_, title_, startDirectory_, choices_,
                [this] { return Values(); }, [this] { RememberValues(); },
                [this] { return RunCaption(); },
                [this](const std::function<void()>& handler) { Guarded(handler); },
                [this] {
                  // A preview still collecting would otherwise write its text over the batch's
                  // progress.
                  if (preview_) preview_->Cancel();
                }}) {}

FormController::~FormController() = default;

// RunHandler turns an error leaving the handler into text. Without an error box the text is
// dropped.
void FormController::Guarded(const std::function<void()>& handler) {
  const std::optional<std::string> error = RunHandler(handler);
  if (error && services_.errorBox != nullptr) services_.errorBox->Show(*error);
}

// A row the configuration does not have counts as rkNone, so callers need no check of their own.
RowKind FormController::KindOf(int row) const {
  const RowSpec* spec = config_.Row(row);
  return spec != nullptr ? spec->kind : RowKind::rkNone;
}

// --- Loading -------------------------------------------------------------------------------

void FormController::FormCreate(const std::vector<std::string>& args) {
  startDirectory_ = CurrentDirectory();
  const std::string path = args.empty() ? std::string("Quillrun.ini") : args.front();
  // The second argument tells a path the user named from the default one: a missing default file
  // only leaves an empty window with instructions.
  LoadConfig(ExpandPath(path, NativePathRules(), startDirectory_), !args.empty());
}

// Replaces the whole form. What belongs to the old configuration goes first: the preview, the
// rows, the file dialogs' last choices and the cached retry answer. Then come the window, the rows
// and the choices, and problems are told last, when the form is in place.
void FormController::LoadConfig(const std::string& path, bool named) {
  if (preview_) preview_->Cancel();
  view_.ClearRows();
  RowDialogs = {};
  batches_.ForgetRetry();
  config_ = ReadFormConfig(path, startDirectory_);
  // No file was asked for and none is there, so this is no error: the window opens with
  // instructions and nothing more is loaded.
  if (config_.problem == FileProblem::Missing && !named) {
    view_.SetInfo(NoConfigurationText());
    view_.Relayout();
    return;
  }
  // Header, captions and info are each optional and applied only when present, so a file that
  // breaks off early still shows what was read.
  if (const auto& header = config_.header) {
    view_.SetExitAfterRun(header->exitAfterStart);
    title_ = header->caption;
    view_.SetTitle(title_);
    const ScreenSize screen = view_.Screen();
    // The configuration's numbers are kept in the form model; the window opens where the
    // screen shows it.
    view_.PlaceWindow(FitToScreen(ResolvePlace(*header, screen.width, screen.height), screen));
  }
  if (config_.captions) view_.SetCaptions(*config_.captions);
  view_.SetInfo(config_.problem == FileProblem::Ok
                    ? config_.info.value_or(std::vector<std::string>{})
                    : NoConfigurationText());
  for (int row = 1; row <= RowCount(); ++row) {
    const RowSpec& spec = *config_.Row(row);
    // Search on a File row opens in the directory taken from the row's configured value.
    if (spec.kind == RowKind::rkFile)
      RowDialogs[static_cast<size_t>(row)].InitialDir =
          FileRowInitialDir(spec.value, PathSeparator(NativePathRules()));
    view_.SetupRow(row, spec);
  }
  // The rows loaded before a bad line are laid out before the error box shows.
  view_.Relayout();
  if (config_.problem == FileProblem::Ok && services_.values != nullptr) {
    // Written once the window is up: the write may wait for the disk, and only the menu
    // reads the list.
    IValueStore* values = services_.values;
    // The path is copied, because the posted call runs later and config_ may hold another
    // configuration by then.
    auto addRecent = [values, path = config_.path] { values->AddRecent(path); };
    if (services_.loop != nullptr)
      services_.loop->Post(addRecent);
    else
      addRecent();
  }
  LoadChoices();
  if (config_.error && services_.errorBox != nullptr)
    services_.errorBox->Show(ErrorBoxText(config_.error->Text()));
  ShowProblems();
}

// Lists what the configuration checks find as notes in the window, leaving out what the error box
// has already said.
void FormController::ShowProblems() {
  // A file that could not be read has told its one problem in the error box.
  if (config_.problem != FileProblem::Ok) return;
  // Without a way to look programs up, each one counts as found, so the checks do not complain
  // about programs nobody looked for.
  const ProgramFinder anyProgram = [](const std::string& program) {
    return ProgramFound{program, {}};
  };
  const std::vector<Diagnostic> diagnostics = CheckConfiguration(
      config_.path, startDirectory_, services_.findProgram ? services_.findProgram : anyProgram);
  std::vector<std::string> lines;
  for (const Diagnostic& d : diagnostics) {
    if (config_.error && RepeatsLoadError(d, *config_.error)) continue;
    const char* severity = d.severity == Diagnostic::Severity::Error ? "error" : "warning";
    lines.push_back((d.line > 0 ? "line " + std::to_string(d.line) + ": " : std::string()) +
                    severity + ": " + d.text);
  }
  // Tested before the heading and the closing hint are added, so a configuration with no findings
  // shows no note.
  if (lines.empty()) return;
  lines.insert(lines.begin(), "The checks found in " + config_.path + ":");
  lines.push_back(std::string(CommandLineProgram()) + " --check lists them again.");
  view_.ShowNotes(lines);
}

// --- Values --------------------------------------------------------------------------------

FormValues FormController::Values() const {
  // Indexed by row number from 1; slot 0 and the slots past the last row keep their defaults.
  FormValues values;
  for (int k = 1; k <= RowCount(); ++k) values[static_cast<size_t>(k)] = view_.Row(k, KindOf(k));
  return values;
}

void FormController::SetValues(const FormValues& values) {
  for (int k = 1; k <= RowCount(); ++k) {
    const RowKind kind = KindOf(k);
    // A Const row always shows the configuration's value, so whatever the given values hold for it
    // is ignored.
    if (kind != RowKind::rkConst) view_.SetRow(k, kind, values[static_cast<size_t>(k)]);
  }
}

// Starts from the values now in the rows and lets the stored ones change that copy before it goes
// back to the window.
void FormController::RestoreRemembered() {
  if (services_.values == nullptr || config_.problem != FileProblem::Ok) return;
  FormValues values = Values();
  // The qualifier is needed: inside the class the member of the same name hides the free function.
  quillrun::RestoreRemembered(config_, services_.values->Load(config_.path), values);
  SetValues(values);
}

// Does nothing without a store, a readable configuration or any rows. A failed save is told by
// NotSaved, once.
void FormController::RememberValues() {
  if (services_.values == nullptr || config_.problem != FileProblem::Ok || config_.rows.empty())
    return;
  FormValues values = Values();
  // During a batch the FileList row shows a file; what the user set is the FileList string.
  if (BatchRunning())
    values[static_cast<size_t>(config_.FileListRow())].text = batches_.FileListText();
  if (!services_.values->Save(config_.path, ValuesToRemember(config_, values))) NotSaved();
}

void FormController::NotSaved() {
  // Said once: the form works on, only the next start will not see these values.
  if (notSavedTold_) return;
  notSavedTold_ = true;
  view_.ShowNotes(
      {"Quillrun could not save this form's values and choices (is the disk full, or "
       "the settings folder not writable?).",
       "The form works as before; the next start will not have them."});
}

// Forgets the stored values as well; otherwise the next RestoreRemembered would bring them back.
void FormController::UseConfigurationValues() {
  SetValues(InitialValues(config_));
  if (services_.values != nullptr && config_.problem == FileProblem::Ok)
    services_.values->Forget(config_.path);
}

// Settings are applied in order to one copy, and the rows are written once at the end. A
// configuration with an error gets none of them.
void FormController::ApplySettings(const std::vector<std::string>& settings) {
  if (settings.empty() || config_.error) return;
  FormValues values = Values();
  for (const std::string& setting : settings) ApplySetting(config_, setting, values);
  SetValues(values);
}

// --- The menu and its choices ----------------------------------------------------------------

void FormController::LoadChoices() { choices_ = LoadBatchChoices(config_, services_.values); }

// The choices hold for this window even when they cannot be stored. Start copies them into its
// request, so a batch already running keeps the ones it began with.
void FormController::Choose(const BatchChoices& choices) {
  choices_ = choices;
  if (services_.values == nullptr || config_.problem != FileProblem::Ok) return;
  if (!SaveBatchChoices(config_, *services_.values, choices_)) NotSaved();
}

// Collects what the menu depends on at this moment. Menu and MenuChosen both use it, so entries
// are built and resolved by the same rules.
MenuState FormController::CurrentMenuState() const {
  MenuState state;
  state.batchRunning = BatchRunning();
  state.rowCount = RowCount();
  state.canOpen = services_.dialogs != nullptr && static_cast<bool>(services_.openConfiguration);
  if (services_.values != nullptr && services_.openConfiguration)
    state.recent = services_.values->RecentConfigurations();
  state.hasOutput = !batches_.Output().Empty();
  // The order matters: RetryAvailable may read the record from disk, and that is skipped while a
  // batch runs.
  state.canRunFailedAgain = !state.batchRunning && batches_.RetryAvailable();
  state.batchCanPause = batches_.RunningCommands();
  state.batchPaused = state.batchCanPause && batches_.Paused();
  state.choices = choices_;
  return state;
}

std::vector<MenuEntry> FormController::Menu() const { return MenuEntries(CurrentMenuState()); }

void FormController::MenuChosen(const std::string& id) {
  // Resolved against the state as it is now, not as it was when the menu opened, since a batch may
  // have ended in between.
  const MenuCommand command = MenuCommandFor(id, CurrentMenuState());
  using Kind = MenuCommand::Kind;
  switch (command.kind) {
    case Kind::None:
      break;
    case Kind::UseConfigurationValues:
      UseConfigurationValues();
      break;
    case Kind::OpenConfiguration: {
      // The dialog opens beside the loaded configuration, or in the start directory when none
      // could be read.
      const std::string start =
          config_.problem == FileProblem::Ok ? DirectoryOf(config_.path) : startDirectory_;
      if (const auto chosen = services_.dialogs->OpenConfiguration(start))
        services_.openConfiguration(*chosen);
      break;
    }
    case Kind::OpenRecent:
      if (services_.openConfiguration) services_.openConfiguration(command.path);
      break;
    case Kind::ShowOutput:
      ShowBatchOutput();
      break;
    case Kind::RunFailedAgain:
      RunFailedAgain();
      break;
    case Kind::PauseBatch:
      PauseBatch();
      break;
    case Kind::ResumeBatch:
      ResumeBatch();
      break;
    case Kind::FinishRunning:
      FinishRunningBatch();
      break;
    case Kind::Choose:
      Choose(command.choices);
      break;
  }
}

// --- The user's own changes ------------------------------------------------------------------

void FormController::CommandEdited() {
  // A typed command must survive the next Run, so updating is switched off and btnRunClick runs
  // the box's text. During a batch the presenter writes the box itself, and that is no edit by the
  // user.
  if (!BatchRunning()) view_.SetUpdateCommand(false);
}

// Gives the text a drop would put in the row, or nothing when the drop is refused. AcceptsDrop and
// RowDropped both rely on it, so a drop that is accepted is also carried out. Exactly one
// non-empty path is taken, and none while a batch runs.
std::optional<std::string> FormController::DroppedText(
    int row, const std::vector<std::string>& paths) const {
  if (row < 1 || row > RowCount() || paths.size() != 1 || paths[0].empty() || BatchRunning())
    return std::nullopt;
  const std::string& path = paths[0];
  const RowKind kind = KindOf(row);
  switch (kind) {
    case RowKind::rkNone:
    case RowKind::rkText:
      return path;
    case RowKind::rkFile:
      if (IsDirectory(path)) return std::nullopt;  // a folder is no file to give the program
      return path;
    case RowKind::rkDir:
    case RowKind::rkCurrDir:
      // A file dropped on a directory row stands for its folder: "/a/b.txt" gives "/a".
      return IsDirectory(path) ? path : DirectoryOf(path);
    case RowKind::rkFileList:
      // Works on the row's present text, where the other kinds are replaced by the path alone.
      return FileListWithDirectory(view_.Row(row, kind).text,
                                   IsDirectory(path) ? path : DirectoryOf(path));
    default:
      // Const keeps its value, a List its choices, an Output row its pattern.
      return std::nullopt;
  }
}

bool FormController::AcceptsDrop(int row, const std::vector<std::string>& paths) const {
  return DroppedText(row, paths).has_value();
}

void FormController::RowDropped(int row, const std::vector<std::string>& paths) {
  const std::optional<std::string> text = DroppedText(row, paths);
  if (!text) return;
  const RowKind kind = KindOf(row);
  // A dropped file is the File row's dialog's last choice, as if Search had chosen it.
  if (kind == RowKind::rkFile) RowDialogs[static_cast<size_t>(row)].FileName = *text;
  view_.SetRow(row, kind, RowValue{*text, -1});
}

// --- Search, Get Command, the link -----------------------------------------------------------

void FormController::BrowseRow(int row) {
  if (services_.dialogs == nullptr || row < 1 || row > RowCount()) return;
  IDialogs& dialogs = *services_.dialogs;
  const RowKind kind = KindOf(row);
  const std::string text = view_.Row(row, kind).text;
  // Cancel leaves the row as it was, whatever its kind.
  std::optional<std::string> chosen;
  switch (kind) {
    case RowKind::rkDir:
    case RowKind::rkCurrDir:
      chosen = dialogs.SelectDirectory(text);
      break;
    case RowKind::rkFile: {
      // A reference into RowDialogs, so the file chosen here is the one offered at the next
      // Search.
      TOpenDialog& dialog = RowDialogs[static_cast<size_t>(row)];
      chosen = dialogs.OpenFile(dialog.InitialDir, dialog.FileName);
      if (chosen) dialog.FileName = *chosen;
      break;
    }
    case RowKind::rkFileList: {
      FieldArray fields;
      const int n = SplitFields(text, fields, ";");
      // The part before the first ";" is where the dialog starts: for "/data;*.txt" that is
      // "/data".
      if (const auto dir = dialogs.SelectDirectory(std::string(FieldOf(fields, n, 1))))
        chosen = FileListWithDirectory(text, *dir);
      break;
    }
    // Other kinds have no dialog; chosen stays empty and the row is left alone.
    default:
      break;
  }
  if (chosen) view_.SetRow(row, kind, RowValue{*chosen, -1});
}

std::string FormController::BuildCommand() const {
  return BuildCommandLine(MakeCommandInputs(config_, Values()));
}

// Shows the command at once. For a form with a FileList row the summary of the batch follows when
// its files are collected, unless a batch is running, as the progress line is then in use.
void FormController::btnGetCmdClick() {
  view_.SetCommand(BuildCommand());
  // A batch form's box holds the FileList row's specification: beside it, what the batch is.
  if (config_.FileListRow() == 0 || services_.loop == nullptr || batches_.Running())
    return;
  // Made on first use and then kept; each Start on it gives up the walk before.
  if (!preview_) preview_ = std::make_unique<BatchPreview>(*services_.loop);
  view_.ShowProgress("collecting files\u2026", 0, 0);
  // Capturing this is sound because the controller owns the preview, whose destructor cancels it:
  // no text arrives after that.
  preview_->Start(config_, Values(), startDirectory_,
                  [this](const std::string& text) { view_.ShowProgress(text, 0, 1); });
}

void FormController::Label11Click() {
  if (services_.shell != nullptr) services_.shell->OpenUrl(WebsiteAddress());
}

// --- Run -----------------------------------------------------------------------------------

FormController::BoxCommand FormController::ShowCommand(PlannedStart planned) {
  view_.SetCommand(planned.commandText);
  BoxCommand box;
  // Read back from the window, not taken from the plan, because CommandArguments later compares it
  // with what the window returns.
  box.shown = view_.Command();
  // Copied before planned is moved from on the next line.
  box.directory = planned.directory;
  box.planned = std::move(planned);
  return box;
}

std::vector<std::string> FormController::CommandArguments(const BoxCommand& box) const {
  const std::string text = view_.Command();
  // The box shows text, which a window may store differently than it was given. While it still
  // shows the command just planned, the plan decides, with paths from the disk (the program, Dir
  // and File rows, the batch's file) each kept whole whatever quotes or blanks they hold.
  if (box.planned && text == box.shown) return box.planned->argv;
  // Reached when nothing was planned for the box or the user changed its text since; then what is
  // written there is split into arguments.
  return TokenizeCommandLine(text);
}

// An empty directory means none was set and passes. A bad one is put into a StartResult as if the
// launch had failed, so the user reads the same kind of message either way.
bool FormController::CheckDirectory(const std::string& directory) {
  if (directory.empty()) return true;
  const std::optional<std::string> problem = DirectoryProblem(directory);
  if (!problem) return true;
  StartResult result;
  result.error = StartResult::Error::NoDirectory;
  result.reason = *problem;
  services_.errorBox->Show(ErrorBoxText(StartFailureText(result, {}, directory)));
  return false;
}

// Starts the box's command and tells whether it started. A failed start goes to the error box,
// while an exception prints "Unknown error" and puts it in the command box. Without a launcher
// nothing starts and false is returned.
bool FormController::LaunchCommand(const BoxCommand& box, bool exitFlag) {
  bool started = false;
  try {
    const std::vector<std::string> argv = CommandArguments(box);
    if (services_.launcher != nullptr) {
      const StartResult result = services_.launcher->Start({argv, box.directory, false});
      started = result.Started();
      if (!started) {
        // An empty command box can give no arguments at all, and front() on an empty vector is
        // undefined.
        const std::string program = argv.empty() ? std::string() : argv.front();
        services_.errorBox->Show(ErrorBoxText(StartFailureText(result, program, box.directory)));
      }
    }
  } catch (...) {
    std::fputs("Unknown error\n", stdout);
    std::fflush(stdout);
    view_.SetCommand("Unknown error");
  }
  // Quitting as if the command ran when nothing started would hide the failure.
  if (exitFlag && started) view_.Quit();
  return started;
}

// The same button stops a running batch. Otherwise there are three ways on: a single command for a
// form without a FileList row, a batch when the command is kept up to date, and the box's own text
// run once when it is not.
void FormController::btnRunClick() {
  if (BatchRunning()) {
    StopBatch();
    return;
  }
  // Clears what an earlier batch or Get Command left in the progress line.
  view_.HideProgress();
  const FormValues values = Values();
  // Stored before anything can refuse the run or quit the window, so the values are kept in both
  // cases.
  RememberValues();
  const bool fileList = config_.FileListRow() != 0;
  const bool update = view_.UpdateCommand();
  // The last argument is true only when a batch would start, so the check knows which kind of run
  // it judges.
  if (const auto refusal = RunRefusal(config_, values, fileList && update)) {
    services_.errorBox->Show(ErrorBoxText(*refusal));
    return;
  }
  if (!fileList) {
    const PlannedStart planned = PlanSingleRun(config_, values, startDirectory_);
    BoxCommand box;
    // With updating off the box keeps no plan, and CommandArguments then splits the text the user
    // typed. The directory comes from the plan in both cases.
    if (update) box = ShowCommand(planned);
    if (!CheckDirectory(planned.directory)) return;
    box.directory = planned.directory;
    LaunchCommand(box, view_.ExitAfterRun());
    return;
  }
  if (update) {
    // The request is empty: Start fills in the choices, and the files come from the FileList row's
    // value.
    batches_.Start(values, {});
    return;
  }
  BoxCommand box;
  // No file is picked here, so the directory is worked out from the configuration and the values
  // alone.
  box.directory = FileListSingleDirectory(config_, values, startDirectory_);
  LaunchCommand(box, view_.ExitAfterRun());
}

// The configuration's caption if it has one, else "Run". The presenter asks for it at the end of a
// batch to replace "Stop".
std::string FormController::RunCaption() const {
  return config_.captions && config_.captions->run ? *config_.captions->run : std::string("Run");
}

}  // namespace quillrun
