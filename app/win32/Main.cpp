// quillrun.exe: the Win32 window over the core, or with the options of Linux the same form
// without a window (app/win32/CommandLineMain.h). Started with "--hold-console" it is instead the
// small helper that keeps a single Run's console open after its program has ended. The same
// sources make quillrun-cli.exe, the console program for scripts (wmain below).
#include "platform/system/win32/WinApi.h"  // before the other system headers, which need it

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#include "app/win32/CommandLineMain.h"
#include "app/win32/Form.h"
#include "platform/win32/ProcessLauncher.h"
#include "platform/win32/Services.h"

namespace {

std::vector<std::wstring> Arguments() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::wstring> args(argv + 1, argv + argc);
  LocalFree(argv);
  return args;
}

std::wstring OwnPath() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// The window's messages, and while a batch's command runs, its end as well: the window never
// blocks on a command and repaints, lays out and takes Stop meanwhile.
int MessageLoop(TForm1& form) {
  for (;;) {
    const HANDLE running = form.RunningHandle();
    const DWORD count = running != nullptr ? 1 : 0;
    const DWORD woke = MsgWaitForMultipleObjectsEx(count, &running, INFINITE, QS_ALLINPUT,
                                                   MWMO_INPUTAVAILABLE);
    if (count == 1 && woke == WAIT_OBJECT_0) {
      form.ProgramEnded();
      continue;
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return static_cast<int>(msg.wParam);
      // Enter presses the focused button; Tab moves between the controls.
      if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && form.PressFocusedButton())
        continue;
      if (form.Handle() != nullptr && IsDialogMessageW(form.Handle(), &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
  const std::vector<std::wstring> args = Arguments();
  if (!args.empty() && args.front() == quillrun::kHoldConsoleSwitch)
    return quillrun::RunHoldingConsole(args);
  quillrun::CommandLine commandLine;
  // --remembered takes the values of the Windows value store: hand it in here once there is one.
  if (const std::optional<int> status = quillrun::RunCommandLine(args, commandLine, nullptr))
    return *status;

  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  quillrun::Win32ErrorBox errorBox;
  quillrun::Win32Shell shell;
  quillrun::Win32Dialogs dialogs;
  quillrun::ProcessLauncher launcher(OwnPath());
  quillrun::WindowServices services{&dialogs, &errorBox, &shell, &launcher};
  int status = 0;
  {
    TForm1 form(services);
    dialogs.SetOwner(form.Handle());
    std::vector<std::string> config;
    if (commandLine.config) config.push_back(*commandLine.config);
    // Errors while loading come before the window is shown, so the box has no owner yet.
    form.Guarded([&] { form.FormCreate(config); });
    errorBox.SetOwner(form.Handle());
    ShowWindow(form.Handle(), show);
    form.FormResize();
    status = MessageLoop(form);
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return status;
}

// quillrun-cli.exe: the entry of the console program built from these sources.
int wmain() { return wWinMain(GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOWDEFAULT); }
