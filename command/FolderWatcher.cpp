#include "command/FolderWatcher.h"

#include <utility>

namespace quillrun {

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
  events.clear();
}

void FolderEventRelay::End() { sink_->alive = false; }

}  // namespace quillrun
