#pragma once
#include "platform/system/win32/WinApi.h"  // before the other system headers, which need it

#include <shobjidl.h>

#include <functional>
#include <string>
#include <vector>

#include "form/Services.h"

namespace quillrun {

// The Windows desktop around the window: a batch's end told by a balloon of a notification area
// icon (Shell_NotifyIcon), taken away when the window is raised or the balloon clicked, and its
// progress on the window's task bar button (ITaskbarList3: normal, red once a file failed,
// yellow while paused, none at the end). Calls come on the window's thread, which has COM.
class Win32Desktop : public IDesktop {
 public:
  Win32Desktop();
  ~Win32Desktop() override;
  Win32Desktop(const Win32Desktop&) = delete;
  Win32Desktop& operator=(const Win32Desktop&) = delete;
  // The window whose task bar button shows the progress.
  void SetWindow(HWND window) { window_ = window; }

  void Notify(const std::string& title, const std::string& text,
              std::function<void()> activated) override;
  void ShowProgress(double fraction, Progress state) override;
  void HideProgress() override;
  void WindowRaised() override;

  // For the tests: whether the icon and its balloon are shown, and how the task bar answered
  // last (an HRESULT; 0 for success).
  bool NoticeShown() const { return iconShown_; }
  long TaskbarResult() const { return taskbarResult_; }
  // The icon's window, which the notification area tells of clicks.
  HWND NoticeWindow() const { return messages_; }
  static constexpr UINT kNoticeMessage = WM_APP + 17;

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void RemoveNotice();
  bool Taskbar();

  HWND window_ = nullptr;
  HWND messages_ = nullptr;            // a message-only window for the icon's clicks
  ITaskbarList3* taskbar_ = nullptr;  // made when first needed
  bool taskbarTried_ = false;
  bool iconShown_ = false;
  long taskbarResult_ = 0;
  std::function<void()> activated_;
};

// The notice of quillrun --run --notify, which ends with its batch: an icon is taken away with
// the program that put it up, so the notice is shown by a program of its own (this one in its
// notice mode, RunShowingNotice), which keeps it until it is clicked or has timed out. No
// progress is shown: there is no window for a task bar button.
class DetachedNotice : public IDesktop {
 public:
  // program: the executable with the notice mode (Quillrun's own).
  explicit DetachedNotice(std::wstring program) : program_(std::move(program)) {}
  void Notify(const std::string& title, const std::string& text,
              std::function<void()> activated) override;
  void ShowProgress(double, Progress) override {}
  void HideProgress() override {}

 private:
  std::wstring program_;
};

// The notice mode: argv is "--show-notice", the title and the text. Shows the notice with
// Win32Desktop until it is clicked, times out or has been up for maxMilliseconds; 0 once it was
// shown, 1 when it could not be.
int RunShowingNotice(const std::vector<std::wstring>& argv, unsigned maxMilliseconds = 60000);
inline constexpr const wchar_t* kShowNoticeSwitch = L"--show-notice";

}  // namespace quillrun
