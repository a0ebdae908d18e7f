#include <fontconfig/fontconfig.h>
#include <pthread.h>
#include <sched.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/CommandLine.h"
#include "app/window/Main.h"
#include "command/Console.h"
#include "platform/posix/PollLoop.h"
#include "platform/posix/ProcessLauncher.h"
#include "platform/posix/StopSignals.h"
#include "platform/qt/QtDialogs.h"
#include "platform/qt/QtServices.h"
#include "platform/qtcore/QtDesktop.h"
#include "platform/qtcore/SettingsStore.h"

namespace {

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// A new thread is often queued on its parent's core, and the two then take turns on it for
// milliseconds until the scheduler moves one away: the thread is kept off this core instead.
void AwayFromThisCore(std::thread& thread) {
  cpu_set_t cores;
  const int here = sched_getcpu();
  if (here < 0 || sched_getaffinity(0, sizeof cores, &cores) != 0) return;
  CPU_CLR(here, &cores);
  if (CPU_COUNT(&cores) > 0) pthread_setaffinity_np(thread.native_handle(), sizeof cores, &cores);
}

int OpenWindow(int argc, char** argv, const quillrun::CommandLine& commandLine) {
  // The values --set gives are checked before any window opens, like every command-line error.
  if (!commandLine.settings.empty()) {
    const quillrun::LoadedForm form = quillrun::LoadForm(commandLine);
    if (form.settingError) {
      std::fprintf(stderr, "quillrun: %s\n", form.error.c_str());
      return 2;
    }
  }
  if (!HasDisplay()) {
    std::fprintf(stderr,
                 "quillrun: there is no display to open the window on (DISPLAY is not set);\n"
                 "--print, --dry-run and --run use the form without a window (see --help)\n");
    return 1;
  }
  // Caught before Qt starts its threads, so that they all leave these signals to us: ending
  // Quillrun stops a running batch first, nothing runs on unseen.
  quillrun::StopSignals stopSignals;
  // The window's text needs fontconfig's configuration, whose parsing is the largest single
  // cost of a start: it is done on a second core while the toolkit connects to the display,
  // and finished before the first font is asked for.
  std::thread fontconfig([] { FcInit(); });
  AwayFromThisCore(fontconfig);
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quillrun");
  // The window belongs to the installed menu entry: the dock shows it, and its progress, there.
  QGuiApplication::setDesktopFileName("quillrun");
  fontconfig.join();

  // Errors while loading come before the window is shown, so the box has no parent.
  quillrun::QtErrorBox errorBox(nullptr);
  quillrun::QtShell shell;
  // A batch's commands report how they ended through the wrapper installed beside us.
  quillrun::LauncherOptions launcherOptions;
  std::error_code ec;
  launcherOptions.terminalWrapper =
      quillrun::FindTerminalWrapper(std::filesystem::read_symlink("/proc/self/exe", ec).string());
  quillrun::ProcessLauncher launcher(launcherOptions);
  quillrun::SettingsStore store;
  quillrun::QtDesktop desktop;
  quillrun::WindowServices services;
  services.errorBox = &errorBox;
  services.shell = &shell;
  services.launcher = &launcher;
  services.values = &store;
  services.desktop = &desktop;
  // The checks on loading find programs as Run and --check do.
  services.findProgram = quillrun::FindProgramAsRunWould;
  // A batch runs on a thread of its own, so that showing it never slows it down.
  services.batchLoop = [] { return std::make_unique<quillrun::PollLoop>(); };
  services.folderWatcher = quillrun::MakeFolderWatcher;
  services.openConfiguration = [](const std::string& path) {
    QProcess::startDetached(QCoreApplication::applicationFilePath(), {QFile::decodeName(path.c_str())});
  };
  TForm1 form(services);
  // The Search dialogs belong to the window, so they open over it.
  quillrun::QtDialogs dialogs(&form);
  quillrun::FormController& controller = form.Controller();
  controller.Services().dialogs = &dialogs;
  quillrun::OpenWindowForm(commandLine, controller);
  form.show();
  QSocketNotifier signalled(stopSignals.Descriptor(), QSocketNotifier::Read);
  QObject::connect(&signalled, &QSocketNotifier::activated, &form, [&] {
    stopSignals.TakePending();
    form.StopAndClose();
  });
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const quillrun::CommandLine commandLine = quillrun::ParseCommandLine(args);
  using Mode = quillrun::CommandLine::Mode;
  if (!commandLine.error.empty()) {
    std::fputs(quillrun::UsageErrorText(commandLine.error).c_str(), stderr);
    return 2;
  }
  switch (commandLine.mode) {
    case Mode::Window:
      return OpenWindow(argc, argv, commandLine);
    case Mode::Help:
      std::fputs(quillrun::HelpText().c_str(), stdout);
      return 0;
    case Mode::Version:
      std::fputs(quillrun::VersionText().c_str(), stdout);
      return 0;
    default: {
      // Everything else needs no display, and no Qt but for the remembered values' store and
      // the notice of --notify.
      std::unique_ptr<quillrun::SettingsStore> store;
      if (commandLine.remembered) store = std::make_unique<quillrun::SettingsStore>();
      if (!commandLine.notify) return quillrun::RunWithoutWindow(commandLine, store.get());
      // The notice goes over the session bus, which needs Qt's event loop, not a display.
      QCoreApplication app(argc, argv);
      QCoreApplication::setApplicationName("Quillrun");
      quillrun::QtDesktop desktop;
      const int status = quillrun::RunWithoutWindow(commandLine, store.get(), &desktop);
      // Quillrun ends now: the notice reaches the service first (a service that does not
      // answer is not waited for long).
      desktop.Flush(2000);
      return status;
    }
  }
}
