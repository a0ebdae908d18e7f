// The folder watcher on Windows: ReadDirectoryChangesW on the whole tree, read on a thread of
// its own that waits on the directory's completion and a stop event. What it learns is posted
// to the caller's loop.
#include "command/FolderWatcher.h"

#include "platform/system/win32/WinApi.h"  // before the other system headers, which need it

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quillrun {

namespace {

constexpr DWORD kChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                           FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(win32::LongPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

class DirectoryChangesWatcher : public IFolderWatcher {
 public:
  ~DirectoryChangesWatcher() override {
    if (relay_) relay_->End();
    if (thread_.joinable()) {
      SetEvent(stop_);
      thread_.join();
    }
    if (directory_ != INVALID_HANDLE_VALUE) CloseHandle(directory_);
    if (stop_ != nullptr) CloseHandle(stop_);
    if (done_ != nullptr) CloseHandle(done_);
  }

  bool Start(const std::string& root, bool subdirs, IEventLoop& loop,
             std::function<void(const FolderEvent&)> onEvent, std::string& error) override {
    directory_ = CreateFileW(win32::LongPath(root).c_str(), FILE_LIST_DIRECTORY,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                             nullptr);
    if (directory_ == INVALID_HANDLE_VALUE) {
      error = "cannot watch " + root + ": " + win32::SystemMessage(GetLastError());
      return false;
    }
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop_ == nullptr || done_ == nullptr) {
      error = "cannot watch " + root + ": " + win32::SystemMessage(GetLastError());
      return false;
    }
    root_ = root;
    subdirs_ = subdirs;
    relay_ = std::make_unique<FolderEventRelay>(loop, std::move(onEvent));
    // The first read is asked for here, so that nothing made after Start is missed.
    if (!Ask()) {
      error = "cannot watch " + root + ": " + win32::SystemMessage(GetLastError());
      return false;
    }
    try {
      thread_ = std::thread([this] { Watch(); });
    } catch (const std::system_error& e) {
      CancelIoEx(directory_, &overlapped_);
      DWORD bytes = 0;
      GetOverlappedResult(directory_, &overlapped_, &bytes, TRUE);
      error = "cannot watch " + root + ": " + e.what();
      return false;
    }
    return true;
  }

 private:
  bool Ask() {
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = done_;
    ResetEvent(done_);
    return ReadDirectoryChangesW(directory_, buffer_.data(), static_cast<DWORD>(buffer_.size()),
                                 subdirs_ ? TRUE : FALSE, kChanges, nullptr, &overlapped_,
                                 nullptr) != 0;
  }

  void Watch() {
    std::vector<FolderEvent> events;
    for (;;) {
      const HANDLE waits[2] = {done_, stop_};
      const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      DWORD bytes = 0;
      if (woken != WAIT_OBJECT_0) {
        CancelIoEx(directory_, &overlapped_);
        GetOverlappedResult(directory_, &overlapped_, &bytes, TRUE);
        return;
      }
      if (!GetOverlappedResult(directory_, &overlapped_, &bytes, FALSE)) {
        const DWORD failure = GetLastError();
        events.push_back({FolderEvent::Kind::Problem, root_,
                          "the watch of " + root_ + " ended: " + win32::SystemMessage(failure)});
        Deliver(events);
        return;
      }
      if (bytes == 0) {
        // More changed than the buffer held: the receiver looks at the whole tree.
        events.push_back({FolderEvent::Kind::Rescan, root_, {}});
      } else {
        Take(bytes, events);
      }
      Deliver(events);
      if (!Ask()) {
        events.push_back({FolderEvent::Kind::Problem, root_,
                          "the watch of " + root_ + " ended: " +
                              win32::SystemMessage(GetLastError())});
        Deliver(events);
        return;
      }
    }
  }

  void Take(DWORD bytes, std::vector<FolderEvent>& events) {
    for (DWORD at = 0; at < bytes;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer_.data() + at);
      const std::string path = PathBelow(
          root_, win32::Narrow(std::wstring_view(info->FileName,
                                                 info->FileNameLength / sizeof(wchar_t))));
      switch (info->Action) {
        case FILE_ACTION_REMOVED:
        case FILE_ACTION_RENAMED_OLD_NAME:
          events.push_back({FolderEvent::Kind::Removed, path, {}});
          break;
        case FILE_ACTION_ADDED:
        case FILE_ACTION_RENAMED_NEW_NAME:
          if (IsDirectory(path)) {
            // A folder moved in tells of itself only: its files are looked for here.
            if (subdirs_) Scan(path, events);
            break;
          }
          events.push_back({FolderEvent::Kind::Changed, path, {}});
          break;
        default:  // modified
          if (!IsDirectory(path)) events.push_back({FolderEvent::Kind::Changed, path, {}});
          break;
      }
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }

  // Every file below a new folder, told as changed, as the file collection walks them.
  void Scan(const std::string& dir, std::vector<FolderEvent>& events) {
    WalkBelow(dir, true, [](const std::string&) { return true; }, events);
  }

  void Deliver(std::vector<FolderEvent>& events) { relay_->Deliver(events); }

  HANDLE directory_ = INVALID_HANDLE_VALUE;
  HANDLE stop_ = nullptr;
  HANDLE done_ = nullptr;
  OVERLAPPED overlapped_{};
  // DWORD-aligned (the heap's), as the call requires; 64 KB is the most a network share takes.
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(64 * 1024);
  std::string root_;
  bool subdirs_ = false;
  std::unique_ptr<FolderEventRelay> relay_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<IFolderWatcher> MakeFolderWatcher() {
  return std::make_unique<DirectoryChangesWatcher>();
}

}  // namespace quillrun
