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
#include "form/Placement.h"
#include "platform/system/System.h"

namespace quillrun {

#ifndef QUILLRUN_WEBSITE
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
  const bool root =
      dir.size() == 1 || (rules == PathRules::Windows && dir.size() == 3 && dir[1] == ':');
  if (!root && !dir.empty() && dir.back() == PathSeparator(rules)) dir.pop_back();
  return dir;
}

bool IsDirectory(const std::string& path) {
  return CheckConfigFile(path) == FileProblem::Directory;
}

}  // namespace

FormController::FormController(IFormView& view, FormServices services)
    : view_(view),
      services_(std::move(services)),
      startDirectory_(CurrentDirectory()),
      self_(std::make_shared<FormController*>(this)) {}

FormController::~FormController() {
  *self_ = nullptr;
  if (refreshTimer_ != 0) services_.loop->Cancel(refreshTimer_);
  // The sessions end what still runs.
  session_.reset();
  previous_.reset();
}

void FormController::Guarded(const std::function<void()>& handler) {
  const std::optional<std::string> error = RunHandler(handler);
  if (error && services_.errorBox != nullptr) services_.errorBox->Show(*error);
}

RowKind FormController::KindOf(int row) const {
  const RowSpec* spec = config_.Row(row);
  return spec != nullptr ? spec->kind : RowKind::rkNone;
}

// --- Loading -------------------------------------------------------------------------------

void FormController::FormCreate(const std::vector<std::string>& args) {
  startDirectory_ = CurrentDirectory();
  const std::string path = args.empty() ? std::string("Quillrun.ini") : args.front();
  LoadConfig(ExpandPath(path, NativePathRules(), startDirectory_), !args.empty());
}

void FormController::LoadConfig(const std::string& path, bool named) {
  view_.ClearRows();
  RowDialogs = {};
  retryAvailable_.reset();
  config_ = ReadFormConfig(path, startDirectory_);
  if (config_.problem == FileProblem::Missing && !named) {
    view_.SetInfo(NoConfigurationText());
    view_.Relayout();
    return;
  }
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
    if (spec.kind == RowKind::rkFile)
      RowDialogs[static_cast<size_t>(row)].InitialDir =
          FileRowInitialDir(spec.value, PathSeparator(NativePathRules()));
    view_.SetupRow(row, spec);
  }
  // The rows loaded before a bad line are laid out before the error box shows.
  view_.Relayout();
  if (config_.problem == FileProblem::Ok && services_.values != nullptr)
    services_.values->AddRecent(config_.path);
  LoadChoices();
  if (config_.error && services_.errorBox != nullptr)
    services_.errorBox->Show(ErrorBoxText(config_.error->Text()));
  ShowProblems();
}

void FormController::ShowProblems() {
  // A file that could not be read has told its one problem in the error box.
  if (config_.problem != FileProblem::Ok) return;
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
  if (lines.empty()) return;
  lines.insert(lines.begin(), "The checks found in " + config_.path + ":");
  lines.push_back("quillrun --check lists them again.");
  view_.ShowNotes(lines);
}

// --- Values --------------------------------------------------------------------------------

FormValues FormController::Values() const {
  FormValues values;
  for (int k = 1; k <= RowCount(); ++k) values[static_cast<size_t>(k)] = view_.Row(k, KindOf(k));
  return values;
}

void FormController::SetValues(const FormValues& values) {
  for (int k = 1; k <= RowCount(); ++k) {
    const RowKind kind = KindOf(k);
    if (kind != RowKind::rkConst) view_.SetRow(k, kind, values[static_cast<size_t>(k)]);
  }
}

void FormController::RestoreRemembered() {
  if (services_.values == nullptr || config_.problem != FileProblem::Ok) return;
  FormValues values = Values();
  quillrun::RestoreRemembered(config_, services_.values->Load(config_.path), values);
  SetValues(values);
}

void FormController::RememberValues() {
  if (services_.values == nullptr || config_.problem != FileProblem::Ok || config_.rows.empty())
    return;
  FormValues values = Values();
  // During a batch the FileList row shows a file; what the user set is the FileList string.
  if (BatchRunning())
    values[static_cast<size_t>(config_.FileListRow())].text = specificationBeforeBatch_;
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

void FormController::UseConfigurationValues() {
  SetValues(InitialValues(config_));
  if (services_.values != nullptr && config_.problem == FileProblem::Ok)
    services_.values->Forget(config_.path);
}

void FormController::ApplySettings(const std::vector<std::string>& settings) {
  if (settings.empty() || config_.error) return;
  FormValues values = Values();
  for (const std::string& setting : settings) ApplySetting(config_, setting, values);
  SetValues(values);
}

// --- The menu and its choices ----------------------------------------------------------------

void FormController::LoadChoices() { choices_ = LoadBatchChoices(config_, services_.values); }

void FormController::Choose(const BatchChoices& choices) {
  choices_ = choices;
  if (services_.values == nullptr || config_.problem != FileProblem::Ok) return;
  if (!SaveBatchChoices(config_, *services_.values, choices_)) NotSaved();
}

MenuState FormController::CurrentMenuState() const {
  MenuState state;
  state.batchRunning = BatchRunning();
  state.rowCount = RowCount();
  state.canOpen = services_.dialogs != nullptr && static_cast<bool>(services_.openConfiguration);
  if (services_.values != nullptr && services_.openConfiguration)
    state.recent = services_.values->RecentConfigurations();
  state.hasOutput = !output_.Empty();
  state.canRunFailedAgain = !state.batchRunning && RetryAvailable();
  state.batchCanPause = session_ && session_->CurrentPhase() == BatchSession::Phase::Running;
  state.batchPaused = state.batchCanPause && session_->Paused();
  state.choices = choices_;
  return state;
}

std::vector<MenuEntry> FormController::Menu() const { return MenuEntries(CurrentMenuState()); }

void FormController::MenuChosen(const std::string& id) {
  const MenuCommand command = MenuCommandFor(id, CurrentMenuState());
  using Kind = MenuCommand::Kind;
  switch (command.kind) {
    case Kind::None:
      break;
    case Kind::UseConfigurationValues:
      UseConfigurationValues();
      break;
    case Kind::OpenConfiguration: {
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
  if (!BatchRunning()) view_.SetUpdateCommand(false);
}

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
      return IsDirectory(path) ? path : DirectoryOf(path);
    case RowKind::rkFileList:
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
      TOpenDialog& dialog = RowDialogs[static_cast<size_t>(row)];
      chosen = dialogs.OpenFile(dialog.InitialDir, dialog.FileName);
      if (chosen) dialog.FileName = *chosen;
      break;
    }
    case RowKind::rkFileList: {
      FieldArray fields;
      const int n = SplitFields(text, fields, ";");
      if (const auto dir = dialogs.SelectDirectory(std::string(FieldOf(fields, n, 1))))
        chosen = FileListWithDirectory(text, *dir);
      break;
    }
    default:
      break;
  }
  if (chosen) view_.SetRow(row, kind, RowValue{*chosen, -1});
}

std::string FormController::BuildCommand() const {
  return BuildCommandLine(MakeCommandInputs(config_, Values()));
}

void FormController::btnGetCmdClick() { view_.SetCommand(BuildCommand()); }

void FormController::Label11Click() {
  if (services_.shell != nullptr) services_.shell->OpenUrl(WebsiteAddress());
}

// --- Run -----------------------------------------------------------------------------------

FormController::BoxCommand FormController::ShowCommand(PlannedStart planned) {
  view_.SetCommand(planned.commandText);
  BoxCommand box;
  box.shown = view_.Command();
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
  return TokenizeCommandLine(text);
}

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

bool FormController::LaunchCommand(const BoxCommand& box, bool exitFlag) {
  bool started = false;
  try {
    const std::vector<std::string> argv = CommandArguments(box);
    if (services_.launcher != nullptr) {
      const StartResult result = services_.launcher->Start({argv, box.directory, false});
      started = result.Started();
      if (!started) {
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

void FormController::btnRunClick() {
  if (BatchRunning()) {
    StopBatch();
    return;
  }
  view_.HideProgress();
  const FormValues values = Values();
  RememberValues();
  const bool fileList = config_.FileListRow() != 0;
  const bool update = view_.UpdateCommand();
  if (const auto refusal = RunRefusal(config_, values, fileList && update)) {
    services_.errorBox->Show(ErrorBoxText(*refusal));
    return;
  }
  if (!fileList) {
    const PlannedStart planned = PlanSingleRun(config_, values, startDirectory_);
    BoxCommand box;
    if (update) box = ShowCommand(planned);
    if (!CheckDirectory(planned.directory)) return;
    box.directory = planned.directory;
    LaunchCommand(box, view_.ExitAfterRun());
    return;
  }
  if (update) {
    StartBatch(values, {});
    return;
  }
  BoxCommand box;
  box.directory = FileListSingleDirectory(config_, values, startDirectory_);
  LaunchCommand(box, view_.ExitAfterRun());
}

// --- The batch -----------------------------------------------------------------------------

void FormController::StartBatch(const FormValues& values, BatchRequest request) {
  specificationBeforeBatch_ = values[static_cast<size_t>(config_.FileListRow())].text;
  closeWhenStopped_ = false;
  retryAvailable_.reset();
  view_.LockForBatch(true);
  view_.SetRunCaption("Stop");
  const std::string doing = request.retryFailed ? "reading the last batch's record\u2026"
                                                : "collecting files\u2026";
  view_.ShowProgress(doing, 0, 0);
  view_.SetTitle(title_ + " \u2014 " + doing);
  request.startDirectory = startDirectory_;
  request.jobs = choices_.jobs;
  request.skipUpToDate = choices_.skipUpToDate;
  request.captureOutput = choices_.output == FormOptions::BatchOutput::View;
  request.graceMilliseconds = graceMilliseconds_;
  // The last batch stays until this one starts: its grace period may still have to kill what
  // is left of a stopped command.
  previous_ = std::move(session_);
  BatchSession::Listener& listener = *this;
  session_ = std::make_unique<BatchSession>(config_, values, std::move(request),
                                            *services_.launcher, *services_.loop, listener,
                                            services_.batchLoop ? services_.batchLoop() : nullptr);
  session_->Start();
}

void FormController::RunFailedAgain() {
  if (BatchRunning() || config_.FileListRow() == 0) return;
  const FormValues values = Values();
  RememberValues();
  BatchRequest request;
  request.retryFailed = true;
  StartBatch(values, std::move(request));
}

void FormController::RunFileAgain(size_t number) {
  if (BatchRunning() || !session_ || number == 0 || number > session_->Files().size()) return;
  const FormValues values = Values();
  RememberValues();
  BatchRequest request;
  request.files = {session_->Files()[number - 1]};
  StartBatch(values, std::move(request));
}

std::string FormController::CommandLineOf(size_t number) const {
  if (!session_ || number == 0 || number > session_->Files().size()) return {};
  const FileList& files = session_->Files();
  const PlannedStart start =
      PlanBatchStart(config_, session_->Values(), files[number - 1], number, files.Root());
  return DryRunLine(start).value_or(std::string());
}

void FormController::OpenPath(const std::string& path) {
  if (services_.shell != nullptr && !path.empty()) services_.shell->OpenPath(path);
}

bool FormController::RetryAvailable() const {
  if (!retryAvailable_) {
    // The newest record says which files did not succeed, whichever Quillrun ran the batch.
    const std::optional<RetryList> retry =
        config_.problem == FileProblem::Ok && config_.FileListRow() != 0
            ? ReadRetryList(BatchRecordDirectory(), config_.path)
            : std::nullopt;
    retryAvailable_ = retry && !retry->files.empty();
  }
  return *retryAvailable_;
}

void FormController::BatchBegan() {
  output_.Reset(session_->Files(), session_->RecordFolder());
  lastRefresh_ = {};
  RefreshBatchView();
  // A batch that shows its output in the view shows it from the start.
  if (choices_.output == FormOptions::BatchOutput::View)
    ShowBatchOutput(false);
  else
    view_.BatchOutputChanged();
}

void FormController::StopBatch() {
  if (session_) session_->Stop();
}

void FormController::PauseBatch() {
  if (!session_ || session_->CurrentPhase() != BatchSession::Phase::Running) return;
  session_->Pause();
  RefreshBatchView();
}

void FormController::ResumeBatch() {
  if (!session_ || !session_->Paused()) return;
  session_->Resume();
  RefreshBatchView();
}

void FormController::FinishRunningBatch() {
  if (!session_ || session_->CurrentPhase() != BatchSession::Phase::Running) return;
  session_->FinishRunning();
  RefreshBatchView();
}

bool FormController::BatchPaused() const { return session_ && session_->Paused(); }

void FormController::CommandStarted(const BatchRun::Start& start) {
  currentFile_ = start.file;
  currentCommand_ = start.start.commandText;
  output_.Started(start.number, session_->OutputPath(start.number, start.file));
  ScheduleRefresh();
}

void FormController::CommandEnded(const FileOutcome& outcome) {
  if (!outcome.status && outcome.reason == kUnknownError) {
    std::fputs("Unknown error\n", stdout);
    std::fflush(stdout);
  }
  output_.Ended(outcome);
  ScheduleRefresh();
}

void FormController::CommandOutput(size_t number, std::string_view chunk) {
  output_.Appended(number, chunk);
  ScheduleRefresh();
}

void FormController::ShowBatchOutput(bool failedOnly) {
  view_.ShowBatchOutput(failedOnly, "Batch output \u2014 " + title_);
}

void FormController::SessionOver() {
  Guarded([this] { FinishBatch(); });
}

void FormController::ScheduleRefresh() {
  // Showing every file of a fast batch would cost more than running it: the view follows at
  // most every refreshMilliseconds_.
  const auto now = std::chrono::steady_clock::now();
  const auto due = lastRefresh_ + std::chrono::milliseconds(refreshMilliseconds_);
  if (now >= due) {
    RefreshBatchView();
  } else if (refreshTimer_ == 0) {
    const std::weak_ptr<FormController*> self = self_;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
    refreshTimer_ = services_.loop->After(static_cast<int>(wait) + 1, [self] {
      if (const auto alive = self.lock(); alive && *alive != nullptr) {
        (*alive)->refreshTimer_ = 0;
        (*alive)->RefreshBatchView();
      }
    });
  }
}

void FormController::RefreshBatchView() {
  if (refreshTimer_ != 0) {
    services_.loop->Cancel(refreshTimer_);
    refreshTimer_ = 0;
  }
  lastRefresh_ = std::chrono::steady_clock::now();
  if (!session_ || session_->CurrentPhase() != BatchSession::Phase::Running) return;
  const int fileRow = config_.FileListRow();
  if (!currentFile_.empty()) view_.SetRow(fileRow, RowKind::rkFileList, RowValue{currentFile_, -1});
  if (!currentCommand_.empty()) view_.SetCommand(currentCommand_);
  const BatchCounts counts = session_->Counts();
  const std::string progress = session_->Progress();
  view_.ShowProgress(progress, counts.jobs == 1 ? counts.started : counts.finished, counts.total);
  view_.SetTitle(title_ + " \u2014 " + progress);
  view_.BatchOutputChanged();
  if (services_.desktop != nullptr && counts.total > 0) {
    using State = IDesktop::Progress;
    const State state = session_->Paused() ? State::Paused
                        : counts.failed > 0 ? State::Failed
                                            : State::Normal;
    services_.desktop->ShowProgress(
        static_cast<double>(counts.finished) / static_cast<double>(counts.total), state);
  }
}

void FormController::EndBatchMode() {
  view_.SetRow(config_.FileListRow(), RowKind::rkFileList, RowValue{specificationBeforeBatch_, -1});
  view_.SetTitle(title_);
  view_.LockForBatch(false);
  view_.SetRunCaption(RunCaption());
}

std::string FormController::RunCaption() const {
  return config_.captions && config_.captions->run ? *config_.captions->run : std::string("Run");
}

void FormController::FinishBatch() {
  BatchSession& session = *session_;
  retryAvailable_.reset();
  if (session.GatherOutcome() != GatheredFiles::Outcome::Files) {
    EndBatchMode();
    if (session.GatherOutcome() == GatheredFiles::Outcome::Cancelled) {
      view_.ShowProgress(session.Summary(), 0, 1);
      CloseOnceStopped();
      return;
    }
    view_.HideProgress();
    // Nothing ran, so nothing may look as if it had: Exit after run is not honoured.
    services_.errorBox->Show(ErrorBoxText(session.Conclusion()));
    return;
  }
  RefreshBatchView();
  const BatchRun& run = *session.Run();
  currentFile_.clear();
  currentCommand_.clear();
  EndBatchMode();
  view_.ShowProgress(session.SummaryWithRecord(), run.Finished(), run.Total());
  view_.BatchOutputChanged();
  TellDesktop(session);
  if (closeWhenStopped_) {
    CloseOnceStopped();
    return;
  }
  if (session.Fatal()) {
    // A program or directory that failed for good is told as the start failure it is.
    services_.errorBox->Show(ErrorBoxText(session.Conclusion()));
  } else if (run.Failed() > 0) {
    // What can be done next: read what went wrong, or run those files again.
    const int action = services_.errorBox->ShowWithActions(
        session.FailureText(), session.FailureDetails(), {"Show the output", "Run them again"});
    if (action == 0) ShowBatchOutput(true);
    if (action == 1) {
      // Nothing else of this batch happens after the new one: not Exit after run either.
      RunFailedAgain();
      return;
    }
  }
  if (view_.ExitAfterRun() && !run.Stopped()) view_.Quit();
}

void FormController::TellDesktop(const BatchSession& session) {
  if (services_.desktop == nullptr) return;
  services_.desktop->HideProgress();
  // The user who watches the window has seen the end already.
  if (closeWhenStopped_ || view_.IsActiveWindow()) return;
  const bool failed = session.Run() != nullptr && session.Run()->Failed() > 0;
  const std::weak_ptr<FormController*> self = self_;
  services_.desktop->Notify(title_, session.Summary(), [self, failed] {
    const auto alive = self.lock();
    if (!alive || *alive == nullptr) return;
    FormController& controller = **alive;
    controller.view_.RaiseWindow();
    if (failed) controller.ShowBatchOutput(true);
  });
}

void FormController::CloseOnceStopped() {
  if (!closeWhenStopped_) return;
  closeWhenStopped_ = false;
  view_.CloseWindow();
  if (quitWhenClosed_) view_.Quit();
}

bool FormController::FormCloseQuery() {
  if (!BatchRunning()) {
    RememberValues();
    return true;
  }
  // The window stays while a batch runs: a command must not run on unseen.
  if (closeWhenStopped_) return false;
  if (session_->CurrentPhase() == BatchSession::Phase::Collecting) {
    // Nothing runs yet: closing only ends the walk.
    closeWhenStopped_ = true;
    StopBatch();
    return false;
  }
  const std::string question =
      "A batch is running (" + session_->Counts().Progress() + "). Stop it and close the window?";
  if (services_.dialogs == nullptr || !services_.dialogs->AskYesNo(question)) return false;
  // The batch may have ended while the question was open.
  if (!BatchRunning()) {
    RememberValues();
    return true;
  }
  closeWhenStopped_ = true;
  StopBatch();
  return false;
}

void FormController::StopAndClose() {
  quitWhenClosed_ = true;
  if (BatchRunning()) {
    closeWhenStopped_ = true;
    StopBatch();
    return;
  }
  view_.CloseWindow();
  view_.Quit();
}

}  // namespace quillrun
