#include "platform/qt/QtEventLoop.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>

namespace quillrun {

QtEventLoop::QtEventLoop(Guard guard) : guard_(std::move(guard)) {}

// The timers go with the context, whose children they are.
QtEventLoop::~QtEventLoop() = default;

std::function<void()> QtEventLoop::Guarded(std::function<void()> fn) {
  return [this, fn = std::move(fn)] { guard_(fn); };
}

void QtEventLoop::Watch(IRunningProgram& program, std::function<void()> ended,
                        std::function<void()> output) {
  Watched& watched = watched_[&program];
  const int fd = program.EndedDescriptor();
  if (fd >= 0) {
    watched.ended = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(watched.ended.get(), &QSocketNotifier::activated, &context_,
                     Guarded(std::move(ended)));
  } else {
    watched.poll = std::make_unique<QTimer>();
    watched.poll->setInterval(20);
    QObject::connect(watched.poll.get(), &QTimer::timeout, &context_, Guarded(std::move(ended)));
    watched.poll->start();
  }
  if (!output) return;
  const int out = program.OutputDescriptor();
  if (out >= 0) {
    watched.output = std::make_unique<QSocketNotifier>(out, QSocketNotifier::Read);
    QObject::connect(watched.output.get(), &QSocketNotifier::activated, &context_,
                     Guarded(std::move(output)));
  } else {
    // Output with nothing to watch is read at the loop's own pace.
    watched.outputPoll = std::make_unique<QTimer>();
    watched.outputPoll->setInterval(20);
    QObject::connect(watched.outputPoll.get(), &QTimer::timeout, &context_,
                     Guarded(std::move(output)));
    watched.outputPoll->start();
  }
}

void QtEventLoop::Unwatch(IRunningProgram& program) { watched_.erase(&program); }

IEventLoop::TimerId QtEventLoop::After(int milliseconds, std::function<void()> fn) {
  const TimerId id = ++lastTimer_ == 0 ? ++lastTimer_ : lastTimer_;
  auto* timer = new QTimer(&context_);
  timer->setSingleShot(true);
  timers_[id] = timer;
  QObject::connect(timer, &QTimer::timeout, &context_, [this, id, fn = std::move(fn)] {
    const auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->deleteLater();
    timers_.erase(it);
    guard_(fn);
  });
  timer->start(std::max(milliseconds, 0));
  return id;
}

void QtEventLoop::Cancel(TimerId id) {
  const auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second->stop();
  it->second->deleteLater();
  timers_.erase(it);
}

void QtEventLoop::Post(std::function<void()> fn) {
  // Queued to the loop's thread; dropped if the loop is gone first.
  QMetaObject::invokeMethod(
      &context_, [this, fn = std::move(fn)] { guard_(fn); }, Qt::QueuedConnection);
}

}  // namespace quillrun
