#pragma once
// A launcher's folder of its own, quillrun-XXXXXX under $XDG_RUNTIME_DIR (or /tmp), for the
// status files of its commands and its keeper's table. Its owner holds a lock in it (flock on
// "lock") as long as it lives, so that a folder whose lock can be taken is known to be left
// by a Quillrun that is gone, however it ended, and is removed when the next one is made.
#include <string>

namespace quillrun {

class RuntimeFolder {
 public:
  // Makes a new folder, first removing those that Quillruns now gone left; Path() is empty when
  // none can be made.
  RuntimeFolder();
  // Removes it.
  ~RuntimeFolder();
  RuntimeFolder(const RuntimeFolder&) = delete;
  RuntimeFolder& operator=(const RuntimeFolder&) = delete;

  const std::string& Path() const { return path_; }
  // The held lock's descriptor (-1 without a folder).
  int LockDescriptor() const { return lock_; }

 private:
  std::string path_;
  int lock_ = -1;
};

// Removes the folders named quillrun-XXXXXX in parent that are ours and whose owner is gone:
// their lock can be taken. One without a lock is left: it may be one being made, or one of a
// Quillrun from before the lock that still runs.
void RemoveStaleFolders(const std::string& parent);

}  // namespace quillrun
