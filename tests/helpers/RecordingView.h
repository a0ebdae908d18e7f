#pragma once
// A window for the form controller's tests: it keeps what the controller shows in plain values,
// answers what it reads from them, and is the window's event loop too (FakeLoop), which the test
// drives.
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

#include "FakeLoop.h"
#include "Fakes.h"
#include "form/FormController.h"
#include "form/FormView.h"

namespace quillrun::testing {

class RecordingView : public IFormView, public FakeLoop {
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

  RecordingView() {
    // A batch that watches its folder waits for the test's files, not for another thread.
    busy = [this] {
      return controller != nullptr && controller->BatchRunning() &&
             !controller->Session()->Watching();
    };
  }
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

};

}  // namespace quillrun::testing
