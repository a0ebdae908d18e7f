#pragma once
#include <string>
#include <vector>

#include "command/RunPlan.h"
#include "config/FormConfig.h"
#include "form/Services.h"

namespace quillrun {

// What the form controller asks of a window: widget calls only. Each window (Qt, Win32)
// implements it over its controls; tests implement it with a recording view. The window's event
// loop is a service of its own (FormServices::loop). Rows are numbered 1..10 as everywhere.
class IFormView {
 public:
  virtual ~IFormView() = default;

  // The form model onto the controls.
  // Every row cleared and hidden (the template's state).
  virtual void ClearRows() = 0;
  // Row row shown as its parameter line sets it up: label, edit box or drop-down, Search.
  virtual void SetupRow(int row, const RowSpec& spec) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  // The screen's available area; the window is placed on it.
  virtual ScreenSize Screen() const = 0;
  // The window's outer size and place.
  virtual void PlaceWindow(const WindowPlace& place) = 0;
  virtual void SetCaptions(const CaptionsSpec& captions) = 0;
  virtual void SetRunCaption(const std::string& caption) = 0;
  virtual void SetInfo(const std::vector<std::string>& lines) = 0;
  // Lays the controls out for the window's size and the rows in use.
  virtual void Relayout() = 0;
  // The problems the checks found in the configuration, one a line, shown together once and
  // without blocking: the form works on while they are shown. No template control moves.
  virtual void ShowNotes(const std::vector<std::string>& lines) = 0;

  // What the user sees and changes.
  // A List row: the drop-down's text and chosen item; any other row: the edit box's text.
  virtual RowValue Row(int row, RowKind kind) const = 0;
  virtual void SetRow(int row, RowKind kind, const RowValue& value) = 0;
  virtual std::string Command() const = 0;
  virtual void SetCommand(const std::string& text) = 0;
  virtual bool UpdateCommand() const = 0;
  virtual void SetUpdateCommand(bool checked) = 0;
  virtual bool ExitAfterRun() const = 0;
  virtual void SetExitAfterRun(bool checked) = 0;

  // A batch.
  // Locked, the rows, Get Command, the check boxes and the command box take no input, and
  // Escape stops the batch.
  virtual void LockForBatch(bool locked) = 0;
  // A progress line in the website link's place: text over a bar at value of maximum (a
  // maximum of 0: a bar that shows work of unknown length).
  virtual void ShowProgress(const std::string& text, size_t value, size_t maximum) = 0;
  // The website link back in its place.
  virtual void HideProgress() = 0;
  // The batch's output view, a window of its own over FormController::Output(): opened (on the
  // failed files only when asked), and told when what it shows has changed.
  virtual void ShowBatchOutput(bool /*failedOnly*/, const std::string& /*title*/) {}
  virtual void BatchOutputChanged() {}

  // The program and the window.
  // Whether the window (or one of its own, the output view) has the focus of the desktop.
  virtual bool IsActiveWindow() const { return true; }
  // The window brought to the front and given the focus (a notice's action).
  virtual void RaiseWindow() {}
  virtual void Quit() = 0;
  // Closes the window as the user would; the controller is asked again whether it may.
  virtual void CloseWindow() = 0;
};

}  // namespace quillrun
