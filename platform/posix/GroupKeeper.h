#pragma once
// Ends a launcher's commands when the process that started them ends by any means, kill -9
// included. A small keeper process (a shell script) waits on a pipe whose writing end only the
// launcher's process holds; once the pipe closes, it ends every process group still listed in a
// table that the launcher and its children write without a system call (a file of the launcher's
// folder, mapped shared), and removes the folder. Detached starts are never listed: they run on.
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

namespace quillrun {

class GroupKeeper {
 public:
  // Starts the keeper over a table made in folder, which it removes when it ends; null when it
  // cannot be had (starts are not guarded then). folderLock: the descriptor of the folder's lock
  // (RuntimeFolder), which the keeper holds too, so that the folder and its table stay the
  // keeper's until it is done, even after Quillrun is gone (-1: none).
  static std::shared_ptr<GroupKeeper> Start(const std::string& folder, int folderLock = -1);
  // Closes the pipe: the keeper ends what is still listed, and goes.
  ~GroupKeeper();
  GroupKeeper(const GroupKeeper&) = delete;
  GroupKeeper& operator=(const GroupKeeper&) = delete;

  // A slot for a command about to start, whose child, leading its own group, writes the group's
  // id there before it runs the program (ChildSetup::enlist); nullptr when the table is full.
  std::atomic<pid_t>* Reserve();
  // The command's group is reaped, or was never made: its id is no longer ours to end.
  void Release(std::atomic<pid_t>* slot);

 private:
  GroupKeeper(std::atomic<pid_t>* table, int pipe) : table_(table), pipe_(pipe) {}

  static constexpr std::size_t kSlots = 4096;
  static constexpr pid_t kReserved = -1;
  std::atomic<pid_t>* table_;
  int pipe_;
  std::atomic<std::size_t> next_ = 0;  // where the search for a free slot begins
};

// A command's place in its keeper's table, given up once its group is reaped (Release), or
// when it goes.
class Enlisted {
 public:
  Enlisted() = default;
  Enlisted(std::shared_ptr<GroupKeeper> keeper, std::atomic<pid_t>* slot)
      : keeper_(std::move(keeper)), slot_(slot) {}
  Enlisted(Enlisted&& other) noexcept
      : keeper_(std::move(other.keeper_)), slot_(std::exchange(other.slot_, nullptr)) {}
  Enlisted& operator=(Enlisted&& other) noexcept {
    if (this != &other) {
      Release();
      keeper_ = std::move(other.keeper_);
      slot_ = std::exchange(other.slot_, nullptr);
    }
    return *this;
  }
  ~Enlisted() { Release(); }

  std::atomic<pid_t>* Slot() const { return slot_; }
  void Release() {
    if (keeper_ && slot_ != nullptr) keeper_->Release(slot_);
    slot_ = nullptr;
  }

 private:
  std::shared_ptr<GroupKeeper> keeper_;
  std::atomic<pid_t>* slot_ = nullptr;
};

}  // namespace quillrun
