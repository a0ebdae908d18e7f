// Helpers the batch benchmarks share: generated trees, the posix_spawn floor, the window's batch
// timed on its own event loop, medians.
#pragma once
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/window/Main.h"
#include "command/CollectFiles.h"
#include "platform/posix/PollLoop.h"
#include "platform/posix/ProcessLauncher.h"

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Times fn in milliseconds.
inline double Time(const std::function<void()>& fn) {
  const auto start = Clock::now();
  fn();
  return Milliseconds(Clock::now() - start);
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The medians of a / b taken round by round: within a round the machine's load was alike for
// both, so these drift least on a shared machine.
inline double MedianRatio(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) ratios.push_back(a[i] / b[i]);
  return Median(ratios);
}

inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A folder of the benchmark's own in the temporary directory, removed at the end. The batch
// records go there too (the state directory is set to it), not into the user's.
class Scratch {
 public:
  explicit Scratch(const std::string& name)
      : root_(fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
    fs::create_directories(root_);
    setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& Root() const { return root_; }

 private:
  fs::path root_;
};

// Files spread over a few directories, with blanks in some names, as a batch would meet them;
// fill writes each file's content (its number when unset). The files in name order.
inline std::vector<std::string> MakeTree(
    const fs::path& root, int files,
    const std::function<void(std::ofstream&, int)>& fill = nullptr) {
  fs::create_directories(root);
  for (int k = 0; k < files; ++k) {
    const fs::path dir = root / ("dir " + std::to_string(k % 10));
    if (k < 10) fs::create_directories(dir);
    std::ofstream out(dir / ("file " + std::to_string(k) + ".dat"), std::ios::binary);
    if (fill)
      fill(out, k);
    else
      out << k;
  }
  std::vector<std::string> list;
  quillrun::CollectFiles(root.string() + ";subdirs;*", list);
  return list;
}

// The floor: program started with each file's arguments (args, then the file) and waited for,
// at most `jobs` at a time, nothing else: the work no batch can avoid.
inline bool Floor(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& files, int jobs = 1) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);  // the file's place
  argv.push_back(nullptr);
  bool ok = true;
  int running = 0;
  auto reap = [&] {
    int status = 0;
    if (wait(&status) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = false;
    --running;
  };
  for (const std::string& file : files) {
    if (running == jobs) reap();
    argv[argv.size() - 2] = const_cast<char*>(file.c_str());
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
      return false;
    ++running;
  }
  while (running > 0) reap();
  return ok;
}

// A form that runs program once per file of tree: its fixed arguments (args) in Const rows, then
// the file from a FileList row; options is the "#quillrun:" line's rest, if any.
inline std::string FormConfiguration(const std::string& program, const fs::path& tree,
                                     const std::vector<std::string>& args = {},
                                     const std::string& options = {}) {
  std::string text = options.empty() ? "" : "#quillrun: " + options + "\n";
  text += program + ";;Batch bench;420;520\n";
  text += "Search;Update Command;Exit after run;Get Command;Run\n";
  text += "Runs " + program + " once per file.\n";
  int row = 0;
  for (const std::string& arg : args)
    text += std::to_string(++row) + ";SpaceAfterParam;Const;Argument;" + arg + "\n";
  text += std::to_string(++row) + ";;FileList;Files;" + tree.string() + ";subdirs;*\n";
  return text;
}

// Error boxes said on standard error: a benchmark has nobody to press OK.
class PrintedErrors : public quillrun::IErrorBox {
 public:
  void Show(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
  void ShowWithDetails(const std::string& text, const std::string& details) override {
    std::fprintf(stderr, "%s\n%s", text.c_str(), details.substr(0, 2000).c_str());
  }
};

// The real window over a configuration file, shown, with the real launcher and no terminal.
class Window {
 public:
  explicit Window(const fs::path& config) {
    quillrun::LauncherOptions options;
    options.terminal = quillrun::LauncherOptions::Terminal::Never;
    launcher_ = std::make_unique<quillrun::ProcessLauncher>(options);
    quillrun::WindowServices services;
    services.launcher = launcher_.get();
    services.errorBox = &errors_;
    services.batchLoop = [] { return std::make_unique<quillrun::PollLoop>(); };
    form_ = std::make_unique<TForm1>(services);
    form_->FormCreate({config.string()});
    form_->cbxExitAfterRun->setChecked(false);
    form_->show();
  }
  TForm1& Form() { return *form_; }

  // One batch, driven by the window's event loop until it is over; false when a file failed.
  bool Batch() {
    form_->btnRunClick();
    while (form_->BatchRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return form_->Controller().Output().Size() > 0 && !AnyFailed();
  }

 private:
  bool AnyFailed() const {
    const quillrun::BatchOutput& output = form_->Controller().Output();
    for (size_t i = 0; i < output.Size(); ++i)
      if (output.StateOf(i) != quillrun::BatchOutput::State::Succeeded) return true;
    return false;
  }

  PrintedErrors errors_;
  std::unique_ptr<quillrun::ProcessLauncher> launcher_;
  std::unique_ptr<TForm1> form_;
};

// Qt on the display in DISPLAY, else on its offscreen platform.
inline void ChoosePlatform() {
  if (std::getenv("DISPLAY") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 0);
}

}  // namespace bench
