// Batch overhead: Run over a generated tree of files with a program that does nothing, driven
// through the real window (btnRunClick, offscreen) and the real launcher without a terminal,
// against find | xargs -n1 starting the same program for the same files.
//
//   batch_bench [FILES [ROUNDS]]     defaults: 2000 files, 3 rounds; the best round counts
//
// The last line reads: batch <ms> ms, xargs <ms> ms, ratio <batch/xargs>.
#include <QApplication>
#include <QCheckBox>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "app/window/Main.h"
#include "platform/posix/ProcessLauncher.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kProgram = "/bin/true";

// Counts the starts so a round that started fewer programs than files does not count.
struct CountingLauncher : quillrun::ILauncher {
  explicit CountingLauncher(quillrun::LauncherOptions options) : inner(std::move(options)) {}
  quillrun::StartResult Start(const quillrun::StartRequest& request) override {
    quillrun::StartResult result;
    if (!dryRun) result = inner.Start(request);
    result.Started() ? ++started_ : ++failed_;
    return result;
  }
  quillrun::ProcessLauncher inner;
  bool dryRun = false;  // starts nothing: what the window's loop costs by itself
  int started_ = 0;
  int failed_ = 0;
};

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Files spread over a few directories, with blanks in some names, as a batch would meet them.
void MakeTree(const fs::path& root, int files) {
  fs::create_directories(root);
  for (int k = 0; k < files; ++k) {
    const fs::path dir = root / ("dir " + std::to_string(k % 10));
    if (k < 10) fs::create_directories(dir);
    std::ofstream(dir / ("file " + std::to_string(k) + ".dat")) << k;
  }
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (files <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: %s [FILES [ROUNDS]]\n", argv[0]);
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);

  const fs::path root =
      fs::temp_directory_path() / ("quillrun_batch_bench_" + std::to_string(::getpid()));
  const fs::path tree = root / "tree";
  MakeTree(tree, files);
  const fs::path config = root / "bench.ini";
  std::ofstream(config) << kProgram << ";;Batch bench;420;520\n"
                        << "Search;Update Command;Exit after run;Get Command;Run\n"
                        << "Runs " << kProgram << " once per file.\n"
                        << "1;;FileList;Files;" << tree.string() << ";subdirs;*\n";

  quillrun::LauncherOptions options;
  options.terminal = quillrun::LauncherOptions::Terminal::Never;
  CountingLauncher launcher(options);
  quillrun::WindowServices services;
  services.launcher = &launcher;
  TForm1 form(services);
  form.FormCreate({config.string()});
  form.cbxExitAfterRun->setChecked(false);

  const std::string xargs = "find " + ShellQuote(tree.string()) +
                            " -type f -print0 | xargs -0 -n1 " + kProgram;
  double bestBatch = 1e300;
  double bestXargs = 1e300;
  int status = 0;
  for (int round = 1; round <= rounds; ++round) {
    launcher.started_ = launcher.failed_ = 0;
    auto start = Clock::now();
    form.btnRunClick();
    const double batch = Milliseconds(Clock::now() - start);
    if (launcher.started_ != files || launcher.failed_ != 0) {
      std::fprintf(stderr, "round %d: %d started, %d failed, %d files\n", round,
                   launcher.started_, launcher.failed_, files);
      status = 1;
    }

    start = Clock::now();
    const int rc = std::system(xargs.c_str());
    const double reference = Milliseconds(Clock::now() - start);
    if (rc != 0) {
      std::fprintf(stderr, "round %d: %s failed (%d)\n", round, xargs.c_str(), rc);
      status = 1;
    }
    std::printf("round %d: batch %.1f ms, xargs %.1f ms (%d files)\n", round, batch, reference,
                files);
    bestBatch = std::min(bestBatch, batch);
    bestXargs = std::min(bestXargs, reference);
  }

  launcher.dryRun = true;
  const auto start = Clock::now();
  form.btnRunClick();
  std::printf("the window's loop alone, starting nothing: %.1f ms\n",
              Milliseconds(Clock::now() - start));

  std::error_code ec;
  fs::remove_all(root, ec);
  std::printf("batch %.1f ms, xargs %.1f ms, ratio %.2f\n", bestBatch, bestXargs,
              bestBatch / bestXargs);
  return status;
}
