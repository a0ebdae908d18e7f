/*
 * Carries a form's batch from its start to its end. Start locks the form and hands the work to a
 * new BatchSession, which reports back through the listener methods at the bottom of the class.
 * Those fill output_ and note the current file and command, and Refresh copies that state to the
 * view at a limited pace. SessionOver leads to Finish, which gives the form back, reports the
 * result and carries out a close asked for meanwhile. Timer and notification callbacks outlive
 * calls, so they reach the presenter only through self_.
 */
#include "form/BatchPresenter.h"

#include <cstdio>
#include <utility>

#include "batch/BatchRecord.h"
#include "command/OutputPattern.h"
#include "command/ShellQuote.h"
#include "config/Error.h"
#include "config/Fields.h"
#include "platform/system/System.h"

namespace quillrun {

// self_ is a shared cell holding this presenter's address. Callbacks keep a weak reference to the
// cell and check both that it exists and that it is not null.
BatchPresenter::BatchPresenter(Host host)
    : host_(std::move(host)), self_(std::make_shared<BatchPresenter*>(this)) {}

// The cell is nulled first, so a callback that runs while the sessions are being torn down finds
// no presenter.
BatchPresenter::~BatchPresenter() {
  *self_ = nullptr;
  if (refreshTimer_ != 0) host_.services.loop->Cancel(refreshTimer_);
  // The sessions end what still runs.
  session_.reset();
  // Both sessions are reset here instead of being left to member destruction: output_ and the
  // current texts are declared after them and would be destroyed first, while a session still has
  // this object as its listener.
  previous_.reset();
}

// Expects no batch to be running; RunFailedAgain and RunFileAgain check that before they call. The
// caller's request says only which files to take, and the form's choices are filled in here.
void BatchPresenter::Start(const FormValues& values, BatchRequest request) {
  if (host_.startingBatch) host_.startingBatch();
  // Kept because Refresh writes the current file into this row; EndBatchMode puts the text back.
  fileListTextBeforeBatch_ = values[static_cast<size_t>(host_.config.FileListRow())].text;
  // A close request left over from an earlier batch would otherwise close the window at the end of
  // this one.
  closeWhenStopped_ = false;
  retryAvailable_.reset();
  host_.view.LockForBatch(true);
  host_.view.SetRunCaption("Stop");
  const std::string doing = request.retryFailed ? "reading the last batch's record\u2026"
                                                : "collecting files\u2026";
  host_.view.ShowProgress(doing, 0, 0);
  host_.view.SetTitle(host_.title + " \u2014 " + doing);
  request.startDirectory = host_.startDirectory;
  request.jobs = host_.choices.jobs;
  request.skipUpToDate = host_.choices.skipUpToDate;
  request.watch = host_.choices.watch;
  request.settleMilliseconds = host_.choices.settleMilliseconds;
  request.folderWatcher = host_.services.folderWatcher;
  request.captureOutput = host_.choices.output == FormOptions::BatchOutput::View;
  request.graceMilliseconds = graceMilliseconds_;
  // The last batch stays until this one starts: its grace period may still have to kill what
  // is left of a stopped command.
  previous_ = std::move(session_);
  // Listener is a private base, so the conversion has to happen inside a member; make_unique could
  // not do it from *this.
  BatchSession::Listener& listener = *this;
  session_ = std::make_unique<BatchSession>(host_.config, values, std::move(request),
                                            *host_.services.launcher, *host_.services.loop, listener,
                                            host_.services.batchLoop ? host_.services.batchLoop() : nullptr);
  // Started only after session_ is assigned, because handlers such as BatchBegan read session_.
  session_->Start();
}

// Needs a FileList row. The request names no files, only retryFailed, so the session finds them in
// the last batch's record.
void BatchPresenter::RunFailedAgain() {
  if (Running() || host_.config.FileListRow() == 0) return;
  const FormValues values = host_.values();
  if (ValuesDifferFromTheBatch(host_.config, values, BatchRecordDirectory())) {
    // The files are the batch's; the values are the form's: the user is told before they run.
    const std::string question =
        "The form's values have changed since that batch. Run its failed files again with the "
        "values the form has now?";
    // With no dialogs to ask through, the answer counts as no. Values are remembered only after
    // this point, so a refusal leaves what is stored untouched.
    if (host_.services.dialogs == nullptr || !host_.services.dialogs->AskYesNo(question)) return;
  }
  host_.rememberValues();
  BatchRequest request;
  request.retryFailed = true;
  Start(values, std::move(request));
}

// number counts from 1, so 3 means Files()[2]. Zero is refused before the subtraction, which would
// wrap around for a size_t.
void BatchPresenter::RunFileAgain(size_t number) {
  if (Running() || !session_ || number == 0 || number > session_->Files().size()) return;
  const FormValues values = host_.values();
  host_.rememberValues();
  BatchRequest request;
  // The file is read before Start moves this session into previous_.
  request.files = {session_->Files()[number - 1]};
  Start(values, std::move(request));
}

// Plans the command anew from the session's own values, not the form's, so later edits in the form
// do not change the answer. A number outside the batch gives an empty string.
std::string BatchPresenter::CommandLineOf(size_t number) const {
  if (!session_ || number == 0 || number > session_->Files().size()) return {};
  const FileList& files = session_->Files();
  const PlannedStart start =
      PlanBatchStart(host_.config, session_->Values(), files[number - 1], number, files.Root());
  return DryRunLine(start).value_or(std::string());
}

// The first Output row whose pattern expands to something decides. If the value itself names a
// directory, that is the answer; otherwise its directory part is. With no such row the input
// file's own directory is given.
std::string BatchPresenter::OutputFolderOf(size_t number) const {
  if (!session_ || number == 0 || number > session_->Files().size()) return {};
  const FileList& files = session_->Files();
  const std::string file = files[number - 1];
  const PathRules rules = NativePathRules();
  const BatchFile batchFile{file, files.Root(), number};
  for (int k = 1; k <= static_cast<int>(host_.config.rows.size()); ++k) {
    if (host_.config.Row(k)->kind != RowKind::rkOutput) continue;
    const std::string value =
        ExpandOutputPattern(session_->Values()[static_cast<size_t>(k)].text, batchFile, rules);
    if (value.empty()) continue;
    if (std::string folder = OutputDirectory(value, rules); !folder.empty()) return folder;
    // Only now is a plan needed: a relative value depends on the directory the command starts in.
    // For "out/a.pdf" the part "out/" is resolved against start.directory, and for a bare "a.pdf"
    // start.directory itself is the answer.
    const PlannedStart start = PlanBatchStart(host_.config, session_->Values(), file, number,
                                              files.Root());
    const std::string within = ExtractDir(value, rules);
    return within.empty() ? start.directory : ExpandPath(within, rules, start.directory);
  }
  return ExtractDir(file, rules);
}

// Each entry is enabled by trying the lookup behind it, so an entry that would have nothing to
// open or copy is greyed. A number outside output_ gives no menu.
std::vector<BatchPresenter::OutputRowEntry> BatchPresenter::OutputRowMenu(size_t number) const {
  if (number == 0 || number > output_.Size()) return {};
  int err = 0;
  const bool recorded = KindOfPath(output_.OutputPath(number - 1), err) == PathKind::Regular;
  using A = OutputRowAction;
  return {
      {A::RunAgain, "rowRunAgain", "Run this file again", !Running()},
      {A::OpenFolder, "rowOpenFolder", "Open its output folder", !OutputFolderOf(number).empty()},
      {A::CopyCommand, "rowCopyCommand", "Copy its command line", !CommandLineOf(number).empty()},
      {A::ShowRecord, "rowShowRecord", "Show its record file", recorded},
  };
}

// Only CopyCommand returns text, for the caller to copy; the other actions are done here and
// return an empty string. The number is checked again on the way, since the batch may have changed
// while the menu was open.
std::string BatchPresenter::OutputRowChosen(size_t number, OutputRowAction action) {
  switch (action) {
    case OutputRowAction::RunAgain:
      RunFileAgain(number);
      break;
    case OutputRowAction::OpenFolder:
      OpenPath(OutputFolderOf(number));
      break;
    case OutputRowAction::CopyCommand:
      return CommandLineOf(number);
    case OutputRowAction::ShowRecord:
      if (number >= 1 && number <= output_.Size()) OpenPath(output_.OutputPath(number - 1));
      break;
  }
  return {};
}

// An empty path does nothing, which covers the empty answer of OutputFolderOf.
void BatchPresenter::OpenPath(const std::string& path) {
  if (host_.services.shell != nullptr && !path.empty()) host_.services.shell->OpenPath(path);
}

// Reads the disk once and keeps the answer, because the menu asks each time its state is built.
// Start, Finish and ForgetRetry drop it.
bool BatchPresenter::RetryAvailable() const {
  if (!retryAvailable_) {
    // The newest record says which files did not succeed, whichever Quillrun ran the batch.
    const std::optional<RetryList> retry =
        host_.config.problem == FileProblem::Ok && host_.config.FileListRow() != 0
            ? ReadRetryList(BatchRecordDirectory(), host_.config.path)
            : std::nullopt;
    // A missing record and one without files both give false, and false is cached too: it is the
    // optional being set that marks the record as read.
    retryAvailable_ = retry && !retry->files.empty();
  }
  return *retryAvailable_;
}

// Empties output_ and refills it with the new session's files before Refresh tells the view that
// the output changed.
void BatchPresenter::BatchBegan() {
  output_.Reset(session_->Files(), session_->RecordFolder());
  lastRefresh_ = {};
  Refresh();
  // A batch that shows its output in the view shows it from the start.
  if (host_.choices.output == FormOptions::BatchOutput::View)
    ShowOutput(false);
  else
    host_.view.BatchOutputChanged();
}

// Only passes the request on; unlocking the form and reporting are done in Finish, when the
// session says it is over.
void BatchPresenter::Stop() {
  if (session_) session_->Stop();
}

// Applies only while commands run, not while files are collected. The direct Refresh shows the
// paused state without waiting for the next command to start or end.
void BatchPresenter::Pause() {
  if (!session_ || session_->CurrentPhase() != BatchSession::Phase::Running) return;
  session_->Pause();
  Refresh();
}

void BatchPresenter::Resume() {
  if (!session_ || !session_->Paused()) return;
  session_->Resume();
  Refresh();
}

void BatchPresenter::FinishRunning() {
  if (!session_ || session_->CurrentPhase() != BatchSession::Phase::Running) return;
  session_->FinishRunning();
  Refresh();
}

bool BatchPresenter::Paused() const { return session_ && session_->Paused(); }

void BatchPresenter::CommandStarted(const BatchRun::Start& start) {
  // A watched folder's file joins the list as it comes.
  if (start.number == output_.Size() + 1) output_.Added(start.file);
  // Shown by the next Refresh, so when several commands start within one interval only the last of
  // them appears in the form.
  currentFile_ = start.file;
  currentCommand_ = start.start.commandText;
  output_.Started(start.number);
  ScheduleRefresh();
}

// An unknown error is printed to stdout with the same words LaunchCommand uses for a single run,
// and flushed so that it also reaches a pipe or file at once.
void BatchPresenter::CommandEnded(const FileOutcome& outcome) {
  if (!outcome.status && outcome.reason == kUnknownError) {
    std::fputs("Unknown error\n", stdout);
    std::fflush(stdout);
  }
  // If this outcome is the first heard of a file, it is added before Ended refers to it: with five
  // files known, number 6 is the next one.
  if (outcome.number == output_.Size() + 1) output_.Added(outcome.file);
  output_.Ended(outcome);
  ScheduleRefresh();
}

void BatchPresenter::WatchProblem(const std::string& text) {
  host_.view.ShowNotes({"The folder's watch: " + text + "."});
}

// The chunk is stored at once but drawn through ScheduleRefresh, so a talkative command does not
// redraw the view for each piece.
void BatchPresenter::CommandOutput(size_t number, std::string_view chunk) {
  output_.Appended(number, chunk);
  ScheduleRefresh();
}

void BatchPresenter::ShowOutput(bool failedOnly) {
  host_.view.ShowBatchOutput(failedOnly, "Batch output \u2014 " + host_.title);
}

// Goes through the host's guard, so an error thrown in Finish ends in the error box and not in the
// session that called.
void BatchPresenter::SessionOver() {
  host_.guarded([this] { Finish(); });
}

// Refreshes at once when the interval has passed, otherwise sets one timer. While that timer is
// pending further calls do nothing, as its Refresh will show the newest state anyway.
void BatchPresenter::ScheduleRefresh() {
  // Showing every file of a fast batch would cost more than running it: the view follows at
  // most every refreshMilliseconds_.
  const auto now = std::chrono::steady_clock::now();
  const auto due = lastRefresh_ + std::chrono::milliseconds(refreshMilliseconds_);
  if (now >= due) {
    Refresh();
  } else if (refreshTimer_ == 0) {
    const std::weak_ptr<BatchPresenter*> self = self_;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
    // The cast cuts off the fraction, so 1 is added to keep the timer from firing before it is
    // due: 69.4 ms left becomes 69, then a timer of 70. The callback clears refreshTimer_ first,
    // so Refresh does not cancel a timer that has already fired.
    refreshTimer_ = host_.services.loop->After(static_cast<int>(wait) + 1, [self] {
      if (const auto alive = self.lock(); alive && *alive != nullptr) {
        (*alive)->refreshTimer_ = 0;
        (*alive)->Refresh();
      }
    });
  }
}

// Any direct refresh replaces the pending one and restarts the interval.
void BatchPresenter::Refresh() {
  if (refreshTimer_ != 0) {
    host_.services.loop->Cancel(refreshTimer_);
    refreshTimer_ = 0;
  }
  lastRefresh_ = std::chrono::steady_clock::now();
  // Outside the running phase the row and the title belong to Start and EndBatchMode, and a late
  // refresh must not write over them.
  if (!session_ || session_->CurrentPhase() != BatchSession::Phase::Running) return;
  const int fileRow = host_.config.FileListRow();
  if (!currentFile_.empty()) host_.view.SetRow(fileRow, RowKind::rkFileList, RowValue{currentFile_, -1});
  if (!currentCommand_.empty()) host_.view.SetCommand(currentCommand_);
  const BatchCounts counts = session_->Counts();
  const std::string progress = session_->Progress();
  // With one job the bar counts the file being worked on: the third of ten shows 3. With several
  // jobs only finished files count, so four running and two done shows 2.
  host_.view.ShowProgress(progress, counts.jobs == 1 ? counts.started : counts.finished, counts.total);
  host_.view.SetTitle(host_.title + " \u2014 " + progress);
  host_.view.BatchOutputChanged();
  // The check on total also keeps the division below from dividing by zero.
  if (host_.services.desktop != nullptr && counts.total > 0) {
    using State = IDesktop::Progress;
    // Paused wins over failed, so a paused batch shows as paused even when some of its files have
    // failed.
    const State state = session_->Paused() ? State::Paused
                        : counts.failed > 0 ? State::Failed
                                            : State::Normal;
    host_.services.desktop->ShowProgress(
        static_cast<double>(counts.finished) / static_cast<double>(counts.total), state);
  }
}

// Undoes what Start and Refresh did to the row, title, lock and button. The progress line is left
// to the caller, because each ending shows something else there.
void BatchPresenter::EndBatchMode() {
  host_.view.SetRow(host_.config.FileListRow(), RowKind::rkFileList, RowValue{fileListTextBeforeBatch_, -1});
  host_.view.SetTitle(host_.title);
  host_.view.LockForBatch(false);
  host_.view.SetRunCaption(host_.runCaption());
}

// Handles the endings in turn: no files to run, a walk that was cancelled, a close that was
// waiting, a fatal start failure, failed files, and plain success.
void BatchPresenter::Finish() {
  BatchSession& session = *session_;
  // This batch may have left a newer record, so the cached answer is dropped.
  retryAvailable_.reset();
  if (session.GatherOutcome() != GatheredFiles::Outcome::Files) {
    EndBatchMode();
    if (session.GatherOutcome() == GatheredFiles::Outcome::Cancelled) {
      host_.view.ShowProgress(session.Summary(), 0, 1);
      CloseOnceStopped();
      return;
    }
    host_.view.HideProgress();
    // Nothing ran, so nothing may look as if it had: Exit after run is not honoured.
    host_.services.errorBox->Show(ErrorBoxText(session.Conclusion()));
    return;
  }
  output_.Over();
  // Also cancels a pending timer, so no refresh of this batch is left over.
  Refresh();
  const BatchRun& run = *session.Run();
  // A batch quicker than the view's refresh still leaves its last command in the box.
  if (!currentCommand_.empty()) host_.view.SetCommand(currentCommand_);
  // Cleared after their last use, or the next batch's first Refresh would show this batch's last
  // file and command.
  currentFile_.clear();
  currentCommand_.clear();
  EndBatchMode();
  host_.view.ShowProgress(session.SummaryWithRecord(), run.Finished(), run.Total());
  host_.view.BatchOutputChanged();
  // Comes before the error box, which waits for the user, and before CloseOnceStopped clears the
  // flag that TellDesktop reads.
  TellDesktop(session);
  if (closeWhenStopped_) {
    CloseOnceStopped();
    return;
  }
  if (session.Fatal()) {
    // A program or directory that failed for good is told as the start failure it is.
    host_.services.errorBox->Show(ErrorBoxText(session.Conclusion()));
  } else if (run.Failed() > 0) {
    // What can be done next: read what went wrong, or run those files again.
    const int action = host_.services.errorBox->ShowWithActions(
        session.FailureText(), session.FailureDetails(), {"Show the output", "Run them again"});
    // The action is the index of the chosen label: 0 shows the output, 1 runs the files again, and
    // any other value does neither.
    if (action == 0) ShowOutput(true);
    if (action == 1) {
      // Nothing else of this batch happens after the new one: not Exit after run either.
      RunFailedAgain();
      return;
    }
  }
  // Also reached after a failure box has been answered. A batch the user stopped leaves the window
  // open.
  if (host_.view.ExitAfterRun() && !run.Stopped()) host_.view.Quit();
}

void BatchPresenter::TellDesktop(const BatchSession& session) {
  if (host_.services.desktop == nullptr) return;
  host_.services.desktop->HideProgress();
  // The user who watches the window has seen the end already.
  if (closeWhenStopped_ || host_.view.IsActiveWindow()) return;
  // Worked out now and captured by value, because the notice may be clicked when this session is
  // gone.
  const bool failed = session.Run() != nullptr && session.Run()->Failed() > 0;
  const std::weak_ptr<BatchPresenter*> self = self_;
  host_.services.desktop->Notify(host_.title, session.Summary(), [self, failed] {
    const auto alive = self.lock();
    if (!alive || *alive == nullptr) return;
    BatchPresenter& batches = **alive;
    batches.host_.view.RaiseWindow();
    if (failed) batches.ShowOutput(true);
  });
}

// Does nothing unless CloseQuery or StopAndClose asked for it. Only StopAndClose sets
// quitWhenClosed_, so an ordinary close does not call Quit here.
void BatchPresenter::CloseOnceStopped() {
  if (!closeWhenStopped_) return;
  closeWhenStopped_ = false;
  host_.view.CloseWindow();
  if (quitWhenClosed_) host_.view.Quit();
}

// Answers false as long as a batch is active; the window is then closed from Finish. Asking again
// during the stop does not repeat the question.
bool BatchPresenter::CloseQuery() {
  if (!Running()) {
    host_.rememberValues();
    return true;
  }
  // The window stays while a batch runs: a command must not run on unseen.
  if (closeWhenStopped_) return false;
  if (session_->CurrentPhase() == BatchSession::Phase::Collecting) {
    // Nothing runs yet: closing only ends the walk.
    closeWhenStopped_ = true;
    Stop();
    return false;
  }
  const std::string question =
      "A batch is running (" + session_->Counts().Progress() + "). Stop it and close the window?";
  if (host_.services.dialogs == nullptr || !host_.services.dialogs->AskYesNo(question)) return false;
  // The batch may have ended while the question was open.
  if (!Running()) {
    host_.rememberValues();
    return true;
  }
  closeWhenStopped_ = true;
  // The flag is set before Stop, so Finish sees it even if the session ends within this call.
  Stop();
  return false;
}

// Asks no question. With a batch active, closing and quitting wait for Finish; otherwise both
// happen at once.
void BatchPresenter::StopAndClose() {
  quitWhenClosed_ = true;
  if (Running()) {
    closeWhenStopped_ = true;
    Stop();
    return;
  }
  host_.view.CloseWindow();
  host_.view.Quit();
}

}  // namespace quillrun
