#pragma once
// The form controller: everything the main window's handlers do, decided once for every window.
// A window builds its controls from the template table (form/Template.h), implements IFormView
// with widget calls, and forwards its handlers (FormCreate, BrowseRow, btnGetCmdClick,
// btnRunClick, Label11Click, the close question, the menu) to the controller. The controller
// reads the configuration into the form model, builds and starts commands through the Run plan
// (command/RunPlan.h), drives batches (batch/BatchDriver.h) and keeps remembered values.
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/BatchSession.h"
#include "command/RememberedValues.h"
#include "command/RunPlan.h"
#include "config/Check.h"
#include "config/FormConfig.h"
#include "form/BatchOutput.h"
#include "form/FormMenu.h"
#include "form/FormView.h"
#include "form/Services.h"

namespace quillrun {

// The platform pieces the controller talks to besides the view; tests pass recording ones.
struct FormServices {
  IDialogs* dialogs = nullptr;
  IErrorBox* errorBox = nullptr;
  IShell* shell = nullptr;
  ILauncher* launcher = nullptr;
  // The window's event loop: the controller's timers, and the batch's news, come on it.
  IEventLoop* loop = nullptr;
  IValueStore* values = nullptr;  // remembered values and recent files; none: nothing is kept
  // Opens a configuration file in a window of its own (Recent configurations, Open
  // configuration...).
  std::function<void(const std::string&)> openConfiguration;
  // Finds a program as Run would, for the checks when a file is loaded; none: programs are not
  // looked for.
  ProgramFinder findProgram;
  // The notices and the dock's progress; none: nothing is said beyond the window.
  IDesktop* desktop = nullptr;
  // A loop for each batch on a thread of its own; none: batches run on the window's loop.
  std::function<std::unique_ptr<IThreadLoop>()> batchLoop;
};

// A row's file-open dialog: its start directory and the last chosen file, kept between uses.
struct TOpenDialog {
  std::string InitialDir;
  std::string FileName;
};

class FormController : private BatchSession::Listener {
 public:
  static constexpr int kRows = FormConfig::kMaxRows;

  FormController(IFormView& view, FormServices services);
  ~FormController() override;
  FormController(const FormController&) = delete;
  FormController& operator=(const FormController&) = delete;

  // Handlers.
  // Loads the first argument, or Quillrun.ini from the current directory; a missing default
  // file is no error, a named file that cannot be read is.
  void FormCreate(const std::vector<std::string>& args);
  void BrowseRow(int row);
  void btnGetCmdClick();
  // Run; during a batch Run reads "Stop" and stops it.
  void btnRunClick();
  void Label11Click();
  // Stop (the Run button and Escape during a batch): the running commands and everything they
  // started are asked to end, killed after a grace period, and no further file starts.
  void StopBatch();
  // The menu's pause: no further command starts and the running ones are suspended.
  void PauseBatch();
  void ResumeBatch();
  bool BatchPaused() const;
  // The running commands end as they will; no further one starts.
  void FinishRunningBatch();
  // The window is asked to close: true when it may close now. While a batch runs it asks
  // whether to stop it, and closes once it has stopped.
  bool FormCloseQuery();
  // SIGTERM, SIGHUP, Ctrl-C: any batch stopped, the window closed and the program ended, even
  // from inside a modal box.
  void StopAndClose();
  // The window's menu and a choice from it.
  std::vector<MenuEntry> Menu() const;
  void MenuChosen(const std::string& id);
  // The user edited the command box (never the controller's own SetCommand): Update Command is
  // unticked, so that Run starts what the box shows.
  void CommandEdited();
  // Files or folders dropped onto a row (full paths). One path sets the row as Search would:
  // File and Text rows take it as it is (a File row no folder); Dir and CurrDir rows a folder,
  // or a file's own folder; a FileList row the folder (a file's folder) as its directory,
  // keeping its masks. Anything else (several paths, Const, List and Output rows, a batch
  // running) changes nothing.
  void RowDropped(int row, const std::vector<std::string>& paths);
  // Whether RowDropped would take these paths, for a window that shows a drag's welcome.
  bool AcceptsDrop(int row, const std::vector<std::string>& paths) const;

  // Operations.
  // Reads the file into the form model and puts it on the window. Problems are shown in the
  // error box after everything read before them has been applied.
  void LoadConfig(const std::string& path, bool named = true);
  std::string BuildCommand() const;
  // The values the user has in the rows now, and values put into them.
  FormValues Values() const;
  void SetValues(const FormValues& values);
  // Remembered values: the rows take those stored for the loaded file, where they still fit.
  void RestoreRemembered();
  // Stores the rows' values for the loaded file; a write that fails changes nothing else.
  void RememberValues();
  // Every row back to the configuration file's values; the remembered ones are forgotten.
  void UseConfigurationValues();
  // --set N=VALUE, applied after the remembered values.
  void ApplySettings(const std::vector<std::string>& settings);

  // How batches show their commands' output, and how many commands run at a time (0: one per
  // core): the configuration's options, or what was chosen in the menu for it.
  const BatchChoices& Choices() const { return choices_; }
  FormOptions::BatchOutput BatchOutputMode() const { return choices_.output; }
  int Jobs() const { return choices_.jobs; }
  // Choices made in the menu, remembered for the configuration.
  void Choose(const BatchChoices& choices);
  // The last batch's files, how each went and what its command showed.
  const BatchOutput& Output() const { return output_; }
  // Opens the output view (the progress line and the menu do).
  void ShowBatchOutput(bool failedOnly = false);
  // Runs the batch again over the files of the newest record that failed or were not reached,
  // with the rows' values as they are now.
  void RunFailedAgain();
  // The last batch's file number (1..) again, alone, with the rows' values as they are now.
  void RunFileAgain(size_t number);
  // The last batch's file number as --dry-run writes its command (with the batch's values);
  // empty when there is no such file.
  std::string CommandLineOf(size_t number) const;
  // Opens a file or folder with the desktop's handler for it (an output's folder, a record).
  void OpenPath(const std::string& path);
  // The batch running now, or the last one; none before the first.
  const BatchSession* Session() const { return session_.get(); }

  const FormConfig& Config() const { return config_; }
  FormServices& Services() { return services_; }
  int RowCount() const { return static_cast<int>(config_.rows.size()); }
  RowKind KindOf(int row) const;
  // A batch is collecting its files or running.
  bool BatchRunning() const { return session_ && session_->Active(); }
  // Runs a handler; an error leaving it is shown in the error box and the program goes on.
  void Guarded(const std::function<void()>& handler);
  // How often a batch shows the running file, its command and the progress; 0: at every change.
  void SetBatchRefreshInterval(int milliseconds) { refreshMilliseconds_ = milliseconds; }
  // Stop's grace period before the kill.
  void SetStopGrace(int milliseconds) { graceMilliseconds_ = milliseconds; }

  // Each row's file-open dialog state, by row number 1..10 (entry 0 unused).
  std::array<TOpenDialog, kRows + 1> RowDialogs;

 private:
  // What to launch: the command box's text and the directory it starts in, with what Run
  // planned and showed in the box (none when the box is started as the user left it).
  struct BoxCommand {
    std::optional<PlannedStart> planned;
    std::string shown;
    std::string directory;
  };
  BoxCommand ShowCommand(PlannedStart planned);
  std::vector<std::string> CommandArguments(const BoxCommand& box) const;
  bool CheckDirectory(const std::string& directory);
  // The row's text after a drop of paths; nullopt when the row takes no such drop.
  std::optional<std::string> DroppedText(int row, const std::vector<std::string>& paths) const;
  // The checks' problems the error box has not shown already, in the notes.
  void ShowProblems();
  // Starts the command without waiting; false (after saying why in the error box) when it could
  // not be started. Exit after run is honoured only when it was.
  bool LaunchCommand(const BoxCommand& box, bool exitFlag);

  void StartBatch(const FormValues& values, BatchRequest request);
  // Whether the newest record has files to run again (read once, until a batch ends).
  bool RetryAvailable() const;
  void LoadChoices();
  MenuState CurrentMenuState() const;
  // A save of the remembered values or choices failed: the user is told once, without a box.
  void NotSaved();
  void FinishBatch();
  void EndBatchMode();
  void ScheduleRefresh();
  void RefreshBatchView();
  void CloseOnceStopped();
  // The batch's end on the dock and, when the window is not the active one, as a notice.
  void TellDesktop(const BatchSession& session);
  std::string RunCaption() const;

  // BatchSession::Listener
  void BatchBegan() override;
  void CommandStarted(const BatchRun::Start& start) override;
  void CommandEnded(const FileOutcome& outcome) override;
  void CommandOutput(size_t number, std::string_view chunk) override;
  void SessionOver() override;

  IFormView& view_;
  FormServices services_;
  FormConfig config_;
  std::string title_ = "Form1";  // the window's title without a batch's progress
  // Relative paths in the rows are taken against the directory Quillrun started in, at every
  // Run alike.
  std::string startDirectory_;

  // The batch running now or the last one, and the one before it, kept while its grace period
  // may still have to kill what is left of a stopped command.
  std::unique_ptr<BatchSession> session_;
  std::unique_ptr<BatchSession> previous_;
  std::string specificationBeforeBatch_;
  bool notSavedTold_ = false;
  BatchOutput output_;
  mutable std::optional<bool> retryAvailable_;
  BatchChoices choices_;
  std::string currentFile_;
  std::string currentCommand_;
  int refreshMilliseconds_ = 100;  // ten times a second reads as live
  int graceMilliseconds_ = kStopGraceMilliseconds;
  IEventLoop::TimerId refreshTimer_ = 0;
  std::chrono::steady_clock::time_point lastRefresh_{};
  bool closeWhenStopped_ = false;
  bool quitWhenClosed_ = false;
  // Posted calls check it, so that none reaches a controller that is gone.
  std::shared_ptr<FormController*> self_;
};

}  // namespace quillrun
