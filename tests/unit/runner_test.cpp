// A batch on a loop thread of its own, with real processes: what the window hears, on its own
// thread, and what Stop and the runner's end do to commands that still run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "batch/BatchRunner.h"
#include "command/RunPlan.h"
#include "config/FormConfig.h"
#include "platform/posix/PollLoop.h"
#include "platform/posix/ProcessLauncher.h"
#include "tests/unit/TestPaths.h"

namespace quillrun {
namespace {

namespace fs = std::filesystem;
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

// What the window hears, and on which thread.
struct Heard : BatchDriver::Listener {
  std::thread::id home = std::this_thread::get_id();
  bool elsewhere = false;
  std::vector<std::string> events;
  std::map<size_t, std::string> output;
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

  std::unique_ptr<BatchRunner> Runner(const std::vector<std::string>& names, size_t jobs) {
    FileList files;
    const size_t folder = files.AddDirectory(dir_);
    for (const std::string& name : names) files.Add(folder, name);
    auto run = std::make_unique<BatchRun>(config_, InitialValues(config_), std::move(files), jobs);
    BatchDriver::Options options;
    options.captureOutput = true;
    options.graceMilliseconds = 300;
    return std::make_unique<BatchRunner>(std::move(run), *launcher_, home_,
                                         std::make_unique<PollLoop>(), heard_, nullptr, options);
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
    while (Clock::now() < end) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text;
      std::getline(stat, text);
      const size_t state = text.rfind(") ");
      if (!stat || state == std::string::npos || text[state + 2] == 'Z') return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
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

}  // namespace
}  // namespace quillrun
