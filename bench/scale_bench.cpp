// Starts at every core: /bin/true over generated files at -j 1, 4 and one per core, through
// `quillrun --run` (the built program, its output into /dev/null) and through the window's
// output view (the real window on Qt's offscreen platform, or on DISPLAY), against
// find | xargs -0 -P N -n1 and against the machine's floor: posix_spawn and wait keeping N in
// flight, from one spawning process, and from one spawning process per core (N shared out among
// min(N, cores) processes), the better of the two being the floor.
//
//   scale_bench [--rounds N] [--files N] [--jobs J,J,...]   default: 3 rounds, 20000 files,
//                                                           jobs 1,4,<cores>
//
// For each jobs setting the contenders run once a round, their order rotated from round to
// round; each prints commands per second, then the medians. Ratios are medians of the rounds'
// ratios (within a round the machine's load was alike for all). The last line:
// run/floor at every core: R, --run's rate over the better floor's at the last jobs setting.
#include <sys/wait.h>

#include <cstring>
#include <sstream>
#include <thread>

#include "bench/BenchCommon.h"

using namespace bench;

namespace {

constexpr const char* kProgram = "/bin/true";

// The floor from several spawning processes: files dealt out among min(jobs, cores) processes,
// each keeping its share of jobs in flight.
bool FloorPerCore(const std::vector<std::string>& files, int jobs, int cores) {
  const int processes = std::max(1, std::min(jobs, cores));
  std::vector<pid_t> children;
  for (int k = 0; k < processes; ++k) {
    std::vector<std::string> share;
    for (size_t i = static_cast<size_t>(k); i < files.size(); i += static_cast<size_t>(processes))
      share.push_back(files[i]);
    const int inFlight = jobs / processes + (k < jobs % processes ? 1 : 0);
    const pid_t child = fork();
    if (child == 0) _exit(Floor(kProgram, {}, share, inFlight) ? 0 : 1);
    if (child < 0) return false;
    children.push_back(child);
  }
  bool ok = true;
  for (const pid_t child : children) {
    int status = 0;
    if (waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      ok = false;
  }
  return ok;
}

struct Contender {
  std::string name;
  std::function<bool()> run;  // false when a command failed
  std::vector<double> rates;  // commands per second, one a round
};

std::vector<int> ParseJobs(const std::string& text) {
  std::vector<int> jobs;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) jobs.push_back(std::atoi(item.c_str()));
  return jobs;
}

}  // namespace

int main(int argc, char** argv) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  int rounds = 3, files = 20000;
  std::vector<int> jobsList{1, 4, cores};
  bool usage = argc % 2 == 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0)
      rounds = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--files") == 0)
      files = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--jobs") == 0)
      jobsList = ParseJobs(argv[i + 1]);
    else
      usage = true;
  }
  if (usage || rounds <= 0 || files <= 0 || jobsList.empty() ||
      std::any_of(jobsList.begin(), jobsList.end(), [](int j) { return j <= 0; })) {
    std::fprintf(stderr, "usage: %s [--rounds N] [--files N] [--jobs J,J,...]\n", argv[0]);
    return 2;
  }
  ChoosePlatform();
  QApplication app(argc, argv);
  Scratch scratch("quillrun_scale_bench");
  const fs::path tree = scratch.Root() / "tree";
  const std::vector<std::string> list = MakeTree(tree, files);
  std::printf("%d files, %d cores, /bin/true; commands per second\n", files, cores);

  bool ok = true;
  double lastRatio = 0;
  for (const int jobs : jobsList) {
    const std::string j = std::to_string(jobs);
    const fs::path runConfig = scratch.Root() / ("run" + j + ".ini");
    const fs::path viewConfig = scratch.Root() / ("view" + j + ".ini");
    std::ofstream(runConfig) << FormConfiguration(kProgram, tree, {}, "jobs=" + j);
    std::ofstream(viewConfig) << FormConfiguration(kProgram, tree, {}, "output=view jobs=" + j);
    Window view(viewConfig);
    const std::string run =
        ShellQuote(QUILLRUN_EXE) + " --run " + ShellQuote(runConfig.string()) + " >/dev/null 2>&1";
    const std::string xargs = "find " + ShellQuote(tree.string()) +
                              " -type f -print0 | xargs -0 -P " + j + " -n1 " + kProgram;

    std::vector<Contender> contenders;
    contenders.push_back({"floor 1 proc", [&] { return Floor(kProgram, {}, list, jobs); }, {}});
    contenders.push_back({"floor per core", [&] { return FloorPerCore(list, jobs, cores); }, {}});
    contenders.push_back({"--run", [&] { return std::system(run.c_str()) == 0; }, {}});
    contenders.push_back({"view", [&] { return view.Batch(); }, {}});
    contenders.push_back({"xargs -P", [&] { return std::system(xargs.c_str()) == 0; }, {}});
    for (int round = 0; round < rounds; ++round) {
      for (size_t k = 0; k < contenders.size(); ++k) {
        Contender& c = contenders[(k + static_cast<size_t>(round)) % contenders.size()];
        bool done = false;
        const double ms = Time([&] { done = c.run(); });
        if (!done) {
          std::fprintf(stderr, "-j %d, %s: a command failed\n", jobs, c.name.c_str());
          ok = false;
        }
        c.rates.push_back(files / (ms / 1000));
      }
      std::printf("-j %d, round %d:", jobs, round + 1);
      for (const Contender& c : contenders) std::printf("  %s %.0f", c.name.c_str(), c.rates.back());
      std::printf("\n");
      std::fflush(stdout);
    }
    std::vector<double> floor;
    for (int round = 0; round < rounds; ++round)
      floor.push_back(std::max(contenders[0].rates[round], contenders[1].rates[round]));
    std::printf("-j %d, medians:", jobs);
    for (const Contender& c : contenders) std::printf("  %s %.0f", c.name.c_str(), Median(c.rates));
    const double runFloor = MedianRatio(contenders[2].rates, floor);
    std::printf("\n-j %d, median ratios: run/floor %.2f, view/run %.2f, run/xargs %.2f\n", jobs,
                runFloor, MedianRatio(contenders[3].rates, contenders[2].rates),
                MedianRatio(contenders[2].rates, contenders[4].rates));
    std::fflush(stdout);
    lastRatio = runFloor;
  }
  if (!ok) std::fprintf(stderr, "some batch or file failed\n");
  std::printf("run/floor at every core: %.2f\n", lastRatio);
  return ok ? 0 : 1;
}
