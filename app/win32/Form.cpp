#include "app/win32/Form.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <climits>

#include "form/Layout.h"
#include "form/Placement.h"
#include "form/Template.h"
#include "platform/win32/Controls.h"

using namespace quillrun;
using namespace quillrun::win32;

TForm1* Form1 = nullptr;

namespace {

constexpr wchar_t kClassName[] = L"QuillrunForm";
constexpr int kFirstControlId = 100;
constexpr int kProgressBarWidth = 120;  // template units; the text takes the rest of the line

}  // namespace

TForm1::TForm1(FormServices services)
    : loop_([this](const std::function<void()>& fn) { controller_.Guarded(fn); }),
      controller_(*this, std::move(services)) {
  Form1 = this;
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, 0));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);
  menuBrush_ = GetSysColorBrush(COLOR_MENU);
  whiteBrush_ = GetSysColorBrush(COLOR_WINDOW);
  BuildTemplate();
}

TForm1::~TForm1() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  for (HFONT font : {windowFont_, fixedFont_, linkFont_}) DeleteObject(font);
  if (Form1 == this) Form1 = nullptr;
}

int TForm1::Px(int units) const { return MulDiv(units, dpi_, 96); }
int TForm1::UnitsOf(int pixels) const { return MulDiv(pixels, 96, dpi_); }

void TForm1::MakeFonts() {
  for (HFONT font : {windowFont_, fixedFont_, linkFont_}) DeleteObject(font);
  // The TrueType face of the template's "MS Sans Serif", which stays sharp at every DPI.
  windowFont_ = MakeFont(L"Microsoft Sans Serif", Px(16), false);
  fixedFont_ = MakeFont(L"Courier New", Px(16), false);
  linkFont_ = MakeFont(L"Microsoft Sans Serif", Px(16), true);
}

void TForm1::ApplyFonts() {
  const std::vector<ControlSpec>& specs = TemplateControls();
  for (size_t i = 0; i < specs.size(); ++i) {
    if (controls_[i] == nullptr) continue;
    const HFONT font = specs[i].font == TemplateFont::Fixed  ? fixedFont_
                       : specs[i].font == TemplateFont::Link ? linkFont_
                                                             : windowFont_;
    SendMessageW(controls_[i], WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  SendMessageW(batchProgressText, WM_SETFONT, reinterpret_cast<WPARAM>(windowFont_), FALSE);
  // Labels are as wide as their captions in this font.
  for (HWND label : RowLabels) SetLabelCaption(label, Text(label));
  SetLabelCaption(Label11, Text(Label11));
}

void TForm1::BuildTemplate() {
  const WindowSpec& window = WindowTemplate();
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  hwnd_ = CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, Widen(window.caption).c_str(),
                          WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, window.left, window.top,
                          window.width, window.height, nullptr, nullptr, instance, this);
  dpi_ = WindowDpi(hwnd_);
  MakeFonts();
  int id = kFirstControlId;
  for (const ControlSpec& spec : TemplateControls()) {
    const wchar_t* cls = L"STATIC";
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD exStyle = 0;
    switch (spec.kind) {
      case ControlClass::InfoBox:
        cls = L"EDIT";
        // A horizontal scroll bar would turn word wrap off in an edit control: wrap wins. The
        // information is the configuration's to give, not the user's to change.
        style |= WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_WANTRETURN | ES_NOHIDESEL |
                 (spec.name == "txtInfo" ? ES_READONLY : 0);
        exStyle = WS_EX_CLIENTEDGE;
        break;
      case ControlClass::RowLabel:
        style |= SS_LEFT | SS_NOPREFIX;
        break;
      case ControlClass::RowEdit:
        cls = L"EDIT";
        style |= WS_TABSTOP | ES_AUTOHSCROLL;
        exStyle = WS_EX_CLIENTEDGE | WS_EX_ACCEPTFILES;
        break;
      case ControlClass::RowCombo:
        cls = L"COMBOBOX";
        style |= WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL;
        break;
      case ControlClass::RowButton:
      case ControlClass::Button:
        cls = L"BUTTON";
        style |= WS_TABSTOP | BS_PUSHBUTTON;
        break;
      case ControlClass::CheckBox:
        cls = L"BUTTON";
        style |= WS_TABSTOP | BS_AUTOCHECKBOX;
        break;
      case ControlClass::LinkLabel:
        style |= SS_LEFT | SS_NOPREFIX | SS_NOTIFY;
        break;
      case ControlClass::RowDialog:
        break;
    }
    units_.push_back({spec.left, spec.top, spec.width, spec.height});
    if (spec.kind == ControlClass::RowDialog) {
      controls_.push_back(nullptr);  // the controller keeps each row's dialog state
      ++id;
      continue;
    }
    const std::string caption = spec.kind == ControlClass::LinkLabel
                                    ? std::string("Website : ") + WebsiteAddress()
                                    : spec.caption;
    const HWND control =
        CreateWindowExW(exStyle, cls, Widen(caption).c_str(), style, 0, 0, 0, 0, hwnd_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id++)), instance, nullptr);
    if (spec.kind == ControlClass::CheckBox) SendMessageW(control, BM_SETCHECK, BST_CHECKED, 0);
    if (cls == std::wstring_view(L"EDIT")) SendMessageW(control, EM_SETLIMITTEXT, 0, 0);
    // Edits and the combo boxes' edit fields: drops, the menu by key, Tab out of the text boxes.
    SetWindowSubclass(control, ControlProc, 0, reinterpret_cast<DWORD_PTR>(this));
    COMBOBOXINFO combo{};
    combo.cbSize = sizeof combo;
    if (spec.kind == ControlClass::RowCombo && GetComboBoxInfo(control, &combo))
      SetWindowSubclass(combo.hwndItem, ControlProc, 0, reinterpret_cast<DWORD_PTR>(this));
    controls_.push_back(control);
  }
  txtInfo = Control("txtInfo");
  txtCommand = Control("txtCommand");
  btnRun = Control("btnRun");
  btnGetCmd = Control("btnGetCmd");
  cbxUpdateCmd = Control("cbxUpdateCmd");
  cbxExitAfterRun = Control("cbxExitAfterRun");
  Label11 = Control("Label11");
  batchProgress = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | PBS_SMOOTH, 0, 0, 0, 0, hwnd_,
                                  nullptr, instance, nullptr);
  batchProgressText = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | SS_LEFT | SS_NOPREFIX, 0, 0, 0,
                                      0, hwnd_, nullptr, instance, nullptr);
  InitRows();
  ApplyFonts();

  // Tab visits the controls in the order of the windows' Z order: put them in the template's.
  HWND previous = HWND_TOP;
  for (const std::string& name : TemplateTabOrder()) {
    const HWND control = Control(name);
    SetWindowPos(control, previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    previous = control;
  }
  SetWindowPos(hwnd_, nullptr, Px(window.left), Px(window.top), Px(window.width), Px(window.height),
               SWP_NOZORDER | SWP_NOACTIVATE);
  FormResize();
}

HWND TForm1::Control(const std::string& name) const {
  const std::vector<ControlSpec>& specs = TemplateControls();
  for (size_t i = 0; i < specs.size() && i < controls_.size(); ++i)
    if (specs[i].name == name) return controls_[i];
  return nullptr;
}

std::string TForm1::ControlName(int id) {
  const std::vector<ControlSpec>& specs = TemplateControls();
  const auto index = static_cast<size_t>(id - kFirstControlId);
  return id >= kFirstControlId && index < specs.size() ? specs[index].name : std::string();
}

int TForm1::Index(HWND control) const {
  const auto it = std::find(controls_.begin(), controls_.end(), control);
  return it == controls_.end() || control == nullptr ? -1
                                                     : static_cast<int>(it - controls_.begin());
}

// --- Messages ------------------------------------------------------------------------------

LRESULT CALLBACK TForm1::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    form->hwnd_ = hwnd;
  }
  auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (form == nullptr || form->hwnd_ != hwnd) return DefWindowProcW(hwnd, message, wParam, lParam);
  return form->Handle(message, wParam, lParam);
}

LRESULT TForm1::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      FormResize();
      return 0;
    case WM_GETMINMAXINFO: {
      // Smaller, the controls would lie over each other.
      int labels = 0;
      for (int k = 1; k <= kRows && RowLabels[k] != nullptr; ++k)
        labels = std::max(labels, units_[static_cast<size_t>(Index(RowLabels[k]))].width);
      const WindowSize least = MinimumWindowSize(controller_.RowCount(), labels);
      reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = {Px(least.width), Px(least.height)};
      return 0;
    }
    case WM_DPICHANGED:
      DpiChanged(HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
      return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC: {
      const auto control = reinterpret_cast<HWND>(lParam);
      const auto dc = reinterpret_cast<HDC>(wParam);
      if (control == Label11) SetTextColor(dc, RGB(0, 0, 255));
      // The text boxes and the rows that cannot be typed into are in the menu colour.
      const bool edit = IsClass(control, L"Edit");
      if (control == txtInfo || control == txtCommand || (edit && !IsWindowEnabled(control))) {
        SetBkColor(dc, GetSysColor(COLOR_MENU));
        return reinterpret_cast<LRESULT>(menuBrush_);
      }
      if (edit) {
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(whiteBrush_);
      }
      // Labels and check boxes lie on the window's face.
      SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_SETCURSOR:
      if (reinterpret_cast<HWND>(wParam) == Label11) {
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
      }
      break;
    case WM_CONTEXTMENU: {
      POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      if (IsKeyboardMenu(lParam)) at = MenuPointOf(GetFocus() != nullptr ? GetFocus() : hwnd_);
      ShowMenu(at);
      return 0;
    }
    case WM_ACTIVATE:
      // The focus comes back where it was when a box or another program took it.
      if (LOWORD(wParam) == WA_INACTIVE) {
        const HWND focus = GetFocus();
        if (focus != nullptr && IsChild(hwnd_, focus)) focus_ = focus;
      }
      break;
    case WM_SETFOCUS:
      FocusFirst();
      return 0;
    case WM_CLOSE: {
      bool close = false;
      Guarded([&] { close = controller_.FormCloseQuery(); });
      if (close) DestroyWindow(hwnd_);
      return 0;
    }
    case WM_DESTROY:
      hwnd_ = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

LRESULT CALLBACK TForm1::ControlProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR, DWORD_PTR data) {
  auto* form = reinterpret_cast<TForm1*>(data);
  switch (message) {
    case WM_GETDLGCODE: {
      LRESULT code = DefSubclassProc(control, message, wParam, lParam);
      if (control != form->txtInfo && control != form->txtCommand) return code;
      // Tabbing in selects nothing that one key would replace, and Tab and Escape are the
      // window's: Tab moves on, Escape stops a batch.
      code &= ~DLGC_HASSETSEL;
      const auto* msg = reinterpret_cast<const MSG*>(lParam);
      if (msg != nullptr && (msg->wParam == VK_TAB || msg->wParam == VK_ESCAPE)) {
        code &= ~(DLGC_WANTALLKEYS | DLGC_WANTTAB);
      }
      return code;
    }
    case WM_CONTEXTMENU:
      // The Menu key and Shift+F10 open the window's menu; a right click, the edit's own.
      if (IsKeyboardMenu(lParam)) {
        form->ShowMenu(MenuPointOf(control));
        return 0;
      }
      break;
    case WM_DROPFILES:
      form->RowDropped(control, reinterpret_cast<HDROP>(wParam));
      return 0;
    case WM_NCDESTROY:
      RemoveWindowSubclass(control, ControlProc, 0);
      break;
    default:
      break;
  }
  return DefSubclassProc(control, message, wParam, lParam);
}

void TForm1::OnCommand(int id, int code, HWND control) {
  // Escape (the dialog manager's Cancel) stops a batch, as Run does then.
  if (id == IDCANCEL && control == nullptr) {
    if (controller_.BatchRunning()) Guarded([this] { controller_.StopBatch(); });
    return;
  }
  // What the user types into the command box is run as typed: no Run rebuilds it.
  if (control == txtCommand && code == EN_CHANGE && !settingCommand_) {
    SendMessageW(cbxUpdateCmd, BM_SETCHECK, BST_UNCHECKED, 0);
    return;
  }
  const int index = Index(control);
  if (index < 0) return;
  const ControlSpec& spec = TemplateControls()[static_cast<size_t>(index)];
  if (spec.kind == ControlClass::LinkLabel && code == STN_CLICKED) {
    Guarded([this] { Label11Click(); });
  } else if (code == BN_CLICKED && spec.kind == ControlClass::RowButton) {
    const int row = spec.row;
    Guarded([this, row] { BrowseRow(row); });
  } else if (code == BN_CLICKED && control == btnGetCmd) {
    Guarded([this] { btnGetCmdClick(); });
  } else if (code == BN_CLICKED && control == btnRun) {
    Guarded([this] { btnRunClick(); });
  }
}

bool TForm1::PreTranslate(MSG& msg) {
  if (hwnd_ == nullptr || (msg.hwnd != hwnd_ && !IsChild(hwnd_, msg.hwnd))) return false;
  // Enter presses the focused button, as Space does, rather than a default button.
  if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN) {
    const HWND focus = GetFocus();
    if (focus != nullptr && GetParent(focus) == hwnd_ && IsPushButton(focus)) {
      SendMessageW(focus, BM_CLICK, 0, 0);
      return true;
    }
  }
  return IsDialogMessageW(hwnd_, &msg) != 0;
}

int TForm1::MessageLoop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (PreTranslate(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

void TForm1::FocusFirst() {
  // Where the focus was; else the first row the user can fill in; else Run.
  HWND target = focus_;
  if (target == nullptr || !IsWindowVisible(target) || !IsWindowEnabled(target)) {
    target = btnRun;
    for (int k = controller_.RowCount(); k >= 1; --k) {
      const HWND row = controller_.KindOf(k) == RowKind::rkList ? RowCombos[k] : RowEdits[k];
      if (IsWindowVisible(row) && IsWindowEnabled(row)) target = row;
    }
  }
  SetFocus(target);
}

void TForm1::ShowMenu(POINT at) {
  std::vector<std::string> ids;
  const HMENU menu = BuildMenu(controller_.Menu(), ids);
  const UINT chosen = static_cast<UINT>(TrackPopupMenu(
      menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, hwnd_, nullptr));
  DestroyMenu(menu);
  if (chosen >= 1 && chosen <= ids.size()) {
    const std::string id = ids[chosen - 1];
    Guarded([this, &id] { controller_.MenuChosen(id); });
  }
}

void TForm1::RowDropped(HWND edit, HDROP drop) {
  const std::vector<std::string> paths = DroppedPaths(drop);
  DragFinish(drop);
  for (int k = 1; k <= kRows; ++k)
    if (RowEdits[k] == edit) Guarded([&] { controller_.RowDropped(k, paths); });
}

// --- Handlers, forwarded -------------------------------------------------------------------

void TForm1::FormCreate(const std::vector<std::string>& args) { controller_.FormCreate(args); }
void TForm1::BrowseRow(int row) { controller_.BrowseRow(row); }
void TForm1::btnGetCmdClick() { controller_.btnGetCmdClick(); }
void TForm1::btnRunClick() { controller_.btnRunClick(); }
void TForm1::Label11Click() { controller_.Label11Click(); }

// --- Size, place and DPI -------------------------------------------------------------------

ScreenSize TForm1::Screen() const {
  const RECT work = WorkArea(hwnd_);
  return {UnitsOf(work.right - work.left), UnitsOf(work.bottom - work.top), UnitsOf(work.left),
          UnitsOf(work.top)};
}

void TForm1::PlaceWindow(const WindowPlace& place) {
  SetWindowPos(hwnd_, nullptr, Px(place.left), Px(place.top), Px(place.width), Px(place.height),
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm1::DpiChanged(int dpi, const RECT* suggested) {
  dpi_ = dpi > 0 ? dpi : 96;
  MakeFonts();
  ApplyFonts();
  SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
               suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
  FormResize();
}

void TForm1::Relayout() { FormResize(); }

void TForm1::FormResize() {
  // The row tables are bound while the template is built; before that there is nothing to lay
  // out.
  if (RowLabels[1] == nullptr || hwnd_ == nullptr) return;
  RECT outer;
  GetWindowRect(hwnd_, &outer);
  LayoutInput input;
  input.width = UnitsOf(outer.right - outer.left);
  input.height = UnitsOf(outer.bottom - outer.top);
  input.rowCount = controller_.RowCount();
  for (int k = 1; k <= kRows; ++k)
    input.labelWidths[static_cast<size_t>(k - 1)] =
        units_[static_cast<size_t>(Index(RowLabels[k]))].width;
  input.label1Left = units_[static_cast<size_t>(Index(RowLabels[1]))].left;
  for (const LayoutStep& step : LayoutSteps(ComputeLayout(input))) {
    Units& u =
        units_[static_cast<size_t>(Index(Control(LayoutControlName(step.control, step.row))))];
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
  // The batch's progress takes the website link's line, across the window.
  const Units& link = units_[static_cast<size_t>(Index(Label11))];
  const Units& command = units_[static_cast<size_t>(Index(txtCommand))];
  progressUnits_ = {link.left, link.top, std::max(command.left + command.width - link.left, 200),
                    link.height};
  PlaceControls();
}

void TForm1::PlaceControls() {
  const auto rect = [this](const Units& u, int extraHeight = 0) {
    return RECT{Px(u.left), Px(u.top), Px(u.left) + std::max(Px(u.width), 0),
                Px(u.top) + std::max(Px(u.height), 0) + extraHeight};
  };
  std::vector<std::pair<HWND, RECT>> places;
  for (size_t i = 0; i < controls_.size(); ++i) {
    if (controls_[i] == nullptr) continue;
    // A combo box's window holds its drop-down list too.
    const bool combo = TemplateControls()[i].kind == ControlClass::RowCombo;
    places.emplace_back(controls_[i], rect(units_[i], combo ? Px(8 * 20) : 0));
  }
  Units bar = progressUnits_;
  bar.width = std::min(kProgressBarWidth, progressUnits_.width);
  Units text = progressUnits_;
  text.left += bar.width + 8;
  text.width -= bar.width + 8;
  places.emplace_back(batchProgress, rect(bar));
  places.emplace_back(batchProgressText, rect(text));
  // All at once, then everything drawn afresh: moved one by one, labels, Search buttons and
  // check boxes were left half drawn.
  MoveAll(hwnd_, places);
}

void TForm1::SetLabelCaption(HWND label, const std::string& caption) {
  SetWindowTextW(label, Widen(caption).c_str());
  const int index = Index(label);
  if (index < 0) return;
  const int pixels = caption.empty() ? 0 : TextWidth(label, caption);
  units_[static_cast<size_t>(index)].width = pixels == 0 ? 0 : MulDiv(pixels, 96, dpi_) + 1;
}

// --- The form model onto the controls ------------------------------------------------------

void TForm1::InitRows() {
  for (int k = 1; k <= kRows; ++k) {
    const std::string n = std::to_string(k);
    RowLabels[k] = Control("Label" + n);
    RowEdits[k] = Control("Edit" + n);
    RowCombos[k] = Control("ComboBox" + n);
    RowButtons[k] = Control("Button" + n);
  }
  for (int k = 1; k <= kRows; ++k) {
    SetLabelCaption(RowLabels[k], {});
    ShowWindow(RowLabels[k], SW_HIDE);
    SetWindowTextW(RowEdits[k], L"");
    EnableWindow(RowEdits[k], FALSE);
    ShowWindow(RowEdits[k], SW_HIDE);
    SendMessageW(RowCombos[k], CB_RESETCONTENT, 0, 0);
    SetWindowTextW(RowCombos[k], L"");
    ShowWindow(RowCombos[k], SW_HIDE);
    ShowWindow(RowButtons[k], SW_HIDE);
  }
  focus_ = nullptr;
}

void TForm1::ClearRows() { InitRows(); }

void TForm1::SetupRow(int row, const RowSpec& spec) {
  SetLabelCaption(RowLabels[row], spec.label);
  ShowWindow(RowLabels[row], SW_SHOW);
  if (spec.kind == RowKind::rkList) {
    const HWND combo = RowCombos[row];
    for (const ListItem& item : spec.list.items)
      SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(item.display).c_str()));
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    SetWindowTextW(combo, Widen(spec.list.firstDisplay).c_str());
    ShowWindow(combo, SW_SHOW);
    return;
  }
  SetText(RowEdits[row], spec.value);
  EnableWindow(RowEdits[row], spec.kind != RowKind::rkConst);
  ShowWindow(RowEdits[row], SW_SHOW);
  ShowWindow(RowButtons[row], spec.HasSearch() ? SW_SHOW : SW_HIDE);
}

void TForm1::SetTitle(const std::string& title) { SetWindowTextW(hwnd_, Widen(title).c_str()); }

void TForm1::SetCaptions(const CaptionsSpec& captions) {
  for (int k = 1; k <= kRows; ++k) SetWindowTextW(RowButtons[k], Widen(captions.search).c_str());
  if (captions.updateCommand) SetText(cbxUpdateCmd, *captions.updateCommand);
  if (captions.exitAfterRun) SetText(cbxExitAfterRun, *captions.exitAfterRun);
  if (captions.getCommand) SetText(btnGetCmd, *captions.getCommand);
  if (captions.run) SetText(btnRun, *captions.run);
}

void TForm1::SetRunCaption(const std::string& caption) { SetText(btnRun, caption); }

void TForm1::SetInfo(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  SetText(txtInfo, text);
}

// --- Values --------------------------------------------------------------------------------

RowValue TForm1::Row(int row, RowKind kind) const {
  if (kind != RowKind::rkList) return {Text(RowEdits[row]), -1};
  const LRESULT chosen = SendMessageW(RowCombos[row], CB_GETCURSEL, 0, 0);
  return {Text(RowCombos[row]), chosen == CB_ERR ? -1 : static_cast<int>(chosen)};
}

void TForm1::SetRow(int row, RowKind kind, const RowValue& value) {
  if (kind != RowKind::rkList) {
    SetText(RowEdits[row], value.text);
    return;
  }
  const HWND combo = RowCombos[row];
  SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(value.itemIndex), 0);
  if (value.itemIndex < 0 || Text(combo) != value.text) SetText(combo, value.text);
}

std::string TForm1::Command() const { return Text(txtCommand); }

void TForm1::SetCommand(const std::string& text) {
  settingCommand_ = true;
  SetText(txtCommand, text);
  settingCommand_ = false;
}

bool TForm1::UpdateCommand() const { return Checked(cbxUpdateCmd); }
bool TForm1::ExitAfterRun() const { return Checked(cbxExitAfterRun); }
void TForm1::SetExitAfterRun(bool checked) {
  SendMessageW(cbxExitAfterRun, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

// --- A batch --------------------------------------------------------------------------------

void TForm1::LockForBatch(bool locked) {
  // The focus is not left on a control that is about to take no input.
  const HWND focus = GetFocus();
  if (locked && focus != nullptr && focus != btnRun && IsChild(hwnd_, focus)) SetFocus(btnRun);
  for (int k = 1; k <= kRows; ++k) {
    const bool editable = k <= controller_.RowCount() && controller_.KindOf(k) != RowKind::rkConst;
    EnableWindow(RowEdits[k], !locked && editable);
    EnableWindow(RowCombos[k], !locked);
    EnableWindow(RowButtons[k], !locked);
  }
  for (HWND control : {btnGetCmd, cbxUpdateCmd, cbxExitAfterRun}) EnableWindow(control, !locked);
  SendMessageW(txtCommand, EM_SETREADONLY, locked, 0);
}

void TForm1::ShowProgress(const std::string& text, size_t value, size_t maximum) {
  // A maximum of 0: work of unknown length, a bar that moves by itself.
  const LONG_PTR style = GetWindowLongPtrW(batchProgress, GWL_STYLE);
  SetWindowLongPtrW(batchProgress, GWL_STYLE,
                    maximum == 0 ? style | PBS_MARQUEE : style & ~LONG_PTR{PBS_MARQUEE});
  SendMessageW(batchProgress, PBM_SETMARQUEE, maximum == 0, 0);
  SendMessageW(batchProgress, PBM_SETRANGE32, 0,
               static_cast<LPARAM>(std::min<size_t>(maximum, INT_MAX)));
  SendMessageW(batchProgress, PBM_SETPOS, static_cast<WPARAM>(std::min<size_t>(value, INT_MAX)), 0);
  SetText(batchProgressText, text);
  ShowWindow(Label11, SW_HIDE);
  ShowWindow(batchProgress, SW_SHOW);
  ShowWindow(batchProgressText, SW_SHOW);
}

void TForm1::HideProgress() {
  ShowWindow(batchProgress, SW_HIDE);
  ShowWindow(batchProgressText, SW_HIDE);
  ShowWindow(Label11, SW_SHOW);
}

void TForm1::Quit() { PostQuitMessage(0); }

void TForm1::CloseWindow() {
  if (hwnd_ != nullptr) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

// --- The event loop -------------------------------------------------------------------------

void TForm1::Watch(IRunningProgram& program, std::function<void()> ended,
                   std::function<void()> output) {
  loop_.Watch(program, std::move(ended), std::move(output));
}
void TForm1::Unwatch(IRunningProgram& program) { loop_.Unwatch(program); }
IEventLoop::TimerId TForm1::After(int milliseconds, std::function<void()> fn) {
  return loop_.After(milliseconds, std::move(fn));
}
void TForm1::Cancel(TimerId id) { loop_.Cancel(id); }
void TForm1::Post(std::function<void()> fn) { loop_.Post(std::move(fn)); }
