#pragma once
// The window template (form/Template.h) as a Win32 window of plain controls, drawn for its
// monitor's DPI: every place and size is kept in template units (pixels at 96 DPI), laid out by
// the layout function (form/Layout.h) in those units, and turned into pixels only when the
// controls are placed; the fonts follow the DPI too.
#include "platform/system/win32/WinApi.h"  // before the other system headers, which need it

#include <string>
#include <utility>
#include <vector>

#include "form/Services.h"
#include "form/Template.h"

namespace quillrun::win32 {

class TemplateWindow {
 public:
  // A place in template units.
  struct Units {
    int left = 0, top = 0, width = 0, height = 0;
  };

  TemplateWindow() = default;
  ~TemplateWindow();
  TemplateWindow(const TemplateWindow&) = delete;
  TemplateWindow& operator=(const TemplateWindow&) = delete;

  // Creates the window, of a class of that name whose messages go to proc (param is WM_NCCREATE's
  // lpCreateParams), with the template's caption, place and controls for its monitor's DPI, Tab
  // visiting the controls in the template's order. The icon is the program's first icon.
  HWND Create(const wchar_t* className, WNDPROC proc, void* param);
  HWND Window() const { return window_; }

  // The control with the template name ("btnRun", "Edit3"), null for none; a control's template
  // entry, null for none; the name of a control id, for tools that look from outside.
  HWND Control(const std::string& name) const;
  const ControlSpec* SpecOf(HWND control) const;
  static std::string ControlName(int id);

  int Dpi() const { return dpi_; }
  int Px(int units) const;
  int UnitsOf(int pixels) const;
  // Drawn for another DPI: new fonts for every control, the labels measured again.
  void SetDpi(int dpi);
  // A control placed by the window itself, in the window font.
  void Adopt(HWND control);

  // A label's caption; the label is as wide as its caption, up to the widest label column, a
  // row's label cut there with "…" and its whole caption its tool tip.
  void SetLabelCaption(HWND label, const std::string& caption);
  // The tool tips of the row labels.
  HWND ToolTips() const { return toolTips_; }
  // The place of a template control, in template units.
  Units& UnitsOf(HWND control);
  // Lays the template's controls out for the window's outer size and the rows in use.
  void Layout(int rowCount);
  // Places every template control, and more controls with them, all at once; then draws the
  // window afresh (moved one by one, controls were left half drawn).
  void Place(const std::vector<std::pair<HWND, Units>>& more);
  // The smallest outer size, in pixels, at which nothing overlaps.
  POINT MinimumTrackSize(int rowCount);
  // The screen's available area, and a place on it, in template units.
  ScreenSize Screen() const;
  void PlaceWindow(int left, int top, int width, int height);

  // WM_CTLCOLOREDIT and WM_CTLCOLORSTATIC: the text boxes and the edit boxes that take no input
  // in the menu colour, other edit boxes white, the link blue, labels on the window's face.
  LRESULT Colours(HWND control, HDC dc);

 private:
  int Index(HWND control) const;
  void MakeFonts();

  HWND window_ = nullptr;
  HWND toolTips_ = nullptr;
  int dpi_ = 96;
  HFONT windowFont_ = nullptr;
  HFONT fixedFont_ = nullptr;
  HFONT linkFont_ = nullptr;
  std::vector<HWND> controls_;  // by the template table's order; null for the dialogs
  std::vector<Units> units_;
  std::vector<HWND> adopted_;
};

}  // namespace quillrun::win32
