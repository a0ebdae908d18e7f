#pragma once
// The batch's output view on Windows, the batch's control room: a window of its own beside the
// form (no control of the form moves) with the batch's progress, Pause and Stop (Escape), at
// the end its summary and Run them again; the batch's files with how each went, each running
// one's time and last line, a row's menu; and what the chosen one's console showed, following
// the running command live until the user chooses a file. Plain Win32 controls drawn for the
// monitor's DPI; what it lists and what every row and line says comes from form/BatchOutput,
// as in the Qt view.
#include "platform/system/win32/WinApi.h"  // before the other system headers, which need it

#include <cstdint>
#include <optional>
#include <string>

#include "form/BatchOutput.h"

namespace quillrun {
class FormController;
}

namespace quillrun::win32 {

class OutputView {
 public:
  // owner: the form, which the view stays over and is placed beside, never over keepClear
  // (its Run button) and what lies below it.
  OutputView(FormController& controller, HWND owner, HWND keepClear);
  ~OutputView();
  OutputView(const OutputView&) = delete;
  OutputView& operator=(const OutputView&) = delete;

  void Open(bool failedOnly, const std::string& title);
  // What it shows has changed; a hidden view only notes it.
  void Refresh();

  HWND Window() const { return window_; }
  // The controls, for the keys of the window and for tests.
  HWND Files() const { return files_; }
  HWND FailedOnly() const { return failedOnly_; }
  HWND Text() const { return text_; }
  HWND Record() const { return record_; }
  HWND Progress() const { return progress_; }
  HWND Heading() const { return heading_; }
  HWND StopButton() const { return stop_; }
  HWND PauseButton() const { return pause_; }
  HWND RunAgainButton() const { return again_; }
  int Rows() const;
  // The row's number, status, time, file and last line as the list shows them.
  std::string Cell(int row, int column) const;
  void Choose(int row);
  // A row's menu entry chosen (0 run it again, 1 open its output folder, 2 copy its command
  // line, 3 show its record file), as the row's menu does; false when it is not offered now.
  bool RowAction(int row, int action);

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Notify(const NMHDR& header);
  void Command(HWND control, int id, int code);
  void SetDpi(int dpi);
  void Layout();
  void Rebuild();
  void ShowControls();
  void ShowText();
  void ShowRowMenu(int row, POINT at);
  bool RowActionOffered(size_t file, int action) const;
  bool FailedOnlyChecked() const;

  FormController& controller_;
  const BatchOutput& output_;
  HWND owner_;
  HWND window_ = nullptr;
  HWND progress_ = nullptr;
  HWND again_ = nullptr;
  HWND pause_ = nullptr;
  HWND stop_ = nullptr;
  HWND record_ = nullptr;
  HWND failedOnly_ = nullptr;
  HWND files_ = nullptr;
  HWND heading_ = nullptr;
  HWND text_ = nullptr;
  HFONT font_ = nullptr;
  HFONT fixedFont_ = nullptr;
  int dpi_ = 96;
  OutputListing listing_;
  std::optional<size_t> chosen_;  // the file the user chose; none: the running one
  std::optional<size_t> showing_;
  std::uint64_t shownVersion_ = 0;
  bool ticking_ = false;       // the running files' times are redrawn every second
  bool rebuilding_ = false;    // selections made here are not the user's choice
  mutable std::wstring cell_;  // the text a list row asked for, while the list reads it
};

}  // namespace quillrun::win32
