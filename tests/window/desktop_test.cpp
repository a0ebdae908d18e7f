// The desktop around a batch, over a private session bus (a dbus-daemon of the test's own) with
// a fake notification service on it: the notice at a batch's end when another window is
// active, and none when the form is; its action raises the form and shows the failed files, and
// the raised form takes it back; the dock's progress during a batch and its hiding at the end;
// quillrun --run --notify; and without any bus nothing fails.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QPushButton>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Fakes.h"
#include "app/window/OutputView.h"
#include "platform/qtcore/QtDesktop.h"

// Failures print the text, not its UTF-16 units.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

using namespace quillrun;
using namespace quillrun::testing;
namespace fs = std::filesystem;

namespace {

// A session bus of the tests' own, started once and ended with the test program.
class PrivateBus {
 public:
  static PrivateBus& Get() {
    static PrivateBus bus;
    return bus;
  }
  ~PrivateBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  const QString& Address() const { return address_; }

 private:
  PrivateBus() {
    std::FILE* out = ::popen(
        "dbus-daemon --session --print-address=1 --print-pid=1 --fork 2>/dev/null", "r");
    if (out == nullptr) return;
    char address[1024] = {}, pid[64] = {};
    if (std::fgets(address, sizeof address, out) != nullptr &&
        std::fgets(pid, sizeof pid, out) != nullptr) {
      address_ = QString::fromLocal8Bit(address).trimmed();
      pid_ = std::atoi(pid);
    }
    ::pclose(out);
    // Nothing of the test may reach the session of whoever runs it.
    if (!address_.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toLocal8Bit());
  }
  QString address_;
  pid_t pid_ = 0;
};

// What a notification server and a dock would hear: the Notify calls (answered with ids from
// 1 up), the notices closed, and every launcher-entry Update on the bus.
class FakeDesktopServices : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Notice {
    QString app;
    uint replaces = 0;
    QString icon, title, text;
    QStringList actions;
    QVariantMap hints;
  };
  struct Update {
    QString app;
    double progress = -1;
    bool visible = false;
  };

  explicit FakeDesktopServices(const QString& address)
      : name_(QStringLiteral("fake-desktop-%1").arg(++connections_)),
        bus_(QDBusConnection::connectToBus(address, name_)) {
    bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                        QDBusConnection::ExportAllSlots);
    registered_ = bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
    bus_.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                 QStringLiteral("Update"), this, SLOT(OnUpdate(QString, QVariantMap)));
  }
  ~FakeDesktopServices() override {
    bus_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    QDBusConnection::disconnectFromBus(name_);
  }
  bool Ready() const { return bus_.isConnected() && registered_; }

  // The user clicks the notice.
  void Invoke(uint id, const QString& action) {
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
    signal << id << action;
    bus_.send(signal);
  }

  QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
  std::vector<Notice> notices;
  std::vector<uint> closed;
  std::vector<Update> updates;

  int Hidings() const {
    return static_cast<int>(
        std::count_if(updates.begin(), updates.end(), [](const Update& u) { return !u.visible; }));
  }

 public slots:
  QStringList GetCapabilities() { return capabilities; }
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& title,
              const QString& text, const QStringList& actions, const QVariantMap& hints,
              int /*timeout*/) {
    notices.push_back({app, replaces, icon, title, text, actions, hints});
    return static_cast<uint>(notices.size());
  }
  void CloseNotification(uint id) { closed.push_back(id); }

 private slots:
  void OnUpdate(const QString& app, const QVariantMap& properties) {
    updates.push_back({app, properties.value(QStringLiteral("progress"), -1).toDouble(),
                       properties.value(QStringLiteral("progress-visible")).toBool()});
  }

 private:
  static inline int connections_ = 0;
  QString name_;
  QDBusConnection bus_;
  bool registered_ = false;
};

// Built before the window and gone after it, as main() has it.
struct DesktopHolder {
  explicit DesktopHolder(const QString& address) : desktop("quillrun.desktop", address) {}
  QtDesktop desktop;
};

// A window whose batch over a.txt, b.txt and c.txt runs until the test ends each command, with
// the desktop on the given bus.
struct DesktopWindow : DesktopHolder, WindowFixture {
  explicit DesktopWindow(const QString& address) : DesktopHolder(address) {
    form->Controller().Services().desktop = &desktop;
    root = fs::canonical(dir).string();
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) std::ofstream(root + "/" + name) << "x";
    Load(Write("run.ini", root + "/prog;;Convert <photos> & more;420;520\n;\ninfo\n"
                                 "1;;FileList;Files;" + root + ";;*.txt\n"));
    EXPECT_TRUE(errors.shown.empty());
    launcher.outcome = [](const Launch&) { return std::optional<ExitStatus>(); };
    form->Controller().SetBatchRefreshInterval(0);
    form->show();
    other.setWindowTitle("another program");
    other.resize(200, 100);
  }
  // Makes the form, or the other window, the active one.
  static bool Activate(QWidget& window) {
    window.show();
    window.activateWindow();
    return Until([&] { return QApplication::activeWindow() == &window; });
  }
  // Runs the batch; each command ends with its status once the dock shows the one before.
  void RunBatch(FakeDesktopServices* dock, const std::vector<ExitStatus>& statuses) {
    const size_t before = launcher.launches.size();
    form->btnRun->click();
    for (size_t k = 0; k < statuses.size(); ++k) {
      ASSERT_TRUE(Until([&] { return launcher.launches.size() > before + k; }));
      const size_t updates = dock ? dock->updates.size() : 0;
      launcher.programs.back()->End(statuses[k]);
      if (dock != nullptr && k + 1 < statuses.size()) {
        ASSERT_TRUE(Until([&] { return dock->updates.size() > updates; })) << "file " << k;
      }
    }
    ASSERT_TRUE(FinishBatch(*form));
  }
  QWidget other;
  std::string root;
};

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (PrivateBus::Get().Address().isEmpty()) GTEST_SKIP() << "dbus-daemon could not start";
    services = std::make_unique<FakeDesktopServices>(PrivateBus::Get().Address());
    ASSERT_TRUE(services->Ready());
  }
  std::unique_ptr<FakeDesktopServices> services;
};

TEST_F(DesktopTest, ABatchEndingBehindAnotherWindowIsNoticedAndItsProgressShownOnTheDock) {
  DesktopWindow w(PrivateBus::Get().Address());
  FakeDesktopServices& fake = *services;

  // Watched to its end: the dock hears it, no notice comes.
  ASSERT_TRUE(DesktopWindow::Activate(*w.form));
  w.RunBatch(&fake, {{}, {}, {}});
  ASSERT_TRUE(Until([&] { return fake.Hidings() == 1; }));

  // Ended behind another window, one file failed: one notice, titled with the caption, its text
  // the summary (escaped only for a server that reads markup).
  ASSERT_TRUE(DesktopWindow::Activate(w.other));
  w.RunBatch(&fake, {{}, {false, 3}, {}});
  ASSERT_TRUE(Until([&] { return !fake.notices.empty() && fake.Hidings() == 2; }));
  ASSERT_EQ(fake.notices.size(), 1u) << "the watched batch said nothing";
  const FakeDesktopServices::Notice& notice = fake.notices[0];
  EXPECT_EQ(notice.title, "Convert <photos> & more");
  EXPECT_EQ(notice.text, "3 done, 1 failed");
  EXPECT_EQ(notice.app, "Quillrun");
  EXPECT_EQ(notice.hints.value("desktop-entry").toString(), "quillrun");
  EXPECT_TRUE(notice.actions.contains("default"));
  EXPECT_EQ(notice.replaces, 0u);

  // Each batch: progress shown as files ended, rising within 0..1, then hidden once at the end.
  std::vector<std::vector<double>> shown(1);
  for (const auto& update : fake.updates) {
    EXPECT_EQ(update.app, "application://quillrun.desktop");
    if (update.visible)
      shown.back().push_back(update.progress);
    else
      shown.emplace_back();
  }
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_TRUE(shown.back().empty()) << "the last word hides the progress";
  for (int batch = 0; batch < 2; ++batch) {
    const std::vector<double>& values = shown[batch];
    ASSERT_FALSE(values.empty()) << "batch " << batch;
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << "batch " << batch;
    EXPECT_GE(values.front(), 0.0);
    EXPECT_LE(values.back(), 1.0);
    EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](double v) { return v > 0 && v < 1; }))
        << "batch " << batch << " shows progress while it runs";
  }

  // The notice's action raises the form and shows the failed files; the form, raised, takes
  // the notice back.
  fake.Invoke(1, "default");
  ASSERT_TRUE(Until([&] { return w.form->IsActiveWindow(); }));
  ASSERT_TRUE(Until([&] { return w.form->OutputView() != nullptr && w.form->OutputView()->isVisible(); }));
  ASSERT_TRUE(Until([&] { return !fake.closed.empty(); }));
  EXPECT_EQ(fake.closed, std::vector<uint>{1});
  // Another action on a notice taken back does nothing.
  w.form->OutputView()->close();
  ASSERT_TRUE(DesktopWindow::Activate(w.other));
  fake.Invoke(1, "default");
  fake.Invoke(7, "default");
  w.RunBatch(nullptr, {{}, {}, {}});
  ASSERT_TRUE(Until([&] { return fake.notices.size() == 2; }));
  // The answer to the next notice comes after those signals: once it is in, they were heard.
  w.desktop.Flush(10000);
  EXPECT_EQ(QApplication::activeWindow(), &w.other);
  EXPECT_FALSE(w.form->OutputView()->isVisible());
  EXPECT_EQ(fake.notices[1].text, "3 done, 0 failed");
}

TEST_F(DesktopTest, AServerThatReadsMarkupGetsTheTextEscaped) {
  services->capabilities << "body-markup";
  DesktopHolder holder(PrivateBus::Get().Address());
  holder.desktop.Notify("<b>caption</b>", "no file matches a&b <*.txt>", [] {});
  ASSERT_TRUE(Until([&] { return !services->notices.empty(); }));
  holder.desktop.Flush(10000);
  EXPECT_EQ(services->notices[0].title, "<b>caption</b>");
  EXPECT_EQ(services->notices[0].text, "no file matches a&amp;b &lt;*.txt&gt;");
  // Without an action to take, a notice offers none.
  holder.desktop.Notify("t", "x", {});
  ASSERT_TRUE(Until([&] { return services->notices.size() == 2; }));
  EXPECT_TRUE(services->notices[1].actions.isEmpty());
  EXPECT_EQ(services->notices[1].replaces, 1u) << "one notice at a time";
}

// quillrun --run on the private bus, as a user's shell would start it.
int RunQuillrun(const QStringList& args, const QString& busAddress, const fs::path& dir) {
  QProcess quillrun;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
  env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
  // libdbus also looks for the user's bus there.
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir.string()));
  env.insert("XDG_STATE_HOME", QString::fromStdString((dir / "state").string()));
  quillrun.setProcessEnvironment(env);
  quillrun.setWorkingDirectory(QString::fromStdString(dir.string()));
  quillrun.start(QStringLiteral(QUILLRUN_BINARY_DIR "/quillrun"), args);
  // The fake service answers on this loop while quillrun runs.
  if (!quillrun.waitForStarted() ||
      !Until([&] { return quillrun.state() == QProcess::NotRunning; }, 60000))
    return -1;
  return quillrun.exitStatus() == QProcess::NormalExit ? quillrun.exitCode() : -1;
}

struct CommandLineBatch : WindowFixture {
  CommandLineBatch() {
    root = fs::canonical(dir).string();
    for (const char* name : {"a.txt", "b.txt"}) std::ofstream(root + "/" + name) << "x";
    config = QString::fromStdString(
        Write("cli.ini", "/bin/true;;Check files\n;\ninfo\n1;;FileList;Files;" + root + ";;*.txt\n"));
  }
  std::string root;
  QString config;
};

TEST_F(DesktopTest, TheCommandLineGivesANoticeOnlyWhenAskedTo) {
  CommandLineBatch batch;
  const QString address = PrivateBus::Get().Address();
  EXPECT_EQ(RunQuillrun({"--run", batch.config}, address, batch.root), 0);
  EXPECT_EQ(RunQuillrun({"--run", "--notify", batch.config}, address, batch.root), 0);
  ASSERT_EQ(services->notices.size(), 1u) << "a notice only with --notify";
  EXPECT_EQ(services->notices[0].title, "Check files");
  EXPECT_EQ(services->notices[0].text, "2 done, 0 failed");
  EXPECT_TRUE(services->notices[0].actions.isEmpty()) << "there is no window to raise";
  EXPECT_TRUE(services->updates.empty()) << "no dock entry without a window";
}

// No bus at all, or a bus without a notification service: the batch ends as ever, nothing is
// said, nothing is waited for.
TEST(DesktopWithoutServiceTest, NothingFailsAndNothingWaits) {
  const QString noBus = "unix:path=/nonexistent/quillrun-test-bus";
  {
    DesktopWindow w(noBus);
    ASSERT_TRUE(DesktopWindow::Activate(w.other));
    w.RunBatch(nullptr, {{}, {false, 1}, {}});
    EXPECT_EQ(w.form->Controller().Services().desktop, &w.desktop);
  }
  DesktopHolder holder(noBus);
  holder.desktop.ShowProgress(0.5, IDesktop::Progress::Normal);
  holder.desktop.Notify("t", "x", [] {});
  holder.desktop.WindowRaised();
  holder.desktop.HideProgress();
  CommandLineBatch batch;
  EXPECT_EQ(RunQuillrun({"--run", "--notify", batch.config}, noBus, batch.root), 0);
  // A bus where no service answers.
  if (!PrivateBus::Get().Address().isEmpty()) {
    EXPECT_EQ(RunQuillrun({"--run", "--notify", batch.config}, PrivateBus::Get().Address(),
                          batch.root),
              0);
  }
}

}  // namespace

#include "desktop_test.moc"
