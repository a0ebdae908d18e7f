// Test helper for Windows: describes Quillrun's window from outside, as a tool would find it.
//   inspect.exe CAPTION          (the caption's start is enough)
// prints the window and then each control of the template, one a line:
//   window <dpi> <left> <top> <width> <height>        outer frame, screen pixels
//   client <left> <top>                               the client area's origin on the screen
//   focus <name>                                      the control with the keyboard focus
//   <name> <left> <top> <width> <height> <visible> <enabled> <checked> <text>
// places in the window's client pixels, the text with CR, LF and "\" written as \r, \n, \\.
// Exit code 1 when no such window is found.
#define WIN32_LEAN_AND_MEAN
#define UNICODE
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/win32/TemplateWindow.h"

namespace {

std::wstring wanted;
HWND found = nullptr;

BOOL CALLBACK Find(HWND window, LPARAM) {
  wchar_t caption[512] = {};
  GetWindowTextW(window, caption, 512);
  wchar_t cls[64] = {};
  GetClassNameW(window, cls, 64);
  if (std::wstring(cls) == L"QuillrunForm" && std::wstring(caption).rfind(wanted, 0) == 0) {
    found = window;
    return FALSE;
  }
  return TRUE;
}

std::string Escaped(HWND control) {
  // WM_GETTEXT itself: GetWindowText gives another process's edit controls' captions only.
  const auto length = static_cast<size_t>(SendMessageW(control, WM_GETTEXTLENGTH, 0, 0));
  std::wstring text(length + 1, L'\0');
  text.resize(static_cast<size_t>(
      SendMessageW(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
  std::string out;
  for (const char c : quillrun::win32::Narrow(text)) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

BOOL CALLBACK Describe(HWND control, LPARAM form) {
  if (GetParent(control) != reinterpret_cast<HWND>(form)) return TRUE;
  const std::string name = quillrun::win32::TemplateWindow::ControlName(GetDlgCtrlID(control));
  if (name.empty()) return TRUE;
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(HWND_DESKTOP, reinterpret_cast<HWND>(form), reinterpret_cast<POINT*>(&r), 2);
  const bool checked = SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
  std::printf("%s %ld %ld %ld %ld %d %d %d %s\n", name.c_str(), r.left, r.top, r.right - r.left,
              r.bottom - r.top, IsWindowVisible(control) ? 1 : 0, IsWindowEnabled(control) ? 1 : 0,
              checked ? 1 : 0, Escaped(control).c_str());
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  if (argc < 2) return 2;
  wanted = argv[1];
  EnumWindows(Find, 0);
  if (found == nullptr) return 1;
  RECT outer{};
  GetWindowRect(found, &outer);
  POINT origin{0, 0};
  ClientToScreen(found, &origin);
  std::printf("window %u %ld %ld %ld %ld\n", GetDpiForWindow(found), outer.left, outer.top,
              outer.right - outer.left, outer.bottom - outer.top);
  std::printf("client %ld %ld\n", origin.x, origin.y);
  GUITHREADINFO thread{};
  thread.cbSize = sizeof thread;
  GetGUIThreadInfo(GetWindowThreadProcessId(found, nullptr), &thread);
  HWND focus = thread.hwndFocus;
  // A combo box's edit field stands for its combo box.
  if (focus != nullptr && GetParent(focus) != found) focus = GetParent(focus);
  const std::string focusName =
      focus != nullptr ? quillrun::win32::TemplateWindow::ControlName(GetDlgCtrlID(focus)) : "";
  std::printf("focus %s\n", focusName.empty() ? "-" : focusName.c_str());
  EnumChildWindows(found, Describe, reinterpret_cast<LPARAM>(found));
  return 0;
}
