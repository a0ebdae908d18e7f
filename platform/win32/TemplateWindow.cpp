#include "platform/win32/TemplateWindow.h"

#include <commctrl.h>

#include <algorithm>

#include "form/Layout.h"
#include "form/Placement.h"
#include "platform/win32/Controls.h"

namespace quillrun::win32 {

namespace {

// A control's id is this plus its index in the template, which lets ControlName turn an id back
// into a name. It also leaves IDOK and IDCANCEL free.
constexpr int kFirstControlId = 100;

struct ControlClassStyle {
  const wchar_t* cls;
  DWORD style;
  DWORD exStyle;
};

ControlClassStyle StyleOf(ControlClass kind) {
  constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
  switch (kind) {
    case ControlClass::InfoBox:
      // A horizontal scroll bar would turn word wrap off in an edit control: wrap wins.
      return {L"EDIT",
              kChild | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_WANTRETURN | ES_NOHIDESEL,
              WS_EX_CLIENTEDGE};
    case ControlClass::RowEdit:
      return {L"EDIT", kChild | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
    case ControlClass::RowCombo:
      return {L"COMBOBOX", kChild | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL, 0};
    case ControlClass::RowButton:
    case ControlClass::Button:
      return {L"BUTTON", kChild | WS_TABSTOP | BS_PUSHBUTTON, 0};
    case ControlClass::CheckBox:
      return {L"BUTTON", kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0};
    case ControlClass::LinkLabel:
      return {L"STATIC", kChild | SS_LEFT | SS_NOPREFIX | SS_NOTIFY, 0};
    case ControlClass::RowLabel:
      // Cut with "…" where the label column is narrower; SS_NOTIFY lets its tool tip see the
      // mouse.
      return {L"STATIC", kChild | SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS | SS_NOTIFY, 0};
    case ControlClass::RowDialog:
      break;
  }
  return {L"STATIC", kChild | SS_LEFT | SS_NOPREFIX, 0};
}

// The text boxes: Tab moves on and Escape goes to the window (it stops a batch), as in a row's
// edit box; tabbing in selects nothing that one key would replace.
LRESULT CALLBACK TextBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                             DWORD_PTR) {
  // The subclass has to come off before the window is gone; the message itself still goes on to
  // the edit control below.
  if (message == WM_NCDESTROY) RemoveWindowSubclass(box, TextBoxProc, 0);
  LRESULT result = DefSubclassProc(box, message, wParam, lParam);
  if (message != WM_GETDLGCODE) return result;
  result &= ~DLGC_HASSETSEL;
  // lParam carries the key message when the question is about one key, and is null when it is
  // about the control in general.
  const auto* msg = reinterpret_cast<const MSG*>(lParam);
  // Only these two keys are given up, so Enter and the arrows still work inside the box.
  if (msg != nullptr && (msg->wParam == VK_TAB || msg->wParam == VK_ESCAPE))
    result &= ~(DLGC_WANTALLKEYS | DLGC_WANTTAB);
  return result;
}

}  // namespace

// The window may already have been destroyed by being closed, hence IsWindow. It goes before the
// fonts because its controls still use them.
TemplateWindow::~TemplateWindow() {
  if (window_ != nullptr && IsWindow(window_)) DestroyWindow(window_);
  for (HFONT font : {windowFont_, fixedFont_, linkFont_}) DeleteObject(font);
}

HWND TemplateWindow::Create(const wchar_t* className, WNDPROC proc, void* param) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, 0));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = className;
  RegisterClassExW(&wc);  // fails harmlessly when an earlier window registered it

  const WindowSpec& window = WindowTemplate();
  window_ = CreateWindowExW(WS_EX_CONTROLPARENT, className, Widen(window.caption).c_str(),
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, window.left, window.top,
                            window.width, window.height, nullptr, nullptr, instance, param);
  dpi_ = WindowDpi(window_);
  int id = kFirstControlId;
  for (const ControlSpec& spec : TemplateControls()) {
    units_.push_back({spec.left, spec.top, spec.width, spec.height});
    if (spec.kind == ControlClass::RowDialog) {
      controls_.push_back(nullptr);  // no window: the controller keeps each row's dialog state
      ++id;
      continue;
    }
    const ControlClassStyle style = StyleOf(spec.kind);
    const std::string caption = spec.kind == ControlClass::LinkLabel
                                    ? std::string("Website : ") + WebsiteAddress()
                                    : spec.caption;
    const HWND control = CreateWindowExW(
        style.exStyle, style.cls, Widen(caption).c_str(), style.style, 0, 0, 0, 0, window_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id++)), instance, nullptr);
    if (spec.kind == ControlClass::CheckBox) SendMessageW(control, BM_SETCHECK, BST_CHECKED, 0);
    if (IsClass(control, L"Edit")) SendMessageW(control, EM_SETLIMITTEXT, 0, 0);  // no limit
    if (spec.kind == ControlClass::InfoBox) SetWindowSubclass(control, TextBoxProc, 0, 0);
    controls_.push_back(control);
  }
  // A label cut to its column shows its whole caption as a tool tip (empty for the others).
  INITCOMMONCONTROLSEX tips{sizeof tips, ICC_TAB_CLASSES};
  InitCommonControlsEx(&tips);
  toolTips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                              WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr,
                              instance, nullptr);
  for (size_t i = 0; i < controls_.size(); ++i) {
    if (TemplateControls()[i].kind != ControlClass::RowLabel) continue;
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window_;
    tool.uId = reinterpret_cast<UINT_PTR>(controls_[i]);
    tool.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(toolTips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
  // Tab visits the controls in the order of the windows' Z order: put them in the template's.
  HWND previous = HWND_TOP;
  for (const std::string& name : TemplateTabOrder()) {
    SetWindowPos(Control(name), previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    previous = Control(name);
  }
  SetDpi(dpi_);
  PlaceWindow(window.left, window.top, window.width, window.height);
  return window_;
}

// Returns null for an unknown name and also for a RowDialog entry, which has no window.
HWND TemplateWindow::Control(const std::string& name) const {
  const std::vector<ControlSpec>& specs = TemplateControls();
  for (size_t i = 0; i < controls_.size(); ++i)
    if (specs[i].name == name) return controls_[i];
  return nullptr;
}

// Null is turned away explicitly: controls_ holds nulls for RowDialog entries, and the search
// would find the first of them. Adopted controls give -1.
int TemplateWindow::Index(HWND control) const {
  const auto it = std::find(controls_.begin(), controls_.end(), control);
  return control == nullptr || it == controls_.end() ? -1
                                                     : static_cast<int>(it - controls_.begin());
}

const ControlSpec* TemplateWindow::SpecOf(HWND control) const {
  const int index = Index(control);
  return index < 0 ? nullptr : &TemplateControls()[static_cast<size_t>(index)];
}

// Id 102 gives the name at index 2; ids outside the template give an empty string. An id below 100
// wraps to a huge index, so it is tested on its own.
std::string TemplateWindow::ControlName(int id) {
  const std::vector<ControlSpec>& specs = TemplateControls();
  const auto index = static_cast<size_t>(id - kFirstControlId);
  return id >= kFirstControlId && index < specs.size() ? specs[index].name : std::string();
}

// Both round to the nearest whole number: 16 units are 24 pixels at 144 DPI. Going there and back
// can drift, as 1 pixel becomes 1 unit and then 2 pixels, so places are kept in units.
int TemplateWindow::Px(int units) const { return MulDiv(units, dpi_, 96); }
int TemplateWindow::UnitsOf(int pixels) const { return MulDiv(pixels, 96, dpi_); }

// Deletes fonts that controls may still be using, so SetDpi must hand out the new ones right
// afterwards.
void TemplateWindow::MakeFonts() {
  for (HFONT font : {windowFont_, fixedFont_, linkFont_}) DeleteObject(font);
  // The TrueType face of the template's "MS Sans Serif", which stays sharp at every DPI.
  windowFont_ = MakeFont(L"Microsoft Sans Serif", Px(16), false);
  fixedFont_ = MakeFont(L"Courier New", Px(16), false);
  linkFont_ = MakeFont(L"Microsoft Sans Serif", Px(16), true);
}

// A DPI of zero or less counts as 96, which keeps UnitsOf from dividing by zero.
void TemplateWindow::SetDpi(int dpi) {
  dpi_ = dpi > 0 ? dpi : 96;
  MakeFonts();
  const std::vector<ControlSpec>& specs = TemplateControls();
  for (size_t i = 0; i < controls_.size(); ++i) {
    if (controls_[i] == nullptr) continue;
    const HFONT font = specs[i].font == TemplateFont::Fixed  ? fixedFont_
                       : specs[i].font == TemplateFont::Link ? linkFont_
                                                             : windowFont_;
    // The font has to be set before the label is measured below, or its width would be that of the
    // old font.
    SendMessageW(controls_[i], WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // Labels are as wide as their captions in the new font.
    if (specs[i].kind == ControlClass::RowLabel || specs[i].kind == ControlClass::LinkLabel)
      SetLabelCaption(controls_[i], Text(controls_[i]));
  }
  for (HWND control : adopted_)
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(windowFont_), FALSE);
}

// Call it after Create, when windowFont_ exists. The control then follows font changes, but it is
// placed only if the caller passes it to Place.
void TemplateWindow::Adopt(HWND control) {
  adopted_.push_back(control);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(windowFont_), FALSE);
}

void TemplateWindow::SetLabelCaption(HWND label, const std::string& caption) {
  const std::wstring text = Widen(caption);
  SetWindowTextW(label, text.c_str());
  const int index = Index(label);
  if (index < 0) return;
  const int pixels = caption.empty() ? 0 : TextWidth(label, caption);
  const int width = pixels == 0 ? 0 : UnitsOf(pixels) + 1;
  units_[static_cast<size_t>(index)].width = std::min(width, kMaxLabelColumn);
  if (toolTips_ == nullptr || TemplateControls()[static_cast<size_t>(index)].kind !=
                                  ControlClass::RowLabel)
    return;
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = window_;
  tool.uId = reinterpret_cast<UINT_PTR>(label);
  std::wstring tip = width > kMaxLabelColumn ? text : std::wstring();
  tool.lpszText = tip.data();
  SendMessageW(toolTips_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

// For a control outside the template the index is -1, which becomes a huge number, and at() throws
// std::out_of_range.
TemplateWindow::Units& TemplateWindow::UnitsOf(HWND control) {
  return units_.at(static_cast<size_t>(Index(control)));
}

// Works wholly in units and moves nothing. It takes the outer size, frame included, the same
// measure PlaceWindow sets.
void TemplateWindow::Layout(int rowCount) {
  RECT outer{};
  GetWindowRect(window_, &outer);
  LayoutInput input;
  input.width = UnitsOf(outer.right - outer.left);
  input.height = UnitsOf(outer.bottom - outer.top);
  input.rowCount = rowCount;
  // Labels count from 1 and the array from 0, so Label3 fills labelWidths[2]. All kLayoutRows
  // labels are read, whatever rowCount is.
  for (int k = 1; k <= kLayoutRows; ++k)
    input.labelWidths[static_cast<size_t>(k - 1)] =
        UnitsOf(Control("Label" + std::to_string(k))).width;
  input.label1Left = UnitsOf(Control("Label1")).left;
  // Each step sets one property of one control; whatever no step names keeps its earlier value.
  for (const LayoutStep& step : LayoutSteps(ComputeLayout(input))) {
    Units& u = UnitsOf(Control(LayoutControlName(step.control, step.row)));
    switch (step.property) {
      case LayoutProperty::Left:
        u.left = step.value;
        break;
      case LayoutProperty::Top:
        u.top = step.value;
        break;
      case LayoutProperty::Width:
        u.width = step.value;
        break;
      case LayoutProperty::Height:
        u.height = step.value;
        break;
    }
  }
}

void TemplateWindow::Place(const std::vector<std::pair<HWND, Units>>& more) {
  // The width is scaled by itself, not from the right edge, so equal widths stay equal wherever
  // they start. At 120 DPI, 2 units at left 2 run from 3 to 6, though Px(4) is 5. Negative sizes
  // become 0.
  const auto rect = [this](const Units& u, int extraHeight) {
    return RECT{Px(u.left), Px(u.top), Px(u.left) + std::max(Px(u.width), 0),
                Px(u.top) + std::max(Px(u.height), 0) + extraHeight};
  };
  std::vector<std::pair<HWND, RECT>> places;
  const std::vector<ControlSpec>& specs = TemplateControls();
  for (size_t i = 0; i < controls_.size(); ++i) {
    if (controls_[i] == nullptr) continue;
    // A combo box's window holds its drop-down list too.
    const bool combo = specs[i].kind == ControlClass::RowCombo;
    // The extra 160 units are the room for the open list; without them the list would have no
    // height to drop into.
    places.emplace_back(controls_[i], rect(units_[i], combo ? Px(8 * 20) : 0));
  }
  for (const auto& [control, units] : more) places.emplace_back(control, rect(units, 0));
  MoveAll(window_, places);
}

// The answer is in pixels, with the widest label of all rows counted. The labels must exist:
// Windows asks for the minimum size already during CreateWindowExW, when units_ is empty and
// UnitsOf would throw.
POINT TemplateWindow::MinimumTrackSize(int rowCount) {
  int labels = 0;
  for (int k = 1; k <= kLayoutRows; ++k)
    labels = std::max(labels, UnitsOf(Control("Label" + std::to_string(k))).width);
  const WindowSize least = MinimumWindowSize(rowCount, labels);
  return {Px(least.width), Px(least.height)};
}

// Given in units, so the values can be compared with template sizes and passed to PlaceWindow.
ScreenSize TemplateWindow::Screen() const {
  const RECT work = WorkArea(window_);
  return {UnitsOf(work.right - work.left), UnitsOf(work.bottom - work.top), UnitsOf(work.left),
          UnitsOf(work.top)};
}

void TemplateWindow::PlaceWindow(int left, int top, int width, int height) {
  SetWindowPos(window_, nullptr, Px(left), Px(top), Px(width), Px(height),
               SWP_NOZORDER | SWP_NOACTIVATE);
}

// Sets up dc and returns the background brush, as the WM_CTLCOLOR messages expect. The brushes
// belong to the system and must not be deleted.
LRESULT TemplateWindow::Colours(HWND control, HDC dc) {
  const ControlSpec* spec = SpecOf(control);
  if (spec != nullptr && spec->kind == ControlClass::LinkLabel) SetTextColor(dc, RGB(0, 0, 255));
  const bool edit = IsClass(control, L"Edit");
  // Tested before the general edit case, which would otherwise paint these boxes in the window
  // colour. Edits without a template entry, such as the one inside a combo box, are recognised by
  // their class.
  if ((spec != nullptr && spec->kind == ControlClass::InfoBox) ||
      (edit && !IsWindowEnabled(control))) {
    SetBkColor(dc, GetSysColor(COLOR_MENU));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_MENU));
  }
  if (edit) {
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
  }
  // Labels and check boxes lie on the window's face.
  SetBkMode(dc, TRANSPARENT);
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

}  // namespace quillrun::win32
