#pragma once
// The form controller: everything the main window's handlers do, decided once for every window.
// A window builds its controls from the template table (form/Template.h), implements IFormView
// with widget calls, and forwards its handlers (FormCreate, BrowseRow, btnGetCmdClick,
// btnRunClick, Label11Click, the close question, the menu) to the controller. The controller
// reads the configuration into the form model, builds and starts commands through the Run plan
// (command/RunPlan.h), keeps remembered values and the menu's choices, and hands batches to its
// BatchPresenter (form/BatchPresenter.h), which shows what the batch session decides.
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
#include "form/BatchPreview.h"
#include "form/FormMenu.h"
#include "form/FormView.h"
#include "form/BatchPresenter.h"
#include "form/FormServices.h"
#include "form/Services.h"

namespace quillrun {

// A row's file-open dialog: its start directory and the last chosen file, kept between uses.
struct TOpenDialog {
  std::string InitialDir;
  std::string FileName;
};

class FormController {
 public:
  static constexpr int kRows = FormConfig::kMaxRows;

  FormController(IFormView& view, FormServices services);
  ~FormController();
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
  void StopBatch() { batches_.Stop(); }
  // The menu's pause: no further command starts and the running ones are suspended.
  void PauseBatch() { batches_.Pause(); }
  void ResumeBatch() { batches_.Resume(); }
  bool BatchPaused() const { return batches_.Paused(); }
  // The running commands end as they will; no further one starts.
  void FinishRunningBatch() { batches_.FinishRunning(); }
  // The window is asked to close: true when it may close now. While a batch runs it asks
  // whether to stop it, and closes once it has stopped.
  bool FormCloseQuery() { return batches_.CloseQuery(); }
  // SIGTERM, SIGHUP, Ctrl-C: any batch stopped, the window closed and the program ended, even
  // from inside a modal box.
  void StopAndClose() { batches_.StopAndClose(); }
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
  const BatchOutput& Output() const { return batches_.Output(); }
  // Opens the output view (the progress line and the menu do).
  void ShowBatchOutput(bool failedOnly = false) { batches_.ShowOutput(failedOnly); }
  // Runs the batch again over the files of the newest record that failed or were not reached,
  // with the rows' values as they are now (asked first when they differ from the batch's).
  void RunFailedAgain() { batches_.RunFailedAgain(); }
  // The last batch's file number (1..) again, alone, with the rows' values as they are now.
  void RunFileAgain(size_t number) { batches_.RunFileAgain(number); }
  // The last batch's file number as --dry-run writes its command (with the batch's values);
  // empty when there is no such file.
  std::string CommandLineOf(size_t number) const { return batches_.CommandLineOf(number); }
  // The folder the last batch's file number writes into: its first Output row's folder (taken
  // against the command's directory when relative), else the file's own folder; empty when there
  // is no such file.
  std::string OutputFolderOf(size_t number) const { return batches_.OutputFolderOf(number); }
  // A row's menu in the output view, for the last batch's file number: what it offers now.
  using OutputRowAction = BatchPresenter::OutputRowAction;
  using OutputRowEntry = BatchPresenter::OutputRowEntry;
  std::vector<OutputRowEntry> OutputRowMenu(size_t number) const {
    return batches_.OutputRowMenu(number);
  }
  // Does what the entry says; for CopyCommand returns the command line for the window's
  // clipboard.
  std::string OutputRowChosen(size_t number, OutputRowAction action) {
    return batches_.OutputRowChosen(number, action);
  }
  // Opens a file or folder with the desktop's handler for it (an output's folder, a record).
  void OpenPath(const std::string& path) { batches_.OpenPath(path); }
  // The batch running now, or the last one; none before the first.
  const BatchSession* Session() const { return batches_.Session(); }

  const FormConfig& Config() const { return config_; }
  FormServices& Services() { return services_; }
  int RowCount() const { return static_cast<int>(config_.rows.size()); }
  RowKind KindOf(int row) const;
  // A batch is collecting its files or running.
  bool BatchRunning() const { return batches_.Running(); }
  // Runs a handler; an error leaving it is shown in the error box and the program goes on.
  void Guarded(const std::function<void()>& handler);
  // How often a batch shows the running file, its command and the progress; 0: at every change.
  void SetBatchRefreshInterval(int milliseconds) { batches_.SetRefreshInterval(milliseconds); }
  // Stop's grace period before the kill.
  void SetStopGrace(int milliseconds) { batches_.SetStopGrace(milliseconds); }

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

  void LoadChoices();
  MenuState CurrentMenuState() const;
  // A save of the remembered values or choices failed: the user is told once, without a box.
  void NotSaved();
  std::string RunCaption() const;

  IFormView& view_;
  FormServices services_;
  FormConfig config_;
  std::string title_ = "Form1";  // the window's title without a batch's progress
  // Relative paths in the rows are taken against the directory Quillrun started in, at every
  // Run alike.
  std::string startDirectory_;

  std::unique_ptr<BatchPreview> preview_;  // Get Command's word on a batch form
  bool notSavedTold_ = false;
  BatchChoices choices_;
  // After everything it refers to.
  BatchPresenter batches_;
};

}  // namespace quillrun
