#include "platform/win32/RecordingConsole.h"

#include "platform/system/win32/WinApi.h"  // before the other system headers, which need it

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "command/OutputRecord.h"

namespace quillrun {

namespace {

using win32::Narrow;
using win32::Widen;

// The pseudo console's functions and attribute, which older headers and systems lack.
using PseudoConsole = void*;
using CreatePseudoConsoleFn = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, PseudoConsole*);
using ResizePseudoConsoleFn = HRESULT(WINAPI*)(PseudoConsole, COORD);
using ClosePseudoConsoleFn = void(WINAPI*)(PseudoConsole);
constexpr DWORD_PTR kPseudoConsoleAttribute = 0x00020016;  // PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE

struct PseudoConsoleApi {
  CreatePseudoConsoleFn create = nullptr;
  ResizePseudoConsoleFn resize = nullptr;
  ClosePseudoConsoleFn close = nullptr;
};

const PseudoConsoleApi& Api() {
  static const PseudoConsoleApi api = [] {
    PseudoConsoleApi found;
    if (const HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
      found.create = reinterpret_cast<CreatePseudoConsoleFn>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "CreatePseudoConsole")));
      found.resize = reinterpret_cast<ResizePseudoConsoleFn>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "ResizePseudoConsole")));
      found.close = reinterpret_cast<ClosePseudoConsoleFn>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "ClosePseudoConsole")));
    }
    return found;
  }();
  return api;
}

BOOL WINAPI KeepRunningOnCtrlC(DWORD) { return TRUE; }

bool OnWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

constexpr int kOwnFailure = 125;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  void Reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_ = nullptr;
};

// This console's screen buffer and input, opened as themselves whatever the standard handles are.
Handle OpenConsoleOutput() {
  return Handle(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr));
}
Handle OpenConsoleInput() {
  return Handle(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr));
}

void Show(HANDLE console, std::wstring_view text) {
  DWORD written = 0;
  while (!text.empty() &&
         WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written > 0)
    text.remove_prefix(written);
}

// The record file; what cannot be kept is said in the console once.
class Record {
 public:
  Record(const std::wstring& path, HANDLE console) : console_(console) {
    if (!record_.Create(Narrow(path))) Problem("cannot keep the output: " + record_.Error());
  }
  void Keep(std::string_view bytes) {
    if (failed_ || !record_.IsOpen()) return;
    if (!record_.Append(bytes) || !record_.Flush())
      Problem("cannot keep the rest of the output: " + record_.Error());
  }
  void Close() {
    const bool open = record_.IsOpen();
    if (!record_.Close() && open && !failed_)
      Problem("cannot keep the end of the output: " + record_.Error());
  }
  void Say(const std::string& text) {
    const std::string line = "quillrun: " + text + "\r\n";
    Show(console_, Widen(line));
    Keep(line);
  }

 private:
  void Problem(const std::string& text) {
    if (failed_) return;
    failed_ = true;
    Show(console_, Widen("quillrun: " + text + "\r\n"));
  }
  HANDLE console_;
  OutputRecord record_;
  bool failed_ = false;
};

COORD WindowSize(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(console, &info)) return {80, 25};
  return {static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1),
          static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1)};
}

// How many of bytes' last bytes begin a UTF-8 character that the next chunk ends.
size_t CutOffCharacter(std::string_view bytes) {
  for (size_t back = 1; back <= std::min<size_t>(3, bytes.size()); ++back) {
    const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

// What the pseudo console shows, copied to this console and the record as it comes, on a thread
// of its own so that neither waits for the other.
struct Copier {
  HANDLE from;
  HANDLE console;
  Record* record;

  static DWORD WINAPI Run(void* context) {
    auto* self = static_cast<Copier*>(context);
    char chunk[16384];
    std::string held;
    DWORD read = 0;
    while (ReadFile(self->from, chunk, sizeof chunk, &read, nullptr) && read > 0) {
      self->record->Keep(std::string_view(chunk, read));
      held.append(chunk, read);
      const size_t cut = CutOffCharacter(held);
      Show(self->console, Widen(std::string_view(held).substr(0, held.size() - cut)));
      held.erase(0, held.size() - cut);
    }
    return 0;
  }
};

// A key typed here as the bytes a terminal sends; empty for a key that sends nothing.
std::string KeyBytes(const KEY_EVENT_RECORD& key) {
  if (!key.bKeyDown || key.uChar.UnicodeChar == 0) return {};
  const std::string one = Narrow(std::wstring_view(&key.uChar.UnicodeChar, 1));
  std::string bytes;
  for (WORD i = 0; i < std::max<WORD>(1, key.wRepeatCount); ++i) bytes += one;
  return bytes;
}

// Runs the program on a pseudo console; nullopt when none could be made, and nothing has run.
std::optional<DWORD> RunOnPseudoConsole(const std::wstring& program, std::wstring commandLine,
                                        Record& record, HANDLE output, HANDLE input) {
  const PseudoConsoleApi& api = Api();
  // What the pseudo console writes is for a terminal: this console must read it as one.
  DWORD outputMode = 0, inputMode = 0;
  if (!GetConsoleMode(output, &outputMode) ||
      !SetConsoleMode(output, outputMode | ENABLE_PROCESSED_OUTPUT |
                                  ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN))
    return std::nullopt;
  Handle ptyInput, keys, shown, ptyOutput;
  PseudoConsole pty = nullptr;
  if (!CreatePipe(ptyInput.out(), keys.out(), nullptr, 0) ||
      !CreatePipe(shown.out(), ptyOutput.out(), nullptr, 0) ||
      FAILED(api.create(WindowSize(output), ptyInput.get(), ptyOutput.get(), 0, &pty))) {
    SetConsoleMode(output, outputMode);
    return std::nullopt;
  }
  // The pseudo console holds its own ends now.
  ptyInput.Reset();
  ptyOutput.Reset();

  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string attributes(size, '\0');
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  // No standard handles of this program's: the program gets the pseudo console's.
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.lpAttributeList = list;
  PROCESS_INFORMATION info{};
  const bool started =
      InitializeProcThreadAttributeList(list, 1, 0, &size) &&
      UpdateProcThreadAttribute(list, 0, kPseudoConsoleAttribute, pty, sizeof pty, nullptr,
                                nullptr) &&
      CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                     EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                     &startup.StartupInfo, &info);
  const DWORD startError = GetLastError();
  if (size > 0) DeleteProcThreadAttributeList(list);
  Copier copier{shown.get(), output, &record};
  const Handle copying(started ? CreateThread(nullptr, 0, Copier::Run, &copier, 0, nullptr)
                               : nullptr);
  DWORD code = kOwnFailure;
  if (started) {
    CloseHandle(info.hThread);
    const Handle process(info.hProcess);
    // Keys as a terminal sends them (arrows as escape sequences) where this console can.
    if (GetConsoleMode(input, &inputMode) &&
        !SetConsoleMode(input, ENABLE_WINDOW_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT))
      SetConsoleMode(input, ENABLE_WINDOW_INPUT);
    // Keys go to the program as they are typed (Ctrl+C as its byte, which the pseudo console
    // turns into the program's Ctrl+C), and a new size of this console becomes the program's.
    const HANDLE waits[] = {process.get(), input};
    while (WaitForMultipleObjects(input != nullptr ? 2 : 1, waits, FALSE, INFINITE) ==
           WAIT_OBJECT_0 + 1) {
      INPUT_RECORD events[64];
      DWORD count = 0;
      if (!ReadConsoleInputW(input, events, 64, &count)) break;
      std::string bytes;
      for (DWORD i = 0; i < count; ++i) {
        if (events[i].EventType == KEY_EVENT) bytes += KeyBytes(events[i].Event.KeyEvent);
        if (events[i].EventType == WINDOW_BUFFER_SIZE_EVENT) api.resize(pty, WindowSize(output));
      }
      DWORD written = 0;
      if (!bytes.empty()) WriteFile(keys.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    WaitForSingleObject(process.get(), INFINITE);
    GetExitCodeProcess(process.get(), &code);
    SetConsoleMode(input, inputMode);
  }
  // Closing it lets out what it still shows and ends the copy: the record is whole after it.
  api.close(pty);
  if (copying) {
    if (WaitForSingleObject(copying.get(), 5000) == WAIT_TIMEOUT) {
      CancelSynchronousIo(copying.get());
      WaitForSingleObject(copying.get(), INFINITE);
    }
  }
  SetConsoleMode(output, outputMode);
  if (!started) record.Say("cannot start " + Narrow(program) + ": " + win32::SystemMessage(startError));
  return code;
}

// Runs the program in this console, writing to it itself; what the console holds at its end
// goes into the record.
DWORD RunInConsole(const std::wstring& program, std::wstring commandLine, Record& record,
                   HANDLE output) {
  // As much of the output as a console keeps: its buffer as tall as it can be.
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(output, &info) && info.dwSize.Y < 9999)
    SetConsoleScreenBufferSize(output, {info.dwSize.X, 9999});
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &process)) {
    record.Say("cannot start " + Narrow(program) + ": " + win32::SystemMessage(GetLastError()));
    return kOwnFailure;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = kOwnFailure;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  // The lines up to the cursor's, without their trailing blanks; a line as wide as the buffer
  // goes on in the next one.
  if (GetConsoleScreenBufferInfo(output, &info)) {
    const SHORT width = info.dwSize.X;
    const SHORT last = info.dwCursorPosition.X > 0 ? info.dwCursorPosition.Y
                                                   : static_cast<SHORT>(info.dwCursorPosition.Y - 1);
    std::wstring text, row(static_cast<size_t>(width), L' ');
    for (SHORT y = 0; y <= last; ++y) {
      DWORD read = 0;
      if (!ReadConsoleOutputCharacterW(output, row.data(), static_cast<DWORD>(width), {0, y}, &read))
        break;
      std::wstring_view line(row.data(), read);
      const bool wraps = read == static_cast<DWORD>(width) && line.back() != L' ';
      line = line.substr(0, line.find_last_not_of(L' ') + 1);
      text += line;
      if (!wraps) text += L"\r\n";
    }
    record.Keep(Narrow(text));
  }
  return code;
}

}  // namespace

bool PseudoConsoleUsable() {
  const PseudoConsoleApi& api = Api();
  return api.create != nullptr && api.resize != nullptr && api.close != nullptr && !OnWine();
}

int RunRecordingConsole(const std::vector<std::wstring>& argv) {
  if (argv.size() != 4) return kOwnFailure;
  const std::wstring& program = argv[2];
  if (GetConsoleWindow() == nullptr) AllocConsole();
  SetConsoleTitleW(program.c_str());
  // Ctrl+C is for the program; this process stays to finish the record. A handler rather than
  // ignoring the signal, which the program would inherit.
  SetConsoleCtrlHandler(KeepRunningOnCtrlC, TRUE);
  const Handle output = OpenConsoleOutput();
  const Handle input = OpenConsoleInput();
  Record record(argv[1], output.get());
  std::optional<DWORD> code;
  if (PseudoConsoleUsable())
    code = RunOnPseudoConsole(program, argv[3], record, output.get(), input.get());
  if (!code) code = RunInConsole(program, argv[3], record, output.get());
  record.Close();
  return static_cast<int>(*code);
}

}  // namespace quillrun
