#include "form/FormController.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "command/CollectFiles.h"
#include "command/Tokenizer.h"
#include "config/Error.h"
#include "form/Placement.h"
#include "platform/system/System.h"

namespace quillrun {

#ifndef QUILLRUN_WEBSITE
#define QUILLRUN_WEBSITE "https://example.org/quillrun"
#endif

const char* WebsiteAddress() { return QUILLRUN_WEBSITE; }

namespace {

constexpr const char* kUseConfigurationValues = "useConfigurationValues";
constexpr const char* kRecentConfigurations = "recentConfigurations";
constexpr const char* kRecentPrefix = "recent:";

}  // namespace

FormController::FormController(IFormView& view, FormServices services)
    : view_(view),
      services_(std::move(services)),
      startDirectory_(CurrentDirectory()),
      self_(std::make_shared<FormController*>(this)) {}

FormController::~FormController() {
  *self_ = nullptr;
  if (cancelCollecting_) cancelCollecting_->store(true);
  if (collector_.joinable()) collector_.join();
  if (refreshTimer_ != 0) view_.Cancel(refreshTimer_);
  // The drivers end what still runs before the runs they point at go.
  driver_.reset();
  stoppedDriver_.reset();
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
  config_ = ReadFormConfig(path, startDirectory_);
  if (config_.problem == FileProblem::Missing && !named) {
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
  view_.SetInfo(config_.info.value_or(std::vector<std::string>{}));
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
  if (config_.error && services_.errorBox != nullptr)
    services_.errorBox->Show(ErrorBoxText(config_.error->Text()));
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
  services_.values->Save(config_.path, ValuesToRemember(config_, values));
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

// --- The menu ------------------------------------------------------------------------------

std::vector<MenuEntry> FormController::Menu() const {
  std::vector<MenuEntry> menu;
  menu.push_back({kUseConfigurationValues,
                  "Use the configuration's values",
                  !BatchRunning() && RowCount() > 0,
                  {}});
  MenuEntry recent{kRecentConfigurations, "Recent configurations", false, {}};
  if (services_.values != nullptr && services_.openConfiguration) {
    for (const std::string& file : services_.values->RecentConfigurations())
      recent.entries.push_back({kRecentPrefix + file, file, true, {}});
  }
  recent.enabled = !recent.entries.empty();
  menu.push_back(std::move(recent));
  return menu;
}

void FormController::MenuChosen(const std::string& id) {
  if (id == kUseConfigurationValues) {
    if (!BatchRunning()) UseConfigurationValues();
  } else if (id.rfind(kRecentPrefix, 0) == 0) {
    if (services_.openConfiguration)
      services_.openConfiguration(id.substr(std::strlen(kRecentPrefix)));
  }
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

void FormController::RowDropped(int row, const std::vector<std::string>& paths) {
  // During a batch the rows are the batch's.
  if (BatchRunning() || paths.empty()) return;
  const RowKind kind = KindOf(row);
  switch (kind) {
    case RowKind::rkFile:
    case RowKind::rkDir:
    case RowKind::rkCurrDir:
    case RowKind::rkText:
      view_.SetRow(row, kind, RowValue{paths.front(), -1});
      break;
    case RowKind::rkFileList:
      for (const std::string& path : paths) {
        if (DirectoryProblem(path)) continue;
        view_.SetRow(row, kind,
                     RowValue{FileListWithDirectory(view_.Row(row, kind).text, path), -1});
        break;
      }
      break;
    default:
      break;
  }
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
    StartBatch(values);
    return;
  }
  BoxCommand box;
  box.directory = FileListSingleDirectory(config_, values, startDirectory_);
  LaunchCommand(box, view_.ExitAfterRun());
}

// --- The batch -----------------------------------------------------------------------------

void FormController::StartBatch(const FormValues& values) {
  stoppedDriver_.reset();
  stoppedRun_.reset();
  batchValues_ = values;
  specificationBeforeBatch_ = values[static_cast<size_t>(config_.FileListRow())].text;
  collecting_ = true;
  closeWhenStopped_ = false;
  view_.LockForBatch(true);
  view_.SetRunCaption("Stop");
  view_.ShowProgress("collecting files\u2026", 0, 0);
  view_.SetTitle(title_ + " \u2014 collecting files\u2026");
  // A large tree takes a while to walk: the window keeps answering, and Stop ends the walk.
  cancelCollecting_ = std::make_shared<std::atomic<bool>>(false);
  const std::weak_ptr<FormController*> self = self_;
  collector_ = std::thread([this, self, cancel = cancelCollecting_,
                            specification = specificationBeforeBatch_, dir = startDirectory_] {
    auto files = std::make_shared<FileList>();
    CollectFiles(specification, *files, dir, cancel.get());
    view_.Post([self, files] {
      if (const auto alive = self.lock(); alive && *alive != nullptr)
        (*alive)->Guarded([&] { (*alive)->FilesCollected(std::move(*files)); });
    });
  });
}

void FormController::FilesCollected(FileList files) {
  if (collector_.joinable()) collector_.join();
  collecting_ = false;
  const bool cancelled = cancelCollecting_->load();
  if (cancelled || files.empty()) {
    EndBatchMode();
    if (cancelled) {
      view_.ShowProgress("stopped while collecting files", 0, 1);
      CloseOnceStopped();
      return;
    }
    view_.HideProgress();
    // Nothing ran, so nothing may look as if it had: Exit after run is not honoured.
    services_.errorBox->Show(ErrorBoxText(NoFilesText(specificationBeforeBatch_, startDirectory_)));
    return;
  }
  recordError_.clear();
  record_ = BatchRecord::Open(BatchRecordDirectory(), config_.path, files, std::time(nullptr),
                              recordError_);
  run_ = std::make_unique<BatchRun>(config_, batchValues_, std::move(files));
  BatchDriver::Listener& listener = *this;
  driver_ = std::make_unique<BatchDriver>(*run_, *services_.launcher, view_, listener,
                                          record_ ? &*record_ : nullptr, graceMilliseconds_);
  lastRefresh_ = {};
  RefreshBatchView();
  driver_->Start();
}

void FormController::StopBatch() {
  if (collecting_) {
    cancelCollecting_->store(true);
    return;
  }
  if (driver_) driver_->Stop();
}

void FormController::CommandStarted(const BatchRun::Start& start) {
  currentFile_ = start.file;
  currentCommand_ = start.start.commandText;
  ScheduleRefresh();
}

void FormController::CommandEnded(const FileOutcome&) { ScheduleRefresh(); }

void FormController::BatchOver() {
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
    refreshTimer_ = view_.After(static_cast<int>(wait) + 1, [self] {
      if (const auto alive = self.lock(); alive && *alive != nullptr) {
        (*alive)->refreshTimer_ = 0;
        (*alive)->RefreshBatchView();
      }
    });
  }
}

void FormController::RefreshBatchView() {
  if (refreshTimer_ != 0) {
    view_.Cancel(refreshTimer_);
    refreshTimer_ = 0;
  }
  lastRefresh_ = std::chrono::steady_clock::now();
  if (!run_ || !driver_) return;
  const int fileRow = config_.FileListRow();
  if (!currentFile_.empty()) view_.SetRow(fileRow, RowKind::rkFileList, RowValue{currentFile_, -1});
  if (!currentCommand_.empty()) view_.SetCommand(currentCommand_);
  const std::string progress = run_->Progress();
  view_.ShowProgress(progress, run_->Jobs() == 1 ? run_->Current() : run_->Finished(),
                     run_->Total());
  view_.SetTitle(title_ + " \u2014 " + progress);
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
  RefreshBatchView();
  std::unique_ptr<BatchRun> run = std::move(run_);
  std::unique_ptr<BatchDriver> driver = std::move(driver_);
  currentFile_.clear();
  currentCommand_.clear();
  EndBatchMode();
  std::string summary = run->Summary();
  if (record_) record_->Close(summary, std::time(nullptr));
  // A record that could not be written is said once, where the batch's outcome is shown.
  if (!record_)
    summary += "; not recorded: " + recordError_;
  else if (record_->WriteError())
    summary += "; the record is incomplete: " + *record_->WriteError();
  view_.ShowProgress(summary, run->Finished(), run->Total());
  // A program or directory that failed for good is told as the start failure it is.
  std::optional<std::string> fatalText;
  if (const auto& fatal = driver->Fatal()) {
    const std::string program = fatal->start.argv.empty() ? std::string() : fatal->start.argv[0];
    fatalText = StartFailureText(fatal->result, program, fatal->start.directory);
  }
  const bool failed = run->Failed() > 0;
  const bool stopped = run->Stopped();
  const std::string failureText = BatchFailureText(*run, record_ ? &*record_ : nullptr);
  const std::string failureList = run->FailureList();
  record_.reset();
  // A stopped batch's driver stays until its grace period has killed what is left.
  stoppedRun_ = std::move(run);
  stoppedDriver_ = std::move(driver);
  if (closeWhenStopped_) {
    CloseOnceStopped();
    return;
  }
  if (fatalText) {
    services_.errorBox->Show(ErrorBoxText(*fatalText));
  } else if (failed) {
    services_.errorBox->ShowWithDetails(failureText, failureList);
  }
  if (view_.ExitAfterRun() && !stopped) view_.Quit();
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
  if (collecting_) {
    // Nothing runs yet: closing only ends the walk.
    closeWhenStopped_ = true;
    StopBatch();
    return false;
  }
  const std::string question =
      "A batch is running (" + run_->Progress() + "). Stop it and close the window?";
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
