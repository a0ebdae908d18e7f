#include "app/win32/CommandLineMain.h"

#include "platform/system/win32/WinApi.h"  // before the other system headers, which need it

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "platform/win32/Desktop.h"

namespace quillrun {

namespace {

bool Usable(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

std::wstring OwnProgram() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

UINT gSavedOutputCodePage = 0;

void RestoreOutputCodePage() {
  if (gSavedOutputCodePage != 0) SetConsoleOutputCP(gSavedOutputCodePage);
}

// quillrun.exe is a GUI program, so that the window opens without a console beside it; cmd and
// PowerShell give it no console. Its text reaches the user through the console of the program
// that started it, when there is one (AttachConsole): the streams given to it (a redirection, a
// pipe) are kept, the others opened on that console. cmd does not wait for a GUI program, so
// scripts that need the exit status, and --run, whose commands read the console, use
// quillrun-cli.exe: the same program as a console program (Windows.cmake).
void ReachTheUser() {
  const bool out = Usable(GetStdHandle(STD_OUTPUT_HANDLE));
  const bool err = Usable(GetStdHandle(STD_ERROR_HANDLE));
  const bool in = Usable(GetStdHandle(STD_INPUT_HANDLE));
  if (GetConsoleWindow() == nullptr && AttachConsole(ATTACH_PARENT_PROCESS)) {
    if (!out && std::freopen("CONOUT$", "w", stdout) != nullptr)
      _setmode(_fileno(stdout), _O_BINARY);
    if (!err && std::freopen("CONOUT$", "w", stderr) != nullptr)
      _setmode(_fileno(stderr), _O_BINARY);
    if (!in) std::freopen("CONIN$", "r", stdin);
  }
  // The text is UTF-8; a console shows it so only in that code page, put back when Quillrun ends.
  DWORD mode = 0;
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
      GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)) {
    gSavedOutputCodePage = GetConsoleOutputCP();
    if (gSavedOutputCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
      std::atexit(RestoreOutputCodePage);
    else
      gSavedOutputCodePage = 0;
  }
}

}  // namespace

std::optional<int> RunCommandLine(const std::vector<std::wstring>& args, CommandLine& commandLine,
                                  IValueStore* store) {
  // Bytes as they are, as on Linux: file names ended by NUL bytes, commands' output copied
  // through.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> narrow;
  for (const std::wstring& arg : args) narrow.push_back(win32::Narrow(arg));
  commandLine = ParseCommandLine(narrow);
  using Mode = CommandLine::Mode;
  if (!commandLine.error.empty()) {
    ReachTheUser();
    std::fputs(UsageErrorText(commandLine.error).c_str(), stderr);
    return 2;
  }
  switch (commandLine.mode) {
    case Mode::Window:
      // The values --set gives are checked before any window opens, like every command-line
      // error.
      if (!commandLine.settings.empty()) {
        const LoadedForm form = LoadForm(commandLine);
        if (form.settingError) {
          ReachTheUser();
          std::fprintf(stderr, "quillrun: %s\n", form.error.c_str());
          return 2;
        }
      }
      return std::nullopt;
    case Mode::Help:
      ReachTheUser();
      std::fputs(HelpText().c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 2;
    case Mode::Version:
      ReachTheUser();
      std::fputs(VersionText().c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 2;
    default: {
      ReachTheUser();
      DetachedNotice notice(OwnProgram());
      return RunWithoutWindow(commandLine, store, &notice);
    }
  }
}

}  // namespace quillrun
