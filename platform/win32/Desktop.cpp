#include "platform/win32/Desktop.h"

#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cwchar>

#include "command/ShellQuote.h"

namespace quillrun {

namespace {

constexpr UINT kIconId = 1;

// At most size - 1 characters of text and its end, as the notice's fixed fields hold.
template <size_t N>
void CopyInto(wchar_t (&field)[N], const std::wstring& text) {
  const size_t n = std::min(text.size(), N - 1);
  std::wmemcpy(field, text.data(), n);
  field[n] = L'\0';
}

}  // namespace

Win32Desktop::Win32Desktop() {
  WNDCLASSW cls{};
  cls.lpfnWndProc = Proc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"QuillrunNotice";
  RegisterClassW(&cls);  // fails harmlessly when it is registered already
  messages_ = CreateWindowExW(0, L"QuillrunNotice", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              cls.hInstance, this);
}

Win32Desktop::~Win32Desktop() {
  RemoveNotice();
  if (taskbar_ != nullptr) {
    if (window_ != nullptr) taskbar_->SetProgressState(window_, TBPF_NOPROGRESS);
    taskbar_->Release();
  }
  if (messages_ != nullptr) DestroyWindow(messages_);
}

LRESULT CALLBACK Win32Desktop::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE)
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
  auto* self = reinterpret_cast<Win32Desktop*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self != nullptr && message == kNoticeMessage) {
    // The balloon or the icon clicked: the action, once; a balloon that timed out or was
    // closed only takes the icon away.
    const UINT event = LOWORD(lParam);
    if (event == NIN_BALLOONUSERCLICK || event == WM_LBUTTONUP || event == NIN_SELECT) {
      std::function<void()> activated = std::move(self->activated_);
      self->RemoveNotice();
      if (activated) activated();
    } else if (event == NIN_BALLOONTIMEOUT) {
      self->RemoveNotice();
    }
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void Win32Desktop::Notify(const std::string& title, const std::string& text,
                          std::function<void()> activated) {
  RemoveNotice();
  if (messages_ == nullptr) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = messages_;
  data.uID = kIconId;
  data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_INFO;
  data.uCallbackMessage = kNoticeMessage;
  data.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  if (data.hIcon == nullptr) data.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  CopyInto(data.szTip, win32::Widen(title));
  CopyInto(data.szInfoTitle, win32::Widen(title));
  CopyInto(data.szInfo, win32::Widen(text));
  data.dwInfoFlags = NIIF_INFO;
  // Shown from here: the shell's calls take the messages sent meanwhile, so a click can come
  // before they return, and takes it away.
  iconShown_ = true;
  activated_ = std::move(activated);
  if (!Shell_NotifyIconW(NIM_ADD, &data)) {
    iconShown_ = false;
    activated_ = nullptr;
    return;
  }
  if (!iconShown_) return;
  data.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &data);
}

void Win32Desktop::RemoveNotice() {
  if (!iconShown_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = messages_;
  data.uID = kIconId;
  Shell_NotifyIconW(NIM_DELETE, &data);
  iconShown_ = false;
  activated_ = nullptr;
}

void Win32Desktop::WindowRaised() { RemoveNotice(); }

bool Win32Desktop::Taskbar() {
  if (!taskbarTried_) {
    taskbarTried_ = true;
    taskbarResult_ = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_PPV_ARGS(&taskbar_));
    if (SUCCEEDED(taskbarResult_)) taskbarResult_ = taskbar_->HrInit();
    if (FAILED(taskbarResult_) && taskbar_ != nullptr) {
      taskbar_->Release();
      taskbar_ = nullptr;
    }
  }
  return taskbar_ != nullptr && window_ != nullptr;
}

void Win32Desktop::ShowProgress(double fraction, Progress state) {
  if (!Taskbar()) return;
  const TBPFLAG flag = state == Progress::Failed   ? TBPF_ERROR
                       : state == Progress::Paused ? TBPF_PAUSED
                                                   : TBPF_NORMAL;
  constexpr ULONGLONG kSteps = 1000;
  const auto done = static_cast<ULONGLONG>(std::clamp(fraction, 0.0, 1.0) * kSteps);
  taskbarResult_ = taskbar_->SetProgressState(window_, flag);
  if (SUCCEEDED(taskbarResult_)) taskbarResult_ = taskbar_->SetProgressValue(window_, done, kSteps);
}

void Win32Desktop::HideProgress() {
  if (!Taskbar()) return;
  taskbarResult_ = taskbar_->SetProgressState(window_, TBPF_NOPROGRESS);
}

void DetachedNotice::Notify(const std::string& title, const std::string& text,
                            std::function<void()>) {
  std::wstring line = win32::Widen(WindowsCommandLine(
      {win32::Narrow(program_), win32::Narrow(kShowNoticeSwitch), title, text}));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // No console of its own when the program is the console one; nothing to wait for.
  if (CreateProcessW(program_.c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                     nullptr, nullptr, &startup, &info)) {
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
}

int RunShowingNotice(const std::vector<std::wstring>& argv, unsigned maxMilliseconds) {
  if (argv.size() != 3) return 1;
  Win32Desktop desktop;
  desktop.Notify(win32::Narrow(argv[1]), win32::Narrow(argv[2]), {});
  if (!desktop.NoticeShown()) return 1;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMilliseconds);
  while (desktop.NoticeShown()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return 0;
}

}  // namespace quillrun
