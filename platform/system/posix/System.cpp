#include "platform/system/System.h"

#include <fcntl.h>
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

std::FILE* CreateNewFile(const std::string& path) { return std::fopen(path.c_str(), "wxe"); }

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

std::string StateDirectory() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && *state == '/') return std::string(state) + "/quillrun";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/') return std::string(home) + "/.local/state/quillrun";
  return {};
}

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

}  // namespace quillrun
