// A batch on a loop thread of its own, with real processes: what the window hears, on its own
// thread, and what Stop and the runner's end do to commands that still run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "batch/BatchRunner.h"
#include "command/RunPlan.h"
#include "config/FormConfig.h"
#include "platform/posix/PollLoop.h"
#include "platform/posix/ProcessLauncher.h"
#include "tests/helpers/Fakes.h"
#include "tests/unit/TestPaths.h"

namespace quillrun {
namespace {

namespace fs = std::filesystem;
using testing::FakeProgram;
using testing::FakeProgramState;
using Clock = std::chrono::steady_clock;

// Says it began, with its pid; a file named fail* fails with a message of its own, slow* leaves
// a sleeper in its group and waits for it.
constexpr const char* kJob =
    "#!/bin/sh\n"
    "echo \"begin $$\"\n"
    "case \"$1\" in\n"
    "  */fail*) echo \"broken: $1\" >&2; exit 3 ;;\n"
    "  */slow*) sleep 30 & echo \"sleeper $!\"; wait ;;\n"
    "esac\n"
    "echo end\n";

// Counts itself among the commands that run now (a file of its own in running/ while it runs),
// writes how many there were, and ends as its file's name says: "f<k>-<code>" exits with code,
// "sig<k>-0" is ended by SIGTERM.
constexpr const char* kCounted =
    "#!/bin/sh\n"
    "d=$(dirname \"$0\")\n"
    ": > \"$d/running/$$\"\n"
    "ls \"$d/running\" | wc -l >> \"$d/counts\"\n"
    "sleep 0.1\n"
    "rm -f \"$d/running/$$\"\n"
    "case \"$1\" in */sig*) kill -TERM $$ ;; esac\n"
    "exit \"${1##*-}\"\n";

// Leaves in its group a sleeper that ignores SIGTERM, and waits for it.
constexpr const char* kStubborn =
    "#!/bin/sh\n"
    "d=$(dirname \"$0\")\n"
    "\"$d/sleeper.sh\" &\n"
    "wait\n";
constexpr const char* kSleeper = "#!/bin/sh\ntrap '' TERM\nwhile :; do sleep 1; done\n";

// What the window hears, and on which thread.
struct Heard : BatchDriver::Listener {
  std::thread::id home = std::this_thread::get_id();
  bool elsewhere = false;
  std::vector<std::string> events;
  std::map<size_t, std::string> output;
  std::map<size_t, FileOutcome> ended;
  std::function<void()> onEvent;
  bool over = false;

  void Note(std::string event) {
    if (std::this_thread::get_id() != home) elsewhere = true;
    events.push_back(std::move(event));
    if (onEvent) onEvent();
  }
  void CommandStarted(const BatchRun::Start& start) override {
    Note("start " + std::to_string(start.number));
  }
  void CommandEnded(const FileOutcome& outcome) override {
    ended[outcome.number] = outcome;
    Note("end " + std::to_string(outcome.number) + " " + outcome.Describe());
  }
  void CommandOutput(size_t number, std::string_view chunk) override {
    output[number] += chunk;
    Note("output " + std::to_string(number));
  }
  void BatchOver() override {
    over = true;
    Note("over");
  }
};

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tests::MakeTempDir("quillrun-runner-");
    const std::string job = dir_ + "/job.sh";
    std::ofstream(job) << kJob;
    chmod(job.c_str(), 0755);
    std::ofstream(dir_ + "/f.ini") << job << "\nc\ni\n1;;FileList;F;x\n";
    config_ = ReadFormConfig(dir_ + "/f.ini", dir_);
    LauncherOptions options;
    options.terminal = LauncherOptions::Terminal::Never;
    launcher_ = std::make_unique<ProcessLauncher>(options);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A batch of the form's program over names in dir_, on a loop thread of its own (own) or on
  // the home loop.
  std::unique_ptr<BatchRunner> Runner(const std::vector<std::string>& names, size_t jobs,
                                      ILauncher* launcher = nullptr, bool own = true) {
    FileList files;
    const size_t folder = files.AddDirectory(dir_);
    for (const std::string& name : names) files.Add(folder, name);
    auto run = std::make_unique<BatchRun>(config_, InitialValues(config_), std::move(files), jobs);
    BatchDriver::Options options;
    options.captureOutput = true;
    options.graceMilliseconds = 300;
    return std::make_unique<BatchRunner>(
        std::move(run), launcher ? *launcher : *launcher_, home_,
        own ? std::make_unique<PollLoop>() : nullptr, heard_, nullptr, options);
  }
  // The form runs script instead.
  void UseScript(const char* text) {
    const std::string script = dir_ + "/counted.sh";
    std::ofstream(script) << text;
    chmod(script.c_str(), 0755);
    std::ofstream(dir_ + "/f.ini") << script << "\nc\ni\n1;;FileList;F;x\n";
    config_ = ReadFormConfig(dir_ + "/f.ini", dir_);
  }
  // Pids of the processes whose command line names this test's folder.
  std::vector<pid_t> Ours() const {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const pid_t pid = std::atoi(entry.path().filename().c_str());
      if (pid <= 0 || pid == getpid()) continue;
      std::string text;
      try {
        std::ifstream cmdline(entry.path() / "cmdline");
        text.assign(std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>());
      } catch (const std::ios_base::failure&) {
        continue;  // it ended while its command line was read
      }
      if (text.find(dir_) != std::string::npos && !GoneWithin(pid, std::chrono::seconds(0)))
        pids.push_back(pid);
    }
    return pids;
  }
  // Runs the window's loop until done says so, for at most a minute.
  void RunUntil(const std::function<bool()>& done) {
    const auto limit = Clock::now() + std::chrono::minutes(1);
    heard_.onEvent = [&] {
      if (done()) home_.Quit();
    };
    IEventLoop::TimerId timer = 0;
    const std::function<void()> check = [&] {
      timer = 0;
      if (done() || Clock::now() > limit) {
        home_.Quit();
        return;
      }
      timer = home_.After(50, check);
    };
    timer = home_.After(0, check);
    home_.Run();
    if (timer != 0) home_.Cancel(timer);
    heard_.onEvent = nullptr;
    ASSERT_TRUE(done()) << "not done within a minute";
  }
  // The pid after "word " in the file's output.
  pid_t Pid(size_t number, const std::string& word) {
    const std::string& text = heard_.output[number];
    const size_t at = text.find(word + " ");
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + word.size() + 1);
  }
  // Gone, or ended and waiting to be reaped by whoever took it over.
  static bool GoneWithin(pid_t pid, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    do {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text;
      std::getline(stat, text);
      const size_t state = text.rfind(") ");
      if (!stat || state == std::string::npos || text[state + 2] == 'Z') return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < end);
    return false;
  }

  std::string dir_;
  FormConfig config_;
  std::unique_ptr<ProcessLauncher> launcher_;
  PollLoop home_;
  Heard heard_;
};

TEST_F(RunnerTest, TheWindowHearsEveryFileInOrderOnItsOwnThread) {
  const auto runner = Runner({"a", "fail1", "b", "c", "fail2", "d"}, 2);
  runner->Start();
  RunUntil([&] { return heard_.over; });
  EXPECT_FALSE(heard_.elsewhere);
  ASSERT_TRUE(runner->Over());
  EXPECT_EQ(runner->Run().Summary(), "6 done, 2 failed");
  EXPECT_EQ(runner->Counts().finished, 6u);
  EXPECT_EQ(runner->Counts().failed, 2u);
  ASSERT_EQ(runner->Run().Failures().size(), 2u);
  EXPECT_EQ(runner->Run().Failures()[0].file, dir_ + "/fail1");
  // Each file: started, its output, ended; over comes last.
  for (size_t number = 1; number <= 6; ++number) {
    const auto at = [&](const std::string& event) {
      return std::find(heard_.events.begin(), heard_.events.end(), event) - heard_.events.begin();
    };
    const std::string end = "end " + std::to_string(number) +
                            (number == 2 || number == 5 ? " exit code 3" : " exit code 0");
    EXPECT_LT(at("start " + std::to_string(number)), at("output " + std::to_string(number)));
    EXPECT_LT(at("output " + std::to_string(number)), at(end)) << end;
    EXPECT_LT(at(end), static_cast<long>(heard_.events.size()) - 1);
  }
  EXPECT_EQ(heard_.events.back(), "over");
  EXPECT_NE(heard_.output[2].find("broken: " + dir_ + "/fail1"), std::string::npos)
      << heard_.output[2];
  EXPECT_NE(heard_.output[6].find("end"), std::string::npos);
}

TEST_F(RunnerTest, StopAndTheRunnersEndReachEveryCommandAndWhatItStarted) {
  // Stop: both running commands and their sleepers end, the rest never start.
  {
    const auto runner = Runner({"slow1", "slow2", "a"}, 2);
    runner->Start();
    RunUntil([&] { return Pid(1, "sleeper") != 0 && Pid(2, "sleeper") != 0; });
    const pid_t sleepers[] = {Pid(1, "sleeper"), Pid(2, "sleeper")};
    runner->Stop();
    RunUntil([&] { return heard_.over; });
    EXPECT_EQ(runner->Run().Summary(), "stopped at 2 of 3, 0 failed");
    for (const pid_t pid : sleepers) EXPECT_TRUE(GoneWithin(pid, std::chrono::seconds(10))) << pid;
    EXPECT_FALSE(heard_.elsewhere);
  }
  // The runner's end, with a command running: it and its sleeper end, and nothing is heard.
  heard_ = Heard{};
  pid_t sleeper = 0;
  {
    const auto runner = Runner({"slow"}, 1);
    runner->Start();
    RunUntil([&] { return Pid(1, "sleeper") != 0; });
    sleeper = Pid(1, "sleeper");
  }
  EXPECT_TRUE(GoneWithin(sleeper, std::chrono::seconds(10))) << sleeper;
  // Anything the runner had told and not yet delivered is dropped with it.
  const size_t heard = heard_.events.size();
  home_.After(100, [&] { home_.Quit(); });
  home_.Run();
  EXPECT_EQ(heard_.events.size(), heard);
}

// Starts made side by side on threads of their own: never more than the jobs at once, every
// command's status its own, and Stop ends every command, those whose start was under way too.
TEST_F(RunnerTest, SideBySideStartsKeepTheJobsTheStatusesAndStop) {
  UseScript(kCounted);
  fs::create_directory(dir_ + "/running");
  std::vector<std::string> names;
  std::map<size_t, ExitStatus> expected;
  for (int k = 1; k <= 40; ++k) {
    const bool sig = k % 7 == 0;
    names.push_back((sig ? "sig" : "f") + std::to_string(k) + "-" + std::to_string(sig ? 0 : k % 5));
    expected[static_cast<size_t>(k)] = sig ? ExitStatus{true, 15} : ExitStatus{false, k % 5};
  }
  {
    const auto runner = Runner(names, 4);
    runner->Start();
    RunUntil([&] { return heard_.over; });
    ASSERT_EQ(heard_.ended.size(), 40u);
    for (const auto& [number, status] : expected) {
      ASSERT_TRUE(heard_.ended[number].status) << names[number - 1];
      EXPECT_EQ(*heard_.ended[number].status, status) << names[number - 1];
    }
    EXPECT_FALSE(heard_.elsewhere);
  }
  std::ifstream counts(dir_ + "/counts");
  int most = 0, lines = 0;
  for (int n = 0; counts >> n; ++lines) most = std::max(most, n);
  EXPECT_EQ(lines, 40);
  EXPECT_LE(most, 4);
  EXPECT_GE(most, 2) << "the commands never ran side by side";

  // Stop at once, while the first starts are under way: nothing of the batch is left, not even
  // what ignores SIGTERM.
  heard_ = Heard{};
  UseScript(kStubborn);
  std::ofstream(dir_ + "/sleeper.sh") << kSleeper;
  chmod((dir_ + "/sleeper.sh").c_str(), 0755);
  {
    const auto runner = Runner({"s1", "s2", "s3", "s4", "s5", "s6"}, 4);
    runner->Start();
    runner->Stop();
    RunUntil([&] { return heard_.over; });
    EXPECT_LE(heard_.ended.size(), 4u);
    for (const auto& [number, outcome] : heard_.ended)
      EXPECT_TRUE(outcome.stopped || !outcome.status) << outcome.Describe();
  }
  const auto limit = Clock::now() + std::chrono::seconds(10);
  while (!Ours().empty() && Clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Ours(), std::vector<pid_t>{});
}

// A launcher whose starts are held until the test lets them go, side by side.
struct HeldLauncher : ILauncher {
  bool ConcurrentStarts() const override { return true; }
  StartResult Start(const StartRequest& /*request*/) override {
    std::unique_lock<std::mutex> lock(mutex);
    most = std::max(most, ++inside);
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    --inside;
    auto state = std::make_shared<FakeProgramState>();
    programs.push_back(state);
    StartResult result;
    result.program = std::make_unique<FakeProgram>(state);
    return result;
  }
  // True once count starts are under way at once.
  bool WaitInside(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::minutes(1), [&] { return inside >= count; });
  }
  void Open() {
    const std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
  std::vector<std::shared_ptr<FakeProgramState>> Programs() {
    const std::lock_guard<std::mutex> lock(mutex);
    return programs;
  }

  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  int most = 0;
  bool open = false;
  std::vector<std::shared_ptr<FakeProgramState>> programs;
};

// A start that comes back after Stop is stopped as it arrives, one after Pause is suspended.
TEST_F(RunnerTest, AStartThatComesBackAfterStopOrPauseIsStoppedOrSuspended) {
  {
    HeldLauncher held;
    const auto runner = Runner({"a", "b", "c", "d", "e"}, 3, &held, false);
    runner->Start();
    ASSERT_TRUE(held.WaitInside(3));
    runner->Stop();
    held.Open();
    RunUntil([&] { return heard_.over; });
    EXPECT_EQ(held.most, 3);
    ASSERT_EQ(held.Programs().size(), 3u);
    for (const auto& program : held.Programs()) EXPECT_EQ(program->terminations, 1);
    EXPECT_EQ(runner->Run().Summary(), "stopped at 3 of 5, 0 failed");
  }
  heard_ = Heard{};
  {
    HeldLauncher held;
    const auto runner = Runner({"a", "b", "c", "d", "e"}, 3, &held, false);
    runner->Start();
    ASSERT_TRUE(held.WaitInside(3));
    runner->Pause();
    held.Open();
    const auto all = [&](bool suspended) {
      const auto programs = held.Programs();
      return programs.size() == 3 &&
             std::all_of(programs.begin(), programs.end(),
                         [&](const auto& p) { return p->suspended == suspended; });
    };
    RunUntil([&] { return all(true); });
    held.Programs()[0]->End(ExitStatus{});
    RunUntil([&] { return heard_.ended.size() == 1; });
    EXPECT_EQ(held.Programs().size(), 3u);  // nothing starts while paused
    runner->Resume();
    RunUntil([&] { return held.Programs().size() == 4; });
    for (size_t k = 1; k < 4; ++k) EXPECT_FALSE(held.Programs()[k]->suspended) << k;
    const auto endAll = [&] {
      for (const auto& program : held.Programs()) program->End(ExitStatus{});
      return heard_.over;
    };
    RunUntil(endAll);
    EXPECT_EQ(runner->Run().Summary(), "5 done, 0 failed");
  }
}

}  // namespace
}  // namespace quillrun
