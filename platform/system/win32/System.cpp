/*
 * Answers the program's platform calls on Windows: paths, files, locks, directories, times, letter
 * case and exit codes. Strings are UTF-8 on the caller's side and UTF-16 at the system's wide
 * calls; file paths mostly pass through LongPath, which widens them and gets long ones past the
 * length limit. Failure comes back as an errno value, a message or an empty result.
 * FileLock::Take, FileLock::Release and LockIsHeld meet on the first byte of one file, so their
 * lock range and share modes have to stay in step.
 */
#include "platform/system/System.h"

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/system/win32/WinApi.h"

namespace quillrun {

namespace win32 {

std::wstring Widen(std::string_view text) {
  // The conversion call fails on a length of zero, so empty text never reaches it.
  if (text.empty()) return {};
  // The first call only measures, the second fills. With an explicit length no closing null is
  // counted: the two bytes of "é" give n = 1.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n,
                      nullptr, nullptr);
  return narrow;
}

std::string SystemMessage(unsigned long error) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence the
  // cast; LocalFree gives it back. IGNORE_INSERTS leaves marks like %1 alone, since no arguments
  // are passed for them.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // When there is no message, n is 0 and buffer is still null: the text is empty and the number is
  // reported below.
  std::wstring text(buffer != nullptr ? buffer : L"", n);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.'))
    text.pop_back();
  if (text.empty()) return "system error " + std::to_string(error);
  return Narrow(text);
}

std::wstring LongPath(std::string_view path) {
  std::wstring wide = Widen(path);
  // Directories must leave room for an 8.3 name in them.
  constexpr size_t kShortEnough = MAX_PATH - 12;
  if (wide.size() < kShortEnough || wide.rfind(L"\\\\?\\", 0) == 0 ||
      wide.rfind(L"\\\\.\\", 0) == 0)
    return wide;
  // The \\?\ form is taken as it stands: no "." or "..", no "/", no relative part.
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  // This n counts the closing null, while the second call returns the length without it, so resize
  // drops it. On failure the path goes on unchanged and the caller's own system call reports the
  // error.
  if (n == 0) return wide;
  std::wstring full(n, L'\0');
  full.resize(GetFullPathNameW(wide.c_str(), n, full.data(), nullptr));
  // A network path needs UNC in place of its two backslashes: \\srv\share\a becomes
  // \\?\UNC\srv\share\a.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace win32

using win32::LongPath;
using win32::Narrow;
using win32::Widen;

namespace {

// The C library's error number for a system error.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    // A file that another program keeps open without sharing counts as access denied too.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EINVAL;
  }
}

}  // namespace

PathRules NativePathRules() { return PathRules::Windows; }

std::string CurrentDirectory() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    // On success n is the length without the null; when the buffer is too small it is the size
    // needed with it. A directory of 300 characters gives 301 first, then 300 < 301 ends the loop.
    // It is a loop because the directory can change between two calls.
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) return ".";
    if (n < buf.size()) {
      buf.resize(n);
      return Narrow(buf);
    }
    buf.resize(n);
  }
}

bool SetCurrentDirectory(const std::string& dir) {
  return !dir.empty() && SetCurrentDirectoryW(Widen(dir).c_str()) != 0;
}

// err is set only when nothing is returned, that is when the attributes cannot be read.
std::optional<PathKind> KindOfPath(const std::string& path, int& err) {
  const std::wstring wide = LongPath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    err = ErrnoOf(GetLastError());
    return std::nullopt;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::Directory;
  // A device's name (CON, NUL, COM1) is no file to read.
  const HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return PathKind::Regular;  // opening it will say why
  // The handle was opened for attributes alone and with full sharing, so this look needs no read
  // access to the contents. A console or NUL is a character device, not FILE_TYPE_DISK, and comes
  // out as Other.
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  return type == FILE_TYPE_DISK ? PathKind::Regular : PathKind::Other;
}

// No value means that dir is a directory that can be reached; otherwise the text says why not.
std::optional<std::string> DirectoryProblem(const std::string& dir) {
  const DWORD attributes = GetFileAttributesW(LongPath(dir).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return win32::SystemMessage(GetLastError());
  // The attribute call succeeded here, so GetLastError has nothing to tell; the fixed code
  // supplies the system's wording.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return win32::SystemMessage(ERROR_DIRECTORY);
  return std::nullopt;
}

// The N in the open mode keeps child processes from inheriting the file.
std::FILE* OpenRegularFile(const std::string& path, int& err) {
  const std::wstring wide = LongPath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  // The run time would report a directory as EACCES, so it is told apart first. A missing path
  // falls through, and _wfopen sets errno for it.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    err = EISDIR;
    return nullptr;
  }
  // Binary: a CR or a Ctrl-Z is the line reader's to interpret, not the run time's.
  std::FILE* file = _wfopen(wide.c_str(), L"rbN");
  if (file == nullptr) {
    err = errno;
    return nullptr;
  }
  // The open file is examined, not its path, so the answer is about the very thing that will be
  // read. Devices are turned away here.
  struct _stat64 st {};
  if (_fstat64(_fileno(file), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
    std::fclose(file);
    err = EINVAL;
    return nullptr;
  }
  return file;
}

std::FILE* CreateNewFile(const std::string& path, int& err) {
  // _O_EXCL never opens what is there already, a link included.
  const int fd =
      _wopen(LongPath(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_NOINHERIT | _O_BINARY,
             _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    err = errno;
    return nullptr;
  }
  // On success the stream owns fd, and fclose closes both. On failure fd is still ours to close.
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) {
    // errno is saved before the cleanup can overwrite it. The file is closed before it is removed,
    // as the run time's open handle would block the removal; it is this call's own new file, so
    // nothing older is lost.
    err = errno;
    _close(fd);
    _wremove(LongPath(path).c_str());
    return nullptr;
  }
  // Without a buffer each write goes to the system at once, and nothing is left in the process if
  // it ends abruptly.
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

// LockFileEx on the file's first byte: Windows lets go of it when the process ends.
bool FileLock::Take(const std::string& path, int& err) {
  // One object holds one lock at most, so an earlier one is given up even if the new one then
  // fails.
  Release();
  // OPEN_ALWAYS takes an existing lock file or makes one. Read and write sharing let LockIsHeld
  // open it meanwhile, delete sharing lets Release remove it while it is open, and a link is
  // opened itself, not its target.
  const HANDLE file =
      CreateFileW(LongPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    err = EACCES;
    return false;
  }
  // A zeroed OVERLAPPED means offset 0, and the length is 1; the byte may be locked even in an
  // empty file. Another holder's exclusive lock is waited for as well, so Take can block for as
  // long as that lasts.
  OVERLAPPED at{};
  // A look (LockIsHeld) holds it shared for a moment: this waits for that.
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    err = EACCES;
    CloseHandle(file);
    return false;
  }
  handle_ = reinterpret_cast<long long>(file);
  path_ = path;
  return true;
}

void FileLock::Release() {
  // -1 marks that nothing is held, which makes a second Release harmless.
  if (handle_ == -1) return;
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  _wremove(LongPath(path_).c_str());
  OVERLAPPED at{};
  UnlockFileEx(file, 0, 1, 0, &at);
  CloseHandle(file);
  handle_ = -1;
  path_.clear();
}

// Asks for a shared lock without waiting, which an exclusive holder prevents. Two such looks at
// once do not take each other for a holder, because shared locks get along.
bool LockIsHeld(const std::string& path) {
  const HANDLE file = CreateFileW(LongPath(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // A file that is missing or cannot be opened counts as not held.
  if (file == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED at{};
  const bool held = !LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
  if (!held) UnlockFileEx(file, 0, 1, 0, &at);
  CloseHandle(file);
  return held;
}

std::FILE* CreateTemporaryFile(int& err) {
  std::FILE* file = std::tmpfile();
  // err must not be 0 on failure, so EACCES stands in when the run time left no number.
  if (file == nullptr) err = errno != 0 ? errno : EACCES;
  return file;
}

bool TruncateFile(std::FILE* file, long long size) {
  // Old error and end-of-file marks are cleared first. _chsize_s works on the descriptor beneath
  // the stream, so the stream is then moved to the new end, where the next write goes on. A size
  // beyond the end fills the gap with zeros.
  std::clearerr(file);
  return _chsize_s(_fileno(file), size) == 0 && _fseeki64(file, size, SEEK_SET) == 0;
}

// The 64-bit calls matter here and in SeekFile: long has 32 bits on Windows and would stop at 2
// GB.
long long FilePosition(std::FILE* file) { return _ftelli64(file); }

bool SeekFile(std::FILE* file, long long offset) { return _fseeki64(file, offset, SEEK_SET) == 0; }

// Makes the last part only; its parent has to exist. A path already there fails with EEXIST, which
// MakePrivateDirectory relies on.
bool CreateNewDirectory(const std::string& path, int& err) {
  if (_wmkdir(LongPath(path).c_str()) == 0) return true;
  err = errno;
  return false;
}

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// How much of path is its root, which is never made: C:\, \\server\share\ or \.
size_t RootLength(const std::string& path) {
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // Skips the server and the share, each with its separator: \\srv\share\a gives 12, the index
    // of "a"; \\srv\share gives its whole length, 11.
    size_t at = 2;
    for (int part = 0; part < 2 && at < path.size(); ++part) {
      while (at < path.size() && !IsSeparator(path[at])) ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
  // C:\a gives 3; C:a, which is relative to the drive's current directory, gives 2.
  if (path.size() >= 2 && path[1] == ':') return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
  return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

}  // namespace

bool MakePrivateDirectory(const std::string& path, std::string& error) {
  if (path.empty()) {
    error = "no directory named";
    return false;
  }
  std::string dir = path;
  while (dir.size() > RootLength(dir) && IsSeparator(dir.back())) dir.pop_back();
  // Judges the final directory, whether it was found or just made, so something else put there
  // meanwhile is noticed. The link test comes first because a link to a directory has both
  // attributes.
  const auto check = [&] {
    const DWORD attributes = GetFileAttributesW(LongPath(dir).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      error = "cannot make the directory " + dir + ": " + win32::SystemMessage(GetLastError());
      return false;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      error = dir + " is a link; Quillrun writes only into a directory of its own";
      return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      error = dir + " is not a directory";
      return false;
    }
    return true;
  };
  if (GetFileAttributesW(LongPath(dir).c_str()) != INVALID_FILE_ATTRIBUTES) return check();
  // Each missing directory from the top down.
  for (size_t end = RootLength(dir);; ++end) {
    while (end < dir.size() && !IsSeparator(dir[end])) ++end;
    // For C:\a\b the parts are C:\a and C:\a\b. With doubled separators a part ends in a separator
    // and is skipped.
    const std::string part = dir.substr(0, end);
    int err = 0;
    // EEXIST is no failure: another process may have made the part after the look at its
    // attributes. The closing check still judges the result.
    if (part.size() > RootLength(dir) && !IsSeparator(part.back()) &&
        GetFileAttributesW(LongPath(part).c_str()) == INVALID_FILE_ATTRIBUTES &&
        !CreateNewDirectory(part, err) && err != EEXIST) {
      error = "cannot make the directory " + part + ": " + ErrorText(err);
      return false;
    }
    if (end >= dir.size()) break;
  }
  return check();
}

bool IsSymbolicLink(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(LongPath(path).c_str());
  // The attributes are those of the link, not of its target. Every reparse point counts, junctions
  // as well as symbolic links.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool MakeFilePrivate(const std::string& path) {
  // No modes here: the file keeps the ACL it took from its folder.
  const DWORD attributes = GetFileAttributesW(LongPath(path).c_str());
  // Nothing is changed; the result tells whether path is there and is neither a link nor a
  // directory.
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

std::string ErrorText(int err) {
  const char* text = std::strerror(err);
  return text != nullptr && *text != '\0' ? text : "error " + std::to_string(err);
}

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  localtime_s(&local, &t);
  return local;
}

std::tm UtcTime(std::time_t t) {
  std::tm utc{};
  gmtime_s(&utc, &t);
  return utc;
}

std::string StateDirectory() {
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  // Without the variable the result is empty. The path is only put together here, not created.
  if (local == nullptr || *local == L'\0') return {};
  return Narrow(local) + "\\Quillrun";
}

namespace {

// One character through LCMapStringEx with the invariant locale (LCMAP_LOWERCASE or
// LCMAP_UPPERCASE); the character itself when the result is not one character.
char32_t MapCase(char32_t c, DWORD flags) {
  // Surrogates and values past the last code point have no UTF-16 form of their own and come back
  // unchanged.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;
  wchar_t in[2];
  int n = 1;
  if (c >= 0x10000) {
    // U+10400 less 0x10000 is 0x400, which splits into D801 and DC00. Its lower case comes back as
    // D801 DC28, and the sum below makes U+10428 of it.
    in[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
    in[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    n = 2;
  } else {
    in[0] = static_cast<wchar_t>(c);
  }
  wchar_t out[4] = {};
  // The invariant locale gives the same result for every user: "I" becomes "i" on a Turkish system
  // too.
  const int got = LCMapStringEx(LOCALE_NAME_INVARIANT, flags, in, n, out, 4, nullptr, nullptr, 0);
  if (got == 1) return out[0];
  // Two units are one character only as a surrogate pair; a failure (0) or a longer result keeps
  // c.
  if (got == 2 && out[0] >= 0xD800 && out[0] < 0xDC00)
    return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) + (out[1] - 0xDC00);
  return c;
}

}  // namespace

char32_t LowerCaseCharacter(char32_t c) { return MapCase(c, LCMAP_LOWERCASE); }

char32_t UpperCaseCharacter(char32_t c) { return MapCase(c, LCMAP_UPPERCASE); }

bool CmdRereadsBatchArguments() {
  // Only wine's ntdll has this export.
  static const bool wine = [] {
    // ntdll is loaded in every process, so the handle is only borrowed and not freed. The static
    // keeps the answer after the first call.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

const char* CommandLineProgram() { return "quillrun-cli"; }

std::string DescribeExit(bool signaled, int value) {
  // Windows has no signals: these are the ends the launcher tells as Linux's SIGINT and SIGTERM.
  if (signaled && value == SIGINT) return "ended by Ctrl+C";
  if (signaled && value == SIGTERM) return "ended by Stop";
  if (signaled) return "signal " + std::to_string(value);
  // Going through DWORD turns a negative int into the code Windows means: -1073741819 is
  // 0xC0000005. Large codes like this are printed in hex, small ones in decimal.
  const auto code = static_cast<unsigned long>(static_cast<DWORD>(value));
  if (code == kStoppedExitCode) return "stopped";
  if (code < 0x10000000) return "exit code " + std::to_string(code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", code);
  return std::string("exit code ") + hex;
}

void AwaitReadable(int /*first*/, int /*second*/, int milliseconds) {
  // The descriptors are not looked at: this is a pause of 50 ms at most, also for a negative,
  // endless wait. Returning does not mean that there is something to read, so the caller has to
  // look for itself.
  Sleep(static_cast<DWORD>(milliseconds < 0 || milliseconds > 50 ? 50 : milliseconds));
}

}  // namespace quillrun
