// How long deciding which files are up to date delays a batch's first command.
//
//   skip_bench [--runs N] [--files N]
//
// A tree of N files (default 100,000) in directories of 1,000, each with an existing output
// newer than it but for two: the first file's output is missing (a new file), and so is the
// very last one's. A record of an earlier batch (each file's command line, as a batch writes
// it) is there too, so the rule reads it as it would on a second run.
//
// Interleaved rounds, medians:
//   collect  CollectFiles over the tree: the collection alone
//   gather   the files as a batch gathers them: the collection and the check that no two
//            outputs collide, nor an output with an input
//   first    a batch session with skip=up-to-date, from Start to its first command's start
//            (the launcher notes the time and ends the batch): the first file needs its run
//   last     the same with the first file's output made: every file but the last is decided
//            up to date before the first command
//   none     the batch with skip=none from Start to its first command: what deciding costs is
//            first against it
// The last line holds first/collect, which should stay within 1.5.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "batch/BatchRecord.h"
#include "batch/BatchSession.h"
#include "batch/UpToDate.h"
#include "command/CollectFiles.h"
#include "command/ShellQuote.h"
#include "platform/posix/PollLoop.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Notes when the first command would start; nothing is started.
class FirstStart : public quillrun::ILauncher {
 public:
  quillrun::StartResult Start(const quillrun::StartRequest&) override {
    if (!at) at = Clock::now();
    quillrun::StartResult result;
    result.error = quillrun::StartResult::Error::NotFound;  // ends the batch there
    result.reason = "not started by the benchmark";
    return result;
  }
  std::optional<Clock::time_point> at;
};

class Quiet : public quillrun::BatchSession::Listener {
 public:
  explicit Quiet(quillrun::PollLoop& loop) : loop_(loop) {}
  void SessionOver() override { loop_.Quit(); }

 private:
  quillrun::PollLoop& loop_;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  int count = 100000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--files") == 0) count = std::atoi(argv[i + 1]);
  }
  const fs::path root = fs::temp_directory_path() / ("skip_bench_" + std::to_string(getpid()));
  const fs::path tree = root / "in", out = root / "out", state = root / "state";
  // Hard links to one input and one output per directory (a file system allows some
  // thousands of links to a file), the output the newer.
  const fs::path proto = root / "proto";
  for (int k = 0; k < count; ++k) {
    const std::string dir = "d" + std::to_string(k / 1000);
    if (k % 1000 == 0) {
      fs::create_directories(tree / dir);
      fs::create_directories(out / dir);
      fs::create_directories(proto / dir);
      std::ofstream(proto / dir / "input") << "x";
      std::ofstream(proto / dir / "output") << "y";
      fs::last_write_time(proto / dir / "input",
                          fs::last_write_time(proto / dir / "output") - std::chrono::hours(1));
    }
    char name[32];
    std::snprintf(name, sizeof name, "f%06d", k);
    fs::create_hard_link(proto / dir / "input", tree / dir / (std::string(name) + ".txt"));
    if (k != 0 && k + 1 < count)
      fs::create_hard_link(proto / dir / "output", out / dir / (std::string(name) + ".out"));
  }
  const fs::path ini = root / "skip.ini";
  std::ofstream(ini) << "#quillrun: skip=up-to-date\n/bin/true;;Skip bench\nS;U;E;G;R\ninfo\n"
                     << "1;SpaceAfterParam;FileList;F;" << tree.string() << ";subdirs;*.txt\n"
                     << "2;;Output;O;" << out.string() << "/{subdir}/{stem}.out\n";
  const quillrun::FormConfig config = quillrun::ReadFormConfig(ini.string(), root.string());
  const quillrun::FormValues values = quillrun::InitialValues(config);
  quillrun::BatchRequest request;
  request.startDirectory = root.string();
  request.stateDirectory = state.string();
  request.skipUpToDate = true;

  // The record a first batch would have left.
  {
    const quillrun::GatheredFiles gathered = quillrun::GatherFiles(config, values, request);
    std::string error;
    std::optional<quillrun::BatchRecord> record =
        quillrun::BatchRecord::Open(state.string(), config.path, gathered.files, 0, error);
    if (!record) {
      std::fprintf(stderr, "no record: %s\n", error.c_str());
      return 1;
    }
    quillrun::BatchRun run(config, values, gathered.files);
    while (const auto next = run.Next()) {
      const quillrun::FileOutcome& outcome =
          run.Ended(next->number, quillrun::ExitStatus{false, 0}, 0.01);
      record->Record(next->number, outcome);
    }
    record->Close(run.Summary(), 0);
  }

  std::vector<double> collect, gather, first, last, none, check, record;
  const fs::path firstOutput = out / "d0" / "f000000.out";
  size_t collected = 0;
  for (int round = 0; round < runs; ++round) {
    const auto start = Clock::now();
    quillrun::FileList files;
    quillrun::CollectFiles(tree.string() + ";subdirs;*.txt", files, root.string());
    collect.push_back(Ms(Clock::now() - start));
    collected = files.size();

    // The parts of what comes before the first command, alone.
    {
      const auto checkStart = Clock::now();
      quillrun::OutputCollision(config, values, files, root.string());
      check.push_back(Ms(Clock::now() - checkStart));
      std::string error;
      const auto recordStart = Clock::now();
      std::optional<quillrun::BatchRecord> opened = quillrun::BatchRecord::Open(
          (root / "scratch").string(), config.path, files, 0, error);
      record.push_back(Ms(Clock::now() - recordStart));
      opened.reset();
      fs::remove_all(root / "scratch");
    }
    const auto gatherStart = Clock::now();
    quillrun::GatherFiles(config, values, request);
    gather.push_back(Ms(Clock::now() - gatherStart));

    for (const int variant : {0, 1, 2}) {
      const bool made = variant == 1;
      if (made)
        fs::create_hard_link(proto / "d0" / "output", firstOutput);
      else
        fs::remove(firstOutput);
      request.skipUpToDate = variant != 2;
      quillrun::PollLoop loop;
      FirstStart launcher;
      Quiet listener(loop);
      const auto began = Clock::now();
      quillrun::BatchSession session(config, values, request, launcher, loop, listener);
      session.Start();
      loop.Run();
      if (!launcher.at) {
        std::fprintf(stderr, "no command started: %s\n", session.Conclusion().c_str());
        return 1;
      }
      (variant == 0 ? first : variant == 1 ? last : none).push_back(Ms(*launcher.at - began));
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  std::printf("%zu files, %d rounds\n", collected, runs);
  std::printf("collect  median %8.1f ms\n", Median(collect));
  std::printf("gather   median %8.1f ms  (collection and the check of the outputs)\n",
              Median(gather));
  std::printf("  check  median %8.1f ms  (the check of the outputs alone)\n", Median(check));
  std::printf("  record median %8.1f ms  (opening the record alone)\n", Median(record));
  std::printf("first    median %8.1f ms  (Run to the first command, the first file new)\n",
              Median(first));
  std::printf("last     median %8.1f ms  (Run to the first command, the last file new)\n",
              Median(last));
  std::printf("none     median %8.1f ms  (Run to the first command, skip=none)\n", Median(none));
  std::printf("first/none: %.2f\n", Median(first) / Median(none));
  std::printf("first/collect: %.2f\n", Median(first) / Median(collect));
  return 0;
}
