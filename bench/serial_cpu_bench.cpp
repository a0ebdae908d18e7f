// One CPU-bound command at a time: does a command run slower under Quillrun than from a shell,
// and if so, which of the ways Quillrun starts it costs the time? The same commands, one after
// the other over a few files, run
//   - by bash in a loop on a terminal (a pseudo-terminal the benchmark reads, as a terminal
//     window would): the reference;
//   - by quillrun --run on that terminal (each command on a pseudo-terminal of Quillrun's own,
//     in a process group of its own), by quillrun --run into a pipe (each command on a pipe),
//     and by the window's output view (each command in a session of its own);
//   - by the benchmark itself as bash would, then with one thing changed at a time as Quillrun
//     changes it: output on a pseudo-terminal of its own, output on a pipe, a process group of
//     its own, a session of its own (and with it a scheduler autogroup of its own), standard
//     input from /dev/null, the program's directory as working directory, the environment a
//     command of quillrun --run sees.
// Each is timed (wall) and its CPU time taken (user + system of the commands and of whatever
// ran them, from the children's resource usage). Before the rounds, what the commands are given
// that the timings cannot show is compared between bash and quillrun --run: nice value,
// scheduling policy, CPU affinity, cgroup, timer slack, limits, signal masks; and Quillrun's own
// CPU time while its command only sleeps (a busy poll would show there).
//
//   serial_cpu_bench [--work loop|gzip|convert] [--files N] [--rounds N]
//
//   loop:    sh -c 'i=0; while [ $i -lt 300000 ]; do i=$((i+1)); done' (the default)
//   gzip:    gzip -9 -c of a 20 MB random file to /dev/null
//   convert: ImageMagick convert of a generated 3000x2000 photo (-resize 50% -sharpen 0x2)
//
// Rounds are interleaved, the order rotated each round; figures are medians, ratios the medians
// of the rounds' ratios to the bash loop. The last line: quillrun/bash for --run on a terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

#include "bench/BenchCommon.h"

using namespace bench;

namespace {

struct Cost {
  double wallMs = 0;
  double cpuMs = 0;
};

double CpuMs(int who) {
  rusage ru{};
  getrusage(who, &ru);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(ru.ru_utime) + ms(ru.ru_stime);
}

// A pseudo-terminal whose output is read and dropped until every holder of its slave is gone.
class Terminal {
 public:
  Terminal() {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
      std::perror("openpty");
      std::exit(1);
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
  }
  ~Terminal() {
    CloseSlave();
    if (reader_.joinable()) reader_.join();
    close(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  int Slave() const { return slave_; }
  // Reads on another thread from now on; done once the children and CloseSlave let go of it.
  void Drain() {
    reader_ = std::thread([fd = master_] {
      char buffer[4096];
      while (read(fd, buffer, sizeof buffer) > 0) {
      }
    });
  }
  void CloseSlave() {
    if (slave_ >= 0) close(slave_);
    slave_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::thread reader_;
};

// A pipe whose output is read and dropped.
class Drain {
 public:
  Drain() {
    if (pipe2(fds_, O_CLOEXEC) != 0) std::exit(1);
    reader_ = std::thread([fd = fds_[0]] {
      char buffer[4096];
      while (read(fd, buffer, sizeof buffer) > 0) {
      }
    });
  }
  ~Drain() {
    CloseWriter();
    reader_.join();
    close(fds_[0]);
  }
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;
  int Writer() const { return fds_[1]; }
  void CloseWriter() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2];
  std::thread reader_;
};

// How a command, or the program that runs the commands, is started by the benchmark.
struct Way {
  enum class Out { Inherit, OwnTerminal, Pipe } out = Out::Inherit;
  enum class Group { Same, Own, Session } group = Group::Same;
  bool nullInput = false;
  std::string directory;            // empty: the benchmark's
  const std::vector<std::string>* env = nullptr;  // null: the benchmark's
};

// Starts argv as way says, its standard streams the terminal's slave unless changed; the
// terminal's session leader when controlling.
pid_t Start(const std::vector<std::string>& argv, const Way& way, int terminal, int output,
            bool controlling) {
  std::vector<char*> cargv, cenv;
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  if (way.env != nullptr) {
    for (const std::string& e : *way.env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
  }
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (controlling || way.group == Way::Group::Session) {
    setsid();
  } else if (way.group == Way::Group::Own) {
    setpgid(0, 0);
  }
  if (controlling) ioctl(terminal, TIOCSCTTY, 0);
  const int in = way.nullInput ? open("/dev/null", O_RDONLY) : terminal;
  dup2(in, 0);
  dup2(output >= 0 ? output : terminal, 1);
  dup2(output >= 0 ? output : terminal, 2);
  if (!way.directory.empty() && chdir(way.directory.c_str()) != 0) _exit(126);
  execve(cargv[0], cargv.data(), way.env != nullptr ? cenv.data() : environ);
  _exit(127);
}

bool Succeeded(pid_t pid) {
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// A program (bash, quillrun) run on a terminal of its own, or with its output into a pipe.
bool RunOnTerminal(const std::vector<std::string>& argv, bool intoPipe = false) {
  Terminal terminal;
  std::unique_ptr<Drain> pipe = intoPipe ? std::make_unique<Drain>() : nullptr;
  const pid_t pid = Start(argv, {}, terminal.Slave(), pipe ? pipe->Writer() : -1, true);
  if (pipe) pipe->CloseWriter();
  terminal.CloseSlave();
  terminal.Drain();
  return Succeeded(pid);
}

// The commands, started one after the other by the benchmark as way says.
bool RunLoop(const std::vector<std::string>& command, const std::vector<std::string>& files,
             const Way& way) {
  Terminal terminal;  // the one the commands share, as they would a shell's
  terminal.Drain();
  bool ok = true;
  for (const std::string& file : files) {
    std::vector<std::string> argv = command;
    argv.push_back(file);
    if (way.out == Way::Out::OwnTerminal) {
      Terminal own;
      const pid_t pid = Start(argv, way, terminal.Slave(), own.Slave(), false);
      own.CloseSlave();
      own.Drain();
      ok = Succeeded(pid) && ok;
    } else if (way.out == Way::Out::Pipe) {
      Drain pipe;
      const pid_t pid = Start(argv, way, terminal.Slave(), pipe.Writer(), false);
      pipe.CloseWriter();
      ok = Succeeded(pid) && ok;
    } else {
      ok = Succeeded(Start(argv, way, terminal.Slave(), -1, false)) && ok;
    }
  }
  return ok;
}

}  // namespace
namespace {

struct Work {
  std::string script;  // run as /bin/sh SCRIPT FILE
  int files;
};

// The workload's script, its input files made in tree; the files in name order.
std::vector<std::string> Prepare(const std::string& work, const fs::path& root, Work& made) {
  const fs::path tree = root / "tree";
  fs::create_directories(tree);
  std::string body;
  fs::path input;
  if (work == "loop") {
    body = "i=0; while [ $i -lt 300000 ]; do i=$((i+1)); done\n";
    made.files = made.files > 0 ? made.files : 8;
  } else if (work == "gzip") {
    input = root / "random.bin";
    if (std::system(("head -c 20000000 /dev/urandom >" + ShellQuote(input.string())).c_str()) != 0)
      return {};
    body = "exec gzip -9 -c <\"$1\" >/dev/null\n";
    made.files = made.files > 0 ? made.files : 6;
  } else {
    input = root / "photo.jpg";
    if (std::system(("convert -size 3000x2000 plasma:fractal -quality 90 " +
                     ShellQuote(input.string()))
                        .c_str()) != 0)
      return {};
    body = "exec convert \"$1\" -resize 50% -sharpen 0x2 jpg:/dev/null\n";
    made.files = made.files > 0 ? made.files : 4;
  }
  made.script = (root / "work.sh").string();
  std::ofstream(made.script) << body;
  std::vector<std::string> files;
  for (int k = 0; k < made.files; ++k) {
    const fs::path file = tree / ("f" + std::to_string(k) + (work == "convert" ? ".jpg" : ".dat"));
    if (input.empty())
      std::ofstream(file) << k;
    else
      fs::create_hard_link(input, file);
    files.push_back(file.string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// What a command is given that a timing does not show, read from /proc by the command itself.
constexpr const char* kProbe =
    "p=/proc/$$\n"
    "{ echo \"nice $(cut -d' ' -f19 $p/stat)\"; grep -E '^policy' $p/sched;\n"
    "  grep -E '^(Cpus_allowed_list|Mems_allowed_list|SigBlk|SigIgn|NoNewPrivs|Seccomp):' "
    "$p/status;\n"
    "  sed 's/^/cgroup /' $p/cgroup; echo \"timerslack $(cat $p/timerslack_ns)\";\n"
    "  echo \"oom_score_adj $(cat $p/oom_score_adj)\"; sed 's/^/limit /' $p/limits;\n"
    "  [ \"$(cut -d' ' -f1 $p/autogroup)\" = \"$(cut -d' ' -f1 /proc/$PPID/autogroup)\" ] &&\n"
    "    echo 'autogroup its starter' || echo 'autogroup its own'; } >\"$PROBE_OUT.attrs\"\n"
    "env -0 >\"$PROBE_OUT.env\"\n";

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Environment(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> env;
  for (std::string var; std::getline(in, var, '\0');) env.push_back(var);
  return env;
}

struct Contender {
  std::string name;
  std::function<bool()> run;
  std::vector<double> wall, cpu;
};

}  // namespace

int main(int argc, char** argv) {
  std::string work = "loop";
  int rounds = 5;
  Work made{{}, 0};
  bool usage = argc % 2 == 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--work") == 0)
      work = argv[i + 1];
    else if (std::strcmp(argv[i], "--files") == 0)
      made.files = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--rounds") == 0)
      rounds = std::atoi(argv[i + 1]);
    else
      usage = true;
  }
  if (usage || rounds <= 0 || made.files < 0 ||
      (work != "loop" && work != "gzip" && work != "convert")) {
    std::fprintf(stderr, "usage: %s [--work loop|gzip|convert] [--files N] [--rounds N]\n",
                 argv[0]);
    return 2;
  }
  ChoosePlatform();
  QApplication app(argc, argv);
  Scratch scratch("quillrun_serial_cpu_bench");
  const std::vector<std::string> files = Prepare(work, scratch.Root(), made);
  if (files.empty()) {
    std::fprintf(stderr, "cannot make the %s input\n", work.c_str());
    return 1;
  }
  const std::string quillrun = QUILLRUN_EXE;
  const fs::path config = scratch.Root() / "work.ini";
  std::ofstream(config) << FormConfiguration("/bin/sh", scratch.Root() / "tree", {made.script},
                                             "output=view jobs=1");
  std::vector<std::string> bash{"/bin/bash", "-c",
                                "for f in \"$@\"; do /bin/sh " + ShellQuote(made.script) +
                                    " \"$f\"; done",
                                "bash"};
  bash.insert(bash.end(), files.begin(), files.end());
  const std::vector<std::string> command{"/bin/sh", made.script};
  Window window(config);

  // The probe, run by bash, by quillrun --run and by the window over one file.
  const fs::path probeTree = scratch.Root() / "probe";
  fs::create_directories(probeTree);
  std::ofstream(probeTree / "x") << "";
  const std::string probe = (scratch.Root() / "probe.sh").string();
  std::ofstream(probe) << kProbe;
  const fs::path probeConfig = scratch.Root() / "probe.ini";
  std::ofstream(probeConfig) << FormConfiguration("/bin/sh", probeTree, {probe}, "output=view");
  const std::string probeOut = (scratch.Root() / "probe-").string();
  auto probeBy = [&](const std::string& who, const std::function<bool()>& run) {
    setenv("PROBE_OUT", (probeOut + who).c_str(), 1);
    if (!run()) std::fprintf(stderr, "the probe failed under %s\n", who.c_str());
    unsetenv("PROBE_OUT");
    return Lines(probeOut + who + ".attrs");
  };
  // bash runs the probe as a child, as its loop runs each command.
  const std::vector<std::string> byBash = probeBy("bash", [&] {
    return RunOnTerminal({"/bin/bash", "-c", "/bin/sh \"$0\" x; true", probe});
  });
  const std::vector<std::string> byRun = probeBy(
      "run", [&] { return RunOnTerminal({quillrun, "--run", "-j1", probeConfig.string()}); });
  const std::vector<std::string> byWindow =
      probeBy("window", [&] { return Window(probeConfig).Batch(); });
  const std::vector<std::string> quillrunEnv = Environment(probeOut + "run.env");
  for (const auto& [who, lines] : {std::pair{"quillrun --run", &byRun},
                                   std::pair{"the window", &byWindow}}) {
    std::string differs;
    for (const std::string& line : *lines)
      if (std::find(byBash.begin(), byBash.end(), line) == byBash.end())
        differs += "\n  " + line;
    std::printf("a command of %s, against bash's: %s\n", who,
                lines->empty() ? "not probed" : differs.empty() ? "the same" : differs.c_str());
  }
  {
    // Quillrun's own CPU time while its command sleeps: what a busy loop of its own would cost.
    const fs::path sleepConfig = scratch.Root() / "sleep.ini";
    const fs::path sleepScript = scratch.Root() / "sleep.sh";
    std::ofstream(sleepScript) << "exec sleep 2\n";
    std::ofstream(sleepConfig) << FormConfiguration("/bin/sh", probeTree, {sleepScript.string()},
                                                    "output=view");
    double before = CpuMs(RUSAGE_CHILDREN);
    RunOnTerminal({quillrun, "--run", "-j1", sleepConfig.string()});
    const double run = CpuMs(RUSAGE_CHILDREN) - before;
    Window sleeper(sleepConfig);
    before = CpuMs(RUSAGE_SELF);
    sleeper.Batch();
    const double windowMs = CpuMs(RUSAGE_SELF) - before;
    std::printf("CPU time while a command sleeps 2 s: quillrun --run %.0f ms (with the "
                "command's start), the window %.0f ms\n",
                run, windowMs);
  }

  std::vector<Contender> contenders;
  contenders.push_back({"bash loop", [&] { return RunOnTerminal(bash); }, {}, {}});
  contenders.push_back({"quillrun --run", [&] {
                          return RunOnTerminal({quillrun, "--run", "-j1", config.string()});
                        }, {}, {}});
  contenders.push_back({"quillrun --run | pipe", [&] {
                          return RunOnTerminal({quillrun, "--run", "-j1", config.string()}, true);
                        }, {}, {}});
  contenders.push_back({"window, output view", [&] { return window.Batch(); }, {}, {}});
  // The benchmark's loop, way changed by change.
  auto loop = [&](const std::string& name, const std::function<void(Way&)>& change) {
    Way way;
    change(way);
    contenders.push_back({name, [&command, &files, way] { return RunLoop(command, files, way); },
                          {}, {}});
  };
  loop("as bash", [](Way&) {});
  loop("+ own pseudo-terminal", [](Way& w) { w.out = Way::Out::OwnTerminal; });
  loop("+ output a pipe", [](Way& w) { w.out = Way::Out::Pipe; });
  loop("+ own process group", [](Way& w) { w.group = Way::Group::Own; });
  loop("+ own session", [](Way& w) { w.group = Way::Group::Session; });
  loop("+ input /dev/null", [](Way& w) { w.nullInput = true; });
  loop("+ program's folder", [](Way& w) { w.directory = "/bin"; });
  loop("+ quillrun's env", [&](Way& w) { w.env = &quillrunEnv; });

  std::printf("%d x %s, %d rounds\n", made.files, work.c_str(), rounds);
  bool ok = true;
  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < contenders.size(); ++k) {
      Contender& c = contenders[(k + static_cast<size_t>(round)) % contenders.size()];
      // The window runs in this process: its own CPU time counts, as Quillrun's does.
      const bool here = c.name.rfind("window", 0) == 0;
      const double cpu = CpuMs(RUSAGE_CHILDREN) + (here ? CpuMs(RUSAGE_SELF) : 0);
      c.wall.push_back(Time([&] {
        if (!c.run()) {
          std::fprintf(stderr, "%s: a command failed\n", c.name.c_str());
          ok = false;
        }
      }));
      c.cpu.push_back(CpuMs(RUSAGE_CHILDREN) + (here ? CpuMs(RUSAGE_SELF) : 0) - cpu);
    }
    std::printf("round %d:", round + 1);
    for (const Contender& c : contenders) std::printf(" %.0f", c.wall.back());
    std::printf(" ms\n");
    std::fflush(stdout);
  }
  std::printf("%-24s %10s %10s %8s %8s\n", "", "wall ms", "CPU ms", "wall/bash", "CPU/bash");
  for (const Contender& c : contenders)
    std::printf("%-24s %10.0f %10.0f %8.3f %8.3f\n", c.name.c_str(), Median(c.wall),
                Median(c.cpu), MedianRatio(c.wall, contenders[0].wall),
                MedianRatio(c.cpu, contenders[0].cpu));
  if (!ok) std::fprintf(stderr, "some command failed\n");
  std::printf("quillrun/bash: %.3f\n", MedianRatio(contenders[1].wall, contenders[0].wall));
  return ok ? 0 : 1;
}
