// Batch overhead: a batch of a program that does nothing over generated files, run through the
// real window (shown, on the display in DISPLAY or on Qt's offscreen platform) with the real
// launcher and no terminal, against the floor (a posix_spawn + waitpid loop over the same files
// with the same arguments: the work no batch can avoid) and against find | xargs -n1. The window
// runs the batch twice a round: its output on Quillrun's own streams (no terminal to show it in),
// and shown in the output view (each command on a pseudo-terminal of its own, its output read,
// recorded and shown as it comes).
//
//   batch_bench [--rounds N] [FILES...]     default: 5 rounds of 2000 and 10000 files
//
// Each size runs N interleaved rounds (floor, window, view, xargs); medians are printed, and the
// last line gives the median of the rounds' view/floor ratios for each size.
#include "bench/BenchCommon.h"

using namespace bench;

namespace {

constexpr const char* kProgram = "/bin/true";

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--rounds" && i + 1 < argc)
      rounds = std::atoi(argv[++i]);
    else
      sizes.push_back(std::atoi(argv[i]));
  }
  if (sizes.empty()) sizes = {2000, 10000};
  if (rounds <= 0 || std::any_of(sizes.begin(), sizes.end(), [](int n) { return n <= 0; })) {
    std::fprintf(stderr, "usage: %s [--rounds N] [FILES...]\n", argv[0]);
    return 2;
  }
  ChoosePlatform();
  QApplication app(argc, argv);
  Scratch scratch("quillrun_batch_bench");

  std::string last;
  int status = 0;
  for (const int files : sizes) {
    const fs::path tree = scratch.Root() / ("tree" + std::to_string(files));
    const std::vector<std::string> list = MakeTree(tree, files);
    const fs::path config = scratch.Root() / ("bench" + std::to_string(files) + ".ini");
    const fs::path viewConfig = scratch.Root() / ("view" + std::to_string(files) + ".ini");
    std::ofstream(config) << FormConfiguration(kProgram, tree);
    std::ofstream(viewConfig) << FormConfiguration(kProgram, tree, {}, "output=view");
    Window window(config);
    Window view(viewConfig);

    const std::string xargs =
        "find " + ShellQuote(tree.string()) + " -type f -print0 | xargs -0 -n1 " + kProgram;
    std::vector<double> floors, batches, views, xargsTimes;
    for (int round = 1; round <= rounds; ++round) {
      floors.push_back(Time([&] { status |= !Floor(kProgram, {}, list); }));
      batches.push_back(Time([&] { status |= !window.Batch(); }));
      views.push_back(Time([&] { status |= !view.Batch(); }));
      xargsTimes.push_back(Time([&] { status |= std::system(xargs.c_str()) != 0; }));
      std::printf(
          "%d files, round %d: floor %.0f ms, window %.0f ms, view %.0f ms, "
          "xargs %.0f ms\n",
          files, round, floors.back(), batches.back(), views.back(), xargsTimes.back());
      std::fflush(stdout);
    }
    std::printf(
        "%d files, medians: floor %.0f ms, window %.0f ms, view %.0f ms, xargs -n1 %.0f "
        "ms; median ratios: window/floor %.2f, view/floor %.2f, window/xargs %.2f\n",
        files, Median(floors), Median(batches), Median(views), Median(xargsTimes),
        MedianRatio(batches, floors), MedianRatio(views, floors), MedianRatio(batches, xargsTimes));
    char part[64];
    std::snprintf(part, sizeof part, "%s%d files %.2f", last.empty() ? "" : ", ", files,
                  MedianRatio(views, floors));
    last += part;
  }
  if (status != 0) std::fprintf(stderr, "some batch or file failed\n");
  std::printf("window in view mode / floor: %s\n", last.c_str());
  return status;
}
