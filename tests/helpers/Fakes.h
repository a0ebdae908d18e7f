#pragma once
// Recording stand-ins for the platform pieces that would block a test or leave the sandbox:
// the error box, the dialogs, the browser, the launcher and the remembered values' store. No
// toolkit: the controller's tests use them on every platform, the window's tests too.
#ifdef __linux__
#include <sys/eventfd.h>
#include <unistd.h>
#endif

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "command/Launcher.h"
#include "command/RememberedValues.h"
#include "config/Fields.h"
#include "form/Services.h"

namespace quillrun::testing {

struct RecordingErrorBox : IErrorBox {
  std::vector<std::string> shown;
  std::vector<std::string> details;               // what each box could unfold
  std::vector<std::vector<std::string>> actions;  // the buttons each box offered
  std::deque<int> pressed;                        // the buttons to press; OK once they run out
  void Show(const std::string& text) override { ShowWithDetails(text, {}); }
  void ShowWithDetails(const std::string& text, const std::string& more) override {
    ShowWithActions(text, more, {});
  }
  int ShowWithActions(const std::string& text, const std::string& more,
                      const std::vector<std::string>& offered) override {
    shown.push_back(text);
    details.push_back(more);
    actions.push_back(offered);
    if (offered.empty() || pressed.empty()) return -1;
    const int button = pressed.front();
    pressed.pop_front();
    return button;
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
  std::deque<std::optional<std::string>> configurationAnswers;
  std::vector<std::string> configurationStarts;
  std::optional<std::string> OpenConfiguration(const std::string& startDir) override {
    configurationStarts.push_back(startDir);
    return Next(configurationAnswers);
  }
  // Questions asked, and the answers to give (No once they run out). onAsk runs while the
  // question is open, as the event loop does under a modal box.
  std::vector<std::string> questions;
  std::deque<bool> yesNoAnswers;
  std::function<void()> onAsk;
  bool AskYesNo(const std::string& question) override {
    questions.push_back(question);
    if (onAsk) onAsk();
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
  bool captured = false;     // its output captured rather than in a terminal window
  std::string outputRecord;  // where its terminal's wrapper keeps its output
};

// A supervised program that ends when the test says so (or at once). On Linux its end
// descriptor is an eventfd, so a window watches it exactly as it watches a real program's pidfd.
struct FakeProgramState {
  FakeProgramState() {
#ifdef __linux__
    fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
#endif
  }
  ~FakeProgramState() {
#ifdef __linux__
    close(fd);
#endif
  }
  void End(ExitStatus s) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (status) return;
    status = s;
#ifdef __linux__
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(fd, &one, sizeof one);
#endif
  }
  int fd = -1;
  // A batch with a thread per command asks from its threads while the test ends the program.
  std::mutex mutex;
  std::optional<ExitStatus> status;
  std::atomic<int> terminations = 0;
  std::atomic<int> kills = 0;
  std::atomic<bool> suspended = false;
  bool endsOnTerminate = true;  // false: ignores SIGTERM, as a stubborn program does
  std::deque<std::string> output;  // captured output waiting to be read
  bool outputClosed = false;       // no more output can come
};

struct FakeProgram : IRunningProgram {
  explicit FakeProgram(std::shared_ptr<FakeProgramState> s) : state(std::move(s)) {}
  int EndedDescriptor() const override { return state->fd; }
  std::optional<ExitStatus> Poll() override {
    const std::lock_guard<std::mutex> lock(state->mutex);
    return state->status;
  }
  ExitStatus Wait() override { return Poll().value_or(ExitStatus{true, 9}); }
  void Terminate() override {
    ++state->terminations;
    if (state->endsOnTerminate) state->End({true, 15});
  }
  void Kill() override {
    ++state->kills;
    state->End({true, 9});
  }
  void Suspend() override { state->suspended = true; }
  void Resume() override { state->suspended = false; }
  bool ReadOutput(std::string& chunk) override {
    const std::lock_guard<std::mutex> lock(state->mutex);
    if (!state->output.empty()) {
      chunk += state->output.front();
      state->output.pop_front();
      return true;
    }
    return !state->outputClosed && !state->status;
  }
  std::shared_ptr<FakeProgramState> state;
};

// Records each start: its arguments, the directory it would start in, and whether it is
// supervised. A supervised start ends as outcome says: with a status at once, or (nullopt)
// only when the test ends it through programs. Like the real launchers, it refuses an empty
// argument vector.
struct RecordingLauncher : ILauncher {
  std::vector<Launch> launches;
  std::vector<std::shared_ptr<FakeProgramState>> programs;  // one per supervised start
  std::optional<StartResult::Error> failWith;               // every start fails so
  std::function<std::optional<ExitStatus>(const Launch&)> outcome = [](const Launch&) {
    return std::optional<ExitStatus>(ExitStatus{});
  };
  std::function<void()> onStart;  // runs inside each launch
  StartResult Start(const StartRequest& request) override {
    StartResult result;
    if (request.argv.empty() || request.argv[0].empty()) {
      result.error = StartResult::Error::NotFound;
      result.reason = "no program named";
      return result;
    }
    launches.push_back({request.argv,
                        request.directory.empty() ? CurrentDirectory() : request.directory,
                        request.supervised, request.output == StartRequest::Output::Capture,
                        request.outputRecord});
    if (onStart) onStart();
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

// Remembered values and recent files in memory; writes can be made to fail.
struct MemoryValueStore : IValueStore {
  std::map<std::string, std::vector<RememberedRow>> saved;
  std::vector<std::string> recent;
  bool failWrites = false;
  std::vector<RememberedRow> Load(const std::string& path) override {
    const auto it = saved.find(path);
    return it == saved.end() ? std::vector<RememberedRow>{} : it->second;
  }
  bool Save(const std::string& path, const std::vector<RememberedRow>& rows) override {
    if (failWrites) return false;
    saved[path] = rows;
    return true;
  }
  void Forget(const std::string& path) override { saved.erase(path); }
  std::map<std::string, std::map<std::string, std::string>> choices;
  std::map<std::string, std::string> LoadChoices(const std::string& path) override {
    return choices[path];
  }
  bool SaveChoices(const std::string& path,
                   const std::map<std::string, std::string>& made) override {
    if (failWrites) return false;
    choices[path] = made;
    return true;
  }
  std::vector<std::string> RecentConfigurations() override { return recent; }
  void AddRecent(const std::string& path) override {
    std::erase(recent, path);
    recent.insert(recent.begin(), path);
    if (recent.size() > 10) recent.resize(10);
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

}  // namespace quillrun::testing
