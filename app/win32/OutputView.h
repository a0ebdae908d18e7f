#pragma once
// The batch's output view on Windows: a window of its own beside the form (no control of the
// form moves) that lists the batch's files with how each went, and shows what the chosen one's
// console showed, following the running command live until the user chooses a file. Plain Win32
// controls drawn for the monitor's DPI; what it lists and shows comes from form/BatchOutput.
#include "platform/system/win32/WinApi.h"  // before the other system headers, which need it

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "form/BatchOutput.h"

namespace quillrun::win32 {

class OutputView {
 public:
  // owner: the form, which the view stays over and is placed beside.
  OutputView(const BatchOutput& output, HWND owner);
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
  int Rows() const;
  // The row's number, status and file as the list shows them.
  std::string Cell(int row, int column) const;
  void Choose(int row);

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Notify(const NMHDR& header);
  void SetDpi(int dpi);
  void Layout();
  void Rebuild();
  void ShowText();
  size_t FileAt(int row) const;
  std::optional<int> RowOf(size_t file) const;
  bool FailedOnlyChecked() const;

  const BatchOutput& output_;
  HWND owner_;
  HWND window_ = nullptr;
  HWND record_ = nullptr;
  HWND failedOnly_ = nullptr;
  HWND files_ = nullptr;
  HWND text_ = nullptr;
  HFONT font_ = nullptr;
  HFONT fixedFont_ = nullptr;
  int dpi_ = 96;
  bool listedFailedOnly_ = false;
  std::vector<size_t> rows_;      // the files listed, when only the failed ones are
  std::optional<size_t> chosen_;  // the file the user chose; none: the running one
  std::optional<size_t> showing_;
  std::string shownText_;
  std::uint64_t seen_ = 0;
  bool rebuilding_ = false;    // selections made here are not the user's choice
  mutable std::wstring cell_;  // the text a list row asked for, while the list reads it
};

}  // namespace quillrun::win32
