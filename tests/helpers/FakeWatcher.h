#pragma once
// A folder watcher that a test speaks for: what it was asked to watch, and the events the test
// tells it, handed to the receiver at once (on the test's thread, the loop's).
#include <functional>
#include <memory>
#include <string>

#include "command/FolderWatcher.h"

namespace quillrun::testing {

struct FakeWatcherState {
  std::string root;
  bool subdirs = false;
  bool started = false;
  std::string refuseWith;  // Start fails with it when set
  std::function<void(const FolderEvent&)> onEvent;
  bool alive = false;  // the watcher exists

  void Tell(FolderEvent::Kind kind, const std::string& path, const std::string& text = {}) {
    if (alive && onEvent) onEvent({kind, path, text});
  }
};

struct FakeWatcher : IFolderWatcher {
  explicit FakeWatcher(std::shared_ptr<FakeWatcherState> s) : state(std::move(s)) {
    state->alive = true;
  }
  ~FakeWatcher() override { state->alive = false; }
  bool Start(const std::string& root, bool subdirs, IEventLoop&,
             std::function<void(const FolderEvent&)> onEvent, std::string& error) override {
    state->root = root;
    state->subdirs = subdirs;
    if (!state->refuseWith.empty()) {
      error = state->refuseWith;
      return false;
    }
    state->started = true;
    state->onEvent = std::move(onEvent);
    return true;
  }
  std::shared_ptr<FakeWatcherState> state;
};

}  // namespace quillrun::testing
