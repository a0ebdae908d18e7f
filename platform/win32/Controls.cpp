/*
 * Helps the windows with their Win32 controls, menus and placement. Text goes into controls as
 * UTF-16 with CR LF and comes back as UTF-8 with LF, and lengths meant for 96 dpi are scaled by
 * WindowDpi. The placing functions collect rectangles in screen coordinates and leave the choice
 * of a spot to PlaceBeside and PlaceOutputView. ShowTextWindow draws on most of this: it scales,
 * places and fills a window whose font its window procedure later frees.
 */
#include "platform/win32/Controls.h"

#include <algorithm>

namespace quillrun::win32 {

namespace {

// Edit controls want CR LF between lines; the program's strings have LF alone.
std::wstring ToEditText(const std::string& text) {
  const std::wstring wide = Widen(text);
  std::wstring out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    // Only an LF without a CR before it gets one, so text that already has CR LF is not doubled.
    // Text takes the CRs out again.
    if (wide[i] == L'\n' && (i == 0 || wide[i - 1] != L'\r')) out += L'\r';
    out += wide[i];
  }
  return out;
}

// A menu shows "&" as the mark of its access key; the entries' texts are shown as they are.
std::wstring MenuText(const std::string& text) {
  std::wstring out;
  for (const wchar_t c : Widen(text)) {
    // "R&D" becomes "R&&D", which the menu shows as "R&D".
    if (c == L'&') out += L'&';
    out += c;
  }
  return out;
}

}  // namespace

std::string Text(HWND control) {
  // One more for the closing null. The length asked for may be larger than the text really is, so
  // the string is cut to what the second call copied.
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  std::string narrow = Narrow(text);
  narrow.erase(std::remove(narrow.begin(), narrow.end(), '\r'), narrow.end());
  return narrow;
}

void SetText(HWND control, const std::string& text) {
  SetWindowTextW(control, ToEditText(text).c_str());
}

// A box in the third, undetermined state counts as not checked.
bool Checked(HWND box) { return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }

bool IsClass(HWND control, const wchar_t* cls) {
  wchar_t name[32] = {};
  GetClassNameW(control, name, 32);
  // Case is ignored because window class names are the same in any case: "Button" matches
  // "BUTTON".
  return lstrcmpiW(name, cls) == 0;
}

bool IsPushButton(HWND control) {
  // Plain and default push buttons are types 0 and 1; check boxes, radio buttons and group boxes
  // lie above. The class has to be tested too, since these style bits mean something else for
  // other controls.
  const LONG_PTR type = GetWindowLongPtrW(control, GWL_STYLE) & BS_TYPEMASK;
  return IsClass(control, L"Button") && type <= BS_DEFPUSHBUTTON;
}

int TextWidth(HWND control, const std::string& text) {
  const std::wstring wide = Widen(text);
  SIZE size{};
  const HDC dc = GetDC(control);
  // A fresh device context has the system's font, so the control's own is selected for the
  // measuring. The old one goes back before the release.
  const HGDIOBJ old =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return size.cx;
}

void EnablePerMonitorDpi() {
  // The second version is missing on earlier releases of Windows 10, and the first is then asked
  // for. The setting holds for the calling thread and the windows it makes afterwards, so this has
  // to come before them.
  if (!SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
    SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
}

int WindowDpi(HWND window) {
  // With no window or an invalid one the screen's value is used, and 96 as the last resort, so
  // that scaling never multiplies by zero.
  const UINT dpi = window != nullptr ? GetDpiForWindow(window) : 0;
  if (dpi > 0) return static_cast<int>(dpi);
  const HDC dc = GetDC(nullptr);
  const int system = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  return system > 0 ? system : 96;
}

RECT WorkArea(HWND window) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  // The monitor's area without the taskbar. A null window, or one off every screen, gets the
  // primary monitor.
  if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &info))
    return info.rcWork;
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  return work;
}

HFONT MakeFont(const wchar_t* family, int pixelHeight, bool underline) {
  // A negative height means the height of the characters, not of the line cell. The caller owns
  // the font and has to delete it.
  return CreateFontW(-pixelHeight, 0, 0, 0, FW_NORMAL, FALSE, underline, FALSE, DEFAULT_CHARSET,
                     OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, family);
}

void MoveAll(HWND window, const std::vector<std::pair<HWND, RECT>>& places) {
  // The moves are collected and carried out in one step, so the controls do not shift one after
  // the other. Each DeferWindowPos may return a different handle, which has to replace the old
  // one; null means that the whole batch is lost.
  HDWP moves = BeginDeferWindowPos(static_cast<int>(places.size()));
  for (const auto& [control, r] : places) {
    if (moves != nullptr)
      moves = DeferWindowPos(moves, control, nullptr, r.left, r.top, r.right - r.left,
                             r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // When the batch fails, each control is moved by itself. The places are absolute, so moving one
  // again does no harm.
  if (moves == nullptr || !EndDeferWindowPos(moves)) {
    for (const auto& [control, r] : places)
      MoveWindow(control, r.left, r.top, r.right - r.left, r.bottom - r.top, FALSE);
  }
  // One repaint for the window and its children at the end, as MoveWindow was told not to paint.
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// For the message loop: true means that the message is dealt with and must not be dispatched
// again. Messages for other windows are left alone.
bool HandleWindowKeys(HWND window, MSG& msg) {
  if (window == nullptr || (msg.hwnd != window && !IsChild(window, msg.hwnd))) return false;
  // Enter presses the push button that has the focus, whichever button is the default; this has to
  // come before IsDialogMessageW, which handles Enter in its own way.
  if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN) {
    const HWND focus = GetFocus();
    if (focus != nullptr && GetParent(focus) == window && IsPushButton(focus)) {
      SendMessageW(focus, BM_CLICK, 0, 0);
      return true;
    }
  }
  return IsDialogMessageW(window, &msg) != 0;
}

// Appends to ids and numbers the commands by its size, so command n belongs to ids[n - 1] and 0 is
// never used. Submenus share the list: an entry, a submenu with one entry and another entry get 1,
// 2 and 3. The caller owns the menu; destroying it destroys the submenus too.
HMENU BuildMenu(const std::vector<MenuEntry>& entries, std::vector<std::string>& ids) {
  const HMENU menu = CreatePopupMenu();
  for (const MenuEntry& entry : entries) {
    if (entry.id == "-") {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    const UINT state = entry.enabled ? MF_ENABLED : MF_GRAYED;
    const std::wstring text = MenuText(entry.text);
    // An entry that lists things (Recent configurations) stays a submenu when it has none.
    if (!entry.entries.empty() || entry.id == "recentConfigurations") {
      AppendMenuW(menu, MF_POPUP | state, reinterpret_cast<UINT_PTR>(BuildMenu(entry.entries, ids)),
                  text.c_str());
      continue;
    }
    ids.push_back(entry.id);
    // One of a group of choices: the chosen one with a bullet, as radio entries are shown.
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
    item.fType = MFT_STRING | (entry.checkable ? MFT_RADIOCHECK : 0);
    item.fState = (entry.enabled ? MFS_ENABLED : MFS_GRAYED) |
                  (entry.checkable && entry.checked ? MFS_CHECKED : MFS_UNCHECKED);
    item.wID = static_cast<UINT>(ids.size());
    // The structure wants a writable buffer, which has to live until InsertMenuItemW has copied
    // the text.
    std::wstring label = text;
    item.dwTypeData = label.data();
    // The position is the present number of entries, which puts the new one last.
    InsertMenuItemW(menu, GetMenuItemCount(menu), TRUE, &item);
  }
  return menu;
}

POINT MenuPointOf(HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  // The lower left corner in screen coordinates, so that a menu opens just below the control.
  return {r.left, r.bottom};
}

bool IsKeyboardMenu(LPARAM lParam) {
  // A context menu asked for by key comes with -1 for both coordinates. Each half is read as a
  // signed short, so 0xFFFF compares equal to -1.
  return static_cast<short>(LOWORD(lParam)) == -1 && static_cast<short>(HIWORD(lParam)) == -1;
}

std::vector<std::string> DroppedPaths(HDROP drop) {
  std::vector<std::string> paths;
  // The index 0xFFFFFFFF asks for the number of files. The drop handle is not released here;
  // DragFinish is left to the caller.
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    // The length comes without the closing null, which needs room while the path is copied and is
    // cut off by the resize.
    std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
    path.resize(DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size())));
    paths.push_back(Narrow(path));
  }
  return paths;
}

static WindowPlace PlaceOf(const RECT& r) {
  return {r.right - r.left, r.bottom - r.top, r.left, r.top};
}

namespace {

// The owner's other windows in sight, which keep their places.
std::vector<WindowPlace> OwnedPlaces(HWND owner) {
  // The callback can capture nothing, so the owner and the result travel through its LPARAM. The
  // enumeration ends before this function returns, so a pointer to a local is enough.
  struct Owned {
    HWND owner;
    std::vector<WindowPlace> places;
  } owned{owner, {}};
  EnumThreadWindows(
      GetWindowThreadProcessId(owner, nullptr),
      [](HWND window, LPARAM data) -> BOOL {
        auto& found = *reinterpret_cast<Owned*>(data);
        RECT r{};
        if (GetWindow(window, GW_OWNER) == found.owner && IsWindowVisible(window) &&
            GetWindowRect(window, &r))
          found.places.push_back(PlaceOf(r));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&owned));
  return std::move(owned.places);
}

ScreenSize AreaOf(HWND owner) {
  const RECT area = WorkArea(owner);
  return {area.right - area.left, area.bottom - area.top, area.left, area.top};
}

}  // namespace

Point PlaceBesideOwner(HWND owner, int width, int height) {
  RECT form{};
  GetWindowRect(owner, &form);
  // The gap is 8 pixels at 96 dpi and 12 at 144.
  return PlaceBeside(PlaceOf(form), width, height, AreaOf(owner), MulDiv(8, WindowDpi(owner), 96),
                     OwnedPlaces(owner));
}

WindowPlace PlaceOutputViewBeside(HWND owner, HWND keepClear, WindowSize wanted,
                                  WindowSize minimum) {
  RECT form{}, clear{};
  GetWindowRect(owner, &form);
  // Only the top edge of this rectangle is used; with no window to keep clear it is the owner's
  // own top.
  if (keepClear == nullptr || !GetWindowRect(keepClear, &clear)) clear = form;
  return PlaceOutputView(PlaceOf(form), clear.top, wanted, minimum, AreaOf(owner),
                         MulDiv(8, WindowDpi(owner), 96), OwnedPlaces(owner));
}

namespace {

LRESULT CALLBACK TextWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SIZE) {
    // The edit control is the only child and fills the client area at every size.
    MoveWindow(GetWindow(window, GW_CHILD), 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
    return 0;
  }
  // The last message a window gets: the edit control is gone by now, so the font that
  // ShowTextWindow stored is no longer in use.
  if (message == WM_NCDESTROY) {
    if (auto font = reinterpret_cast<HFONT>(GetWindowLongPtrW(window, GWLP_USERDATA)))
      DeleteObject(font);
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

void ShowTextWindow(HWND owner, const std::string& title, const std::string& text) {
  static const wchar_t* const kClass = L"QuillrunText";
  // The class is registered at the first call only. If that fails, later calls show nothing
  // either.
  static const bool registered = [] {
    WNDCLASSEXW cls{sizeof cls};
    cls.lpfnWndProc = TextWindowProc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    cls.lpszClassName = kClass;
    return RegisterClassExW(&cls) != 0;
  }();
  if (!registered) return;
  const int dpi = WindowDpi(owner);
  // At 144 dpi this makes 690 by 360 pixels.
  const int width = MulDiv(460, dpi, 96), height = MulDiv(240, dpi, 96);
  const Point at = PlaceBesideOwner(owner, width, height);
  HWND window =
      CreateWindowExW(WS_EX_TOOLWINDOW, kClass, Widen(title).c_str(), WS_OVERLAPPEDWINDOW, at.x,
                      at.y, width, height, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return;
  HWND edit = CreateWindowExW(
      0, L"EDIT", nullptr,
      WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0, 0, width,
      height, window, nullptr, GetModuleHandleW(nullptr), nullptr);
  // A point is 1/72 inch, so 9 points are 12 pixels at 96 dpi and 18 at 144. From the next line on
  // the window owns the font.
  HFONT font = MakeFont(L"Segoe UI", MulDiv(9, dpi, 72), false);
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(font));
  SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  std::string lines;
  for (const char c : text) lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
  SetWindowTextW(edit, Widen(lines).c_str());
  RECT client{};
  GetClientRect(window, &client);
  // The edit control was made with the outer size; the client area is smaller by the frame and the
  // title bar.
  MoveWindow(edit, 0, 0, client.right, client.bottom, FALSE);
  // Shown without being activated, so the keyboard stays where it was. The owner takes the window
  // along when it is destroyed.
  ShowWindow(window, SW_SHOWNOACTIVATE);
}

}  // namespace quillrun::win32
