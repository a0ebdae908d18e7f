#pragma once
// The Windows main window: the window template as plain Win32 controls drawn for the monitor's
// DPI (platform/win32/TemplateWindow.h), shown and read for the form controller
// (form/FormController.h), which decides what every handler does, as the Qt window does.
// TForm1, its handlers and its controls keep the names the window template gives them.
#include "platform/system/win32/WinApi.h"  // before the other system headers, which need it

#include <shellapi.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/win32/OutputView.h"
#include "form/FormController.h"
#include "form/FormView.h"
#include "platform/win32/EventLoop.h"
#include "platform/win32/TemplateWindow.h"

class TForm1 : public quillrun::IFormView {
 public:
  static constexpr int kRows = quillrun::FormController::kRows;

  explicit TForm1(quillrun::FormServices services);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  HWND Handle() const { return hwnd_; }
  quillrun::FormController& Controller() { return controller_; }
  quillrun::Win32EventLoop& Loop() { return loop_; }
  quillrun::win32::TemplateWindow& Template() { return template_; }
  void Guarded(const std::function<void()>& handler) { controller_.Guarded(handler); }

  // Event handlers; the controller decides what they do.
  void FormCreate(const std::vector<std::string>& args);
  void FormResize();
  void BrowseRow(int row);
  void btnGetCmdClick();
  void btnRunClick();
  void Label11Click();
  // The template's rows cleared and hidden.
  void InitRows();
  // The controller's menu at a point of the screen.
  void ShowMenu(POINT at);

  // The message loop, and its part before a message is dispatched (true: handled).
  int MessageLoop();
  bool PreTranslate(MSG& msg);

  // The row controls, bound by InitRows; indexed by the row number 1..10 (entry 0 unused).
  std::array<HWND, kRows + 1> RowLabels{};
  std::array<HWND, kRows + 1> RowEdits{};
  std::array<HWND, kRows + 1> RowCombos{};
  std::array<HWND, kRows + 1> RowButtons{};

  HWND txtInfo = nullptr;
  HWND txtCommand = nullptr;
  HWND btnRun = nullptr;
  HWND btnGetCmd = nullptr;
  HWND cbxUpdateCmd = nullptr;
  HWND cbxExitAfterRun = nullptr;
  HWND Label11 = nullptr;
  // In the website link's place while a batch runs and after it: a bar and its text.
  HWND batchProgress = nullptr;
  HWND batchProgressText = nullptr;

  // IFormView: widget calls for the controller.
  void ClearRows() override;
  void SetupRow(int row, const quillrun::RowSpec& spec) override;
  void SetTitle(const std::string& title) override;
  quillrun::ScreenSize Screen() const override;
  void PlaceWindow(const quillrun::WindowPlace& place) override;
  void SetCaptions(const quillrun::CaptionsSpec& captions) override;
  void SetRunCaption(const std::string& caption) override;
  void SetInfo(const std::vector<std::string>& lines) override;
  void Relayout() override;
  void ShowNotes(const std::vector<std::string>& lines) override;
  quillrun::RowValue Row(int row, quillrun::RowKind kind) const override;
  void SetRow(int row, quillrun::RowKind kind, const quillrun::RowValue& value) override;
  std::string Command() const override;
  void SetCommand(const std::string& text) override;
  bool UpdateCommand() const override;
  void SetUpdateCommand(bool checked) override;
  bool ExitAfterRun() const override;
  void SetExitAfterRun(bool checked) override;
  void LockForBatch(bool locked) override;
  void ShowProgress(const std::string& text, size_t value, size_t maximum) override;
  void HideProgress() override;
  void ShowBatchOutput(bool failedOnly, const std::string& title) override;
  void BatchOutputChanged() override;
  // The batch's output view, once it has been opened.
  quillrun::win32::OutputView* OutputView() const { return outputView_.get(); }
  void Quit() override;
  void CloseWindow() override;
 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK EditProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam,
                                   UINT_PTR, DWORD_PTR form);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void OnCommand(int id, int code, HWND control);
  void FocusFirst();

  HWND hwnd_ = nullptr;
  quillrun::win32::TemplateWindow template_;
  HWND focus_ = nullptr;  // the control to give the focus back to when the window is activated
  bool settingCommand_ = false;
  // The loop comes before the controller, which still unwatches and cancels as it goes.
  quillrun::Win32EventLoop loop_;
  quillrun::FormController controller_;
  // Over the controller's batch output, so gone before it.
  std::unique_ptr<quillrun::win32::OutputView> outputView_;
};

// The one main window.
extern TForm1* Form1;
