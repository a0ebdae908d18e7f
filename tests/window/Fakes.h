#pragma once
// Recording stand-ins for the platform pieces that would block a test or leave the sandbox.
#include <sys/eventfd.h>
#include <unistd.h>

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

#include "app/window/Main.h"
#include "command/Launcher.h"
#include "form/Services.h"

namespace quillrun::testing {

struct RecordingErrorBox : IErrorBox {
  std::vector<std::string> shown;
  std::vector<std::string> details;  // what each box could unfold
  void Show(const std::string& text) override { ShowWithDetails(text, {}); }
  void ShowWithDetails(const std::string& text, const std::string& more) override {
    shown.push_back(text);
    details.push_back(more);
  }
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
  // Questions asked, and the answers to give (No once they run out).
  std::vector<std::string> questions;
  std::deque<bool> yesNoAnswers;
  bool AskYesNo(const std::string& question) override {
    questions.push_back(question);
    if (yesNoAnswers.empty()) return false;
    const bool answer = yesNoAnswers.front();
    yesNoAnswers.pop_front();
    return answer;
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

// A supervised program that ends when the test says so (or at once): its end descriptor is an
// eventfd, so the window watches it exactly as it watches a real program's pidfd.
struct FakeProgramState {
  FakeProgramState() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~FakeProgramState() { close(fd); }
  void End(ExitStatus s) {
    if (status) return;
    status = s;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(fd, &one, sizeof one);
  }
  int fd;
  std::optional<ExitStatus> status;
  int terminations = 0;
  int kills = 0;
  bool endsOnTerminate = true;  // false: ignores SIGTERM, as a stubborn program does
};

struct FakeProgram : IRunningProgram {
  explicit FakeProgram(std::shared_ptr<FakeProgramState> s) : state(std::move(s)) {}
  int EndedDescriptor() const override { return state->fd; }
  std::optional<ExitStatus> Poll() override { return state->status; }
  ExitStatus Wait() override { return state->status.value_or(ExitStatus{true, 9}); }
  void Terminate() override {
    ++state->terminations;
    if (state->endsOnTerminate) state->End({true, 15});
  }
  void Kill() override {
    ++state->kills;
    state->End({true, 9});
  }
  std::shared_ptr<FakeProgramState> state;
};

// Records each start: its arguments, the directory it would start in, and whether it is
// supervised. A supervised start ends as outcome says: with a status at once, or (nullopt)
// only when the test ends it through programs.
struct RecordingLauncher : ILauncher {
  std::vector<Launch> launches;
  std::vector<std::shared_ptr<FakeProgramState>> programs;  // one per supervised start
  std::optional<StartResult::Error> failWith;                // every start fails so
  std::function<std::optional<ExitStatus>(const Launch&)> outcome = [](const Launch&) {
    return std::optional<ExitStatus>(ExitStatus{});
  };
  std::function<void()> onStart;  // runs inside each launch
  StartResult Start(const StartRequest& request) override {
    launches.push_back({request.argv,
                        request.directory.empty() ? CurrentDirectory() : request.directory,
                        request.supervised});
    if (onStart) onStart();
    StartResult result;
    if (failWith) {
      result.error = *failWith;
      result.reason = "not found";
    } else if (request.supervised) {
      auto state = std::make_shared<FakeProgramState>();
      programs.push_back(state);
      if (const auto status = outcome(launches.back())) state->End(*status);
      result.program = std::make_unique<FakeProgram>(state);
    }
    return result;
  }
};

// Runs the event loop until the window's batch is over (at most a minute).
inline bool FinishBatch(TForm1& form) {
  QElapsedTimer clock;
  clock.start();
  while (form.BatchRunning() && clock.elapsed() < 60000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return !form.BatchRunning();
}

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
