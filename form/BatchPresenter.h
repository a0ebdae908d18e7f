#pragma once
// The window's side of a form's batches: it starts them (through the batch session, which
// decides everything a batch is), shows how they go in the form and in the output view, tells
// the desktop, and ends them with the failure box and its actions. The form controller owns
// one and forwards the batch's handlers to it.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/BatchSession.h"
#include "command/RunPlan.h"
#include "config/FormConfig.h"
#include "form/BatchOutput.h"
#include "form/FormMenu.h"
#include "form/FormServices.h"
#include "form/FormView.h"

namespace quillrun {

class BatchPresenter : private BatchSession::Listener {
 public:
  // The form as a batch sees it; every reference outlives the presenter.
  struct Host {
    IFormView& view;
    FormServices& services;
    const FormConfig& config;
    const std::string& title;           // the window's title without a batch's progress
    const std::string& startDirectory;  // relative paths in the rows are taken against it
    const BatchChoices& choices;
    std::function<FormValues()> values;     // the rows' values now
    std::function<void()> rememberValues;   // stores them for the form
    std::function<std::string()> runCaption;
    // Runs a handler; an error leaving it is shown in the error box.
    std::function<void(const std::function<void()>&)> guarded;
    std::function<void()> startingBatch;  // a batch is about to start (may be empty)
  };

  explicit BatchPresenter(Host host);
  ~BatchPresenter() override;
  BatchPresenter(const BatchPresenter&) = delete;
  BatchPresenter& operator=(const BatchPresenter&) = delete;

  void Start(const FormValues& values, BatchRequest request);
  // Stop (the Run button and Escape during a batch).
  void Stop();
  void Pause();
  void Resume();
  bool Paused() const;
  void FinishRunning();
  // Collecting its files or running.
  bool Running() const { return session_ && session_->Active(); }
  // Running its commands (pause and finish apply).
  bool RunningCommands() const {
    return session_ && session_->CurrentPhase() == BatchSession::Phase::Running;
  }

  void RunFailedAgain();
  void RunFileAgain(size_t number);
  std::string CommandLineOf(size_t number) const;
  std::string OutputFolderOf(size_t number) const;
  enum class OutputRowAction { RunAgain, OpenFolder, CopyCommand, ShowRecord };
  struct OutputRowEntry {
    OutputRowAction action;
    std::string id;  // the entry's object name
    std::string text;
    bool enabled = false;
  };
  std::vector<OutputRowEntry> OutputRowMenu(size_t number) const;
  std::string OutputRowChosen(size_t number, OutputRowAction action);
  void OpenPath(const std::string& path);
  void ShowOutput(bool failedOnly);
  // Whether the newest record has files to run again (read once, until a batch ends or Forget).
  bool RetryAvailable() const;
  void ForgetRetry() { retryAvailable_.reset(); }

  // The window is asked to close: true when it may close now (see FormController).
  bool CloseQuery();
  void StopAndClose();

  const BatchOutput& Output() const { return output_; }
  // The FileList row's text when the batch started (the row shows a file while it runs).
  const std::string& FileListText() const { return fileListTextBeforeBatch_; }
  const BatchSession* Session() const { return session_.get(); }
  void SetRefreshInterval(int milliseconds) { refreshMilliseconds_ = milliseconds; }
  void SetStopGrace(int milliseconds) { graceMilliseconds_ = milliseconds; }

 private:
  void Finish();
  void EndBatchMode();
  void ScheduleRefresh();
  void Refresh();
  void CloseOnceStopped();
  // The batch's end on the dock and, when the window is not the active one, as a notice.
  void TellDesktop(const BatchSession& session);

  // BatchSession::Listener
  void BatchBegan() override;
  void CommandStarted(const BatchRun::Start& start) override;
  void CommandEnded(const FileOutcome& outcome) override;
  void CommandOutput(size_t number, std::string_view chunk) override;
  void WatchProblem(const std::string& text) override;
  void SessionOver() override;

  Host host_;
  // The batch running now or the last one, and the one before it, kept while its grace period
  // may still have to kill what is left of a stopped command.
  std::unique_ptr<BatchSession> session_;
  std::unique_ptr<BatchSession> previous_;
  std::string fileListTextBeforeBatch_;
  BatchOutput output_;
  mutable std::optional<bool> retryAvailable_;
  std::string currentFile_;
  std::string currentCommand_;
  int refreshMilliseconds_ = 100;  // ten times a second reads as live
  int graceMilliseconds_ = kStopGraceMilliseconds;
  IEventLoop::TimerId refreshTimer_ = 0;
  std::chrono::steady_clock::time_point lastRefresh_{};
  bool closeWhenStopped_ = false;
  bool quitWhenClosed_ = false;
  // Posted calls check it, so that none reaches a presenter that is gone.
  std::shared_ptr<BatchPresenter*> self_;
};

}  // namespace quillrun
