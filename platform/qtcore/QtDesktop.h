#pragma once
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "form/Services.h"

namespace quillrun {

// The Linux desktop over the session D-Bus, with Qt Core alone, so that the command line can
// use it without a display:
// - notices through the freedesktop notification service (org.freedesktop.Notifications),
//   one at a time, each replacing the one before; its default action runs the activation, and
//   it is taken back when the window is raised;
// - progress on the dock through the launcher-entry signal (com.canonical.Unity.LauncherEntry
//   Update with "progress" and "progress-visible") for the installed desktop file, which KDE
//   Plasma's task manager and the GNOME docks show. The signal has no colours: a failed file or
//   a pause shows as plain progress (the notice at the end tells the failures).
// Every call is asynchronous: without a bus, or without a notification service, nothing is
// said and nothing waits. The bus is connected on first use, never at start.
class QtDesktop : public QObject, public IDesktop {
  Q_OBJECT
 public:
  // desktopFile: the installed desktop file's name, the application's id on the dock.
  // busAddress: empty for the session bus; else that bus (tests use a dead or a private one).
  explicit QtDesktop(std::string desktopFile = "quillrun.desktop", QString busAddress = {});
  ~QtDesktop() override;
  QtDesktop(const QtDesktop&) = delete;
  QtDesktop& operator=(const QtDesktop&) = delete;

  void Notify(const std::string& title, const std::string& text,
              std::function<void()> activated) override;
  void ShowProgress(double fraction, Progress state) override;
  void HideProgress() override;
  void WindowRaised() override;

  // Runs the event loop until the notices sent have been answered, at most milliseconds: a
  // program that ends right after a notice (the command line) lets it reach the service first.
  void Flush(int milliseconds);

 signals:
  // Every call to the notification service has been answered (or has failed).
  void CallsAnswered();

 private slots:
  void ActionInvoked(uint id, const QString& action);
  void NotificationClosed(uint id, uint reason);

 private:
  // The bus once connected; null without one (tried once).
  QDBusConnection* Bus();
  void SendNotice();
  void CallFinished();
  void Close(uint id);
  void SendProgress(double fraction, bool visible);

  QString appUri_;
  QString desktopEntry_;
  QString busAddress_;
  QString connectionName_;  // of a bus of our own (busAddress_ set)
  std::optional<QDBusConnection> bus_;
  bool busTried_ = false;
  bool signalsConnected_ = false;
  QString objectPath_;  // where the launcher-entry signals come from

  // The server's "body-markup": a text that holds "<" or "&" must then be escaped. Asked once,
  // before the first notice.
  enum class Markup { Unknown, Asking, Yes, No } markup_ = Markup::Unknown;
  // The notice to send (once the server's capabilities are known) or shown now.
  struct Notice {
    QString title, text;
    std::function<void()> activated;
    uint id = 0;              // the server's id once it has answered (the one replaced before)
    quint64 serial = 0;       // tells an answer for this notice from one for an older
    bool sent = false;        // Notify is on its way or answered
    bool answered = false;
    bool takeBack = false;    // the window was raised before the server answered
  };
  std::optional<Notice> notice_;
  quint64 serials_ = 0;
  int callsInFlight_ = 0;

  std::optional<double> shownFraction_;  // the progress the dock shows; none when hidden
};

}  // namespace quillrun
