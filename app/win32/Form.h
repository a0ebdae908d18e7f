#pragma once
// The Windows main window: the controls of the template table as plain Win32 controls, shown and
// read for the form controller (form/FormController.h), which decides what every handler does,
// as the Qt window (app/window/) does. TForm1, its handlers and its controls keep the names the
// window template gives them.
//
// The window is aware of each monitor's DPI: the template's numbers, the layout and the fonts are
// in template units (pixels at 96 DPI) and become pixels at the widget edge only.
#include "platform/system/win32/WinApi.h"  // before the other system headers, which need it

#include <shellapi.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "form/FormController.h"
#include "form/FormView.h"
#include "platform/win32/EventLoop.h"

class TForm1 : public quillrun::IFormView {
 public:
  static constexpr int kRows = quillrun::FormController::kRows;

  explicit TForm1(quillrun::FormServices services);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  HWND Handle() const { return hwnd_; }
  quillrun::FormController& Controller() { return controller_; }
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
  // The window's menu at a point of the screen, as the controller lists it.
  void ShowMenu(POINT at);

  // The message loop's part before a message is dispatched: Enter presses the focused button,
  // the Menu key and Shift+F10 open the menu, Tab and Escape go to the dialog manager. True when
  // the message has been handled.
  bool PreTranslate(MSG& msg);
  // Runs the message loop until the program ends; its exit code.
  int MessageLoop();

  // The template control with the name ("btnRun", "Edit3"); null for none. Its name by its
  // control id, for tools that find the controls from outside.
  HWND Control(const std::string& name) const;
  static std::string ControlName(int id);
  // The DPI the window is drawn for; pixels of a template number.
  int Dpi() const { return dpi_; }
  int Px(int units) const;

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
  quillrun::RowValue Row(int row, quillrun::RowKind kind) const override;
  void SetRow(int row, quillrun::RowKind kind, const quillrun::RowValue& value) override;
  std::string Command() const override;
  void SetCommand(const std::string& text) override;
  bool UpdateCommand() const override;
  bool ExitAfterRun() const override;
  void SetExitAfterRun(bool checked) override;
  void LockForBatch(bool locked) override;
  void ShowProgress(const std::string& text, size_t value, size_t maximum) override;
  void HideProgress() override;
  void Quit() override;
  void CloseWindow() override;
  // IEventLoop: the window thread's loop.
  void Watch(quillrun::IRunningProgram& program, std::function<void()> ended,
             std::function<void()> output) override;
  void Unwatch(quillrun::IRunningProgram& program) override;
  TimerId After(int milliseconds, std::function<void()> fn) override;
  void Cancel(TimerId id) override;
  void Post(std::function<void()> fn) override;

 private:
  struct Units {
    int left = 0, top = 0, width = 0, height = 0;
  };
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK ControlProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam,
                                      UINT_PTR id, DWORD_PTR form);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void BuildTemplate();
  void OnCommand(int id, int code, HWND control);
  int Index(HWND control) const;
  int UnitsOf(int pixels) const;
  void SetLabelCaption(HWND label, const std::string& caption);
  void MakeFonts();
  void ApplyFonts();
  void PlaceControls();
  void DpiChanged(int dpi, const RECT* suggested);
  void FocusFirst();
  void RowDropped(HWND edit, HDROP drop);

  HWND hwnd_ = nullptr;
  int dpi_ = 96;
  HFONT windowFont_ = nullptr;
  HFONT fixedFont_ = nullptr;
  HFONT linkFont_ = nullptr;
  HBRUSH menuBrush_ = nullptr;
  HBRUSH whiteBrush_ = nullptr;
  // By the template table's order (null for the dialogs, which are no windows), with their
  // places in template units.
  std::vector<HWND> controls_;
  std::vector<Units> units_;
  Units progressUnits_;
  HWND focus_ = nullptr;  // the control to give the focus back to when the window is activated
  bool settingCommand_ = false;
  // The loop comes before the controller, which still unwatches and cancels as it goes.
  quillrun::Win32EventLoop loop_;
  quillrun::FormController controller_;
};

// The one main window.
extern TForm1* Form1;
