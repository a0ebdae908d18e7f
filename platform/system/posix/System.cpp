#include "platform/system/System.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>

namespace quillrun {

PathRules NativePathRules() { return PathRules::Posix; }

std::string CurrentDirectory() {
  std::string buf(256, '\0');
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    // A directory removed under us: "." keeps relative paths relative to it (they then find
    // nothing) instead of turning them into paths under the root.
    if (errno != ERANGE) return ".";
    buf.resize(buf.size() * 2);
  }
  buf.resize(buf.find('\0'));
  return buf;
}

bool SetCurrentDirectory(const std::string& dir) { return !dir.empty() && chdir(dir.c_str()) == 0; }

std::optional<PathKind> KindOfPath(const std::string& path, int& err) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    err = errno;
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) return PathKind::Directory;
  return S_ISREG(st.st_mode) ? PathKind::Regular : PathKind::Other;
}

std::FILE* OpenRegularFile(const std::string& path, int& err) {
  // Non-blocking, so that a pipe put in the file's place after a check cannot hang the start.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    err = errno;
    close(fd);
  }
  return file;
}

namespace {

constexpr mode_t kPrivateFile = S_IRUSR | S_IWUSR;
constexpr mode_t kPrivateDirectory = S_IRWXU;

// A mode asked of open or mkdir is cut by the umask, which may also take the owner's bits:
// the exact mode is set on what was made, through a descriptor, so no link is followed.
bool SetDirectoryMode(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = fchmod(fd, kPrivateDirectory) == 0;
  close(fd);
  return done;
}

// strerror_r comes in two kinds; each overload takes one's result.
[[maybe_unused]] const char* MessageOf(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* MessageOf(const char* result, const char*) { return result; }

}  // namespace

std::FILE* CreateNewFile(const std::string& path, int& err) {
  // O_EXCL never opens what is there already, a link included.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                      kPrivateFile);
  if (fd < 0) {
    err = errno;
    return nullptr;
  }
  std::FILE* file = fchmod(fd, kPrivateFile) == 0 ? fdopen(fd, "w") : nullptr;
  if (file == nullptr) {
    err = errno;
    close(fd);
    unlink(path.c_str());
    return nullptr;
  }
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

// flock, not fcntl's record locks: those belong to the process, so that a look at one's own
// lock would find it free and the look's close would let it go.
bool FileLock::Take(const std::string& path, int& err) {
  Release();
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                      kPrivateFile);
  if (fd < 0) {
    err = errno;
    return false;
  }
  // A look (LockIsHeld) holds it shared for a moment: wait for that.
  int taken;
  while ((taken = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (taken != 0) {
    err = errno;
    close(fd);
    return false;
  }
  handle_ = fd;
  path_ = path;
  return true;
}

void FileLock::Release() {
  if (handle_ == -1) return;
  // Removed while still held, so that a look finds it held or gone, never free and stale.
  unlink(path_.c_str());
  close(static_cast<int>(handle_));
  handle_ = -1;
  path_.clear();
}

bool LockIsHeld(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

std::FILE* CreateTemporaryFile(int& err) {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  int fd = -1;
#ifdef O_TMPFILE
  fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kPrivateFile);
#endif
  // File systems without unnamed files: a name, taken away at once.
  if (fd < 0) {
    std::string name = dir + "/quillrun-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
  }
  if (fd < 0) {
    err = errno;
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "w+b");
  if (file == nullptr) {
    err = errno;
    close(fd);
  }
  return file;
}

bool TruncateFile(std::FILE* file, long long size) {
  std::clearerr(file);
  return ftruncate(fileno(file), static_cast<off_t>(size)) == 0 &&
         fseeko(file, static_cast<off_t>(size), SEEK_SET) == 0;
}

long long FilePosition(std::FILE* file) { return ftello(file); }

bool SeekFile(std::FILE* file, long long offset) {
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool CreateNewDirectory(const std::string& path, int& err) {
  if (mkdir(path.c_str(), kPrivateDirectory) != 0) {
    err = errno;
    return false;
  }
  SetDirectoryMode(path);
  return true;
}

bool MakePrivateDirectory(const std::string& path, std::string& error) {
  if (path.empty()) {
    error = "no directory named";
    return false;
  }
  std::string dir = path;
  // A trailing slash would make lstat follow a link.
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const auto check = [&] {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) {
      error = "cannot make the directory " + dir + ": " + ErrorText(errno);
      return false;
    }
    if (S_ISLNK(st.st_mode)) {
      error = dir + " is a symbolic link; Quillrun writes only into a directory of its own";
      return false;
    }
    if (!S_ISDIR(st.st_mode)) {
      error = dir + " is not a directory";
      return false;
    }
    return true;
  };
  struct stat st {};
  if (lstat(dir.c_str(), &st) == 0 || errno != ENOENT) return check();
  // Each missing directory from the top down; those that exist keep their modes.
  for (size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
    const std::string part = dir.substr(0, end);
    int err = 0;
    if (part.back() != '/' && !CreateNewDirectory(part, err) && err != EEXIST) {
      error = "cannot make the directory " + part + ": " + ErrorText(err);
      return false;
    }
    if (end == std::string::npos) break;
  }
  return check();
}

bool IsSymbolicLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool MakeFilePrivate(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool done = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fchmod(fd, kPrivateFile) == 0;
  close(fd);
  return done;
}

std::string ErrorText(int err) {
  char buffer[256] = "";
  const char* text = MessageOf(strerror_r(err, buffer, sizeof buffer), buffer);
  return text != nullptr && *text != '\0' ? text : "error " + std::to_string(err);
}

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

std::tm UtcTime(std::time_t t) {
  std::tm utc{};
  gmtime_r(&t, &utc);
  return utc;
}

std::string StateDirectory() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && *state == '/') return std::string(state) + "/quillrun";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/') return std::string(home) + "/.local/state/quillrun";
  return {};
}

std::optional<std::string> DirectoryProblem(const std::string& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
  if (access(dir.c_str(), X_OK) != 0) return std::strerror(errno);
  return std::nullopt;
}

bool CmdRereadsBatchArguments() { return false; }

const char* CommandLineProgram() { return "quillrun"; }

std::string DescribeExit(bool signaled, int value) {
  if (!signaled) return "exit code " + std::to_string(value);
  const char* name = strsignal(value);
  return "signal " + std::to_string(value) +
         (name != nullptr ? std::string(" (") + name + ")" : "");
}

namespace {

// The C library's character tables for UTF-8, made once; null when the system lacks them.
locale_t Utf8Locale() {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return utf8;
}

}  // namespace

char32_t LowerCaseCharacter(char32_t c) {
  const locale_t utf8 = Utf8Locale();
  if (utf8 == static_cast<locale_t>(nullptr)) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
}

char32_t UpperCaseCharacter(char32_t c) {
  const locale_t utf8 = Utf8Locale();
  if (utf8 == static_cast<locale_t>(nullptr)) return c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8));
}

void AwaitReadable(int first, int second, int milliseconds) {
  pollfd fds[2];
  nfds_t count = 0;
  for (const int fd : {first, second})
    if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
  poll(fds, count, milliseconds);
}

}  // namespace quillrun
