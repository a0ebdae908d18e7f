// Batch overhead: a batch of a program that does nothing over generated files, run through the
// real window (shown, on the display in DISPLAY or on Qt's offscreen platform) with the real
// launcher and no terminal, against the floor (a posix_spawn + waitpid loop over the same files
// with the same arguments: the work no batch can avoid) and against find | xargs -n1.
//
//   batch_bench [FILES...]     default: 2000 10000
//
// Each size runs a few interleaved rounds (floor, window, xargs); medians are printed, and the
// last line gives the median of the rounds' window/floor ratios for each size.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/window/Main.h"
#include "command/CollectFiles.h"
#include "platform/posix/ProcessLauncher.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kProgram = "/bin/true";
constexpr int kRounds = 7;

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

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The floor: each file's program started and waited for, nothing else.
double Floor(const std::vector<std::string>& files) {
  const auto start = Clock::now();
  for (const std::string& file : files) {
    char* argv[] = {const_cast<char*>(kProgram), const_cast<char*>(file.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, kProgram, nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return Milliseconds(Clock::now() - start);
}

// The window's batch, driven by its event loop until it is over.
double WindowBatch(TForm1& form) {
  const auto start = Clock::now();
  form.btnRunClick();
  while (form.BatchRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return Milliseconds(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {2000, 10000};
  if (std::any_of(sizes.begin(), sizes.end(), [](int n) { return n <= 0; })) {
    std::fprintf(stderr, "usage: %s [FILES...]\n", argv[0]);
    return 2;
  }
  if (std::getenv("DISPLAY") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const fs::path root =
      fs::temp_directory_path() / ("quillrun_batch_bench_" + std::to_string(::getpid()));
  setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);  // the batch logs stay with the bench

  quillrun::LauncherOptions options;
  options.terminal = quillrun::LauncherOptions::Terminal::Never;
  quillrun::ProcessLauncher launcher(options);
  std::string last;
  int status = 0;
  for (const int files : sizes) {
    const fs::path tree = root / ("tree" + std::to_string(files));
    MakeTree(tree, files);
    const fs::path config = root / ("bench" + std::to_string(files) + ".ini");
    std::ofstream(config) << kProgram << ";;Batch bench;420;520\n"
                          << "Search;Update Command;Exit after run;Get Command;Run\n"
                          << "Runs " << kProgram << " once per file.\n"
                          << "1;;FileList;Files;" << tree.string() << ";subdirs;*\n";
    quillrun::WindowServices services;
    services.launcher = &launcher;
    TForm1 form(services);
    form.FormCreate({config.string()});
    form.cbxExitAfterRun->setChecked(false);
    form.show();
    std::vector<std::string> list;
    quillrun::CollectFiles(tree.string() + ";subdirs;*", list);

    const std::string xargs =
        "find " + ShellQuote(tree.string()) + " -type f -print0 | xargs -0 -n1 " + kProgram;
    std::vector<double> floors, batches, xargsTimes;
    for (int round = 1; round <= kRounds; ++round) {
      floors.push_back(Floor(list));
      batches.push_back(WindowBatch(form));
      const auto start = Clock::now();
      if (std::system(xargs.c_str()) != 0) status = 1;
      xargsTimes.push_back(Milliseconds(Clock::now() - start));
      std::printf("%d files, round %d: floor %.0f ms, window %.0f ms, xargs %.0f ms\n", files,
                  round, floors.back(), batches.back(), xargsTimes.back());
      std::fflush(stdout);
    }
    // Ratios within a round, where the machine's load was alike for all three, drift least.
    std::vector<double> toFloor, toXargs;
    for (size_t i = 0; i < floors.size(); ++i) {
      toFloor.push_back(batches[i] / floors[i]);
      toXargs.push_back(batches[i] / xargsTimes[i]);
    }
    std::printf("%d files, medians: floor %.0f ms, window %.0f ms, xargs -n1 %.0f ms; "
                "median ratios: window/floor %.2f, window/xargs %.2f\n",
                files, Median(floors), Median(batches), Median(xargsTimes), Median(toFloor),
                Median(toXargs));
    char part[64];
    std::snprintf(part, sizeof part, "%s%d files %.2f", last.empty() ? "" : ", ", files,
                  Median(toFloor));
    last += part;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  std::printf("window batch / floor: %s\n", last.c_str());
  return status;
}
