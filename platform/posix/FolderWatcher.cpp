// The folder watcher on Linux: inotify, one watch per directory, read on a thread of its own
// that sleeps in poll() while nothing changes. What it learns is posted to the caller's loop.
#include "command/FolderWatcher.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/system/System.h"

namespace quillrun {

namespace {

constexpr uint32_t kDirectoryMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO |
                                    IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR | IN_EXCL_UNLINK;

bool Below(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         (path[dir.size()] == '/' || dir.back() == '/');
}

class InotifyWatcher : public IFolderWatcher {
 public:
  ~InotifyWatcher() override {
    if (relay_) relay_->End();
    if (thread_.joinable()) {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = write(wake_, &one, sizeof one);
      thread_.join();
    }
    if (fd_ >= 0) close(fd_);
    if (wake_ >= 0) close(wake_);
  }

  bool Start(const std::string& root, bool subdirs, IEventLoop& loop,
             std::function<void(const FolderEvent&)> onEvent, std::string& error) override {
    if (fd_ >= 0) {
      error = "already watching";
      return false;
    }
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ < 0 || wake_ < 0) {
      error = "cannot watch " + root + ": " + ErrorText(errno);
      return false;
    }
    // The root is the directory the user named: a link to it is followed.
    const int wd = inotify_add_watch(fd_, root.c_str(), kDirectoryMask);
    if (wd < 0) {
      error = "cannot watch " + root + ": " + ErrorText(errno);
      return false;
    }
    root_ = root;
    subdirs_ = subdirs;
    paths_[wd] = root;
    relay_ = std::make_unique<FolderEventRelay>(loop, std::move(onEvent));
    try {
      thread_ = std::thread([this] { Watch(); });
    } catch (const std::system_error& e) {
      error = "cannot watch " + root + ": " + e.what();
      return false;
    }
    return true;
  }

 private:
  // On the watcher's thread from here on.
  void Watch() {
    // Stop signals are the loop's to take, never this thread's.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::vector<FolderEvent> events;
    if (subdirs_) AddBelow(root_, false, events);
    Deliver(events);
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      for (;;) {
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          Take(*event, events);
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      Deliver(events);
    }
  }

  void Deliver(std::vector<FolderEvent>& events) { relay_->Deliver(events); }

  void Take(const inotify_event& event, std::vector<FolderEvent>& events) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      // Events were lost, directories made meanwhile among them: every directory is watched
      // again (a watched one keeps its watch) and the receiver looks at the whole tree.
      if (subdirs_) AddBelow(root_, false, events);
      events.push_back({FolderEvent::Kind::Rescan, root_, {}});
      return;
    }
    const auto it = paths_.find(event.wd);
    if (it == paths_.end()) return;
    if ((event.mask & IN_IGNORED) != 0) {
      if (it->second == root_)
        events.push_back({FolderEvent::Kind::Problem, root_,
                          root_ + " is gone: nothing more is watched there"});
      paths_.erase(it);
      return;
    }
    if (event.len == 0 || event.name[0] == '\0') return;
    const std::string path = PathBelow(it->second, event.name);
    if ((event.mask & IN_ISDIR) != 0) {
      if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
        // Files may be in it already, made before its watch: it is looked through at once.
        if (subdirs_ && event.name[0] != '.' && AddWatch(path, events))
          AddBelow(path, true, events);
      } else if ((event.mask & (IN_MOVED_FROM | IN_DELETE)) != 0) {
        Forget(path);
        events.push_back({FolderEvent::Kind::Removed, path, {}});
      }
      return;
    }
    if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0)
      events.push_back({FolderEvent::Kind::Removed, path, {}});
    else
      events.push_back({FolderEvent::Kind::Changed, path, {}});
  }

  bool AddWatch(const std::string& dir, std::vector<FolderEvent>& events) {
    const int wd = inotify_add_watch(fd_, dir.c_str(), kDirectoryMask | IN_DONT_FOLLOW);
    if (wd >= 0) {
      paths_[wd] = dir;
      return true;
    }
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return false;  // gone again already
    if (err == ENOSPC) {
      // Said once: every later directory would say the same.
      if (!limitTold_)
        events.push_back({FolderEvent::Kind::Problem, dir,
                          "the system's limit on inotify watches (fs.inotify.max_user_watches) "
                          "is reached: " + dir + " and any directory after it are not watched"});
      limitTold_ = true;
      return false;
    }
    events.push_back(
        {FolderEvent::Kind::Problem, dir, "cannot watch " + dir + ": " + ErrorText(err)});
    return false;
  }

  // Watches every directory below dir (watched already) as the file collection walks them;
  // with scan, every file found is told as changed.
  void AddBelow(const std::string& dir, bool scan, std::vector<FolderEvent>& events) {
    WalkBelow(dir, scan, [&](const std::string& sub) { return AddWatch(sub, events); }, events);
  }

  // A directory moved away or deleted: its watches and those below it go.
  void Forget(const std::string& dir) {
    for (auto it = paths_.begin(); it != paths_.end();) {
      if (it->second == dir || Below(it->second, dir)) {
        inotify_rm_watch(fd_, it->first);
        it = paths_.erase(it);
      } else {
        ++it;
      }
    }
  }

  int fd_ = -1;
  int wake_ = -1;
  std::string root_;
  bool subdirs_ = false;
  std::unique_ptr<FolderEventRelay> relay_;
  std::thread thread_;
  // The watcher's thread's alone once it runs.
  std::unordered_map<int, std::string> paths_;  // watch descriptor -> directory
  bool limitTold_ = false;
};

}  // namespace

std::unique_ptr<IFolderWatcher> MakeFolderWatcher() { return std::make_unique<InotifyWatcher>(); }

}  // namespace quillrun
