// Test helper for Windows: appends what it was started with to the file named by
// QUILLRUN_RECORD, as CommandLineToArgvW splits its command line (the rules every program built
// with the usual C run time follows).
//
//   S <pid> <parent pid> <cwd> <argc> <arg>...     when it starts
//   E <pid>                                        when it ends
//
// every string written as <byte length>:<UTF-8 bytes>, each record with one append.
// QUILLRUN_RECORD_SLEEP_MS makes it sleep between the two records, QUILLRUN_RECORD_EXIT sets its
// exit code, and QUILLRUN_RECORD_CHILD=1 makes it first start a copy of itself (which sleeps
// the same time) in the same console, so that a test can see whether Stop ends both.
// QUILLRUN_RECORD_PRINT=<n> makes it write "console none|hidden|visible" (its console window)
// and n lines "out <i> <last argument>" to standard output, every seventh line also "err <i>" to
// standard error, each with a write of its own; QUILLRUN_RECORD_FAIL=<text> makes it exit with 3
// when an argument holds the text.
#define WIN32_LEAN_AND_MEAN
#define UNICODE
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::string Str(const std::wstring& s) {
  const std::string u = Utf8(s);
  return std::to_string(u.size()) + ":" + u;
}

std::wstring Env(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value != nullptr ? value : L"";
}

DWORD ParentId() {
  const DWORD self = GetCurrentProcessId();
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry))
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  CloseHandle(snapshot);
  return parent;
}

void Write(DWORD stream, const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(stream), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

bool Append(const std::wstring& file, const std::string& record) {
  const HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(h, record.data(), static_cast<DWORD>(record.size()), &written, nullptr) &&
                  written == record.size();
  CloseHandle(h);
  return ok;
}

}  // namespace

int main() {
  const std::wstring file = Env(L"QUILLRUN_RECORD");
  if (file.empty()) return 2;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  wchar_t cwd[32768];
  const DWORD n = GetCurrentDirectoryW(32768, cwd);

  std::string record = "S " + std::to_string(GetCurrentProcessId()) + " " +
                       std::to_string(ParentId()) + " " + Str(std::wstring(cwd, n)) + " " +
                       std::to_string(argc);
  for (int i = 0; i < argc; ++i) record += " " + Str(argv[i]);
  if (!Append(file, record + "\n")) return 3;

  if (const std::wstring print = Env(L"QUILLRUN_RECORD_PRINT"); !print.empty()) {
    const HWND console = GetConsoleWindow();
    Write(STD_OUTPUT_HANDLE, std::string("console ") +
                                 (console == nullptr         ? "none"
                                  : IsWindowVisible(console) ? "visible"
                                                             : "hidden") +
                                 "\n");
    const unsigned long lines = std::wcstoul(print.c_str(), nullptr, 10);
    for (unsigned long i = 0; i < lines; ++i) {
      Write(STD_OUTPUT_HANDLE, "out " + std::to_string(i) + " " + Utf8(argv[argc - 1]) + "\n");
      if (i % 7 == 0) Write(STD_ERROR_HANDLE, "err " + std::to_string(i) + "\n");
    }
  }
  int failure = 0;
  if (const std::wstring fail = Env(L"QUILLRUN_RECORD_FAIL"); !fail.empty()) {
    for (int i = 1; i < argc; ++i)
      if (std::wstring(argv[i]).find(fail) != std::wstring::npos) failure = 3;
  }

  if (Env(L"QUILLRUN_RECORD_CHILD") == L"1") {
    SetEnvironmentVariableW(L"QUILLRUN_RECORD_CHILD", nullptr);
    wchar_t self[32768];
    GetModuleFileNameW(nullptr, self, 32768);
    std::wstring line = L"recorder child";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
      CloseHandle(info.hThread);
      CloseHandle(info.hProcess);
    }
  }
  const std::wstring sleepMs = Env(L"QUILLRUN_RECORD_SLEEP_MS");
  if (!sleepMs.empty()) Sleep(static_cast<DWORD>(std::wcstoul(sleepMs.c_str(), nullptr, 10)));
  if (!Append(file, "E " + std::to_string(GetCurrentProcessId()) + "\n")) return 3;
  const std::wstring exitCode = Env(L"QUILLRUN_RECORD_EXIT");
  if (failure != 0) return failure;
  return exitCode.empty() ? 0 : static_cast<int>(std::wcstoul(exitCode.c_str(), nullptr, 0));
}
