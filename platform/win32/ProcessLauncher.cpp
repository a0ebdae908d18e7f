#include "platform/win32/ProcessLauncher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include "command/ShellQuote.h"
#include "platform/system/System.h"
#include "platform/system/win32/WinApi.h"
#include "platform/win32/ConsoleText.h"
#include "platform/win32/RecordingConsole.h"

#include <tlhelp32.h>

namespace quillrun {

namespace {

using win32::Narrow;
using win32::SystemMessage;
using win32::Widen;

// The output of a captured program, read from its pipe by a thread of its own so that nothing
// waits on the pipe but that thread. What it reads waits here until ReadOutput takes it; the
// output event is set once for each batch waiting, and at the end of the output.
struct CapturedOutput {
  // Enough to keep a fast program busy while the window catches up; beyond it the program waits
  // for its output to be taken, as it would on a terminal that shows slowly.
  static constexpr size_t kMaxWaiting = size_t{4} << 20;

  HANDLE pipe = nullptr;                                          // the reading end, the thread's
  HANDLE waiting = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // output to take, or its end
  HANDLE over = CreateEventW(nullptr, TRUE, FALSE, nullptr);      // every writer has closed it
  HANDLE abandoned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::mutex mutex;
  std::condition_variable taken;
  std::string buffer;
  bool eof = false;
  bool told = false;  // waiting is set for what the buffer holds
  bool gone = false;  // nobody reads any more: the thread stops
  std::atomic<unsigned long long> bytes{0};
  ConsoleTextDecoder decoder{CP_UTF8};  // the thread's

  ~CapturedOutput() {
    for (HANDLE h : {waiting, over, abandoned})
      if (h != nullptr) CloseHandle(h);
  }

  void Read() {
    char chunk[65536];
    for (;;) {
      DWORD read = 0;
      if (!ReadFile(pipe, chunk, sizeof chunk, &read, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_OPERATION_ABORTED) {
          const std::lock_guard<std::mutex> lock(mutex);
          if (gone) break;
          continue;
        }
        break;  // every writer has closed it
      }
      if (read == 0) continue;  // a write of nothing
      const std::string text = decoder.Decode(std::string_view(chunk, read));
      std::unique_lock<std::mutex> lock(mutex);
      taken.wait(lock, [this] { return gone || buffer.size() < kMaxWaiting; });
      if (gone) break;
      buffer.append(text);
      bytes += read;
      if (!told) {
        told = true;
        SetEvent(waiting);
      }
    }
    CloseHandle(pipe);
    pipe = nullptr;
    {
      const std::lock_guard<std::mutex> lock(mutex);
      if (!gone) buffer += decoder.Finish();
      eof = true;
    }
    SetEvent(over);
    SetEvent(waiting);
  }

  static DWORD WINAPI Thread(void* context) {
    auto* held = static_cast<std::shared_ptr<CapturedOutput>*>(context);
    (*held)->Read();
    delete held;
    return 0;
  }

  // Appends what waits; false once nothing more can come.
  bool Take(std::string& chunk) {
    const std::lock_guard<std::mutex> lock(mutex);
    chunk += buffer;
    buffer.clear();
    told = false;
    taken.notify_all();
    return !eof;
  }

  void Abandon(HANDLE thread) {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      gone = true;
    }
    SetEvent(abandoned);
    taken.notify_all();
    // A read that waits for a program left running ends now where the system can end it; else
    // the thread ends with the last writer, or at the next output (the pipe then closes).
    CancelSynchronousIo(thread);
  }
};

// A supervised program: its process handle and the job that holds it and whatever it starts.
class RunningProcess : public IRunningProgram, public IWaitableProgram {
 public:
  // output: the reading end of a captured program's output pipe (owned), or null; what comes
  // through it is in codePage.
  RunningProcess(HANDLE process, HANDLE job, HANDLE output = nullptr, unsigned codePage = CP_UTF8)
      : process_(process), job_(job) {
    if (output == nullptr) return;
    output_ = std::make_shared<CapturedOutput>();
    output_->pipe = output;
    output_->decoder = ConsoleTextDecoder(codePage);
    auto* held = new std::shared_ptr<CapturedOutput>(output_);
    reader_ = CreateThread(nullptr, 0, CapturedOutput::Thread, held, 0, nullptr);
    if (reader_ == nullptr) {
      delete held;
      CloseHandle(output);
      output_->pipe = nullptr;
      output_->eof = true;
      SetEvent(output_->over);
    }
    // Its end is told once its output has been read to the end too, so that the last of it is
    // there for whoever learns of the end.
    finished_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (finished_ != nullptr &&
        !RegisterWaitForSingleObject(&endWait_, process_, ProcessEnded, this, INFINITE,
                                     WT_EXECUTEONLYONCE | WT_EXECUTELONGFUNCTION)) {
      CloseHandle(finished_);
      finished_ = nullptr;
      endWait_ = nullptr;
    }
  }
  ~RunningProcess() override {
    // Nothing may run on unwatched.
    if (!status_) {
      Kill();
      Wait();
    }
    if (output_) {
      output_->Abandon(reader_);
      if (endWait_ != nullptr) UnregisterWaitEx(endWait_, INVALID_HANDLE_VALUE);
      if (finished_ != nullptr) CloseHandle(finished_);
      if (reader_ != nullptr) CloseHandle(reader_);
    }
    CloseHandle(process_);
    if (job_ != nullptr) CloseHandle(job_);
  }
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;

  int EndedDescriptor() const override { return -1; }
  void* EndedHandle() const override { return finished_ != nullptr ? finished_ : process_; }
  void* OutputHandle() const override { return output_ ? output_->waiting : nullptr; }

  std::optional<ExitStatus> Poll() override {
    if (!status_ && WaitForSingleObject(EndedHandle(), 0) == WAIT_OBJECT_0) Collect();
    return status_;
  }

  ExitStatus Wait() override {
    if (!status_) {
      WaitForSingleObject(process_, INFINITE);
      if (finished_ != nullptr) WaitForSingleObject(finished_, INFINITE);
      Collect();
    }
    return *status_;
  }

  // Windows has no polite request to a program in another console: both end the whole job.
  void Terminate() override { Kill(); }

  // A paused batch: every thread of every process in the job suspended, and resumed again.
  void Suspend() override {
    if (!suspended_ && !status_) suspended_ = ForEachThread(SuspendThread);
  }
  void Resume() override {
    if (suspended_) ForEachThread(ResumeThread);
    suspended_ = false;
  }

  bool ReadOutput(std::string& chunk) override { return output_ && output_->Take(chunk); }

  // The whole job, also once the program itself has ended: what it left running (holding its
  // output pipe, perhaps) ends with it.
  void Kill() override {
    ended_ = true;
    if (job_ != nullptr && TerminateJobObject(job_, kStoppedExitCode)) return;
    if (!status_) TerminateProcess(process_, kStoppedExitCode);
  }

 private:
  // On a thread of the pool once the program has ended: its output is read to its end, or for
  // as long as more keeps coming of what it left in the pipe. Something it started may hold the
  // pipe and write on: its output is taken as long as it comes, for a while.
  static void CALLBACK ProcessEnded(void* context, BOOLEAN) {
    auto* self = static_cast<RunningProcess*>(context);
    CapturedOutput& output = *self->output_;
    const HANDLE stops[] = {output.over, output.abandoned};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    unsigned long long seen = output.bytes;
    while (WaitForMultipleObjects(2, stops, FALSE, 250) == WAIT_TIMEOUT) {
      const unsigned long long now = output.bytes;
      if (now == seen || std::chrono::steady_clock::now() > deadline) break;
      seen = now;
    }
    SetEvent(self->finished_);
  }

  // Calls change on every thread of the job's processes (of the program alone without a job);
  // false when there was none.
  bool ForEachThread(DWORD(WINAPI* change)(HANDLE)) {
    std::vector<DWORD> ids;
    if (job_ != nullptr) {
      std::vector<char> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 1024 * sizeof(ULONG_PTR));
      auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
      if (QueryInformationJobObject(job_, JobObjectBasicProcessIdList, list,
                                    static_cast<DWORD>(buffer.size()), nullptr))
        for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i)
          ids.push_back(static_cast<DWORD>(list->ProcessIdList[i]));
    }
    if (ids.empty()) ids.push_back(GetProcessId(process_));
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    bool any = false;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
      if (std::find(ids.begin(), ids.end(), entry.th32OwnerProcessID) == ids.end()) continue;
      const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
      if (thread == nullptr) continue;
      any = change(thread) != static_cast<DWORD>(-1) || any;
      CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return any;
  }

  void Collect() {
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    status_ = StatusOfExitCode(code, ended_);
  }

  HANDLE process_;
  HANDLE job_;
  std::shared_ptr<CapturedOutput> output_;
  HANDLE reader_ = nullptr;
  HANDLE finished_ = nullptr;  // the end and its output's, of a captured program
  HANDLE endWait_ = nullptr;
  std::optional<ExitStatus> status_;
  bool suspended_ = false;
  bool ended_ = false;  // Quillrun ended it (Stop)
};

StartResult Failure(StartResult::Error error, std::string reason) {
  StartResult result;
  result.error = error;
  result.reason = std::move(reason);
  return result;
}

StartResult CreateFailure(DWORD error) {
  using Error = StartResult::Error;
  const Error kind = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Error::NotFound
                     : error == ERROR_ACCESS_DENIED || error == ERROR_BAD_EXE_FORMAT ||
                             error == ERROR_EXE_MACHINE_TYPE_MISMATCH
                         ? Error::NotExecutable
                     : error == ERROR_DIRECTORY ? Error::NoDirectory
                                                : Error::Other;
  return Failure(kind, SystemMessage(error));
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::wstring FullPath(const std::wstring& path) {
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  full.resize(GetFullPathNameW(path.c_str(), n, full.data(), nullptr));
  return full;
}

std::wstring SystemString(UINT (*get)(wchar_t*, UINT)) {
  wchar_t buffer[MAX_PATH];
  const UINT n = get(buffer, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

UINT SystemDirectory(wchar_t* buffer, UINT size) { return GetSystemDirectoryW(buffer, size); }
UINT WindowsDirectory(wchar_t* buffer, UINT size) { return GetWindowsDirectoryW(buffer, size); }

std::wstring OwnDirectory() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path.substr(0, path.rfind(L'\\'));
}

std::wstring CurrentDirectoryW() {
  std::wstring dir(GetCurrentDirectoryW(0, nullptr), L'\0');
  dir.resize(GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data()));
  return dir;
}

// The system's own cmd.exe, for a batch file: not whatever COMSPEC or the path name.
std::wstring SystemCmd() {
  const std::wstring system = SystemString(SystemDirectory);
  return (system.empty() ? std::wstring(L"C:\\Windows\\System32") : system) + L"\\cmd.exe";
}

// The OEM code page of the system, which a new console starts in. Not GetOEMCP(): Quillrun's
// manifest makes that UTF-8 for Quillrun alone.
UINT SystemOemCodePage() {
  DWORD codePage = 0;
  if (GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTCODEPAGE | LOCALE_RETURN_NUMBER,
                     reinterpret_cast<wchar_t*>(&codePage), sizeof codePage / sizeof(wchar_t)) == 0 ||
      codePage == 0)
    return GetOEMCP();
  return codePage;
}

bool IsAbsolute(const std::wstring& path) {
  return (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
         (path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') &&
          (path[1] == L'\\' || path[1] == L'/'));
}

}  // namespace

ExitStatus StatusOfExitCode(unsigned long code, bool endedByQuillrun) {
  if (code == kStoppedExitCode) return {true, endedByQuillrun ? SIGTERM : SIGINT};
  return {false, static_cast<int>(code)};
}

std::optional<std::wstring> FindProgram(std::string_view name, const std::string& directory) {
  std::wstring file = Widen(name);
  if (file.empty()) return std::nullopt;
  const size_t base = file.find_last_of(L"\\/:");
  if (file.find(L'.', base == std::wstring::npos ? 0 : base + 1) == std::wstring::npos)
    file += L".exe";
  const std::wstring startDir = directory.empty() ? CurrentDirectoryW() : Widen(directory);
  if (base != std::wstring::npos) {
    const std::wstring path = IsAbsolute(file) ? file : startDir + L"\\" + file;
    if (IsFile(path)) return FullPath(path);
    return std::nullopt;
  }
  std::vector<std::wstring> dirs = {OwnDirectory(), startDir, SystemString(SystemDirectory),
                                    SystemString(WindowsDirectory)};
  const wchar_t* path = _wgetenv(L"PATH");
  for (std::wstring_view rest = path != nullptr ? path : L""; !rest.empty();) {
    const size_t semicolon = rest.find(L';');
    std::wstring dir(rest.substr(0, semicolon));
    // PATH entries may be quoted when they hold a ";".
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (!dir.empty()) dirs.push_back(dir);
    rest = semicolon == std::wstring_view::npos ? std::wstring_view() : rest.substr(semicolon + 1);
  }
  for (const std::wstring& dir : dirs) {
    if (dir.empty()) continue;
    const std::wstring candidate = dir + (dir.back() == L'\\' ? L"" : L"\\") + file;
    if (IsFile(candidate)) return FullPath(candidate);
  }
  return std::nullopt;
}

ProcessLauncher::ProcessLauncher(std::wstring holder, ConsoleLaunch console)
    : holder_(std::move(holder)), console_(console) {}

StartResult ProcessLauncher::Start(const StartRequest& request) {
  using Error = StartResult::Error;
  const std::vector<std::string>& argv = request.argv;
  if (argv.empty() || argv[0].empty()) return Failure(Error::NotFound, "no program named");
  const std::optional<std::wstring> program = FindProgram(argv[0], request.directory);
  if (!program) return Failure(Error::NotFound, "not found");
  const std::wstring directory = Widen(request.directory);
  if (!directory.empty() && !IsDirectory(directory))
    return Failure(Error::NoDirectory, SystemMessage(ERROR_DIRECTORY));

  // A batch file, or cmd.exe's command, is read by cmd's rules: each word escaped for them, and
  // a word they cannot carry unchanged fails this start alone.
  std::vector<std::string> words = argv;
  const bool batchFile = CmdProgramOf(Narrow(*program)) == CmdProgram::BatchFile;
  if (batchFile) words[0] = Narrow(*program);
  const WindowsStart start = WindowsStartOf(words, CmdRereadsBatchArguments());
  if (!start.error.empty()) return Failure(Error::Other, start.error);
  std::wstring application = batchFile ? SystemCmd() : *program;
  std::wstring commandLine = Widen(WindowsCommandLine({start.program}) + start.Arguments());
  HANDLE job = nullptr;
  const bool shared = request.supervised && console_.sharedConsole;
  // Captured output: into Quillrun's own console's pipe for the command line that asks for it,
  // always for a window's.
  const bool capture = request.supervised && request.output == StartRequest::Output::Capture &&
                       (!shared || console_.capturePipe);
  if (!request.supervised && !holder_.empty()) {
    application = holder_;
    commandLine = Widen(WindowsCommandLine(
        {Narrow(holder_), Narrow(kHoldConsoleSwitch), Narrow(*program), Narrow(commandLine)}));
  } else if (!holder_.empty() && !shared && !capture && !request.outputRecord.empty()) {
    // A batch command's console keeps its output in the record: quillrun.exe runs it there.
    commandLine = Widen(WindowsCommandLine({Narrow(holder_), Narrow(kRecordConsoleSwitch),
                                            request.outputRecord, Narrow(application),
                                            Narrow(commandLine)}));
    application = holder_;
  }
  // A captured program's console is one nobody sees; what it starts shares it. So is a shared
  // console's when Quillrun has none, rather than a window popping up per command, or none at
  // all (wine), in whose absence a program writes in yet another code page.
  const UINT sharedCodePage = shared ? GetConsoleOutputCP() : 0;  // 0: no console to share
  DWORD flags = (shared && sharedCodePage != 0 ? 0
                 : capture                     ? CREATE_NO_WINDOW
                                               : CREATE_NEW_CONSOLE) |
                CREATE_UNICODE_ENVIRONMENT;
  if (request.supervised) {
    // Suspended until it is in its job, so that nothing it starts escapes Stop. The job ends
    // with its last handle: whatever it holds ends when Quillrun does, however that happens.
    job = CreateJobObjectW(nullptr, nullptr);
    if (job != nullptr) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    flags |= CREATE_SUSPENDED;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // A batch command's console opens behind the form rather than taking the focus from it and
  // covering Stop.
  if (request.supervised && (flags & CREATE_NEW_CONSOLE) != 0) {
    startup.dwFlags |= STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNOACTIVATE;
  }
  // Captured output: the program's standard output and error are a pipe's writing end, made
  // inheritable for this start alone and closed here once it has been handed on. The reading end
  // is never inheritable.
  HANDLE outputRead = nullptr, outputWrite = nullptr, input = nullptr;
  if (capture) {
    if (!CreatePipe(&outputRead, &outputWrite, nullptr, 0) ||
        !SetHandleInformation(outputWrite, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      const DWORD error = GetLastError();
      if (outputRead != nullptr) CloseHandle(outputRead);
      if (outputWrite != nullptr) CloseHandle(outputWrite);
      if (job != nullptr) CloseHandle(job);
      return CreateFailure(error);
    }
    if (shared && console_.keepInput) {
      DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_INPUT_HANDLE), GetCurrentProcess(),
                      &input, 0, TRUE, DUPLICATE_SAME_ACCESS);
    } else {
      SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
      input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
      if (input == INVALID_HANDLE_VALUE) input = nullptr;
    }
    startup.dwFlags |= STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = outputWrite;
    startup.hStdError = outputWrite;
  }
  PROCESS_INFORMATION info{};
  const BOOL created =
      CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, capture, flags,
                     nullptr, directory.empty() ? nullptr : directory.c_str(), &startup, &info);
  const DWORD createError = GetLastError();
  if (outputWrite != nullptr) CloseHandle(outputWrite);
  if (input != nullptr) CloseHandle(input);
  if (!created) {
    if (outputRead != nullptr) CloseHandle(outputRead);
    if (job != nullptr) CloseHandle(job);
    return CreateFailure(createError);
  }
  StartResult result;
  if (request.supervised) {
    if (job != nullptr && !AssignProcessToJobObject(job, info.hProcess)) {
      CloseHandle(job);  // an older system that nests no jobs: Stop ends the program alone
      job = nullptr;
    }
    ResumeThread(info.hThread);
    // What a console program writes into the pipe is in its console's code page: Quillrun's
    // own console's, or a new console's, the system's OEM code page.
    result.program = std::make_unique<RunningProcess>(
        info.hProcess, job, outputRead, sharedCodePage != 0 ? sharedCodePage : SystemOemCodePage());
  } else {
    CloseHandle(info.hProcess);
  }
  CloseHandle(info.hThread);
  return result;
}

namespace {

BOOL WINAPI KeepRunningOnCtrlC(DWORD) { return TRUE; }

void WriteConsoleText(const std::wstring& text) {
  const HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(out);
}

void WaitForEnter() {
  const HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return;
  FlushConsoleInputBuffer(in);
  SetConsoleMode(in, ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
  wchar_t buffer[64];
  DWORD read = 0;
  while (ReadConsoleW(in, buffer, 64, &read, nullptr) && read > 0) {
    if (std::wstring_view(buffer, read).find(L'\n') != std::wstring_view::npos ||
        std::wstring_view(buffer, read).find(L'\r') != std::wstring_view::npos)
      break;
  }
  CloseHandle(in);
}

}  // namespace

int RunHoldingConsole(const std::vector<std::wstring>& argv) {
  if (argv.size() != 3) return 125;
  const std::wstring& program = argv[1];
  std::wstring commandLine = argv[2];
  if (GetConsoleWindow() == nullptr) AllocConsole();
  SetConsoleTitleW(program.c_str());
  // Ctrl-C is for the program; this process stays to say how it ended. A handler rather than
  // ignoring the signal, which the program would inherit.
  SetConsoleCtrlHandler(KeepRunningOnCtrlC, TRUE);
  const std::wstring name = program.substr(program.rfind(L'\\') + 1);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  DWORD code = 125;
  if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                     CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &info)) {
    CloseHandle(info.hThread);
    WaitForSingleObject(info.hProcess, INFINITE);
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    const ExitStatus status = StatusOfExitCode(code, false);
    WriteConsoleText(L"\r\n" + name + (status.signaled ? L" was " : L" ended with ") +
                     Widen(status.Describe()) + L". Press Enter to close this window.");
  } else {
    WriteConsoleText(L"Quillrun could not start " + program + L": " +
                     Widen(SystemMessage(GetLastError())) + L".\r\nPress Enter to close this window.");
  }
  WaitForEnter();
  return static_cast<int>(code);
}

}  // namespace quillrun
