#include "app/win32/OutputView.h"

#include <commctrl.h>

#include <algorithm>

#include "form/FormController.h"
#include "platform/win32/Controls.h"

namespace quillrun::win32 {

namespace {

constexpr wchar_t kClass[] = L"QuillrunOutput";
constexpr int kFailedOnlyId = 1, kStopId = 2, kPauseId = 3, kAgainId = 4;
constexpr UINT_PTR kTicker = 1;
constexpr UINT kFirstRowCommand = 100;
// The list's column widths at 96 DPI; the status column holds the widest status whole.
constexpr int kColumnWidths[] = {56, 0, 70, 240, 300};

}  // namespace

OutputView::OutputView(FormController& controller, HWND owner, HWND keepClear)
    : controller_(controller), output_(controller.Output()), owner_(owner) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  static const bool registered = [instance] {
    WNDCLASSEXW cls{sizeof cls};
    cls.lpfnWndProc = Proc;
    cls.hInstance = instance;
    cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    cls.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    cls.lpszClassName = kClass;
    return RegisterClassExW(&cls) != 0;
  }();
  if (!registered) return;
  dpi_ = WindowDpi(owner);
  const auto px = [this](int units) { return MulDiv(units, dpi_, 96); };
  const WindowPlace at = PlaceOutputViewBeside(owner, keepClear, {px(760), px(520)},
                                               {px(360), px(240)});
  window_ = CreateWindowExW(0, kClass, L"", WS_OVERLAPPEDWINDOW, at.left, at.top, at.width,
                            at.height, owner, nullptr, instance, this);
  if (window_ == nullptr) return;
  const auto child = [&](const wchar_t* cls, DWORD style, DWORD extended, const wchar_t* text,
                         int id) {
    return CreateWindowExW(extended, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window_,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  };
  progress_ = child(L"STATIC", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, 0, L"", 0);
  again_ = child(L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, L"Run them again", kAgainId);
  pause_ = child(L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, L"Pause", kPauseId);
  stop_ = child(L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, L"Stop", kStopId);
  record_ = child(L"EDIT", ES_READONLY | ES_AUTOHSCROLL | WS_TABSTOP, 0, L"", 0);
  failedOnly_ =
      child(L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, 0, L"Failed files only", kFailedOnlyId);
  // Rows are asked for only as the list shows them, and a refresh redraws only the rows that
  // changed, so a batch of a million files costs the window what its changes cost.
  files_ = child(WC_LISTVIEWW,
                 LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_TABSTOP,
                 WS_EX_CLIENTEDGE, L"", 0);
  ListView_SetExtendedListViewStyle(files_, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  for (int c = 0; c < BatchOutput::kColumns; ++c) {
    const std::wstring title = Widen(BatchOutput::ColumnTitle(static_cast<BatchOutput::Column>(c)));
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    column.fmt = c == 0 || c == 2 ? LVCFMT_RIGHT : LVCFMT_LEFT;
    column.pszText = const_cast<wchar_t*>(title.c_str());
    column.cx = MulDiv(kColumnWidths[c], dpi_, 96);
    ListView_InsertColumn(files_, c, &column);
  }
  heading_ = child(L"STATIC", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, 0, L"", 0);
  text_ = child(L"EDIT",
                ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL |
                    WS_HSCROLL | WS_TABSTOP,
                WS_EX_CLIENTEDGE, L"", 0);
  SendMessageW(text_, EM_SETLIMITTEXT, 0, 0);
  SetDpi(dpi_);
}

OutputView::~OutputView() {
  // If the owner was destroyed first, it took this window with it and WM_NCDESTROY has set window_
  // to null. The fonts go after the window, whose controls use them.
  if (window_ != nullptr && IsWindow(window_)) DestroyWindow(window_);
  if (font_ != nullptr) DeleteObject(font_);
  if (fixedFont_ != nullptr) DeleteObject(fixedFont_);
}

LRESULT CALLBACK OutputView::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* view = reinterpret_cast<OutputView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (view == nullptr || view->window_ != window)
    return DefWindowProcW(window, message, wParam, lParam);
  return view->Handle(message, wParam, lParam);
}

LRESULT OutputView::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      Layout();
      return 0;
    case WM_DPICHANGED: {
      SetDpi(HIWORD(wParam));
      const auto* r = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_COMMAND:
      Command(reinterpret_cast<HWND>(lParam), LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_NOTIFY:
      return Notify(*reinterpret_cast<const NMHDR*>(lParam));
    case WM_CONTEXTMENU: {
      if (reinterpret_cast<HWND>(wParam) != files_) break;
      POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      int row = ListView_GetNextItem(files_, -1, LVNI_SELECTED);
      if (IsKeyboardMenu(lParam)) {
        at = MenuPointOf(files_);
      } else {
        LVHITTESTINFO hit{};
        hit.pt = at;
        ScreenToClient(files_, &hit.pt);
        row = ListView_HitTest(files_, &hit);
      }
      if (row >= 0) ShowRowMenu(row, at);
      return 0;
    }
    case WM_TIMER:
      if (wParam == kTicker) Refresh();
      return 0;
    case WM_CLOSE:
      // Kept for the next time it is asked for.
      ShowWindow(window_, SW_HIDE);
      return 0;
    case WM_NCDESTROY: {
      // Gone with the form that owns it.
      const HWND window = window_;
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      window_ = nullptr;
      return DefWindowProcW(window, message, wParam, lParam);
    }
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

void OutputView::Command(HWND control, int id, int code) {
  if (id == IDCANCEL && control == nullptr) {
    // Escape, through the dialog manager, stops the batch as on the form; with nothing
    // running it closes the view as its close box does.
    if (controller_.BatchRunning())
      controller_.Guarded([this] { controller_.StopBatch(); });
    else
      ShowWindow(window_, SW_HIDE);
    return;
  }
  if (code != BN_CLICKED) return;
  if (control == failedOnly_) {
    Rebuild();
  } else if (control == stop_) {
    controller_.Guarded([this] { controller_.StopBatch(); });
  } else if (control == pause_) {
    controller_.Guarded([this] {
      if (controller_.BatchPaused())
        controller_.ResumeBatch();
      else
        controller_.PauseBatch();
    });
    ShowControls();
  } else if (control == again_) {
    controller_.Guarded([this] { controller_.RunFailedAgain(); });
  }
}

LRESULT OutputView::Notify(const NMHDR& header) {
  if (header.hwndFrom != files_) return 0;
  switch (header.code) {
    case LVN_GETDISPINFOW: {
      LVITEMW& item = reinterpret_cast<NMLVDISPINFOW*>(const_cast<NMHDR*>(&header))->item;
      if ((item.mask & LVIF_TEXT) != 0 && item.iItem >= 0 && item.iItem < Rows()) {
        cell_ = Widen(Cell(item.iItem, item.iSubItem));
        lstrcpynW(item.pszText, cell_.c_str(), item.cchTextMax);
      }
      return 0;
    }
    case LVN_ITEMCHANGED: {
      const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
      if (!rebuilding_ && change.iItem >= 0 && change.iItem < Rows() &&
          (change.uNewState & LVIS_SELECTED) != 0 && (change.uOldState & LVIS_SELECTED) == 0) {
        chosen_ = listing_.FileAt(static_cast<size_t>(change.iItem));
        ShowText();
      }
      return 0;
    }
    case NM_CUSTOMDRAW: {
      auto& draw = reinterpret_cast<NMLVCUSTOMDRAW&>(const_cast<NMHDR&>(header));
      if (draw.nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
      if (draw.nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
        const auto row = static_cast<int>(draw.nmcd.dwItemSpec);
        if (row < Rows()) {
          using State = BatchOutput::State;
          const State state = output_.StateOf(listing_.FileAt(static_cast<size_t>(row)));
          if (state == State::Failed) draw.clrText = RGB(176, 0, 0);
          if (state == State::Stopped || state == State::NotReached) draw.clrText = RGB(96, 96, 96);
        }
      }
      return CDRF_DODEFAULT;
    }
    default:
      return 0;
  }
}

void OutputView::SetDpi(int dpi) {
  dpi_ = dpi;
  if (font_ != nullptr) DeleteObject(font_);
  if (fixedFont_ != nullptr) DeleteObject(fixedFont_);
  font_ = MakeFont(L"Microsoft Sans Serif", MulDiv(16, dpi_, 96), false);
  fixedFont_ = MakeFont(L"Courier New", MulDiv(16, dpi_, 96), false);
  for (HWND control : {progress_, again_, pause_, stop_, record_, failedOnly_, files_, heading_})
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  SendMessageW(text_, WM_SETFONT, reinterpret_cast<WPARAM>(fixedFont_), FALSE);
  int status = TextWidth(files_, "Status");
  for (const std::string& text : BatchOutput::WidestStatuses())
    status = std::max(status, TextWidth(files_, text));
  for (int c = 0; c < BatchOutput::kColumns; ++c)
    ListView_SetColumnWidth(files_, c,
                            c == 1 ? status + MulDiv(20, dpi_, 96)
                                   : MulDiv(kColumnWidths[c], dpi_, 96));
  Layout();
}

void OutputView::Layout() {
  if (window_ == nullptr || text_ == nullptr) return;
  RECT client{};
  GetClientRect(window_, &client);
  const auto px = [this](int units) { return MulDiv(units, dpi_, 96); };
  const int margin = px(8), line = px(26), width = std::max<int>(client.right - 2 * margin, 0);
  const int right = margin + width;
  const int stopLeft = right - px(80), pauseLeft = stopLeft - px(86),
            againLeft = pauseLeft - px(126);
  const int second = margin + line + px(4);
  const int top = second + line + px(4);
  const int rest = std::max<int>(client.bottom - top - margin, 0);
  const int list = rest / 3, gap = std::min(px(6), rest - list);
  const int paneTop = top + list + gap;
  const int textTop = std::min(paneTop + line, top + rest);
  MoveAll(window_, {{progress_, {margin, margin + px(4), std::max(margin, againLeft - px(6)),
                                 margin + line}},
                    {again_, {againLeft, margin, pauseLeft - px(6), margin + line}},
                    {pause_, {pauseLeft, margin, stopLeft - px(6), margin + line}},
                    {stop_, {stopLeft, margin, right, margin + line}},
                    {failedOnly_, {margin, second, margin + px(160), second + line}},
                    {record_, {margin + px(168), second + px(4), right, second + line}},
                    {files_, {margin, top, right, top + list}},
                    {heading_, {margin, paneTop + px(4), right, textTop}},
                    {text_, {margin, textTop, right, top + rest}}});
}

void OutputView::Open(bool failedOnly, const std::string& title) {
  if (window_ == nullptr) return;
  SetText(window_, title);
  // Each opening starts without a choice. The box is set before Rebuild, which reads it, and
  // setting it by message sends no click that would rebuild by itself.
  chosen_.reset();
  SendMessageW(failedOnly_, BM_SETCHECK, failedOnly ? BST_CHECKED : BST_UNCHECKED, 0);
  Rebuild();
  // Has to follow Rebuild, which ignores selection changes while it runs. Choose raises
  // LVN_ITEMCHANGED, and that sets chosen_ and shows the text.
  if (failedOnly && Rows() > 0) Choose(0);
  ShowWindow(window_, SW_SHOWNORMAL);
  SetForegroundWindow(window_);
}

bool OutputView::FailedOnlyChecked() const { return Checked(failedOnly_); }

void OutputView::Rebuild() {
  listing_.Rebuild(output_, FailedOnlyChecked());
  rebuilding_ = true;
  ListView_SetItemState(files_, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  ListView_SetItemCountEx(files_, Rows(), 0);
  const std::string& folder = output_.RecordFolder();
  SetText(record_, folder.empty() ? "This batch is not recorded." : "Record: " + folder);
  if (chosen_) {
    if (const auto row = listing_.RowOf(*chosen_)) {
      const int at = static_cast<int>(*row);
      ListView_SetItemState(files_, at, LVIS_SELECTED | LVIS_FOCUSED,
                            LVIS_SELECTED | LVIS_FOCUSED);
      ListView_EnsureVisible(files_, at, FALSE);
    }
  }
  rebuilding_ = false;
  ShowControls();
  ShowText();
}

void OutputView::Refresh() {
  if (window_ == nullptr || !IsWindowVisible(window_)) return;
  if (listing_.Generation() != output_.Generation()) {
    Rebuild();
    return;
  }
  const OutputListing::Update update = listing_.Refresh(output_);
  if (!update.added.empty()) {
    // Rows came in between others: the list is counted and drawn again, the choice kept.
    for (const size_t file : update.added) listing_.Insert(file);
    rebuilding_ = true;
    ListView_SetItemState(files_, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_SetItemCountEx(files_, Rows(), LVSICF_NOSCROLL);
    if (chosen_) {
      if (const auto row = listing_.RowOf(*chosen_))
        ListView_SetItemState(files_, static_cast<int>(*row), LVIS_SELECTED | LVIS_FOCUSED,
                              LVIS_SELECTED | LVIS_FOCUSED);
    }
    rebuilding_ = false;
    InvalidateRect(files_, nullptr, FALSE);
  } else {
    for (const OutputListing::Range& range : listing_.Ranges(update.changed))
      ListView_RedrawItems(files_, static_cast<int>(range.first), static_cast<int>(range.last));
  }
  ShowControls();
  ShowText();
}

void OutputView::ShowControls() {
  const BatchSession* session = controller_.Session();
  const bool running = controller_.BatchRunning();
  const bool paused = running && controller_.BatchPaused();
  std::string line;
  if (session == nullptr || output_.Empty())
    line = "No batch has run yet.";
  else if (session->CurrentPhase() == BatchSession::Phase::Collecting)
    line = "Collecting files\u2026";
  else if (running)
    line = output_.ProgressLine(session->TimeLeft(), paused);
  else
    line = session->SummaryWithRecord();
  if (win32::Text(progress_) != line) SetText(progress_, line);
  ShowWindow(pause_, running ? SW_SHOWNA : SW_HIDE);
  ShowWindow(stop_, running ? SW_SHOWNA : SW_HIDE);
  ShowWindow(again_, !running && output_.ToRetry() > 0 ? SW_SHOWNA : SW_HIDE);
  SetText(pause_, paused ? "Resume" : "Pause");
  // The running files' times move on without any news.
  if (running && !ticking_) ticking_ = SetTimer(window_, kTicker, 1000, nullptr) != 0;
  if (!running && ticking_) {
    KillTimer(window_, kTicker);
    ticking_ = false;
  }
}

void OutputView::ShowText() {
  const size_t file = output_.ToShow(chosen_, showing_);
  if (file >= output_.Size()) {
    SetText(text_, {});
    SetText(heading_, {});
    showing_.reset();
    return;
  }
  const std::string heading = output_.Heading(file);
  if (win32::Text(heading_) != heading) SetText(heading_, heading);
  if (!chosen_ && showing_ != file) {
    if (const auto row = listing_.RowOf(file))
      ListView_EnsureVisible(files_, static_cast<int>(*row), FALSE);
  }
  const std::uint64_t version = output_.OutputVersion(file);
  if (showing_ == file && version == shownVersion_) return;
  const std::string text = output_.Output(file);
  // Kept at the end while it is there, as a terminal follows its output; else where it was.
  SCROLLINFO bar{sizeof bar, SIF_ALL};
  const bool scrolls = GetScrollInfo(text_, SB_VERT, &bar) != FALSE;
  const bool atEnd = showing_ != file || !scrolls ||
                     bar.nPos + static_cast<int>(std::max<UINT>(bar.nPage, 1)) > bar.nMax;
  const LRESULT first = SendMessageW(text_, EM_GETFIRSTVISIBLELINE, 0, 0);
  if (showing_ != file || text != win32::Text(text_)) {
    SetText(text_, text);
    if (atEnd)
      SendMessageW(text_, WM_VSCROLL, SB_BOTTOM, 0);
    else
      SendMessageW(text_, EM_LINESCROLL, 0, first);
  }
  showing_ = file;
  shownVersion_ = version;
}

void OutputView::ShowRowMenu(int row, POINT at) {
  if (row < 0 || row >= Rows()) return;
  const size_t number = listing_.FileAt(static_cast<size_t>(row)) + 1;
  const auto entries = controller_.OutputRowMenu(number);
  HMENU menu = CreatePopupMenu();
  for (size_t k = 0; k < entries.size(); ++k)
    AppendMenuW(menu, MF_STRING | (entries[k].enabled ? MF_ENABLED : MF_GRAYED),
                kFirstRowCommand + k, Widen(entries[k].text).c_str());
  const auto chosen = static_cast<UINT>(TrackPopupMenu(
      menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, window_, nullptr));
  DestroyMenu(menu);
  if (chosen >= kFirstRowCommand && chosen < kFirstRowCommand + entries.size())
    RowAction(row, static_cast<int>(chosen - kFirstRowCommand));
}

bool OutputView::RowAction(int row, int action) {
  if (row < 0 || row >= Rows()) return false;
  const size_t number = listing_.FileAt(static_cast<size_t>(row)) + 1;
  const auto entries = controller_.OutputRowMenu(number);
  if (action < 0 || static_cast<size_t>(action) >= entries.size() ||
      !entries[static_cast<size_t>(action)].enabled)
    return false;
  controller_.Guarded([&] {
    const std::string copied =
        controller_.OutputRowChosen(number, entries[static_cast<size_t>(action)].action);
    if (copied.empty() || !OpenClipboard(window_)) return;
    const std::wstring wide = Widen(copied);
    EmptyClipboard();
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t))) {
      std::copy_n(wide.c_str(), wide.size() + 1, static_cast<wchar_t*>(GlobalLock(memory)));
      GlobalUnlock(memory);
      if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
    }
    CloseClipboard();
  });
  return true;
}

int OutputView::Rows() const { return static_cast<int>(listing_.Rows()); }

std::string OutputView::Cell(int row, int column) const {
  if (row < 0 || row >= Rows() || column < 0 || column >= BatchOutput::kColumns) return {};
  return output_.Cell(listing_.FileAt(static_cast<size_t>(row)),
                      static_cast<BatchOutput::Column>(column));
}

void OutputView::Choose(int row) {
  if (row < 0 || row >= Rows()) return;
  // Cleared first, so that choosing the row already selected is a change too and LVN_ITEMCHANGED
  // is sent for it.
  ListView_SetItemState(files_, -1, 0, LVIS_SELECTED);
  ListView_SetItemState(files_, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  ListView_EnsureVisible(files_, row, FALSE);
}

}  // namespace quillrun::win32
