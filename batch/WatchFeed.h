#pragma once
// A watched folder's files, fed to a batch that goes on after its collected files: what the
// folder watcher tells passes the FileList row's selection, leaves out the batch's own outputs,
// and waits until each file has settled, so that a file still being written runs once, after
// its last write.
//
//   IFolderWatcher -> WatchFeed (selection, outputs left out) -> SettleQueue -> take(path)
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "command/CollectFiles.h"
#include "command/EventLoop.h"
#include "command/FolderWatcher.h"

namespace quillrun {

// The settle rule: a file is ready once it has not changed for the settle time. A file that
// changes again before it has settled waits again, from its last change; one removed before it
// has settled is forgotten. Each waiting file has a timer of the loop.
class SettleQueue {
 public:
  SettleQueue(IEventLoop& loop, int settleMilliseconds,
              std::function<void(const std::string&)> settled);
  ~SettleQueue();
  SettleQueue(const SettleQueue&) = delete;
  SettleQueue& operator=(const SettleQueue&) = delete;

  void Changed(const std::string& path);
  // The file, or a directory with every file below it.
  void Removed(const std::string& path);
  void Clear();
  size_t Waiting() const { return timers_.size(); }

 private:
  IEventLoop& loop_;
  int settleMilliseconds_;
  std::function<void(const std::string&)> settled_;
  std::map<std::string, IEventLoop::TimerId> timers_;  // ordered: a directory's files together
  std::shared_ptr<SettleQueue*> self_;
};

class WatchFeed {
 public:
  // What the feed asks of the file system; tests give their own.
  struct Files {
    // The file's modification time (any unit that only grows), when it exists and is no
    // directory (links followed); unset otherwise.
    std::function<std::optional<long long>(const std::string&)> modified;
    // Every file the selection lists now (after events were lost).
    std::function<std::vector<std::string>(const FileSelection&)> collect;
    // Now, in the unit of modified.
    std::function<long long()> now;
  };
  static Files RealFiles();

  // take: a file to run, as it settles. problem: what the watch cannot do, in words.
  WatchFeed(FileSelection selection, IEventLoop& loop, int settleMilliseconds,
            std::function<void(const std::string&)> take,
            std::function<void(const std::string&)> problem, Files files = RealFiles());
  WatchFeed(const WatchFeed&) = delete;
  WatchFeed& operator=(const WatchFeed&) = delete;

  // Starts the watch; false, with why, when the folder cannot be watched. since: when the
  // batch's files were collected (in the unit of Files::modified): what changed from then until
  // the watch began is taken too, so that nothing made while the batch collected is missed.
  bool Start(std::unique_ptr<IFolderWatcher> watcher, std::string& error,
             std::optional<long long> since = std::nullopt);
  // A path an Output row names for a file of the batch: never taken.
  void LeaveOut(std::string_view path);
  // The watcher's news (Start hands them over; tests may call it themselves).
  void Heard(const FolderEvent& event);

  const FileSelection& Selection() const { return selection_; }
  size_t Waiting() const { return queue_.Waiting(); }

 private:
  bool Wanted(const std::string& path) const;
  void Settled(const std::string& path);
  void Rescan();

  FileSelection selection_;
  IEventLoop& loop_;
  std::function<void(const std::string&)> take_;
  std::function<void(const std::string&)> problem_;
  Files files_;
  SettleQueue queue_;
  std::unique_ptr<IFolderWatcher> watcher_;
  std::unordered_set<std::string> leftOut_;  // by Key
  // The files taken and their times then, and the watch's start: after lost events, a file
  // counts as changed when its time is past both.
  std::unordered_map<std::string, long long> taken_;
  std::optional<long long> startedAt_;
};

}  // namespace quillrun
