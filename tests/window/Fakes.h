#pragma once
// The window's tests: the recording stand-ins of tests/helpers and a window built on them.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../helpers/Fakes.h"
#include "app/window/Main.h"

namespace quillrun::testing {

// Runs the event loop until done says so, for at most milliseconds; whether it did.
inline bool Until(const std::function<bool()>& done, int milliseconds = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < milliseconds)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  return done();
}

// Runs the event loop until the window's batch is over (at most a minute).
inline bool FinishBatch(TForm1& form) {
  return Until([&] { return !form.BatchRunning(); }, 60000);
}

// A window with every platform piece replaced and an 800 by 600 screen.
class WindowFixture {
 public:
  explicit WindowFixture(ScreenSize screen = ScreenSize{800, 600}) {
    WindowServices services;
    services.dialogs = &dialogs;
    services.errorBox = &errors;
    services.shell = &shell;
    services.launcher = &launcher;
    services.screen = screen;
    form = std::make_unique<TForm1>(services);
    dir = std::filesystem::temp_directory_path() /
          ("quillrun_window_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(dir);
  }
  ~WindowFixture() {
    form.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Writes a configuration file into the fixture's directory and returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  static std::string Data(const std::string& name) {
    return std::string(QUILLRUN_TEST_DATA) + "/" + name;
  }
  // Loads through FormCreate, as start-up does, with the error guard around it.
  void Create(const std::vector<std::string>& args) {
    form->Guarded([&] { form->FormCreate(args); });
  }
  void Load(const std::string& path) { Create({path}); }

  RecordingErrorBox errors;
  RecordingShell shell;
  FakeDialogs dialogs;
  RecordingLauncher launcher;
  std::unique_ptr<TForm1> form;
  std::filesystem::path dir;
  static inline int counter = 0;
};

}  // namespace quillrun::testing
