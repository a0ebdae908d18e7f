#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command/EventLoop.h"

namespace quillrun {

// What changed in a watched folder, as the system tells it.
struct FolderEvent {
  enum class Kind {
    // A file was made, written, or moved in (from elsewhere, or within the tree): it may run
    // once it has settled.
    Changed,
    // A file went: deleted, or moved out.
    Removed,
    // Events were lost (the system's queue overflowed): the watcher's whole tree must be looked
    // at again.
    Rescan,
    // A directory could not be watched (the system's limit on watches reached, say); the watch
    // goes on for the others. path: the directory, text: why.
    Problem,
  };
  Kind kind = Kind::Changed;
  std::string path;  // the file's (or directory's) full path
  std::string text;
};

// Watches a folder for files that come and change, behind an interface that each platform
// implements (inotify on Linux, ReadDirectoryChangesW on Windows) and tests replace with a fake.
// Directories are watched as the file collection walks them: with subdirs every directory below
// the root (those made later included, each looked through at once when it appears, so a file
// made before its directory's watch was set is not missed), never one whose name begins with "."
// nor a link to a directory. Watching costs no CPU while nothing changes.
class IFolderWatcher {
 public:
  virtual ~IFolderWatcher() = default;
  // Starts watching root. Events are told through onEvent on loop, in the order the system gave
  // them. False, with why, when the root itself cannot be watched.
  virtual bool Start(const std::string& root, bool subdirs, IEventLoop& loop,
                     std::function<void(const FolderEvent&)> onEvent, std::string& error) = 0;
};

// A path below dir: dir, the system's separator unless dir ends in one already, and name.
std::string PathBelow(const std::string& dir, std::string_view name);

// Walks dir and the directories below it, depth first, as the file collection lists them: a
// subdirectory is walked when enter(its path) says so (a watcher watches it there); with scan,
// every file met is told as changed.
void WalkBelow(const std::string& dir, bool scan,
               const std::function<bool(const std::string&)>& enter,
               std::vector<FolderEvent>& events);

// How a watcher's own thread hands its events to the receiver's loop, in order, and never after
// the watch has ended (nor after the receiver, which may end it on any event, did so).
class FolderEventRelay {
 public:
  FolderEventRelay(IEventLoop& loop, std::function<void(const FolderEvent&)> onEvent);
  // From the watcher's thread: posts the events to the loop and empties them.
  void Deliver(std::vector<FolderEvent>& events);
  // On the loop's thread, as the watch ends: nothing posted before is told any more.
  void End();

 private:
  struct Sink {
    std::function<void(const FolderEvent&)> onEvent;
    bool alive = true;  // touched on the loop's thread only
  };
  IEventLoop& loop_;
  std::shared_ptr<Sink> sink_;
};

// The platform's watcher (platform/posix, platform/win32).
std::unique_ptr<IFolderWatcher> MakeFolderWatcher();

}  // namespace quillrun
