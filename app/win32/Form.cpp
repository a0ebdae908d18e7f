/*
 * Puts the form's controller on a native Win32 window: messages and control notifications become
 * controller calls, and the controller calls back to fill rows, captions, progress and output. The
 * constructor builds the window from the template, binds the row tables and then lays it out;
 * MessageLoop afterwards offers each message to the key handling before dispatching it. Handlers
 * that can start real work go through Guarded. The window handle is the shared state that tells
 * whether the window still exists: it is set while the window is being created and cleared when it
 * is destroyed.
 */
#include "app/win32/Form.h"

#include <commctrl.h>

#include <algorithm>
#include <climits>

#include "platform/win32/Controls.h"

using namespace quillrun;
using namespace quillrun::win32;

// Set by the constructor and cleared by the destructor, but there only if it still points to that
// form, so a later form's pointer is not lost.
TForm1* Form1 = nullptr;

namespace {

// The window's services with its own event loop, unless a test gave one.
FormServices WithLoop(FormServices services, IEventLoop& loop) {
  // A loop given from outside is kept; the form's own fills the gap only when the pointer is null.
  // The form must outlive every use of that pointer.
  if (services.loop == nullptr) services.loop = &loop;
  return services;
}

}  // namespace

// The callback handed to loop_ uses controller_, which does not exist yet at that moment, so loop_
// must not run a function before the controller is constructed.
TForm1::TForm1(FormServices services)
    : loop_([this](const std::function<void()>& fn) { controller_.Guarded(fn); }),
      controller_(*this, WithLoop(std::move(services), loop_)) {
  Form1 = this;
  // Passing this as the creation parameter lets WindowProc set hwnd_ during the call; the child
  // windows created further down need it as their parent.
  template_.Create(L"QuillrunForm", WindowProc, this);
  const auto named = [this](const std::string& name) { return template_.Control(name); };
  txtInfo = named("txtInfo");
  txtCommand = named("txtCommand");
  btnRun = named("btnRun");
  btnGetCmd = named("btnGetCmd");
  cbxUpdateCmd = named("cbxUpdateCmd");
  cbxExitAfterRun = named("cbxExitAfterRun");
  Label11 = named("Label11");
  // The information is the configuration's to give, not the user's to change.
  SendMessageW(txtInfo, EM_SETREADONLY, TRUE, 0);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  // Created without WS_VISIBLE and with no size: FormResize gives it its place and ShowProgress
  // makes it visible.
  batchProgress = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | PBS_SMOOTH, 0, 0, 0, 0, hwnd_,
                                  nullptr, instance, nullptr);
  // The summary ends with the record's folder: cut in the middle where it is too long for one
  // line, its folder's own name kept.
  batchProgressText =
      CreateWindowExW(0, L"STATIC", L"", WS_CHILD | SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS, 0, 0,
                      0, 0, hwnd_, nullptr, instance, nullptr);
  template_.Adopt(batchProgressText);
  // Must come before the loop below, which reads the edit and combo box handles this call stores.
  InitRows();
  // Row edit boxes take drops; every edit field opens the window's menu by key.
  std::vector<HWND> edits = {txtInfo, txtCommand};
  for (int k = 1; k <= kRows; ++k) {
    DragAcceptFiles(RowEdits[k], TRUE);
    // The keyboard messages of a combo box go to the edit box inside it, so that inner window is
    // subclassed, not the combo box. GetComboBoxInfo needs cbSize filled in beforehand.
    COMBOBOXINFO combo{};
    combo.cbSize = sizeof combo;
    GetComboBoxInfo(RowCombos[k], &combo);
    edits.insert(edits.end(), {RowEdits[k], combo.hwndItem});
  }
  for (HWND edit : edits) SetWindowSubclass(edit, EditProc, 0, reinterpret_cast<DWORD_PTR>(this));
  // A WM_SIZE sent during creation found the row tables empty and laid nothing out, so the first
  // real layout is done here.
  FormResize();
}

TForm1::~TForm1() {
  // DestroyWindow sends WM_DESTROY before it returns, which clears hwnd_. A window the user has
  // already closed has a null handle here and is not destroyed twice.
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  if (Form1 == this) Form1 = nullptr;
}

// --- Messages ------------------------------------------------------------------------------

LRESULT CALLBACK TForm1::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    form->hwnd_ = hwnd;
  }
  auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages that arrive before WM_NCCREATE have no form yet, and those after WM_DESTROY find
  // hwnd_ null; both take the default handling, so Handle never works on a window that is half
  // built or half gone.
  if (form == nullptr || form->hwnd_ != hwnd) return DefWindowProcW(hwnd, message, wParam, lParam);
  return form->Handle(message, wParam, lParam);
}

LRESULT TForm1::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      FormResize();
      return 0;
    case WM_GETMINMAXINFO:
      // Smaller, the controls would lie over each other.
      if (RowLabels[1] != nullptr)
        reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize =
            template_.MinimumTrackSize(controller_.RowCount());
      return 0;
    case WM_DPICHANGED: {
      // The new DPI is set before the move, because SetWindowPos can send WM_SIZE at once and that
      // layout must already use it. The FormResize afterwards covers a suggested rectangle that
      // leaves the size as it was.
      template_.SetDpi(HIWORD(wParam));
      const auto* r = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      FormResize();
      return 0;
    }
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
      return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
      return template_.Colours(reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam));
    case WM_SETCURSOR:
      // wParam is the window under the pointer. Returning TRUE for the link keeps the default
      // handling from putting the arrow back.
      if (reinterpret_cast<HWND>(wParam) != Label11) break;
      SetCursor(LoadCursorW(nullptr, IDC_HAND));
      return TRUE;
    case WM_CONTEXTMENU: {
      // Screen coordinates are negative on a monitor left of or above the primary one. The cast
      // keeps the sign: a low word of 0xFFF6 gives -10, not 65526.
      POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      if (IsKeyboardMenu(lParam)) at = MenuPointOf(GetFocus() != nullptr ? GetFocus() : hwnd_);
      ShowMenu(at);
      return 0;
    }
    case WM_ACTIVATE:
      // The focus comes back where it was when a box or another program took it.
      if (LOWORD(wParam) == WA_INACTIVE && GetFocus() != nullptr && IsChild(hwnd_, GetFocus()))
        focus_ = GetFocus();
      // Raised: a notice of the batch's end has been seen.
      if (LOWORD(wParam) != WA_INACTIVE && controller_.Services().desktop != nullptr)
        controller_.Services().desktop->WindowRaised();
      break;
    case WM_SETFOCUS:
      FocusFirst();
      return 0;
    case WM_CLOSE: {
      // Starts as false, so the window stays open unless the controller's answer is yes.
      bool close = false;
      Guarded([&] { close = controller_.FormCloseQuery(); });
      if (close) DestroyWindow(hwnd_);
      return 0;
    }
    case WM_DESTROY:
      // Cleared before the loop is told to end, so later calls such as CloseWindow and FormResize
      // see that there is no window and do nothing.
      hwnd_ = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

// The edit fields: a context menu asked for by key (the Menu key, Shift+F10) is the
// window's, a right click the edit's own; files dropped onto a row set it.
LRESULT CALLBACK TForm1::EditProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam,
                                  UINT_PTR, DWORD_PTR data) {
  auto* form = reinterpret_cast<TForm1*>(data);
  if (message == WM_CONTEXTMENU && IsKeyboardMenu(lParam)) {
    form->ShowMenu(MenuPointOf(control));
    return 0;
  }
  if (message == WM_DROPFILES) {
    const auto drop = reinterpret_cast<HDROP>(wParam);
    // The paths are copied out before DragFinish, which frees the memory behind the drop handle.
    const std::vector<std::string> paths = DroppedPaths(drop);
    DragFinish(drop);
    for (int k = 1; k <= kRows; ++k)
      if (form->RowEdits[k] == control)
        form->Guarded([&] { form->controller_.RowDropped(k, paths); });
    return 0;
  }
  // The subclass is removed with the same procedure and id, 0, it was installed with, as the
  // control's last message passes through.
  if (message == WM_NCDESTROY) RemoveWindowSubclass(control, EditProc, 0);
  return DefSubclassProc(control, message, wParam, lParam);
}

void TForm1::OnCommand(int id, int code, HWND control) {
  // Escape (the dialog manager's Cancel) stops a batch, as Run does then.
  if (id == IDCANCEL && control == nullptr && controller_.BatchRunning())
    Guarded([this] { controller_.StopBatch(); });
  // SetCommand raises settingCommand_ while it writes, so text put in by the program does not
  // count as an edit by the user.
  if (control == txtCommand && code == EN_CHANGE && !settingCommand_)
    Guarded([this] { controller_.CommandEdited(); });
  const ControlSpec* spec = template_.SpecOf(control);
  if (spec == nullptr) return;
  if (spec->kind == ControlClass::LinkLabel && code == STN_CLICKED) {
    Guarded([this] { Label11Click(); });
  } else if (code == BN_CLICKED && spec->kind == ControlClass::RowButton) {
    const int row = spec->row;
    Guarded([this, row] { BrowseRow(row); });
  } else if (code == BN_CLICKED && control == btnGetCmd) {
    Guarded([this] { btnGetCmdClick(); });
  } else if (code == BN_CLICKED && control == btnRun) {
    Guarded([this] { btnRunClick(); });
  }
}

bool TForm1::MenuKey(const MSG& msg) {
  if (msg.message != WM_KEYDOWN || (msg.hwnd != hwnd_ && !IsChild(hwnd_, msg.hwnd))) return false;
  // A negative GetKeyState means the key is down: Ctrl must be held, with Alt and Shift up. AltGr
  // arrives as Ctrl+Alt, so characters typed with it still reach the edit fields.
  if (GetKeyState(VK_CONTROL) >= 0 || GetKeyState(VK_MENU) < 0 || GetKeyState(VK_SHIFT) < 0)
    return false;
  const bool letter = (msg.wParam >= 'A' && msg.wParam <= 'Z') || (msg.wParam >= '0' && msg.wParam <= '9');
  if (!letter) return false;
  // Letter and digit key codes equal their ASCII characters, so Ctrl with key code 0x4F gives
  // "Ctrl+O", which has to match the entry's shortcut text exactly. Without an enabled match the
  // key goes on to the focused control.
  const std::string keys = std::string("Ctrl+") + static_cast<char>(msg.wParam);
  for (const MenuEntry& entry : controller_.Menu()) {
    if (entry.shortcut != keys || !entry.enabled) continue;
    // Copied, so the id stays valid even if the chosen action changes the menu the entry came
    // from.
    const std::string id = entry.id;
    Guarded([this, &id] { controller_.MenuChosen(id); });
    return true;
  }
  return false;
}

// True means the message is used up and must be neither translated nor dispatched. The output
// window is asked first, and the menu's keys come before the main window's own key handling.
bool TForm1::PreTranslate(MSG& msg) {
  if (outputView_ != nullptr && HandleWindowKeys(outputView_->Window(), msg)) return true;
  // The menu's keys work without the menu open (Ctrl+O).
  if (MenuKey(msg)) return true;
  return HandleWindowKeys(hwnd_, msg);
}

int TForm1::MessageLoop() {
  MSG msg;
  // GetMessageW returns 0 for WM_QUIT and -1 for an error; comparing with > 0 ends the loop on
  // both.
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
    // Counting down leaves the lowest usable row as the last one assigned: with rows 2 and 4
    // usable, target is first row 4, then row 2. With none it stays on Run.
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
  // TPM_RETURNCMD makes the call return the chosen item's id instead of sending WM_COMMAND, and 0
  // when the menu is dismissed. Ids count from 1, so a result of 3 is ids[2].
  const auto chosen = static_cast<UINT>(TrackPopupMenu(
      menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, hwnd_, nullptr));
  DestroyMenu(menu);
  if (chosen >= 1 && chosen <= ids.size())
    Guarded([this, &ids, chosen] { controller_.MenuChosen(ids[chosen - 1]); });
}

// --- Handlers, forwarded -------------------------------------------------------------------

void TForm1::FormCreate(const std::vector<std::string>& args) { controller_.FormCreate(args); }
void TForm1::BrowseRow(int row) { controller_.BrowseRow(row); }
void TForm1::btnGetCmdClick() { controller_.btnGetCmdClick(); }
void TForm1::btnRunClick() { controller_.btnRunClick(); }
void TForm1::Label11Click() { controller_.Label11Click(); }

// --- The window's size and place -----------------------------------------------------------

ScreenSize TForm1::Screen() const { return template_.Screen(); }

void TForm1::PlaceWindow(const WindowPlace& place) {
  template_.PlaceWindow(place.left, place.top, place.width, place.height);
}

void TForm1::Relayout() { FormResize(); }

void TForm1::FormResize() {
  // The row tables are bound once the template is built; before that there is nothing to lay
  // out.
  if (RowLabels[1] == nullptr || hwnd_ == nullptr) return;
  template_.Layout(controller_.RowCount());
  // The batch's progress takes the website link's line, across the window.
  const TemplateWindow::Units& link = template_.UnitsOf(Label11);
  const TemplateWindow::Units& command = template_.UnitsOf(txtCommand);
  // From the link's left edge to the command box's right edge, at least 200 units. With both at
  // left 10 and a command width of 400, width is 400, the bar takes 120, and the text starts at
  // 138 with 272 left.
  const int width = std::max(command.left + command.width - link.left, 200);
  const int bar = std::min(120, width);  // the text takes the rest of the line
  template_.Place(
      {{batchProgress, {link.left, link.top, bar, link.height}},
       {batchProgressText, {link.left + bar + 8, link.top, width - bar - 8, link.height}}});
}

// --- The form model onto the controls ------------------------------------------------------

void TForm1::InitRows() {
  // Rows count from 1, as in the control names, so element 0 of the tables is not used here. The
  // second loop brings each row back to hidden and empty, which is why ClearRows can call this
  // again for another form.
  for (int k = 1; k <= kRows; ++k) {
    const std::string n = std::to_string(k);
    RowLabels[k] = template_.Control("Label" + n);
    RowEdits[k] = template_.Control("Edit" + n);
    RowCombos[k] = template_.Control("ComboBox" + n);
    RowButtons[k] = template_.Control("Button" + n);
  }
  for (int k = 1; k <= kRows; ++k) {
    template_.SetLabelCaption(RowLabels[k], {});
    ShowWindow(RowLabels[k], SW_HIDE);
    SetWindowTextW(RowEdits[k], L"");
    EnableWindow(RowEdits[k], FALSE);
    ShowWindow(RowEdits[k], SW_HIDE);
    SendMessageW(RowCombos[k], CB_RESETCONTENT, 0, 0);
    SetWindowTextW(RowCombos[k], L"");
    ShowWindow(RowCombos[k], SW_HIDE);
    ShowWindow(RowButtons[k], SW_HIDE);
  }
  // The remembered control may belong to a row that has just been hidden.
  focus_ = nullptr;
}

void TForm1::ClearRows() { InitRows(); }

// Expects a row that InitRows has reset: list items are appended to what the combo box holds, and
// the controls of the other row kind are not hidden here.
void TForm1::SetupRow(int row, const RowSpec& spec) {
  template_.SetLabelCaption(RowLabels[row], spec.label);
  ShowWindow(RowLabels[row], SW_SHOW);
  if (spec.kind == RowKind::rkList) {
    const HWND combo = RowCombos[row];
    for (const ListItem& item : spec.list.items)
      SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(item.display).c_str()));
    // No item is selected at first; the text set next is only what the field shows.
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    SetText(combo, spec.list.firstDisplay);
    ShowWindow(combo, SW_SHOW);
    return;
  }
  SetText(RowEdits[row], spec.value);
  // A constant row shows its value but takes no input. LockForBatch repeats this rule when it
  // unlocks the rows.
  EnableWindow(RowEdits[row], spec.kind != RowKind::rkConst);
  ShowWindow(RowEdits[row], SW_SHOW);
  ShowWindow(RowButtons[row], spec.HasSearch() ? SW_SHOW : SW_HIDE);
}

void TForm1::SetTitle(const std::string& title) { SetText(hwnd_, title); }

void TForm1::SetCaptions(const CaptionsSpec& captions) {
  for (int k = 1; k <= kRows; ++k) SetText(RowButtons[k], captions.search);
  // A caption that is not given leaves the control's present text alone.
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
  // An index of -1 means that no list item is selected, as with text typed by hand; rows of other
  // kinds report -1 as well.
  return {Text(RowCombos[row]), chosen == CB_ERR ? -1 : static_cast<int>(chosen)};
}

void TForm1::SetRow(int row, RowKind kind, const RowValue& value) {
  if (kind != RowKind::rkList) {
    SetText(RowEdits[row], value.text);
    return;
  }
  const HWND combo = RowCombos[row];
  SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(value.itemIndex), 0);
  // Selecting by index comes first, which keeps two items with the same display text apart. The
  // text is written only when there is no index or the selected item shows something else, so the
  // value's text wins over an index that no longer fits.
  if (value.itemIndex < 0 || Text(combo) != value.text) SetText(combo, value.text);
}

void TForm1::ShowNotes(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  ShowTextWindow(hwnd_, "Quillrun: checks", text);
}

std::string TForm1::Command() const { return Text(txtCommand); }

void TForm1::SetCommand(const std::string& text) {
  // The edit box sends its change notification while SetText is still running, so the flag needs
  // to be up only around this one call.
  settingCommand_ = true;
  SetText(txtCommand, text);
  settingCommand_ = false;
}

bool TForm1::UpdateCommand() const { return Checked(cbxUpdateCmd); }
void TForm1::SetUpdateCommand(bool checked) {
  SendMessageW(cbxUpdateCmd, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}
bool TForm1::ExitAfterRun() const { return Checked(cbxExitAfterRun); }
void TForm1::SetExitAfterRun(bool checked) {
  SendMessageW(cbxExitAfterRun, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

// --- A batch --------------------------------------------------------------------------------

void TForm1::LockForBatch(bool locked) {
  // The focus is not left on a control that is about to take no input.
  const HWND focus = GetFocus();
  // Moved before anything is disabled, since a disabled control that keeps the focus would swallow
  // the keyboard, Escape included. Run stays enabled because it stops the batch.
  if (locked && focus != nullptr && focus != btnRun && IsChild(hwnd_, focus)) SetFocus(btnRun);
  for (int k = 1; k <= kRows; ++k) {
    // Unlocking must not enable more than SetupRow did: constant rows and rows beyond the form's
    // count stay disabled.
    const bool editable = k <= controller_.RowCount() && controller_.KindOf(k) != RowKind::rkConst;
    EnableWindow(RowEdits[k], !locked && editable);
    EnableWindow(RowCombos[k], !locked);
    EnableWindow(RowButtons[k], !locked);
  }
  for (HWND control : {btnGetCmd, cbxUpdateCmd, cbxExitAfterRun}) EnableWindow(control, !locked);
  // Read-only rather than disabled, so the command can still be selected and copied during a
  // batch.
  SendMessageW(txtCommand, EM_SETREADONLY, locked, 0);
}

void TForm1::ShowProgress(const std::string& text, size_t value, size_t maximum) {
  // A maximum of 0: work of unknown length, a bar that moves by itself.
  const LONG_PTR style = GetWindowLongPtrW(batchProgress, GWL_STYLE);
  // The control obeys PBM_SETMARQUEE only with this style, so the style is switched before the
  // message and taken off again once the length is known.
  SetWindowLongPtrW(batchProgress, GWL_STYLE,
                    maximum == 0 ? style | PBS_MARQUEE : style & ~LONG_PTR{PBS_MARQUEE});
  SendMessageW(batchProgress, PBM_SETMARQUEE, maximum == 0, 0);
  SendMessageW(batchProgress, PBM_SETRANGE32, 0,
               static_cast<LPARAM>(std::min<size_t>(maximum, INT_MAX)));
  // Sent after the range, because the bar clips a position to the range it has: with an old
  // maximum of 100, a value of 170 out of 300 would stop at 100. Larger counts are cut to INT_MAX,
  // the most the control can hold.
  SendMessageW(batchProgress, PBM_SETPOS, static_cast<WPARAM>(std::min<size_t>(value, INT_MAX)), 0);
  SetText(batchProgressText, text);
  // The link and the progress share one line, so one is hidden while the other shows; HideProgress
  // swaps them back.
  ShowWindow(Label11, SW_HIDE);
  ShowWindow(batchProgress, SW_SHOW);
  ShowWindow(batchProgressText, SW_SHOW);
}

void TForm1::HideProgress() {
  ShowWindow(batchProgress, SW_HIDE);
  ShowWindow(batchProgressText, SW_HIDE);
  ShowWindow(Label11, SW_SHOW);
}

void TForm1::ShowBatchOutput(bool failedOnly, const std::string& title) {
  // Created at the first request and then kept, so later calls reuse the same view. Until then
  // BatchOutputChanged has nothing to refresh.
  if (outputView_ == nullptr)
    outputView_ = std::make_unique<win32::OutputView>(controller_, hwnd_, btnRun);
  outputView_->Open(failedOnly, title);
}

void TForm1::BatchOutputChanged() {
  if (outputView_ != nullptr) outputView_->Refresh();
}

bool TForm1::IsActiveWindow() const {
  const HWND active = GetForegroundWindow();
  return active != nullptr && (active == hwnd_ || (outputView_ != nullptr && active == outputView_->Window()));
}

void TForm1::RaiseWindow() {
  // A minimised window is restored first, as bringing it to the foreground alone would leave it an
  // icon. Windows may refuse the foreground to a program the user is not working in.
  if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  SetForegroundWindow(hwnd_);
}

// Ends MessageLoop without asking FormCloseQuery; the window itself is destroyed by the
// destructor.
void TForm1::Quit() { PostQuitMessage(0); }

// Posted, not sent: the close query runs from the message loop after the current handler has
// returned, and the controller can still refuse.
void TForm1::CloseWindow() {
  if (hwnd_ != nullptr) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}
