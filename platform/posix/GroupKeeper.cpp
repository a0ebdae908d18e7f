#include "platform/posix/GroupKeeper.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/ChildSetup.h"

namespace quillrun {

namespace {

static_assert(std::atomic<pid_t>::is_always_lock_free, "the child writes its slot");

// $1: the table, $2: the folder. `read` returns once the pipe on standard input closes. od -v
// shows every one of the table's numbers. Each group is asked to end, then killed if it has not
// within two seconds.
constexpr const char* kScript =
    "PATH=/usr/bin:/bin\n"  // od, sleep and rm, whatever Quillrun's PATH holds
    "read -r _\n"
    "groups=\n"
    "for g in $(od -An -v -td4 \"$1\"); do\n"
    "  case $g in -*|0) ;; *) groups=\"$groups $g\" ;; esac\n"
    "done\n"
    "for g in $groups; do kill -TERM -$g; kill -CONT -$g; done 2>/dev/null\n"
    "n=0\n"
    "while [ -n \"$groups\" ] && [ $n -lt 20 ]; do\n"
    "  alive=\n"
    "  for g in $groups; do kill -0 -$g 2>/dev/null && alive=\"$alive $g\"; done\n"
    "  groups=$alive\n"
    "  [ -n \"$groups\" ] && sleep 0.1\n"
    "  n=$((n + 1))\n"
    "done\n"
    "for g in $groups; do kill -KILL -$g; done 2>/dev/null\n"
    "rm -rf -- \"$2\"\n";

}  // namespace

std::shared_ptr<GroupKeeper> GroupKeeper::Start(const std::string& folder, int folderLock) {
  const std::string tableFile = folder + "/groups";
  const int fd = open(tableFile.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  const std::size_t bytes = kSlots * sizeof(std::atomic<pid_t>);
  void* table = MAP_FAILED;
  if (ftruncate(fd, static_cast<off_t>(bytes)) == 0)
    table = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (table == MAP_FAILED) return nullptr;
  int fds[2];
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0 || pipe2(fds, O_CLOEXEC) != 0) {
    if (null >= 0) close(null);
    munmap(table, bytes);
    return nullptr;
  }
  ChildSetup setup;
  setup.inputFd = fds[0];
  // The lock's own open file as its output (it writes nothing there): the lock is held as long
  // as either of them lives, so no other Quillrun takes the folder for a dead one's while the
  // keeper still needs its table.
  setup.outputFd = folderLock >= 0 ? folderLock : null;
  setup.directory = "/";  // holds no folder of the user's
  const ExecImage image(
      LaunchPlan{"/bin/sh", {"sh", "-c", kScript, "quillrun-keeper", tableFile, folder}},
      std::move(setup));
  // In a session of its own: neither the terminal's Ctrl-C nor a signal to Quillrun's group
  // reaches it.
  const int error = ForkDetached(image, true);
  close(fds[0]);
  close(null);
  if (error != 0) {
    close(fds[1]);
    munmap(table, bytes);
    return nullptr;
  }
  return std::shared_ptr<GroupKeeper>(
      new GroupKeeper(static_cast<std::atomic<pid_t>*>(table), fds[1]));
}

GroupKeeper::~GroupKeeper() {
  close(pipe_);
  munmap(table_, kSlots * sizeof(std::atomic<pid_t>));
}

std::atomic<pid_t>* GroupKeeper::Reserve() {
  const std::size_t start = next_.fetch_add(1, std::memory_order_relaxed);
  for (std::size_t i = 0; i < kSlots; ++i) {
    std::atomic<pid_t>& slot = table_[(start + i) % kSlots];
    pid_t free = 0;
    if (slot.compare_exchange_strong(free, kReserved)) return &slot;
  }
  return nullptr;
}

void GroupKeeper::Release(std::atomic<pid_t>* slot) {
  if (slot != nullptr) slot->store(0);
}

}  // namespace quillrun
