#include "platform/qtcore/QtDesktop.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <algorithm>
#include <cmath>

#include <unistd.h>

namespace quillrun {

namespace {

const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kLauncherEntry = QStringLiteral("com.canonical.Unity.LauncherEntry");
const QString kDefaultAction = QStringLiteral("default");
// A notification server that never answers is not waited for past this.
constexpr int kCallTimeout = 10000;

QDBusMessage NotificationCall(const QString& method) {
  return QDBusMessage::createMethodCall(kNotifications, kNotificationsPath, kNotifications, method);
}

}  // namespace

QtDesktop::QtDesktop(std::string desktopFile, QString busAddress)
    : busAddress_(std::move(busAddress)) {
  const QString file = QString::fromStdString(desktopFile);
  appUri_ = QStringLiteral("application://") + file;
  desktopEntry_ = file.endsWith(QStringLiteral(".desktop")) ? file.chopped(8) : file;
  // One path per process: windows of two configurations are two senders.
  objectPath_ = QStringLiteral("/com/canonical/unity/launcherentry/%1").arg(::getpid());
}

QtDesktop::~QtDesktop() {
  // A dock must not keep showing the progress of a batch whose program has ended.
  if (shownFraction_) SendProgress(0, false);
  if (!connectionName_.isEmpty()) {
    bus_.reset();
    QDBusConnection::disconnectFromBus(connectionName_);
  }
}

QDBusConnection* QtDesktop::Bus() {
  if (!busTried_) {
    busTried_ = true;
    if (busAddress_.isEmpty()) {
      bus_ = QDBusConnection::sessionBus();
    } else {
      connectionName_ = QStringLiteral("quillrun-desktop-%1").arg(reinterpret_cast<quintptr>(this));
      bus_ = QDBusConnection::connectToBus(busAddress_, connectionName_);
    }
    if (!bus_->isConnected()) bus_.reset();
  }
  return bus_ ? &*bus_ : nullptr;
}

void QtDesktop::Notify(const std::string& title, const std::string& text,
                       std::function<void()> activated) {
  QDBusConnection* bus = Bus();
  if (bus == nullptr) return;
  // The notice shown now, if any, is replaced rather than joined by a second one.
  const uint replaces = notice_ && notice_->answered ? notice_->id : 0;
  notice_ = Notice{QString::fromStdString(title), QString::fromStdString(text),
                   std::move(activated), replaces};
  notice_->serial = ++serials_;
  // Only a notice with an action needs to hear what becomes of it.
  if (notice_->activated && !signalsConnected_) {
    signalsConnected_ = true;
    bus->connect(kNotifications, kNotificationsPath, kNotifications,
                 QStringLiteral("ActionInvoked"), this, SLOT(ActionInvoked(uint, QString)));
    bus->connect(kNotifications, kNotificationsPath, kNotifications,
                 QStringLiteral("NotificationClosed"), this,
                 SLOT(NotificationClosed(uint, uint)));
  }
  if (markup_ == Markup::Unknown) {
    markup_ = Markup::Asking;
    auto* watcher = new QDBusPendingCallWatcher(
        bus->asyncCall(NotificationCall(QStringLiteral("GetCapabilities")), kCallTimeout), this);
    ++callsInFlight_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
      watcher->deleteLater();
      const QDBusPendingReply<QStringList> reply = *watcher;
      // No service (an error answer) leaves the notice unsent: nobody would show it.
      if (reply.isError()) {
        markup_ = Markup::Unknown;
        notice_.reset();
      } else {
        markup_ = reply.value().contains(QStringLiteral("body-markup")) ? Markup::Yes : Markup::No;
        SendNotice();
      }
      CallFinished();
    });
    return;
  }
  if (markup_ != Markup::Asking) SendNotice();
}

void QtDesktop::SendNotice() {
  QDBusConnection* bus = Bus();
  if (bus == nullptr || !notice_ || notice_->sent) return;
  Notice& notice = *notice_;
  notice.sent = true;
  QDBusMessage call = NotificationCall(QStringLiteral("Notify"));
  QStringList actions;
  // The default action is what a click on the notice does; "Show" names it where it is listed.
  if (notice.activated) actions << kDefaultAction << QStringLiteral("Show");
  const QVariantMap hints{{QStringLiteral("desktop-entry"), desktopEntry_}};
  // The title is never markup; the text is where the server reads markup.
  const QString text = markup_ == Markup::Yes ? notice.text.toHtmlEscaped() : notice.text;
  call << QStringLiteral("Quillrun") << notice.id << desktopEntry_ << notice.title << text
       << actions << hints << -1;
  auto* watcher = new QDBusPendingCallWatcher(bus->asyncCall(call, kCallTimeout), this);
  ++callsInFlight_;
  const quint64 serial = notice.serial;
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, serial] {
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    const bool current = notice_ && notice_->serial == serial;
    if (reply.isError()) {
      if (current) notice_.reset();
    } else if (!current) {
      // A newer notice took its place before this one's answer came.
      Close(reply.value());
    } else {
      notice_->id = reply.value();
      notice_->answered = true;
      if (notice_->takeBack) {
        Close(notice_->id);
        notice_.reset();
      }
    }
    CallFinished();
  });
}

void QtDesktop::CallFinished() {
  --callsInFlight_;
  if (callsInFlight_ == 0) emit CallsAnswered();
}

void QtDesktop::Close(uint id) {
  QDBusConnection* bus = Bus();
  if (bus == nullptr || id == 0) return;
  QDBusMessage call = NotificationCall(QStringLiteral("CloseNotification"));
  call << id;
  call.setAutoStartService(false);
  bus->send(call);
}

void QtDesktop::WindowRaised() {
  if (!notice_) return;
  if (notice_->answered) {
    Close(notice_->id);
    notice_.reset();
  } else {
    notice_->takeBack = true;
    // Not yet sent (the capabilities are still being asked): it need not be sent at all.
    if (!notice_->sent) notice_.reset();
  }
}

void QtDesktop::ActionInvoked(uint id, const QString& action) {
  if (!notice_ || !notice_->answered || notice_->id != id || action != kDefaultAction) return;
  // The activation may raise the window, which takes this notice back: keep it callable.
  const std::function<void()> activated = notice_->activated;
  if (activated) activated();
}

void QtDesktop::NotificationClosed(uint id, uint /*reason*/) {
  if (notice_ && notice_->answered && notice_->id == id) notice_.reset();
}

void QtDesktop::ShowProgress(double fraction, Progress /*state*/) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  // Each refresh of the window calls this; the dock hears only a change it can show.
  if (shownFraction_ && std::abs(*shownFraction_ - fraction) < 0.001) return;
  if (Bus() == nullptr) return;
  shownFraction_ = fraction;
  SendProgress(fraction, true);
}

void QtDesktop::HideProgress() {
  if (!shownFraction_) return;
  shownFraction_.reset();
  SendProgress(0, false);
}

void QtDesktop::SendProgress(double fraction, bool visible) {
  QDBusConnection* bus = Bus();
  if (bus == nullptr) return;
  QDBusMessage update =
      QDBusMessage::createSignal(objectPath_, kLauncherEntry, QStringLiteral("Update"));
  update << appUri_
         << QVariantMap{{QStringLiteral("progress"), fraction},
                        {QStringLiteral("progress-visible"), visible}};
  bus->send(update);
}

void QtDesktop::Flush(int milliseconds) {
  if (callsInFlight_ == 0) return;
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  connect(this, &QtDesktop::CallsAnswered, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace quillrun
