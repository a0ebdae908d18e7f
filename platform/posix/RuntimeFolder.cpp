/*
 * Gives each launcher a folder of its own, with a held file lock in it as the sign that its owner
 * lives. The constructor first sweeps the parent for folders whose lock can be taken, then makes
 * its own, and sets path_ only once every step has succeeded. The destructor deletes the folder
 * while the lock is still held and closes the descriptor last.
 */
#include "platform/posix/RuntimeFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace quillrun {

namespace {

constexpr std::string_view kPrefix = "quillrun-";

// The prefix and exactly six letters or digits, the shape mkdtemp produces: quillrun-a1B2c3
// passes, quillrun-a1B2c does not.
bool FolderName(std::string_view name) {
  if (name.size() != kPrefix.size() + 6 || name.substr(0, kPrefix.size()) != kPrefix) return false;
  for (const char c : name.substr(kPrefix.size()))
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) return false;
  return true;
}

}  // namespace

void RemoveStaleFolders(const std::string& parent) {
  DIR* dir = opendir(parent.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    if (!FolderName(entry->d_name)) continue;
    const std::string path = parent + "/" + entry->d_name;
    struct stat st {};
    // lstat does not follow links, so a symbolic link with a fitting name is no directory here and
    // is skipped, as are other users' folders.
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) continue;
    std::error_code ec;
    const int lock = open((path + "/lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (lock >= 0) {
      // Held while its owner lives; removed while we hold it, so no other Quillrun takes it.
      if (flock(lock, LOCK_EX | LOCK_NB) == 0) std::filesystem::remove_all(path, ec);
      close(lock);
    }
  }
  closedir(dir);
}

RuntimeFolder::RuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string parent = runtime != nullptr && *runtime == '/' ? runtime : "/tmp";
  RemoveStaleFolders(parent);
  std::string pattern = parent + "/" + std::string(kPrefix) + "XXXXXX";
  // mkdtemp replaces the X's in place, so from here on pattern is the real folder's path.
  if (mkdtemp(pattern.data()) == nullptr) return;
  // The lock takes its name only once it is held: a folder's "lock" is never free while its
  // owner lives.
  const std::string made = pattern + "/lock.new";
  lock_ = open(made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (lock_ < 0 || flock(lock_, LOCK_EX) != 0 ||
      rename(made.c_str(), (pattern + "/lock").c_str()) != 0) {
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
    return;
  }
  path_ = pattern;
}

RuntimeFolder::~RuntimeFolder() {
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  if (lock_ >= 0) close(lock_);
}

}  // namespace quillrun
