// Watching a folder: the settle rule and the feed's choice of files against a fake clock and a
// fake watcher, the session that goes on after its collected files, and the inotify watcher on
// a real tree.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../helpers/FakeLoop.h"
#include "../helpers/FakeWatcher.h"
#include "../helpers/Fakes.h"
#include "batch/BatchSession.h"
#include "batch/WatchFeed.h"
#include "tests/unit/TestPaths.h"

namespace quillrun {
namespace {

using namespace quillrun::testing;
using Kind = FolderEvent::Kind;
namespace fs = std::filesystem;
using tests::Native;

// A feed over /p (subdirs, *.jpg) on a fake loop whose clock the test moves, with files that
// exist as the test says.
struct Feed {
  // before: files there when the watch starts, with their times; since: when the batch
  // collected its files.
  explicit Feed(const std::string& specification = Native("/p") + ";subdirs;*.jpg",
                std::map<std::string, long long> before = {},
                std::optional<long long> since = std::nullopt)
      : modified(std::move(before)),
        feed(FileSelection(specification, Native("/")), loop, 1000,
             [this](const std::string& path) {
               taken.push_back(Short(path) + "@" + std::to_string(now));
             },
             [this](const std::string& text) { problems.push_back(text); }, FakeFiles()) {
    EXPECT_TRUE(feed.Start(std::make_unique<FakeWatcher>(watcher), error, since)) << error;
  }
  WatchFeed::Files FakeFiles() {
    WatchFeed::Files files;
    files.modified = [this](const std::string& path) -> std::optional<long long> {
      const auto it = modified.find(Short(path));
      if (it == modified.end()) return std::nullopt;
      return it->second;
    };
    files.collect = [this](const FileSelection&) {
      std::vector<std::string> paths;
      for (const auto& [path, time] : modified) paths.push_back(Native(path));
      return paths;
    };
    files.now = [this] { return static_cast<long long>(now); };
    return files;
  }
  // The path as the test writes it, "/" separated.
  static std::string Short(std::string path) {
    if (NativePathRules() == PathRules::Windows) {
      path = path.substr(2);
      for (char& c : path)
        if (c == '\\') c = '/';
    }
    return path;
  }
  // Moves the clock a millisecond at a time, so that what is taken is taken at its time.
  void At(int when) {
    while (now < when) {
      ++now;
      loop.Advance(1);
    }
  }
  // A file written at a time: it exists from then, with that time.
  void Write(int when, const std::string& path) {
    At(when);
    modified[path] = when;
    watcher->Tell(Kind::Changed, Native(path));
  }
  void Remove(int when, const std::string& path) {
    At(when);
    modified.erase(path);
    watcher->Tell(Kind::Removed, Native(path));
  }

  FakeLoop loop;
  int now = 0;
  std::map<std::string, long long> modified;
  std::vector<std::string> taken;
  std::vector<std::string> problems;
  std::shared_ptr<FakeWatcherState> watcher = std::make_shared<FakeWatcherState>();
  std::string error;
  WatchFeed feed;
};

TEST(Settle, AFileRunsOnceItHasNotChangedForTheSettleTime) {
  struct Case {
    const char* name;
    std::function<void(Feed&)> script;
    std::vector<std::string> taken;
  };
  const Case cases[] = {
      {"a new file", [](Feed& f) { f.Write(0, "/p/a.jpg"); }, {"/p/a.jpg@1000"}},
      {"written slowly: once, a second after its last write",
       [](Feed& f) {
         for (int t = 0; t <= 2400; t += 600) f.Write(t, "/p/slow.jpg");
       },
       {"/p/slow.jpg@3400"}},
      {"changed again before it settled: once",
       [](Feed& f) {
         f.Write(0, "/p/a.jpg");
         f.Write(999, "/p/a.jpg");
       },
       {"/p/a.jpg@1999"}},
      {"changed again after it ran: again",
       [](Feed& f) {
         f.Write(0, "/p/a.jpg");
         f.Write(1500, "/p/a.jpg");
       },
       {"/p/a.jpg@1000", "/p/a.jpg@2500"}},
      {"deleted before it settled: never",
       [](Feed& f) {
         f.Write(0, "/p/a.jpg");
         f.Remove(500, "/p/a.jpg");
       },
       {}},
      {"gone without a word by the time it settled: never",
       [](Feed& f) {
         f.Write(0, "/p/a.jpg");
         f.modified.clear();
       },
       {}},
      {"its directory moved away: never; a sibling directory's file still runs",
       [](Feed& f) {
         f.Write(0, "/p/sub/a.jpg");
         f.Write(0, "/p/sub-2/b.jpg");
         f.At(10);
         f.watcher->Tell(Kind::Removed, Native("/p/sub"));
       },
       {"/p/sub-2/b.jpg@1000"}},
      {"files the masks, the folder or a hidden directory leave out: never",
       [](Feed& f) {
         f.Write(0, "/p/a.png");
         f.Write(0, "/q/a.jpg");
         f.Write(0, "/p/.cache/a.jpg");
       },
       {}},
      {"the batch's own output: never",
       [](Feed& f) {
         f.feed.LeaveOut(Native("/p/out/a.jpg"));
         f.Write(0, "/p/out/a.jpg");
         f.Write(0, "/p/in/a.jpg");
       },
       {"/p/in/a.jpg@1000"}},
      {"events lost: every file changed since the watch began and not yet taken so runs",
       [](Feed& f) {
         f.modified["/p/before.jpg"] = -5;  // older than the watch: the batch ran it
         f.Write(0, "/p/taken.jpg");
         f.At(2000);
         f.modified["/p/lost.jpg"] = 1900;  // made while the events were lost
         f.watcher->Tell(Kind::Rescan, Native("/p"));
       },
       {"/p/taken.jpg@1000", "/p/lost.jpg@3000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Feed f;
    c.script(f);
    f.At(f.now + 10000);
    EXPECT_EQ(f.taken, c.taken);
    EXPECT_EQ(f.feed.Waiting(), 0u);
  }
}

// A file made while the batch collected its files, before the watch began, is not missed; one
// the collection already had is not run twice.
TEST(Settle, WhatCameWhileTheFilesWereCollectedIsTaken) {
  Feed f(Native("/p") + ";subdirs;*.jpg", {{"/p/collected.jpg", -20}, {"/p/meanwhile.jpg", -5}},
         -10);
  f.At(5000);
  EXPECT_EQ(f.taken, (std::vector<std::string>{"/p/meanwhile.jpg@1000"}));
}

TEST(Settle, WithoutSubdirsOnlyTheFolderItselfAndProblemsAreTold) {
  Feed f(Native("/p") + ";;*.jpg");
  EXPECT_FALSE(f.watcher->subdirs);
  EXPECT_EQ(f.watcher->root, Native("/p"));
  f.Write(0, "/p/sub/a.jpg");
  f.Write(0, "/p/b.JPG");
  f.watcher->Tell(Kind::Problem, Native("/p/x"), "cannot watch /p/x");
  f.At(5000);
  EXPECT_EQ(f.taken, std::vector<std::string>{"/p/b.JPG@1000"});
  EXPECT_EQ(f.problems, std::vector<std::string>{"cannot watch /p/x"});
}

// A batch over <dir>/in (subdirs, *.txt) with the Output row <dir>/in/out/{stem}.out: the
// outputs land in the watched tree and match *.txt's neighbour mask *.out only when asked.
struct WatchedTree {
  WatchedTree() : dir(tests::MakeTempDir("quillrun-watch-")) {
    fs::create_directories(Path("/in"));
    std::ofstream(Path("/in/a.txt")) << "x";
    std::ofstream(Path("/f.ini")) << Path("/prog") << ";;T\nS\ni\n"
                                  << "1;SpaceAfterParam;FileList;F;" << Path("/in")
                                  << ";subdirs;*.txt;*.out\n"
                                  << "2;;Output;O;" << Path("/in/out/{stem}.out") << "\n";
    config = ReadFormConfig(Path("/f.ini"), dir);
    values = InitialValues(config);
  }
  ~WatchedTree() {
    session.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string Path(const std::string& below) const { return tests::Below(dir, below); }
  BatchSession& Run() {
    BatchRequest request;
    request.startDirectory = dir;
    request.stateDirectory = Path("/state");
    request.watch = true;
    request.settleMilliseconds = 1000;
    request.folderWatcher = [this] { return std::make_unique<FakeWatcher>(watcher); };
    session = std::make_unique<BatchSession>(config, values, request, launcher, loop, heard);
    loop.busy = [this] { return session->CurrentPhase() == BatchSession::Phase::Collecting; };
    session->Start();
    loop.Settle();
    return *session;
  }
  void Write(const std::string& below) {
    std::ofstream(Path(below)) << "y";
    watcher->Tell(Kind::Changed, Path(below));
  }
  std::vector<std::string> Started() const {
    std::vector<std::string> files;
    for (const Launch& launch : launcher.launches) files.push_back(launch.argv.at(1));
    return files;
  }

  struct Heard : BatchSession::Listener {
    int over = 0;
    std::vector<std::string> problems;
    void WatchProblem(const std::string& text) override { problems.push_back(text); }
    void SessionOver() override { ++over; }
  };

  std::string dir;
  FormConfig config;
  FormValues values{};
  RecordingLauncher launcher;
  FakeLoop loop;
  Heard heard;
  std::shared_ptr<FakeWatcherState> watcher = std::make_shared<FakeWatcherState>();
  std::unique_ptr<BatchSession> session;
};

TEST(WatchSession, GoesOnAfterTheBatchUntilStoppedAndNeverTakesItsOwnOutputs) {
  WatchedTree t;
  BatchSession& session = t.Run();
  EXPECT_EQ(t.Started(), std::vector<std::string>{t.Path("/in/a.txt")});
  ASSERT_TRUE(session.Active()) << "the batch goes on after its files";
  EXPECT_TRUE(session.Watching());
  EXPECT_EQ(t.watcher->root, t.Path("/in"));
  EXPECT_TRUE(t.watcher->subdirs);
  EXPECT_EQ(session.Progress().rfind("Watching ", 0), 0u) << session.Progress();
  EXPECT_NE(session.Progress().find(" for *.txt, *.out: 1 done, 0 failed"), std::string::npos)
      << session.Progress();

  // The collected file's output, then a new file and its output, then a file that fails.
  fs::create_directories(t.Path("/in/out"));
  t.Write("/in/out/a.out");
  t.Write("/in/b.txt");
  t.loop.Advance(1000);
  EXPECT_EQ(t.Started(), (std::vector<std::string>{t.Path("/in/a.txt"), t.Path("/in/b.txt")}));
  t.Write("/in/out/b.out");
  t.launcher.outcome = [](const Launch&) { return std::optional<ExitStatus>(ExitStatus{false, 4}); };
  t.Write("/in/c.txt");
  t.loop.Advance(1000);
  EXPECT_EQ(t.Started().size(), 3u) << "only c.txt joined: the outputs never run";
  EXPECT_TRUE(session.Active()) << "a failure does not end the watch";
  EXPECT_NE(session.Progress().find(": 3 done, 1 failed"), std::string::npos) << session.Progress();
  EXPECT_EQ(t.heard.over, 0);

  // A signal ends the watch as it should: the status is the commands'.
  session.Stop(SIGTERM);
  t.loop.Settle();
  EXPECT_FALSE(session.Active());
  EXPECT_FALSE(t.watcher->alive);
  EXPECT_EQ(t.heard.over, 1);
  EXPECT_EQ(session.ExitStatus(), 1);
  EXPECT_EQ(session.Conclusion(), "1 of 3 commands failed");
  EXPECT_EQ(session.Summary(), "3 done, 1 failed");

  // The record grew with the watch: every file is there to run again.
  const std::optional<RetryList> retry = ReadRetryList(t.Path("/state"), t.config.path);
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->files, std::vector<std::string>{t.Path("/in/c.txt")});
}

// A watched file whose output is another file's would destroy that result: it is not run, and
// said; the file that writes it may change and run again.
TEST(WatchSession, AWatchedFileNeverOverwritesAnotherFilesOutput) {
  WatchedTree t;
  BatchSession& session = t.Run();
  fs::create_directories(t.Path("/in/sub"));
  t.Write("/in/sub/a.txt");  // into /in/out/a.out, as /in/a.txt
  t.loop.Advance(1000);
  EXPECT_EQ(t.Started(), std::vector<std::string>{t.Path("/in/a.txt")});
  ASSERT_EQ(t.heard.problems.size(), 1u);
  EXPECT_NE(t.heard.problems[0].find("is not run: its output " + t.Path("/in/out/a.out") +
                                     " is also that of " + t.Path("/in/a.txt")),
            std::string::npos)
      << t.heard.problems[0];
  t.Write("/in/a.txt");
  t.loop.Advance(1000);
  EXPECT_EQ(t.Started().size(), 2u) << "its own output's writer runs again";
  session.Stop();
  t.loop.Settle();
}

TEST(WatchSession, AnEmptyFolderIsWatchedAndAFolderThatCannotBeEndsAfterTheBatch) {
  WatchedTree t;
  fs::remove(t.Path("/in/a.txt"));
  BatchSession& session = t.Run();
  EXPECT_TRUE(session.Active()) << "no file yet is where a watch begins";
  t.Write("/in/new.txt");
  t.loop.Advance(1000);
  EXPECT_EQ(t.Started(), std::vector<std::string>{t.Path("/in/new.txt")});
  session.Stop(SIGINT);
  t.loop.Settle();
  EXPECT_EQ(session.ExitStatus(), 0);
  EXPECT_EQ(session.Conclusion(), "");

  WatchedTree refused;
  refused.watcher->refuseWith = "cannot watch it: Permission denied";
  BatchSession& alone = refused.Run();
  EXPECT_FALSE(alone.Active()) << "the collected file ran; nothing is watched";
  EXPECT_EQ(refused.Started().size(), 1u);
  EXPECT_EQ(refused.heard.problems,
            std::vector<std::string>{"cannot watch it: Permission denied"});
}

// The real watcher on a real tree, its events heard on the test's loop.
struct Heard {
  bool Seen(Kind kind, const std::string& path) const {
    for (const FolderEvent& e : events)
      if (e.kind == kind && e.path == path) return true;
    return false;
  }
  // Runs the loop until an event of kind names path (at most ten seconds without any event).
  bool WaitFor(FakeLoop& loop, Kind kind, const std::string& path) {
    loop.busy = [&] { return !Seen(kind, path); };
    loop.Settle();
    loop.busy = [] { return false; };
    return Seen(kind, path);
  }
  std::vector<FolderEvent> events;
};

TEST(FolderWatcher, TellsNewFilesInNewDirectoriesAndRemovedOnes) {
  const std::string dir = tests::MakeTempDir("quillrun-watcher-");
  FakeLoop loop;
  Heard heard;
  std::unique_ptr<IFolderWatcher> watcher = MakeFolderWatcher();
  std::string error;
  ASSERT_TRUE(watcher->Start(dir, true, loop, [&](const FolderEvent& e) { heard.events.push_back(e); }, error))
      << error;
  const std::string sep(1, tests::kSep);
  std::ofstream(dir + sep + "a.jpg") << "x";
  EXPECT_TRUE(heard.WaitFor(loop, Kind::Changed, dir + sep + "a.jpg"));
  // A directory made with a file in it at once, before its watch can be set.
  fs::create_directories(dir + sep + "new" + sep + "deeper");
  std::ofstream(dir + sep + "new" + sep + "deeper" + sep + "b.jpg") << "x";
  EXPECT_TRUE(heard.WaitFor(loop, Kind::Changed,
                            dir + sep + "new" + sep + "deeper" + sep + "b.jpg"));
  fs::remove(dir + sep + "a.jpg");
  EXPECT_TRUE(heard.WaitFor(loop, Kind::Removed, dir + sep + "a.jpg"));
  watcher.reset();
  fs::remove_all(dir);

  std::unique_ptr<IFolderWatcher> missing = MakeFolderWatcher();
  EXPECT_FALSE(missing->Start(dir, true, loop, [](const FolderEvent&) {}, error));
  EXPECT_NE(error.find(dir), std::string::npos) << error;
}

}  // namespace
}  // namespace quillrun
