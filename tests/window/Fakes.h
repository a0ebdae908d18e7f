#pragma once
// Recording stand-ins for the platform pieces that would block a test or leave the sandbox.
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/window/Main.h"
#include "platform/Platform.h"

namespace quillrun::testing {

struct RecordingErrorBox : IErrorBox {
  std::vector<std::string> shown;
  void Show(const std::string& text) override { shown.push_back(text); }
};

struct RecordingShell : IShell {
  std::vector<std::string> opened;
  void OpenUrl(const std::string& address) override { opened.push_back(address); }
};

// Answers queued by the test; an empty queue answers Cancel.
struct FakeDialogs : IDialogs {
  std::deque<std::optional<std::string>> directoryAnswers;
  std::deque<std::optional<std::string>> fileAnswers;
  std::vector<std::string> directoryStarts;
  std::vector<std::pair<std::string, std::string>> fileOpenings;  // initial dir, last file

  std::optional<std::string> SelectDirectory(const std::string& start) override {
    directoryStarts.push_back(start);
    return Next(directoryAnswers);
  }
  std::optional<std::string> OpenFile(const std::string& initialDir,
                                      const std::string& lastFile) override {
    fileOpenings.emplace_back(initialDir, lastFile);
    return Next(fileAnswers);
  }

 private:
  static std::optional<std::string> Next(std::deque<std::optional<std::string>>& queue) {
    if (queue.empty()) return std::nullopt;
    auto answer = queue.front();
    queue.pop_front();
    return answer;
  }
};

struct Launch {
  std::vector<std::string> argv;
  std::string directory;
  bool wait = false;
};

// A supervised program that has already ended with the given status.
struct EndedProgram : IRunningProgram {
  explicit EndedProgram(ExitStatus s) : status(s) {}
  int EndedDescriptor() const override { return -1; }
  std::optional<ExitStatus> Poll() override { return status; }
  ExitStatus Wait() override { return status; }
  void Terminate() override {}
  void Kill() override {}
  ExitStatus status;
};

// Records each start: its arguments, the directory it would start in, and whether it is waited
// for. Supervised starts end at once.
struct RecordingLauncher : ILauncher {
  std::vector<Launch> launches;
  bool succeed = true;
  std::function<void()> onStart;  // runs inside each launch
  StartResult Start(const StartRequest& request) override {
    launches.push_back({request.argv,
                        request.directory.empty() ? CurrentDirectory() : request.directory,
                        request.supervised});
    if (onStart) onStart();
    StartResult result;
    if (!succeed) {
      result.error = StartResult::Error::NotFound;
      result.reason = "not found";
    } else if (request.supervised) {
      result.program = std::make_unique<EndedProgram>(ExitStatus{});
    }
    return result;
  }
};

// Changes the process's current directory for one scope.
struct InDirectory {
  explicit InDirectory(const std::filesystem::path& dir) : saved(CurrentDirectory()) {
    SetCurrentDirectory(dir.string());
  }
  ~InDirectory() { SetCurrentDirectory(saved); }
  std::string saved;
};

// A window with every platform piece replaced and an 800 by 600 screen.
class WindowFixture {
 public:
  WindowFixture() {
    WindowServices services;
    services.dialogs = &dialogs;
    services.errorBox = &errors;
    services.shell = &shell;
    services.launcher = &launcher;
    services.screen = ScreenSize{800, 600};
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
