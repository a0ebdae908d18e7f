/*
 * Turns folder events into one call of take_ per burst of changes to a file. Heard drops unwanted
 * paths and gives the rest to SettleQueue, which keeps one loop timer per path; when it fires,
 * Settled checks the file again, notes its time in taken_ and hands it over. Rescan feeds the same
 * queue from a full listing, comparing times with startedAt_ and taken_. Until Start sets
 * startedAt_, Rescan queues nothing.
 */
#include "batch/WatchFeed.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "config/Fields.h"
#include "platform/system/System.h"

namespace quillrun {

namespace fs = std::filesystem;

namespace {

// One key per file as the file system names it: lexically normal, and on Windows without case.
std::string Key(std::string_view path) {
  // The folding below touches A to Z only, so the bytes of multi-byte UTF-8 characters stay whole.
  std::string key = NormalPath(path, NativePathRules());
  if (NativePathRules() == PathRules::Windows)
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

// A char8_t string makes fs::path read the bytes as UTF-8 on Windows too, not in its narrow code
// page.
fs::path PathOf(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

}  // namespace

SettleQueue::SettleQueue(IEventLoop& loop, int settleMilliseconds,
                         std::function<void(const std::string&)> settled)
    : loop_(loop),
      settleMilliseconds_(settleMilliseconds),
      settled_(std::move(settled)),
      self_(std::make_shared<SettleQueue*>(this)) {}

// Timer callbacks hold only a weak_ptr to self_, so one that still runs later finds it null or
// expired and returns.
SettleQueue::~SettleQueue() {
  *self_ = nullptr;
  Clear();
}

void SettleQueue::Changed(const std::string& path) {
  const auto it = timers_.find(path);
  if (it != timers_.end()) loop_.Cancel(it->second);
  const std::weak_ptr<SettleQueue*> self = self_;
  timers_[path] = loop_.After(settleMilliseconds_, [self, path] {
    const auto alive = self.lock();
    if (!alive || *alive == nullptr) return;
    SettleQueue& queue = **alive;
    // Erased before the call: if settled_ reports the path changed again, the new timer's entry
    // must not be erased with the old.
    queue.timers_.erase(path);
    queue.settled_(path);
  });
}

void SettleQueue::Removed(const std::string& path) {
  const char sep = PathSeparator(NativePathRules());
  // Paths beginning with path sort together from here. Removing "a/dir" steps over "a/dir-x",
  // cancels "a/dir/f" and stops at "a/dis". The path must come without a trailing separator, or
  // files below it do not match.
  for (auto it = timers_.lower_bound(path); it != timers_.end();) {
    const std::string& waiting = it->first;
    const bool same = waiting == path;
    const bool below = waiting.size() > path.size() && waiting.compare(0, path.size(), path) == 0 &&
                       waiting[path.size()] == sep;
    if (!same && !below) {
      // Past the directory's own files; others may sort between "dir" and "dir/" ("dir-x").
      if (waiting.compare(0, path.size(), path) != 0) break;
      ++it;
      continue;
    }
    loop_.Cancel(it->second);
    it = timers_.erase(it);
  }
}

void SettleQueue::Clear() {
  for (const auto& [path, timer] : timers_) loop_.Cancel(timer);
  timers_.clear();
}

WatchFeed::Files WatchFeed::RealFiles() {
  Files files;
  files.modified = [](const std::string& path) -> std::optional<long long> {
    std::error_code ec;
    const fs::file_status status = fs::status(PathOf(path), ec);
    if (ec || !fs::exists(status) || fs::is_directory(status)) return std::nullopt;
    const fs::file_time_type time = fs::last_write_time(PathOf(path), ec);
    // The file can vanish between the two calls, so the second may fail too.
    if (ec) return std::nullopt;
    return static_cast<long long>(time.time_since_epoch().count());
  };
  files.collect = [](const FileSelection& selection) {
    std::vector<std::string> paths;
    CollectFiles(selection.RowText(), paths);
    return paths;
  };
  files.now = [] {
    return static_cast<long long>(fs::file_time_type::clock::now().time_since_epoch().count());
  };
  return files;
}

WatchFeed::WatchFeed(FileSelection selection, IEventLoop& loop, int settleMilliseconds,
                     std::function<void(const std::string&)> take,
                     std::function<void(const std::string&)> problem, Files files)
    : selection_(std::move(selection)),
      loop_(loop),
      take_(std::move(take)),
      problem_(std::move(problem)),
      files_(std::move(files)),
      queue_(loop, settleMilliseconds, [this](const std::string& path) { Settled(path); }) {}

bool WatchFeed::Start(std::unique_ptr<IFolderWatcher> watcher, std::string& error,
                      std::optional<long long> since) {
  watcher_ = std::move(watcher);
  // Set before the watch begins, so that the Rescan below can use it.
  startedAt_ = since ? *since : files_.now();
  if (!watcher_) {
    error = "folders cannot be watched here";
    return false;
  }
  std::string root = selection_.Directory();
  const char sep = PathSeparator(NativePathRules());
  while (root.size() > 1 && root.back() == sep) root.pop_back();
  if (!watcher_->Start(root, selection_.Subdirs(), loop_,
                       [this](const FolderEvent& event) { Heard(event); }, error))
    return false;
  // What came between the collection and the watch's start was told by nobody.
  if (since) Rescan();
  return true;
}

void WatchFeed::LeaveOut(std::string_view path) { leftOut_.insert(Key(path)); }

bool WatchFeed::Wanted(const std::string& path) const {
  return selection_.Selects(path) && leftOut_.count(Key(path)) == 0;
}

void WatchFeed::Heard(const FolderEvent& event) {
  switch (event.kind) {
    case FolderEvent::Kind::Changed:
      if (Wanted(event.path)) queue_.Changed(event.path);
      break;
    case FolderEvent::Kind::Removed:
      // Not filtered by Wanted: a directory's own name may miss the selection while files below it
      // wait.
      queue_.Removed(event.path);
      break;
    case FolderEvent::Kind::Rescan:
      Rescan();
      break;
    case FolderEvent::Kind::Problem:
      if (problem_) problem_(event.text);
      break;
  }
}

// Wanted is asked again because LeaveOut may have named the path while it waited.
void WatchFeed::Settled(const std::string& path) {
  // Deleted, or a directory after all (a link to one), since it was heard of.
  if (!Wanted(path)) return;
  const std::optional<long long> modified = files_.modified(path);
  if (!modified) return;
  // This time was read before take_, so a later write that changes it lets Rescan queue the file
  // again.
  taken_[path] = *modified;
  take_(path);
}

void WatchFeed::Rescan() {
  for (const std::string& path : files_.collect(selection_)) {
    const std::optional<long long> modified = files_.modified(path);
    // With startedAt_ 100, a file of time 99 is skipped and one of 100 is queued.
    if (!modified || !startedAt_ || *modified < *startedAt_) continue;
    const auto it = taken_.find(path);
    // Taken at 120 and still 120 is skipped; any other time from startedAt_ on is queued, even
    // 110.
    if (it != taken_.end() && it->second == *modified) continue;
    if (Wanted(path)) queue_.Changed(path);
  }
}

}  // namespace quillrun
