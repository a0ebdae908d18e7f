#pragma once
// A window for the form controller's tests: it keeps what the controller shows in plain values,
// answers what it reads from them, and is the window's event loop too, a fake one that the test
// drives: posted calls and the ends of watched programs are handled by Settle, timers by Advance.
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Fakes.h"
#include "form/FormController.h"
#include "form/FormView.h"

namespace quillrun::testing {

class RecordingView : public IFormView, public IEventLoop {
 public:
  struct ShownRow {
    bool shown = false;
    RowSpec spec;
    RowValue value;
  };
  struct Progress {
    std::string text;
    size_t value = 0;
    size_t maximum = 0;
    bool operator==(const Progress&) const = default;
  };

  // The controller this view belongs to: closing the window asks it, as a window does.
  FormController* controller = nullptr;

  std::array<ShownRow, FormConfig::kMaxRows + 1> rows;
  std::string title = "Form1";
  std::optional<WindowPlace> place;
  std::optional<CaptionsSpec> captions;
  std::string runCaption = "Run";
  std::vector<std::string> info;
  std::vector<std::vector<std::string>> notes;  // each ShowNotes, in order
  std::string command;
  bool update = true;
  bool exitAfterRun = true;
  bool locked = false;
  std::optional<Progress> progress;  // shown in the link's place; unset: the link
  ScreenSize screen{800, 600, 0, 0};
  int quits = 0;
  bool closed = false;
  std::vector<bool> outputViews;  // each opening of the output view: failed files only?
  std::function<void()> onQuit;  // runs at each Quit

  // The user's side.
  void Type(int row, const std::string& text) { rows[static_cast<size_t>(row)].value = {text, -1}; }
  void Choose(int row, int item) {
    ShownRow& r = rows[static_cast<size_t>(row)];
    r.value = {r.spec.list.items.at(static_cast<size_t>(item)).display, item};
  }
  const std::string& Text(int row) const { return rows[static_cast<size_t>(row)].value.text; }

  // IFormView
  void ClearRows() override { rows = {}; }
  void SetupRow(int row, const RowSpec& spec) override {
    rows[static_cast<size_t>(row)] = {
        true, spec, {spec.kind == RowKind::rkList ? spec.list.firstDisplay : spec.value, -1}};
  }
  void SetTitle(const std::string& t) override { title = t; }
  ScreenSize Screen() const override { return screen; }
  void PlaceWindow(const WindowPlace& p) override { place = p; }
  void SetCaptions(const CaptionsSpec& c) override { captions = c; }
  void SetRunCaption(const std::string& caption) override { runCaption = caption; }
  void SetInfo(const std::vector<std::string>& lines) override { info = lines; }
  void Relayout() override {}
  void ShowNotes(const std::vector<std::string>& lines) override { notes.push_back(lines); }
  RowValue Row(int row, RowKind) const override { return rows[static_cast<size_t>(row)].value; }
  void SetRow(int row, RowKind kind, const RowValue& value) override {
    ShownRow& r = rows[static_cast<size_t>(row)];
    // As a drop-down does: choosing an item shows its text, which a given text then replaces.
    if (kind == RowKind::rkList && value.itemIndex >= 0 &&
        static_cast<size_t>(value.itemIndex) < r.spec.list.items.size()) {
      r.value = {value.text, value.itemIndex};
      return;
    }
    r.value = {value.text, -1};
  }
  std::string Command() const override { return command; }
  void SetCommand(const std::string& text) override { command = text; }
  bool UpdateCommand() const override { return update; }
  void SetUpdateCommand(bool checked) override { update = checked; }
  bool ExitAfterRun() const override { return exitAfterRun; }
  void SetExitAfterRun(bool checked) override { exitAfterRun = checked; }
  void LockForBatch(bool l) override { locked = l; }
  void ShowProgress(const std::string& text, size_t value, size_t maximum) override {
    progress = Progress{text, value, maximum};
  }
  void HideProgress() override { progress.reset(); }
  void ShowBatchOutput(bool failedOnly, const std::string&) override {
    outputViews.push_back(failedOnly);
  }
  void Quit() override {
    ++quits;
    if (onQuit) onQuit();
  }
  void CloseWindow() override {
    if (controller == nullptr || controller->FormCloseQuery()) closed = true;
  }

  // IEventLoop
  void Watch(IRunningProgram& program, std::function<void()> ended,
             std::function<void()> output) override {
    watched_[&program] = {std::move(ended), std::move(output)};
  }
  void Unwatch(IRunningProgram& program) override { watched_.erase(&program); }
  TimerId After(int milliseconds, std::function<void()> fn) override {
    timers_[++lastTimer_] = {now_ + milliseconds, std::move(fn)};
    return lastTimer_;
  }
  void Cancel(TimerId id) override { timers_.erase(id); }
  void Post(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      posted_.push_back(std::move(fn));
    }
    arrived_.notify_all();
  }

  // The test's side of the loop. Handles posted calls and the ends of watched programs until
  // none is left; while the controller waits for a call from another thread (a batch whose
  // files are being collected), waits for it, at most ten seconds.
  void Settle() {
    for (;;) {
      if (RunPosted() || RunEnded()) continue;
      if (controller == nullptr || !controller->BatchRunning() || !watched_.empty()) return;
      std::unique_lock<std::mutex> lock(mutex_);
      if (!arrived_.wait_for(lock, std::chrono::seconds(10), [this] { return !posted_.empty(); }))
        return;
    }
  }
  // Lets milliseconds pass: the timers due by then fire in order, and the loop settles.
  void Advance(int milliseconds) {
    now_ += milliseconds;
    for (;;) {
      auto due = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.at <= now_ && (due == timers_.end() || it->second.at < due->second.at))
          due = it;
      if (due == timers_.end()) break;
      const std::function<void()> fn = std::move(due->second.fn);
      timers_.erase(due);
      fn();
      Settle();
    }
    Settle();
  }
  size_t Watched() const { return watched_.size(); }

 private:
  bool RunPosted() {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (posted_.empty()) return false;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
    return true;
  }
  bool RunEnded() {
    // Output first, as a descriptor would show it readable before the end.
    for (auto& [program, callbacks] : watched_) {
      auto* fake = dynamic_cast<FakeProgram*>(program);
      if (callbacks.output && fake != nullptr && !fake->state->output.empty()) {
        const std::function<void()> read = callbacks.output;
        read();
        return true;
      }
    }
    for (auto& [program, callbacks] : watched_) {
      if (program->Poll()) {
        const std::function<void()> ended = callbacks.ended;
        ended();  // unwatches it
        return true;
      }
    }
    return false;
  }

  struct Callbacks {
    std::function<void()> ended;
    std::function<void()> output;
  };
  struct Timer {
    long long at = 0;
    std::function<void()> fn;
  };
  std::map<IRunningProgram*, Callbacks> watched_;
  std::map<TimerId, Timer> timers_;
  TimerId lastTimer_ = 0;
  long long now_ = 0;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace quillrun::testing
