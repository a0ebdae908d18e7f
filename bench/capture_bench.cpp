// The launcher's captured start on its own, without a window or an event loop: /bin/true run
// N times on a pseudo-terminal, its output read to the end and its end waited for, as the
// output view's batches run each command. Three ways, interleaved:
//   floor     posix_spawn + waitpid, nothing else
//   captured  one launcher for every command: a command's terminal serves the next one
//   new pty   a launcher for each command: every command gets a terminal of its own, made for it
//
//   capture_bench [--rounds N] [COMMANDS]      default: 9 rounds of 500 commands
//
// The last line gives the median of the rounds' captured/floor ratios.
#include <poll.h>

#include "bench/BenchCommon.h"

using namespace bench;

namespace {

// One captured command, read and waited for as the batch driver does; false when it failed.
bool RunCaptured(quillrun::ProcessLauncher& launcher, const std::string& file) {
  quillrun::StartRequest request{{"/bin/true", file}, {}, true};
  request.output = quillrun::StartRequest::Output::Capture;
  quillrun::StartResult result = launcher.Start(request);
  if (!result.program) return false;
  std::string out;
  for (;;) {
    pollfd ready{result.program->OutputDescriptor(), POLLIN, 0};
    if (ready.fd < 0) break;
    poll(&ready, 1, -1);
    if (!result.program->ReadOutput(out)) break;
  }
  return result.program->Wait().Success();
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9;
  int commands = 500;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--rounds" && i + 1 < argc)
      rounds = std::atoi(argv[++i]);
    else
      commands = std::atoi(argv[i]);
  }
  if (rounds <= 0 || commands <= 0) {
    std::fprintf(stderr, "usage: %s [--rounds N] [COMMANDS]\n", argv[0]);
    return 2;
  }
  std::vector<std::string> files;
  for (int i = 0; i < commands; ++i) files.push_back("file " + std::to_string(i) + ".dat");
  quillrun::LauncherOptions options;
  options.terminal = quillrun::LauncherOptions::Terminal::Never;

  bool ok = true;
  std::vector<double> floors, captured, fresh;
  for (int round = 1; round <= rounds; ++round) {
    floors.push_back(Time([&] { ok &= Floor("/bin/true", {}, files); }));
    captured.push_back(Time([&] {
      quillrun::ProcessLauncher launcher(options);
      for (const std::string& file : files) ok &= RunCaptured(launcher, file);
    }));
    fresh.push_back(Time([&] {
      for (const std::string& file : files) {
        quillrun::ProcessLauncher launcher(options);
        ok &= RunCaptured(launcher, file);
      }
    }));
    std::printf("round %d: floor %.0f ms, captured %.0f ms, new pty %.0f ms\n", round,
                floors.back(), captured.back(), fresh.back());
    std::fflush(stdout);
  }
  if (!ok) std::fprintf(stderr, "some command failed\n");
  std::printf(
      "%d commands, medians: floor %.0f ms, captured %.0f ms, new pty %.0f ms; median ratios: "
      "new pty/floor %.2f, new pty/captured %.2f\n",
      commands, Median(floors), Median(captured), Median(fresh), MedianRatio(fresh, floors),
      MedianRatio(fresh, captured));
  std::printf("captured / floor: %.2f\n", MedianRatio(captured, floors));
  return ok ? 0 : 1;
}
