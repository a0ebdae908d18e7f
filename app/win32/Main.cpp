// quillrun.exe: the Win32 window over the core, or with the options of Linux the same form
// without a window (app/win32/CommandLineMain.h). Started with "--hold-console" it is instead the
// small helper that keeps a single Run's console open after its program has ended; with
// "--show-notice" the one that shows --run --notify's notice after Quillrun has ended; with
// "--record-console" the one that runs a batch command in its console and keeps its output in the
// record (platform/win32/RecordingConsole.h). The same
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
#include "command/Console.h"
#include "platform/win32/Controls.h"
#include "platform/win32/Desktop.h"
#include "platform/win32/ProcessLauncher.h"
#include "platform/win32/RecordingConsole.h"
#include "platform/win32/Services.h"
#include "platform/win32/ValueStore.h"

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

// A recent configuration opens in a window of its own: another quillrun.exe.
void OpenInNewWindow(const std::string& path) {
  quillrun::ProcessLauncher().Start({{quillrun::win32::Narrow(OwnPath()), path}, {}, false});
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
  const std::vector<std::wstring> args = Arguments();
  if (!args.empty() && args.front() == quillrun::kHoldConsoleSwitch)
    return quillrun::RunHoldingConsole(args);
  if (!args.empty() && args.front() == quillrun::kShowNoticeSwitch)
    return quillrun::RunShowingNotice(args);
  if (!args.empty() && args.front() == quillrun::kRecordConsoleSwitch)
    return quillrun::RunRecordingConsole(args);
  quillrun::CommandLine commandLine;
  quillrun::Win32ValueStore store;
  if (const std::optional<int> status = quillrun::RunCommandLine(args, commandLine, &store))
    return *status;

  quillrun::win32::EnablePerMonitorDpi();
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);

  quillrun::Win32ErrorBox errorBox;
  quillrun::Win32Shell shell;
  quillrun::Win32Dialogs dialogs;
  quillrun::ProcessLauncher launcher(OwnPath());
  quillrun::Win32Desktop desktop;
  quillrun::FormServices services;
  services.dialogs = &dialogs;
  services.errorBox = &errorBox;
  services.shell = &shell;
  services.launcher = &launcher;
  services.values = &store;
  services.desktop = &desktop;
  services.openConfiguration = OpenInNewWindow;
  services.findProgram = quillrun::FindProgramAsRunWould;
  services.folderWatcher = quillrun::MakeFolderWatcher;
  // Batches run on the window's own loop.
  int status = 0;
  {
    TForm1 form(services);
    dialogs.SetOwner(form.Handle());
    desktop.SetWindow(form.Handle());
    // Errors while loading come before the window is shown, so the box has no owner yet.
    quillrun::OpenWindowForm(commandLine, form.Controller());
    errorBox.SetOwner(form.Handle());
    ShowWindow(form.Handle(), show);
    status = form.MessageLoop();
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return status;
}

// quillrun-cli.exe: the entry of the console program built from these sources.
int wmain() { return wWinMain(GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOWDEFAULT); }
