/*
 * Walks directory trees, turning files into change events, and passes batches of events to a
 * receiver on the event loop's thread. The receiver sits in a sink that the relay shares with
 * every batch it posts, so a queued batch can outlive the relay. Ending the relay only marks that
 * sink.
 */
#include "command/FolderWatcher.h"

#include <utility>

#include "config/Fields.h"
#include "platform/system/DirSearch.h"

namespace quillrun {

std::string PathBelow(const std::string& dir, std::string_view name) {
  std::string path = dir;
  const char separator = PathSeparator(NativePathRules());
  // On Windows a "/" ends a folder's name as well.
  if (path.empty() || (path.back() != separator && path.back() != '/')) path += separator;
  path += name;
  return path;
}

void WalkBelow(const std::string& dir, bool scan,
               const std::function<bool(const std::string&)>& enter,
               std::vector<FolderEvent>& events) {
  // A stack of its own instead of recursion, so depth costs no call stack; the subfolder accepted
  // last is read first.
  std::vector<std::string> pending{dir};
  DirCursor cursor;
  DirListing listing;
  while (!pending.empty()) {
    const std::string here = std::move(pending.back());
    pending.pop_back();
    if (!cursor.Start(here) || !cursor.Read(listing)) continue;
    if (scan)
      for (size_t i = 0; i < listing.FileCount(); ++i)
        events.push_back({FolderEvent::Kind::Changed, PathBelow(here, listing.File(i)), {}});
    for (size_t i = 0; i < listing.SubdirCount(); ++i) {
      std::string sub = PathBelow(here, listing.Subdir(i));
      // Asked even when scan is false; a refusal leaves out the subfolder's whole tree.
      if (enter(sub)) pending.push_back(std::move(sub));
    }
  }
}

FolderEventRelay::FolderEventRelay(IEventLoop& loop,
                                   std::function<void(const FolderEvent&)> onEvent)
    : loop_(loop), sink_(std::make_shared<Sink>()) {
  sink_->onEvent = std::move(onEvent);
}

void FolderEventRelay::Deliver(std::vector<FolderEvent>& events) {
  if (events.empty()) return;
  loop_.Post([sink = sink_, events = std::move(events)] {
    for (const FolderEvent& event : events) {
      // The receiver may end the watch on any event.
      if (!sink->alive) return;
      sink->onEvent(event);
    }
  });
  // A moved-from vector's contents are unspecified, so this makes it empty for the caller's next
  // batch.
  events.clear();
}

void FolderEventRelay::End() { sink_->alive = false; }

}  // namespace quillrun
