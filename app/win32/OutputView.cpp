/*
 * Shows a batch's files in a list with the chosen file's output below it, reading both from a
 * BatchOutput that it refers to but does not own. Open and the check box lead to Rebuild, which
 * fixes which files the rows stand for. Refresh compares version numbers and does only as much
 * work as the change needs. Both end in ShowText, which fills the lower pane. Rows and files are
 * numbered separately once the list is filtered, so FileAt and RowOf translate between them.
 * Closing only hides the window, which lasts until its owner or this object goes.
 */
#include "app/win32/OutputView.h"

#include <commctrl.h>

#include <algorithm>

#include "platform/win32/Controls.h"

namespace quillrun::win32 {

namespace {

constexpr wchar_t kClass[] = L"QuillrunOutput";
constexpr int kFailedOnlyId = 1;
// The list's columns: their titles and widths at 96 DPI.
constexpr const wchar_t* kColumns[] = {L"#", L"Status", L"File"};
// Scaled by MulDiv, which rounds to the nearest pixel: at 120 DPI the Status column's 150 becomes
// 188.
constexpr int kColumnWidths[] = {56, 150, 480};

}  // namespace

OutputView::OutputView(const BatchOutput& output, HWND owner) : output_(output), owner_(owner) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  // A window class is registered once per process, so the result is kept in a static for later
  // views. Without the class no window is made, and Open and Refresh test for that.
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
  // Sized by the owner's DPI: at 144 the window is 1140 by 780 pixels.
  const int width = MulDiv(760, dpi_, 96), height = MulDiv(520, dpi_, 96);
  const Point at = PlaceBesideOwner(owner, width, height);
  // window_ is assigned only when this call returns, so Proc leaves the messages sent during
  // creation to the default handling. Layout is therefore not reached before there are children to
  // lay out.
  window_ = CreateWindowExW(0, kClass, L"", WS_OVERLAPPEDWINDOW, at.x, at.y, width, height, owner,
                            nullptr, instance, this);
  if (window_ == nullptr) return;
  const auto child = [&](const wchar_t* cls, DWORD style, DWORD extended, const wchar_t* text,
                         int id) {
    return CreateWindowExW(extended, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window_,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  };
  // A read-only edit field and not a label, so that the folder's path can be selected and copied.
  record_ = child(L"EDIT", ES_READONLY | ES_AUTOHSCROLL | WS_TABSTOP, 0, L"", 0);
  failedOnly_ =
      child(L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, 0, L"Failed files only", kFailedOnlyId);
  // Rows are asked for only as the list shows them, so a batch of a million files costs
  // nothing here.
  files_ = child(WC_LISTVIEWW,
                 LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_TABSTOP,
                 WS_EX_CLIENTEDGE, L"", 0);
  ListView_SetExtendedListViewStyle(files_, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  for (int c = 0; c < 3; ++c) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = const_cast<wchar_t*>(kColumns[c]);
    column.cx = MulDiv(kColumnWidths[c], dpi_, 96);
    ListView_InsertColumn(files_, c, &column);
  }
  text_ = child(L"EDIT",
                ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL |
                    WS_HSCROLL | WS_TABSTOP,
                WS_EX_CLIENTEDGE, L"", 0);
  SendMessageW(text_, EM_SETLIMITTEXT, 0, 0);
  // The children were made with no size and the default font. This gives them fonts, column widths
  // and their first layout.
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
      // Lays out once at the old size. The SetWindowPos below then brings a WM_SIZE, and with it a
      // second layout, when the size changes.
      SetDpi(HIWORD(wParam));
      const auto* r = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_COMMAND:
      // The box is an automatic one and has already changed its mark when the click is reported,
      // so Rebuild reads the new state.
      if (reinterpret_cast<HWND>(lParam) == failedOnly_ && HIWORD(wParam) == BN_CLICKED) Rebuild();
      // Escape, through the dialog manager, closes the view as its close box does.
      if (LOWORD(wParam) == IDCANCEL && lParam == 0) ShowWindow(window_, SW_HIDE);
      return 0;
    case WM_NOTIFY:
      return Notify(*reinterpret_cast<const NMHDR*>(lParam));
    case WM_CLOSE:
      // Kept for the next time it is asked for.
      ShowWindow(window_, SW_HIDE);
      return 0;
    case WM_NCDESTROY: {
      // Gone with the form that owns it.
      const HWND window = window_;
      // Cut on both sides: Proc finds no view for this handle any more, and Open, Refresh and the
      // destructor find no window. The handle is copied first because the last call still needs
      // it.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      window_ = nullptr;
      return DefWindowProcW(window, message, wParam, lParam);
    }
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

LRESULT OutputView::Notify(const NMHDR& header) {
  if (header.hwndFrom != files_) return 0;
  switch (header.code) {
    case LVN_GETDISPINFOW: {
      LVITEMW& item = reinterpret_cast<NMLVDISPINFOW*>(const_cast<NMHDR*>(&header))->item;
      // The list can ask for a row by an item count that the output has since left behind, so the
      // row is checked against the present number.
      if ((item.mask & LVIF_TEXT) != 0 && item.iItem >= 0 && item.iItem < Rows()) {
        cell_ = Widen(Cell(item.iItem, item.iSubItem));
        // Copied into the list's own buffer and cut to its size, terminating null included.
        lstrcpynW(item.pszText, cell_.c_str(), item.cchTextMax);
      }
      return 0;
    }
    case LVN_ITEMCHANGED: {
      const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
      // Only a row that becomes selected counts, not one that loses the selection or only gets the
      // focus. The index is -1 when a change concerns all rows at once. Selections that Rebuild
      // makes itself are left out, since it calls ShowText at its end.
      if (!rebuilding_ && change.iItem >= 0 && change.iItem < Rows() &&
          (change.uNewState & LVIS_SELECTED) != 0 && (change.uOldState & LVIS_SELECTED) == 0) {
        chosen_ = FileAt(change.iItem);
        ShowText();
      }
      return 0;
    }
    case NM_CUSTOMDRAW: {
      auto& draw = reinterpret_cast<NMLVCUSTOMDRAW&>(const_cast<NMHDR&>(header));
      // The list asks about single rows only if this first stage requests it. The second stage
      // then colours the rows of failed files.
      if (draw.nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
      if (draw.nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
        const auto row = static_cast<int>(draw.nmcd.dwItemSpec);
        if (row < Rows() && output_.StateOf(FileAt(row)) == BatchOutput::State::Failed)
          draw.clrText = RGB(176, 0, 0);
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
  // Heights are in pixels at 96 DPI, so 16 becomes 32 at 192. The output gets the fixed-width
  // font, so that its columns line up.
  font_ = MakeFont(L"Microsoft Sans Serif", MulDiv(16, dpi_, 96), false);
  fixedFont_ = MakeFont(L"Courier New", MulDiv(16, dpi_, 96), false);
  for (HWND control : {record_, failedOnly_, files_})
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  SendMessageW(text_, WM_SETFONT, reinterpret_cast<WPARAM>(fixedFont_), FALSE);
  for (int c = 0; c < 3; ++c)
    ListView_SetColumnWidth(files_, c, MulDiv(kColumnWidths[c], dpi_, 96));
  Layout();
}

void OutputView::Layout() {
  // text_ is the last child made, so once it exists the others do too.
  if (window_ == nullptr || text_ == nullptr) return;
  RECT client{};
  GetClientRect(window_, &client);
  const auto px = [this](int units) { return MulDiv(units, dpi_, 96); };
  const int margin = px(8), line = px(24), width = std::max<int>(client.right - 2 * margin, 0);
  const int top = margin + 2 * line + px(4);
  const int rest = std::max<int>(client.bottom - top - margin, 0);
  // The list gets a third of the free height and the text the rest. At 96 DPI a client area of 744
  // by 480 gives top 60 and rest 412: the list runs from 60 to 197 and the text from 203 to 472.
  // In a very low window the gap shrinks with the space, so the text's top never passes its
  // bottom.
  const int list = rest / 3, gap = std::min(px(6), rest - list);
  MoveAll(window_, {{record_, {margin, margin, margin + width, margin + line - px(4)}},
                    {failedOnly_, {margin, margin + line, margin + width, margin + 2 * line}},
                    {files_, {margin, top, margin + width, top + list}},
                    {text_, {margin, top + list + gap, margin + width, top + rest}}});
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
  listedFailedOnly_ = FailedOnlyChecked();
  // Filled in ascending order, which RowOf's binary search relies on. If files 1 and 4 are the
  // listed ones, rows_ is {1, 4}. Unfiltered it stays empty, and a row's number is the file's.
  rows_.clear();
  if (listedFailedOnly_) {
    for (size_t i = 0; i < output_.Size(); ++i)
      if (output_.Listed(i, true)) rows_.push_back(i);
  }
  rebuilding_ = true;
  // The list keeps its selection by row number, and after the change that row may stand for
  // another file. It is cleared first and set again below from the chosen file.
  ListView_SetItemState(files_, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  ListView_SetItemCountEx(files_, Rows(), 0);
  seen_ = output_.Version();
  const std::string& folder = output_.RecordFolder();
  SetText(record_, folder.empty() ? "This batch is not recorded." : "Record: " + folder);
  if (chosen_) {
    // A chosen file that the filter leaves out stays chosen but has no row to mark.
    if (const auto row = RowOf(*chosen_)) {
      ListView_SetItemState(files_, *row, LVIS_SELECTED | LVIS_FOCUSED,
                            LVIS_SELECTED | LVIS_FOCUSED);
      ListView_EnsureVisible(files_, *row, FALSE);
    }
  }
  rebuilding_ = false;
  ShowText();
}

void OutputView::Refresh() {
  // A hidden view does no work. It misses nothing, because Open rebuilds in any case.
  if (window_ == nullptr || !IsWindowVisible(window_) || output_.Version() == seen_) return;
  seen_ = output_.Version();
  // In the filtered list a file can come or go while the total stays the same, so any change
  // rebuilds it. The full list needs that only when its length differs.
  if (listedFailedOnly_ || Rows() != static_cast<int>(output_.Size())) {
    Rebuild();
    return;
  }
  // The row texts are not stored in the list, so repainting is enough to fetch the new ones.
  InvalidateRect(files_, nullptr, FALSE);
  ShowText();
}

void OutputView::ShowText() {
  // A result past the last file means that there is nothing to show, and the pane is emptied.
  const size_t file = output_.ToShow(chosen_, showing_);
  if (file >= output_.Size()) {
    SetText(text_, {});
    shownText_.clear();
    showing_.reset();
    return;
  }
  if (!chosen_) {
    // With no choice made by the user, the list scrolls along to the file being shown.
    if (const auto row = RowOf(file)) ListView_EnsureVisible(files_, *row, FALSE);
  }
  std::string text = output_.Output(file);
  // Writing the same text again would lose the reader's selection and place.
  if (showing_ == file && text == shownText_) return;
  // Kept at the end while it is there, as a terminal follows its output; else where it was.
  SCROLLINFO bar{sizeof bar, SIF_ALL};
  const bool scrolls = GetScrollInfo(text_, SB_VERT, &bar) != FALSE;
  // A file newly shown starts at its end. Otherwise the scroll bar decides: with nMax 99 and a
  // page of 20, position 80 gives 100 and counts as the end, while 79 gives 99 and does not.
  const bool atEnd = showing_ != file || !scrolls ||
                     bar.nPos + static_cast<int>(std::max<UINT>(bar.nPage, 1)) > bar.nMax;
  // Read before the text is replaced, which puts the view back at the top. EM_LINESCROLL is
  // relative, so from there it moves down by exactly this many lines.
  const LRESULT first = SendMessageW(text_, EM_GETFIRSTVISIBLELINE, 0, 0);
  SetText(text_, text);
  if (atEnd)
    SendMessageW(text_, WM_VSCROLL, SB_BOTTOM, 0);
  else
    SendMessageW(text_, EM_LINESCROLL, 0, first);
  shownText_ = std::move(text);
  showing_ = file;
}

int OutputView::Rows() const {
  return static_cast<int>(listedFailedOnly_ ? rows_.size() : output_.Size());
}

// Does not check the row. Callers compare it with Rows() first.
size_t OutputView::FileAt(int row) const {
  return listedFailedOnly_ ? rows_[static_cast<size_t>(row)] : static_cast<size_t>(row);
}

std::optional<int> OutputView::RowOf(size_t file) const {
  if (!listedFailedOnly_)
    return file < output_.Size() ? std::optional<int>(static_cast<int>(file)) : std::nullopt;
  // lower_bound gives the first entry not below the file, so it must still be compared. With rows_
  // {1, 4}, file 4 is row 1, while file 2 lands on the entry 4 and has no row.
  const auto at = std::lower_bound(rows_.begin(), rows_.end(), file);
  if (at == rows_.end() || *at != file) return std::nullopt;
  return static_cast<int>(at - rows_.begin());
}

std::string OutputView::Cell(int row, int column) const {
  if (row < 0 || row >= Rows()) return {};
  const size_t file = FileAt(row);
  switch (column) {
    case 0:
      // Files are counted from 0 inside and from 1 on the screen.
      return std::to_string(file + 1);
    case 1:
      return output_.Status(file);
    default:
      return output_.File(file);
  }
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
