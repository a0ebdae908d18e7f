// The batch session against a recording launcher and a fake loop, on a real tree with a real
// record: which files run (collected, or the newest record's to run again), how many at a time,
// Stop, starts that fail, and the exit status and words every front-end shows.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../helpers/FakeLoop.h"
#include "../helpers/Fakes.h"
#include "batch/BatchSession.h"
#include "batch/UpToDate.h"
#include "form/BatchOutput.h"
#include "tests/unit/TestPaths.h"

namespace quillrun {
namespace {

using namespace quillrun::testing;
namespace fs = std::filesystem;

// What the front-end heard.
struct Heard : BatchSession::Listener {
  std::vector<size_t> started;
  std::vector<std::string> ended;  // "<number> <how>"
  bool began = false;
  int over = 0;
  void BatchBegan() override { began = true; }
  void CommandStarted(const BatchRun::Start& start) override { started.push_back(start.number); }
  void CommandEnded(const FileOutcome& outcome) override {
    ended.push_back(std::to_string(outcome.number) + " " + outcome.Describe());
  }
  void SessionOver() override { ++over; }
};

// A tree of files a.txt, b.txt, sub/c.txt and sub/d.txt under <dir>/in, a form that runs
// <dir>/prog over them with an Output row <dir>/out/{subdir}/{stem}.out, and records in
// <dir>/state.
struct Tree {
  Tree() : dir(tests::MakeTempDir("quillrun-session-")) {
    for (const char* name : {"in/a.txt", "in/b.txt", "in/sub/c.txt", "in/sub/d.txt"}) {
      const fs::path file = Path(std::string("/") + name);
      fs::create_directories(file.parent_path());
      std::ofstream(file) << "x";
    }
    WriteForm(Path("/in"));
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // A path below the tree, written with "/".
  std::string Path(const std::string& below) const { return tests::Below(dir, below); }
  void WriteForm(const std::string& fileListDir) {
    std::ofstream(Path("/f.ini")) << Path("/prog") << ";;T\nS\ni\n"
                                  << "1;SpaceAfterParam;FileList;F;" << fileListDir
                                  << ";subdirs;*.txt\n"
                                  << "2;;Output;O;" << Path("/out/{subdir}/{stem}.out") << "\n";
    config = ReadFormConfig(Path("/f.ini"), dir);
    values = InitialValues(config);
  }

  // A new session, started and settled: over, or with the commands the launcher holds running.
  BatchSession& Run(BatchRequest request = {}) {
    request.startDirectory = dir;
    request.stateDirectory = Path("/state");
    heard = Heard();
    session = std::make_unique<BatchSession>(config, values, request, launcher, loop, heard);
    loop.busy = [this] { return session->Active(); };
    session->Start();
    loop.Settle();
    return *session;
  }

  std::string dir;
  FormConfig config;
  FormValues values{};
  RecordingLauncher launcher;
  FakeLoop loop;
  Heard heard;
  std::unique_ptr<BatchSession> session;
};

// The file each launch was given (the FileList row's argument).
std::vector<std::string> FilesStarted(const RecordingLauncher& launcher) {
  std::vector<std::string> files;
  for (const Launch& launch : launcher.launches) files.push_back(launch.argv.at(1));
  return files;
}

TEST(Session, ExitStatusAndWordsForEachWayABatchEnds) {
  using Error = StartResult::Error;
  struct Case {
    const char* name;
    std::function<void(Tree&)> arrange;
    int status;
    const char* conclusion;  // its beginning; "" for none
    size_t starts;
  };
  const Case cases[] = {
      {"every command succeeds", [](Tree&) {}, 0, "", 4},
      {"one command fails",
       [](Tree& t) {
         t.launcher.outcome = [](const Launch& l) {
           const bool b = l.argv[1].find("b.txt") != std::string::npos;
           return std::optional<ExitStatus>(ExitStatus{false, b ? 3 : 0});
         };
       },
       1, "1 of 4 commands failed", 4},
      {"the program is not found: the batch stops at the first file",
       [](Tree& t) { t.launcher.failWith = Error::NotFound; }, 127, "The program ", 1},
      {"the program cannot be executed", [](Tree& t) { t.launcher.failWith = Error::NotExecutable; },
       126, "The program ", 1},
      {"a start that fails for its file alone fails that file",
       [](Tree& t) { t.launcher.failWith = Error::Other; }, 1, "4 of 4 commands failed", 4},
      {"no file matches",
       [](Tree& t) { t.WriteForm(t.Path("/empty")); }, 0, "No file in ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t;
    c.arrange(t);
    const BatchSession& session = t.Run();
    EXPECT_EQ(t.heard.over, 1);
    EXPECT_FALSE(session.Active());
    EXPECT_EQ(session.ExitStatus(), c.status);
    EXPECT_EQ(session.Conclusion().rfind(c.conclusion, 0), 0u) << session.Conclusion();
    EXPECT_EQ(t.launcher.launches.size(), c.starts);
  }
}

TEST(Session, StopStartsNoFurtherFileAndEndsWithTheSignal) {
  Tree t;
  t.launcher.outcome = [](const Launch&) { return std::nullopt; };  // each runs until ended
  BatchRequest request;
  request.jobs = 2;
  t.Run(request);
  ASSERT_TRUE(t.session->Active());
  EXPECT_EQ(t.launcher.launches.size(), 2u) << "never more than two at once";
  t.launcher.programs[0]->End({});
  t.loop.Settle();
  EXPECT_EQ(t.launcher.launches.size(), 3u) << "the next starts as soon as one ends";
  // The third ignores SIGTERM: it is killed once the grace period is over.
  t.launcher.programs[2]->endsOnTerminate = false;
  t.session->Stop(SIGINT);
  t.loop.Settle();
  EXPECT_EQ(t.launcher.programs[1]->terminations, 1);
  EXPECT_TRUE(t.session->Active());
  t.loop.Advance(kStopGraceMilliseconds);
  EXPECT_EQ(t.launcher.programs[2]->kills, 1);
  EXPECT_FALSE(t.session->Active());
  EXPECT_EQ(t.launcher.launches.size(), 3u) << "no file starts after Stop";
  EXPECT_EQ(t.session->ExitStatus(), 128 + SIGINT);
    // Stopped as the third and fourth ran; what Stop ended is no failure.
  EXPECT_EQ(t.session->Conclusion(), "stopped at 3 of 4, 0 failed");
}

TEST(Session, PauseSuspendsTheRunningAndStartsNothingUntilResumed) {
  Tree t;
  t.launcher.outcome = [](const Launch&) { return std::nullopt; };
  BatchRequest request;
  request.jobs = 2;
  t.Run(request);
  t.session->Pause();
  EXPECT_TRUE(t.launcher.programs[0]->suspended && t.launcher.programs[1]->suspended);
  EXPECT_NE(t.session->Progress().find(", paused"), std::string::npos) << t.session->Progress();
  // One that ends while paused (killed from outside) is not followed by another.
  t.launcher.programs[0]->End({});
  t.loop.Settle();
  EXPECT_EQ(t.launcher.launches.size(), 2u);
  t.session->Resume();
  t.loop.Settle();
  EXPECT_FALSE(t.launcher.programs[1]->suspended);
  EXPECT_EQ(t.launcher.launches.size(), 3u) << "resumed, the next file starts";

  // Stop on a paused batch lets its commands go on as it ends them: none is left stopped.
  t.session->Pause();
  t.session->Stop();
  t.loop.Settle();
  EXPECT_FALSE(t.launcher.programs[1]->suspended || t.launcher.programs[2]->suspended);
  EXPECT_EQ(t.launcher.programs[2]->terminations, 1);
  EXPECT_FALSE(t.session->Active());
  EXPECT_FALSE(t.session->Paused());
}

// A command's output file is made by its first output: a silent command has none, and the
// record's reader, the failure box and the output view say "no output" for it.
TEST(Session, ASilentCommandHasNoOutputFileAndReadsNoOutputEverywhere) {
  Tree t;
  t.launcher.outcome = [](const Launch&) { return std::nullopt; };
  BatchRequest request;
  request.captureOutput = true;
  t.Run(request);
  // a.txt and sub/c.txt write; b.txt and sub/d.txt do not; b.txt and c.txt fail.
  const struct {
    const char* output;
    int code;
  } commands[] = {{"hello\n", 0}, {nullptr, 3}, {"broken\n", 2}, {nullptr, 0}};
  for (size_t k = 0; k < 4; ++k) {
    ASSERT_EQ(t.launcher.programs.size(), k + 1);
    if (commands[k].output != nullptr) t.launcher.programs[k]->output.push_back(commands[k].output);
    t.launcher.programs[k]->outputClosed = true;
    t.launcher.programs[k]->End({false, commands[k].code});
    t.loop.Settle();
  }
  BatchSession& session = *t.session;
  ASSERT_FALSE(session.Active());
  const FileList& files = session.Files();
  for (size_t k = 0; k < 4; ++k) {
    const std::string path = session.OutputPath(k + 1, files[k]);
    SCOPED_TRACE(files[k]);
    EXPECT_EQ(fs::exists(path), commands[k].output != nullptr);
    const std::string written = commands[k].output != nullptr ? commands[k].output : "";
    EXPECT_EQ(LastLines(path, 10, 1 << 16),
              written.empty() ? std::string(kNoOutput) : written.substr(0, written.size() - 1));
  }
  const std::string details = session.FailureDetails();
  EXPECT_NE(details.find(files[1] + ": exit code 3\n    no output\n"), std::string::npos) << details;
  EXPECT_NE(details.find(files[2] + ": exit code 2\n    broken\n"), std::string::npos) << details;

  BatchOutput view;
  view.Reset(files, session.RecordFolder());
  view.Started(2);
  EXPECT_EQ(view.Output(1), kNoOutput) << "while it runs";
  view.Ended(session.Run()->Failures().at(0));
  EXPECT_EQ(view.Output(1), kNoOutput);
}

TEST(Session, FinishingTheRunningStartsNoMoreAndLeavesTheRestNotReached) {
  Tree t;
  t.launcher.outcome = [](const Launch&) { return std::nullopt; };
  BatchRequest request;
  request.jobs = 2;
  t.Run(request);
  t.session->FinishRunning();
  t.loop.Settle();
  EXPECT_TRUE(t.session->Active()) << "the running ones are not ended";
  EXPECT_EQ(t.launcher.programs[0]->terminations + t.launcher.programs[1]->terminations, 0);
  t.launcher.programs[0]->End({});
  t.launcher.programs[1]->End({false, 2});
  t.loop.Settle();
  EXPECT_FALSE(t.session->Active());
  EXPECT_EQ(t.launcher.launches.size(), 2u);
  // The one that failed as it ended by itself is a failure; the two never started run again.
  EXPECT_EQ(t.session->Conclusion(), "stopped at 2 of 4, 1 failed");
  const std::optional<RetryList> retry = ReadRetryList(t.Path("/state"), t.config.path);
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->files.size(), 3u);
}

TEST(Session, RunningTheFailedFilesAgainTakesThemFromTheNewestRecord) {
  Tree t;
  // b fails; the batch is stopped while c runs, so d is never reached.
  t.launcher.outcome = [](const Launch& l) -> std::optional<ExitStatus> {
    if (l.argv[1].find("b.txt") != std::string::npos) return ExitStatus{false, 2};
    if (l.argv[1].find("c.txt") != std::string::npos) return std::nullopt;
    return ExitStatus{};
  };
  t.Run();
  ASSERT_TRUE(t.session->Active());
  t.session->Stop();
  t.loop.Advance(kStopGraceMilliseconds);
  ASSERT_FALSE(t.session->Active());

  // The files are the record's: those that failed, were stopped or were never reached, run with
  // {subdir} taken below the FileList row's directory as it is now.
  t.WriteForm(t.Path("/in/sub"));
  t.launcher = RecordingLauncher();
  BatchRequest retry;
  retry.retryFailed = true;
  EXPECT_EQ(t.Run(retry).ExitStatus(), 0);
  EXPECT_EQ(FilesStarted(t.launcher),
            (std::vector<std::string>{t.Path("/in/b.txt"), t.Path("/in/sub/c.txt"),
                                      t.Path("/in/sub/d.txt")}));
  EXPECT_EQ(t.launcher.launches.at(1).argv.at(2), t.Path("/out/c.out"));

  // Everything of the newest record succeeded now; and then a form with no record at all.
  t.launcher = RecordingLauncher();
  EXPECT_EQ(t.Run(retry).GatherOutcome(), GatheredFiles::Outcome::NothingToRetry);
  EXPECT_EQ(t.session->ExitStatus(), 0);
  EXPECT_TRUE(t.launcher.launches.empty());
  fs::remove_all(t.Path("/state"));
  EXPECT_EQ(t.Run(retry).GatherOutcome(), GatheredFiles::Outcome::NoRecord);
  EXPECT_EQ(t.session->ExitStatus(), 125);
  EXPECT_NE(t.session->Conclusion().find("there is nothing to run again"), std::string::npos);
}

// Sets a file's time this many seconds from now.
void SetAge(const std::string& path, int seconds) {
  fs::last_write_time(fs::path(path), fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
}

TEST(Session, SkippingRunsOnlyTheFilesWhoseOutputsAreNotUpToDate) {
  Tree t;
  // Each command makes its output (the Output row's argument), as a converter would; b fails
  // when asked to.
  bool bFails = false;
  t.launcher.outcome = [&bFails](const Launch& l) -> std::optional<ExitStatus> {
    std::ofstream(l.argv.at(2)) << "made";
    if (bFails && l.argv[1].find("b.txt") != std::string::npos) return ExitStatus{false, 1};
    return ExitStatus{};
  };
  BatchRequest skip;
  skip.skipUpToDate = true;
  for (const char* input : {"/in/a.txt", "/in/b.txt", "/in/sub/c.txt", "/in/sub/d.txt"})
    SetAge(t.Path(input), -100);
  t.Run(skip);
  EXPECT_EQ(t.launcher.launches.size(), 4u) << "no output exists yet";

  const auto started = [&t](BatchRequest request) {
    t.launcher.launches.clear();
    t.Run(request);
    return FilesStarted(t.launcher);
  };
  EXPECT_TRUE(started(skip).empty());
  EXPECT_EQ(t.session->Summary(), "4 files: 0 done, 4 up to date");
  EXPECT_EQ(t.session->ExitStatus(), 0);
  EXPECT_EQ(t.heard.ended.front(), "1 up to date");
  // Up to date counts as done: nothing to run again.
  EXPECT_EQ(ReadRetryList(t.Path("/state"), t.config.path)->files.size(), 0u);

  // An input newer than its output (an output older than its input) runs alone; so does one whose last run failed (what the
  // failure left is no result), until it succeeds.
  SetAge(t.Path("/out/sub/c.out"), -150);
  EXPECT_EQ(started(skip), (std::vector<std::string>{t.Path("/in/sub/c.txt")}));
  EXPECT_EQ(t.session->Summary(), "4 files: 1 done, 3 up to date");
  bFails = true;
  EXPECT_EQ(started({}).size(), 4u) << "without skipping every file runs";
  bFails = false;
  EXPECT_EQ(started(skip), (std::vector<std::string>{t.Path("/in/b.txt")}));
  EXPECT_TRUE(started(skip).empty());
}

TEST(Session, UpToDateNeedsEveryOutputNewAndTheSameCommandLine) {
  Tree t;
  const std::string input = t.Path("/in/a.txt");
  const std::string output = t.Path("/out/a.out");
  fs::create_directories(t.Path("/out"));
  SetAge(input, -100);
  const std::string stateDir = t.Path("/state");
  UpToDateRule rule(t.config, t.values, stateDir, t.dir, 4);
  const std::string root = t.Path("/in");
  EXPECT_FALSE(rule.UpToDate(input, 1, root, "cmd")) << "no output";
  std::ofstream(output) << "x";
  SetAge(output, -200);
  EXPECT_FALSE(rule.UpToDate(input, 1, root, "cmd")) << "an output older than its input";
  SetAge(output, -50);
  EXPECT_TRUE(rule.UpToDate(input, 1, root, "cmd")) << "no record: the times decide";

  // A record of the file's last run: the same command line is up to date, another is not.
  FileList files;
  files.Add(files.AddDirectory(root), "a.txt");
  std::string error;
  std::optional<BatchRecord> record = BatchRecord::Open(stateDir, t.config.path, files, 0, error);
  ASSERT_TRUE(record) << error;
  FileOutcome ran;
  ran.number = 1;
  ran.file = input;
  ran.status = ExitStatus{};
  ran.commandLine = "cmd -q";
  record->Record(1, ran);
  record->Close("1 done, 0 failed", 0);
  UpToDateRule recorded(t.config, t.values, stateDir, t.dir, 4);
  EXPECT_TRUE(recorded.UpToDate(input, 1, root, "cmd -q"));
  UpToDateRule changed(t.config, t.values, stateDir, t.dir, 4);
  EXPECT_FALSE(changed.UpToDate(input, 1, root, "cmd -v"));

  // A form without an Output row has nothing to be up to date.
  std::ofstream(t.Path("/g.ini")) << t.Path("/prog") << ";;T\nS\ni\n"
                                  << "1;SpaceAfterParam;FileList;F;" << root << ";;*.txt\n";
  const FormConfig plain = ReadFormConfig(t.Path("/g.ini"), t.dir);
  UpToDateRule none(plain, InitialValues(plain), stateDir, t.dir, 4);
  EXPECT_FALSE(none.UpToDate(input, 1, root, "cmd -q"));
}

TEST(Session, OutputsThatWouldOverwriteEachOtherOrAnInputStopTheBatch) {
  struct Case {
    const char* pattern;
    const char* collides;  // a word of the message, or nullptr when the batch may run
  };
  const Case cases[] = {
      {"/out/{subdir}/{stem}.out", nullptr},
      {"/out/{stem}.out", "same output"},        // a.txt and sub/a.txt... here c and d differ
      {"/out/one.out", "same output"},           // every file into one
      {"{dir}/b.txt", "another file of the batch"},  // a.txt's output is the input b.txt
      {"{path}", nullptr},                       // in place: each rewrites its own file
#ifdef _WIN32
      {"{dir}/B.TXT", "another file of the batch"},  // Windows names are one whatever the case
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Tree t;
    std::ofstream(t.Path("/in/sub/a.txt")) << "x";  // sub/a.txt and a.txt share the stem
    std::string pattern = c.pattern;
    if (pattern[0] == '/') pattern = t.Path(pattern);
    t.values[2].text = pattern;
    t.Run();
    if (c.collides == nullptr) {
      EXPECT_EQ(t.session->GatherOutcome(), GatheredFiles::Outcome::Files);
      continue;
    }
    EXPECT_EQ(t.session->GatherOutcome(), GatheredFiles::Outcome::Collision);
    EXPECT_TRUE(t.launcher.launches.empty());
    EXPECT_EQ(t.session->ExitStatus(), 125);
    EXPECT_NE(t.session->Conclusion().find(c.collides), std::string::npos)
        << t.session->Conclusion();
    EXPECT_NE(t.session->Conclusion().find("Nothing was started."), std::string::npos);
  }
}

TEST(Session, TheOutputCheckFindsACollisionAnywhereInALargeBatch) {
  // Large enough to be checked on several threads; the files that collide lie far apart.
  struct Case {
    const char* pattern;
    const char* extraDir;  // one more file, or nullptr
    const char* extraName;
    const char* collides;
  };
  const Case cases[] = {
      {"/o/{subdir}/{stem}.out", nullptr, nullptr, nullptr},
      {"/o/{stem}.out", nullptr, nullptr, nullptr},
      {"/o/{stem}.out", "d19", "f5.txt", "same output"},
      {"{dir}/{stem}.out", "d3", "f3007.out", "another file of the batch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Tree t;
    std::string pattern = c.pattern;
    if (pattern[0] == '/') pattern = t.Path(pattern);
    t.values[2].text = pattern;
    FileList files;
    files.SetRoot(t.Path("/big"));
    std::vector<size_t> dirs;
    for (int d = 0; d < 20; ++d)
      dirs.push_back(files.AddDirectory("d" + std::to_string(d), files.AddDirectory(t.Path("/big"))));
    for (int k = 0; k < 20000; ++k)
      files.Add(dirs[static_cast<size_t>(k / 1000)], "f" + std::to_string(k) + ".txt");
    if (c.extraDir != nullptr)
      files.Add(dirs[static_cast<size_t>(std::stoi(c.extraDir + 1))], c.extraName);
    const std::optional<std::string> collision = OutputCollision(t.config, t.values, files, t.dir);
    if (c.collides == nullptr) {
      EXPECT_FALSE(collision) << *collision;
      continue;
    }
    ASSERT_TRUE(collision);
    EXPECT_NE(collision->find(c.collides), std::string::npos) << *collision;
    EXPECT_NE(collision->find(c.extraName), std::string::npos) << *collision;
  }
}

TEST(Session, StopWhileCollectingStartsNothing) {
  Tree t;
  t.session = std::make_unique<BatchSession>(t.config, t.values, BatchRequest{}, t.launcher, t.loop,
                                             t.heard);
  t.session->Start();
  t.session->Stop(SIGTERM);
  t.loop.busy = [&] { return t.session->Active(); };
  t.loop.Settle();
  EXPECT_EQ(t.session->GatherOutcome(), GatheredFiles::Outcome::Cancelled);
  EXPECT_TRUE(t.launcher.launches.empty());
  EXPECT_FALSE(t.heard.began);
  EXPECT_EQ(t.session->ExitStatus(), 128 + SIGTERM);
}

}  // namespace
}  // namespace quillrun
