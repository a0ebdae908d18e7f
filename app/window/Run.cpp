// The window's Get Command and Run: the command built and shown, a single start, and the batch
// that the event loop drives one file at a time, with its progress, Stop, report and log.
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/window/Main.h"
#include "command/Tokenizer.h"
#include "config/Error.h"
#include "config/RowKind.h"

using namespace quillrun;

std::string TForm1::BuildCommand() { return BuildCommandLine(MakeCommandInputs(config_, Values())); }

void TForm1::btnGetCmdClick() { txtCommand->setPlainText(ToQ(BuildCommand())); }

// The text is read back from the box because CommandArguments compares against what the box
// returns, not what was put in. The directory is copied before the plan is moved away.
TForm1::BoxCommand TForm1::ShowCommand(PlannedStart planned) {
  txtCommand->setPlainText(ToQ(planned.commandText));
  BoxCommand box;
  box.shown = txtCommand->toPlainText();
  box.directory = planned.directory;
  box.planned = std::move(planned);
  return box;
}

std::vector<std::string> TForm1::CommandArguments(const BoxCommand& box) const {
  const QString text = txtCommand->toPlainText();
  // The box shows text, not bytes: it turns some characters into others. While it still shows
  // the command just planned, the plan decides, with paths from the disk (the program, Dir and
  // File rows, the batch's file) each kept whole whatever quotes or blanks they hold.
  if (box.planned && text == box.shown) return box.planned->argv;
  // Once the text differs from the plan, or when there is no plan, the box's own text is split
  // into arguments.
  return TokenizeCommandLine(FromQ(text));
}

// Changes the whole process's current directory; an empty name means no change and succeeds. On
// failure the user has already been told, so the caller just stops.
bool TForm1::CheckDirectory(const std::string& directory) {
  if (directory.empty() || SetCurrentDirectory(directory)) return true;
  StartResult result;
  result.error = StartResult::Error::NoDirectory;
  result.reason = std::strerror(errno);
  services_.errorBox->Show(ErrorBoxText(StartFailureText(result, {}, directory)));
  return false;
}

// Does not wait for the program to end. Without a launcher nothing starts and the result is false,
// with no message.
bool TForm1::LaunchCommand(const BoxCommand& box, bool exitFlag) {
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
    txtCommand->setPlainText("Unknown error");
  }
  // Quitting as if the command ran when nothing started would hide the failure.
  if (exitFlag && started) QCoreApplication::quit();
  return started;
}

void TForm1::btnRunClick() {
  // The same button is Stop while a batch exists, so this test has to come before anything that
  // reads or stores the form.
  if (batch_) {
    StopBatch();
    return;
  }
  // The last batch's summary stays in the link's place until the next Run.
  if (batchProgress->isVisible()) {
    batchProgress->hide();
    Label11->show();
  }
  const FormValues values = Values();
  // Stored before the checks, so a refused run still keeps what the user typed.
  RememberValues();
  if (const auto refusal =
          RunRefusal(config_, values, config_.FileListRow() != 0 && cbxUpdateCmd->isChecked())) {
    services_.errorBox->Show(ErrorBoxText(*refusal));
    return;
  }
  if (config_.FileListRow() == 0) {
    // With updating off the box carries no plan, so whatever text it shows is run; the directory
    // still comes from the plan.
    BoxCommand box;
    const PlannedStart planned = PlanSingleRun(config_, values, CurrentDirectory());
    if (cbxUpdateCmd->isChecked()) box = ShowCommand(planned);
    // The directory change stays: later relative paths follow it.
    if (!CheckDirectory(planned.directory)) return;
    // Asked for after the change, so a relative directory is not applied a second time from its
    // new place.
    box.directory = planned.directory.empty() ? std::string() : CurrentDirectory();
    LaunchCommand(box, cbxExitAfterRun->isChecked());
    return;
  }
  if (cbxUpdateCmd->isChecked()) {
    StartBatch(values);
    return;
  }
  BoxCommand box;
  box.directory = FileListSingleDirectory(config_, values, CurrentDirectory());
  LaunchCommand(box, cbxExitAfterRun->isChecked());
}

void TForm1::StartBatch(const FormValues& values) {
  QLineEdit* fileEdit = RowEdits[config_.FileListRow()];
  FileList files = BatchFiles(config_, values, CurrentDirectory());
  if (files.empty()) {
    if (cbxExitAfterRun->isChecked()) QCoreApplication::quit();
    return;
  }
  // Saved before the first refresh, which overwrites both the edit box and the title; FinishBatch
  // puts them back.
  specificationBeforeBatch_ = fileEdit->text();
  titleBeforeBatch_ = windowTitle();
  batchStartFailed_ = false;
  std::string recordError;
  // The record reads the file list before the batch takes it over. It may be absent, so each later
  // use tests batchLog_ first.
  batchLog_ = BatchRecord::Open(BatchRecordDirectory(), config_.path, files, std::time(nullptr),
                                recordError);
  batch_ = std::make_unique<BatchRun>(config_, values, std::move(files));
  // Needs batch_ already set, since the progress range comes from its total.
  SetBatchMode(true);
  StartNextFile();
}

void TForm1::StartNextFile() {
  const std::optional<PlannedStart> start = batch_->Next();
  if (!start) {
    // FinishBatch gives up batch_, so nothing may use it after this call.
    FinishBatch();
    return;
  }
  currentCommand_ = ToQ(start->commandText);
  ScheduleBatchRefresh();
  LaunchCommandAndWait(*start);
}

// Returns as soon as the program has started; its end arrives later through CommandEnded. An
// exception or a missing launcher leaves no program, and both count as a failed start.
void TForm1::LaunchCommandAndWait(const PlannedStart& start) {
  StartResult result;
  try {
    if (services_.launcher != nullptr)
      result = services_.launcher->Start({start.argv, start.directory, true});
  } catch (...) {
    std::fputs("Unknown error\n", stdout);
    std::fflush(stdout);
    result.error = StartResult::Error::Other;
    result.reason = "Unknown error";
  }
  if (!result.program) {
    const FileOutcome& outcome = batch_->StartFailed(result);
    if (batchLog_) batchLog_->Record(batch_->Current(), outcome);
    if (batch_->Stopped()) {
      // Keeps FinishBatch from showing its own failure box as well. The form is restored first,
      // and then the start error appears.
      batchStartFailed_ = true;
      const std::string program = start.argv.empty() ? std::string() : start.argv.front();
      FinishBatch();
      services_.errorBox->Show(ErrorBoxText(StartFailureText(result, program, start.directory)));
    } else {
      // Queued, so that a long run of failing files never deepens the stack.
      QTimer::singleShot(0, this, [this] { Guarded([this] { StartNextFile(); }); });
    }
    return;
  }
  running_ = std::move(result.program);
  commandClock_.start();
  const int fd = running_->EndedDescriptor();
  // The descriptor wakes the event loop when the program ends; a program without one is polled by
  // timer.
  if (fd >= 0) {
    endedNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(endedNotifier_.get(), &QSocketNotifier::activated, this,
            [this] { Guarded([this] { CommandEnded(); }); });
  } else {
    pollTimer_->start();
  }
}

void TForm1::CommandEnded() {
  if (!running_) return;
  const std::optional<ExitStatus> status = running_->Poll();
  // No status yet means the command is still running, so an early wake-up changes nothing.
  if (!status) return;
  // The notifier goes before the program whose descriptor it watches. killTimer_ is stopped so
  // that a Stop aimed at this command cannot fire later.
  endedNotifier_.reset();
  pollTimer_->stop();
  killTimer_->stop();
  running_.reset();
  const FileOutcome& outcome =
      batch_->Ended(*status, static_cast<double>(commandClock_.nsecsElapsed()) / 1e9);
  if (batchLog_) batchLog_->Record(batch_->Current(), outcome);
  StartNextFile();
}

// Only asks for the stop. A running command leads to FinishBatch through CommandEnded; between two
// files, the queued StartNextFile carries on from here. Another call while the command runs
// restarts killTimer_.
void TForm1::StopBatch() {
  if (!batch_) return;
  batch_->Stop();
  if (!running_) return;
  running_->Terminate();
  killTimer_->start();
}

void TForm1::StopAndClose() {
  if (batch_) {
    closeWhenStopped_ = true;
    StopBatch();
    return;
  }
  close();
}

void TForm1::FinishBatch() {
  // Comes first because it does nothing once batch_ is empty, and it would overwrite the restored
  // edit box and title if it ran later. Moving batch_ out then lets closeEvent accept the close
  // below.
  RefreshBatchView();
  std::unique_ptr<BatchRun> batch = std::move(batch_);
  RowEdits[config_.FileListRow()]->setText(specificationBeforeBatch_);
  setWindowTitle(titleBeforeBatch_);
  SetBatchMode(false);
  const std::string summary = batch->Summary();
  batchProgress->setValue(batchProgress->maximum());
  batchProgress->setFormat(ToQ(summary));
  // Closed with its summary before the failure box, but released only after it, as the box's text
  // is built from the log.
  if (batchLog_) batchLog_->Close(summary, std::time(nullptr));
  if (batch->Failed() > 0 && !batchStartFailed_)
    services_.errorBox->ShowWithDetails(BatchFailureText(*batch, batchLog_ ? &*batchLog_ : nullptr),
                                        batch->FailureList());
  batchLog_.reset();
  if (closeWhenStopped_) {
    closeWhenStopped_ = false;
    close();
    return;
  }
  // A batch the user stopped leaves the window open even when exit is ticked.
  if (cbxExitAfterRun->isChecked() && !batch->Stopped()) QCoreApplication::quit();
}

void TForm1::SetBatchMode(bool running) {
  for (int k = 1; k <= kRows; ++k) {
    // KindOf is asked only about rows in use; the rest stay disabled after the batch too.
    const bool editable = k <= RowCount && KindOf(k) != RowKind::rkConst;
    RowEdits[k]->setEnabled(!running && editable);
    RowCombos[k]->setEnabled(!running);
    RowButtons[k]->setEnabled(!running);
  }
  btnGetCmd->setEnabled(!running);
  cbxUpdateCmd->setEnabled(!running);
  cbxExitAfterRun->setEnabled(!running);
  txtCommand->setReadOnly(running);
  stopShortcut_->setEnabled(running);
  btnRun->setText(running ? QStringLiteral("Stop") : ToQ(config_.captions && config_.captions->run
                                                              ? *config_.captions->run
                                                              : std::string("Run")));
  if (running) {
    // The bar counts in int, so a larger total is capped at INT_MAX, as is the value in
    // RefreshBatchView.
    batchProgress->setRange(0, static_cast<int>(std::min<size_t>(batch_->Total(), INT_MAX)));
    batchProgress->setValue(0);
    batchProgress->setFormat("%v of %m");
    Label11->hide();
    batchProgress->show();
    FormResize();
    // An invalid clock makes the first file's refresh happen at once.
    sinceRefresh_.invalidate();
  } else {
    refreshTimer_->stop();
  }
}

// Limits redrawing when files pass quickly. If the interval were 100 ms and 30 had passed, the
// timer would run for 70; a timer already running is left alone, or quick files would keep putting
// the redraw off.
void TForm1::ScheduleBatchRefresh() {
  if (!sinceRefresh_.isValid() || sinceRefresh_.elapsed() >= refreshIntervalMs_) {
    RefreshBatchView();
  } else if (!refreshTimer_->isActive()) {
    refreshTimer_->start(static_cast<int>(refreshIntervalMs_ - sinceRefresh_.elapsed()));
  }
}

void TForm1::RefreshBatchView() {
  refreshTimer_->stop();
  sinceRefresh_.start();
  if (!batch_) return;
  RowEdits[config_.FileListRow()]->setText(ToQ(batch_->CurrentFile()));
  txtCommand->setPlainText(currentCommand_);
  batchProgress->setValue(static_cast<int>(std::min<size_t>(batch_->Current(), INT_MAX)));
  // Built from the saved title, so progress texts do not pile up.
  setWindowTitle(titleBeforeBatch_ + " \u2014 " + ToQ(batch_->Progress()));
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (!batch_) {
    RememberValues();
    QWidget::closeEvent(event);
    return;
  }
  // The window stays while a batch runs: a command must not run on unseen.
  event->ignore();
  // A stop that ends in closing is already under way, so the question is not asked twice.
  if (closeWhenStopped_) return;
  const std::string question = "A batch is running (" + batch_->Progress() +
                               "). Stop it and close the window?";
  // Without dialogs the close request is simply ignored. On yes, FinishBatch closes the window
  // once the batch has ended.
  if (services_.dialogs != nullptr && services_.dialogs->AskYesNo(question)) {
    closeWhenStopped_ = true;
    StopBatch();
  }
}
