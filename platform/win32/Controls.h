#pragma once
// Small helpers for a window of plain Win32 controls: text in and out as UTF-8, fonts, DPI,
// the screen's work area, moves of many controls at once, popup menus from the form's menu
// entries, and dropped files.
#include "platform/system/win32/WinApi.h"  // before the other system headers, which need it

#include <shellapi.h>

#include <string>
#include <utility>
#include <vector>

#include "form/MenuEntry.h"
#include "form/Placement.h"

namespace quillrun::win32 {

// A control's text as the program's strings have it: UTF-8, lines ended by LF alone.
std::string Text(HWND control);
void SetText(HWND control, const std::string& text);
bool Checked(HWND box);
// The control is of the window class (compared without regard to case).
bool IsClass(HWND control, const wchar_t* cls);
// A push button, not a check box or a radio button.
bool IsPushButton(HWND control);
// The width of text in the control's font, in pixels.
int TextWidth(HWND control, const std::string& text);

// The process draws its windows for each monitor's own DPI (per-monitor v2 where Windows has
// it): the manifest says so; this is for a start where the manifest was not applied.
void EnablePerMonitorDpi();
// The DPI a window is drawn for (96 at 100%).
int WindowDpi(HWND window);
// The work area (the screen without the task bar) of the monitor the window is on.
RECT WorkArea(HWND window);
HFONT MakeFont(const wchar_t* family, int pixelHeight, bool underline);

// Moves and sizes the window's controls all at once, then draws the window and all of them
// afresh.
void MoveAll(HWND window, const std::vector<std::pair<HWND, RECT>>& places);

// The keys of a window of controls, before a message is dispatched: Enter presses the focused
// push button (as Space does, rather than a default button), Tab, Shift+Tab and Escape go to the
// dialog manager. True when the message has been handled.
bool HandleWindowKeys(HWND window, MSG& msg);

// A popup menu of the entries, with their submenus, separators and chosen choices (a bullet); the
// command of an entry is its index in ids plus one.
HMENU BuildMenu(const std::vector<MenuEntry>& entries, std::vector<std::string>& ids);
// Where a menu opened by key for a control appears: below its top-left corner, on the screen.
POINT MenuPointOf(HWND control);
// WM_CONTEXTMENU's lParam for a menu asked for by key (the Menu key, Shift+F10).
bool IsKeyboardMenu(LPARAM lParam);

// Where a window of this size that belongs to owner goes: beside it where the screen has room.
Point PlaceBesideOwner(HWND owner, int width, int height);
// Where the batch's output view goes and how large (PlaceOutputView): never over keepClear (the
// form's Run button) or anything of the owner below it.
WindowPlace PlaceOutputViewBeside(HWND owner, HWND keepClear, WindowSize wanted,
                                  WindowSize minimum);

// A window of read-only text beside the owner, shown without taking the focus and blocking
// nothing; it closes itself.
void ShowTextWindow(HWND owner, const std::string& title, const std::string& text);

// The paths of a drop, in order.
std::vector<std::string> DroppedPaths(HDROP drop);

}  // namespace quillrun::win32
