// Times Quillrun's start-up, from just before exec to the MapNotify of its top-level window,
// and reads its memory once it is idle, against a bare Qt Widgets window of the same size and
// title (bare_window, built beside it), and against a window that shows only the
// configuration's information lines and one label (text_window): what drawing any text costs,
// fontconfig and the font database included, which the bare window never pays.
//
//   startup_bench [--rounds N] [OTHER_QUILLRUN...]
//
// Quillrun runs on the bundled example and on a ten-row configuration; other builds of it named
// on the command line (a candidate change, say) run the same way in the same rounds, and are
// also compared with the built quillrun round by round (the median of the per-round ratios,
// which follows slow changes of the machine's load less than a ratio of medians). Each round
// starts every program once, in an order that rotates from round to round; one warm-up round
// is not counted.
//
// A window is ours when its _NET_WM_PID (or that of a window a window manager framed) is the
// started process. The process's CPU time (all its threads) is read as soon as the window is
// mapped: other load on the machine disturbs it less than the wall time. Memory (resident, and
// the written part of it) is read from /proc/PID/smaps_rollup once the process has stopped
// using CPU, then the process is ended. Runs that show no window are reported and left out.
// Uses $DISPLAY when set, else starts its own Xvfb. Figures are medians; the start-up ratios
// are on the last line.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/Fields.h"
#include "config/LineReader.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kDefaultRounds = 15;
constexpr auto kMapTimeout = 20s;
constexpr const char* kScreen = "1280x1024x24";

// The programs run at the priority the benchmark was started with; the benchmark itself, which
// mostly waits, runs raised where it may, so that on a busy machine it notices a map at once
// instead of letting the program run on (its CPU time read late) while it waits for a core.
int gNice = 0;

volatile pid_t gXvfb = 0;
volatile pid_t gChild = 0;

void OnSignal(int sig) {
  if (gChild > 0) ::kill(gChild, SIGKILL);
  if (gXvfb > 0) ::kill(gXvfb, SIGTERM);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Reap(pid_t pid) {
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 40; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(50ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Starts Xvfb on the first free display; returns its name, e.g. ":1".
std::optional<std::string> StartXvfb() {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const std::string fd = std::to_string(fds[1]);
  const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", kScreen, "-nolisten", "tcp", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (err != 0) {
    ::close(fds[0]);
    std::fprintf(stderr, "cannot start Xvfb: %s\n", std::strerror(err));
    return std::nullopt;
  }
  gXvfb = pid;
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) {
    std::fprintf(stderr, "Xvfb did not report a display\n");
    Reap(pid);
    gXvfb = 0;
    return std::nullopt;
  }
  return ":" + number;
}

// The window's size and title from a configuration's header line.
struct Header {
  int width = 0;
  int height = 0;
  std::string title;
};

std::optional<Header> ReadHeader(const std::string& path) {
  try {
    quillrun::LineReader reader(path);
    std::string line;
    if (!reader.ReadUsedLine(line)) return std::nullopt;
    quillrun::FieldArray fields;
    const int n = quillrun::SplitFields(line, fields, ";");
    Header h;
    h.title = std::string(quillrun::FieldOf(fields, n, 3));
    h.width = std::atoi(std::string(quillrun::FieldOf(fields, n, 4)).c_str());
    h.height = std::atoi(std::string(quillrun::FieldOf(fields, n, 5)).c_str());
    if (h.width <= 0 || h.height <= 0) return std::nullopt;
    return h;
  } catch (...) {
    return std::nullopt;
  }
}

struct Target {
  std::string name;
  std::vector<std::string> argv;
  std::vector<double> startMs;
  std::vector<double> cpuMs;
  std::vector<std::pair<int, double>> startByRound, cpuByRound;  // (round, value) of counted runs
  std::vector<double> dirtyKb;
  std::vector<double> rssKb;
  int failures = 0;
  std::string window;  // the mapped window's size, from the first run that showed one
};

// Resident memory of a process in kB: all of it, and the pages it has written (heap, stacks,
// relocated data). Neither depends on what else runs on the machine, as Pss and the clean
// private pages do (a library page counts as shared only while another process maps it).
bool ReadMemory(pid_t pid, double& rss, double& dirty) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  rss = -1;
  dirty = 0;
  for (std::string line; std::getline(in, line);) {
    const double value = std::atof(line.c_str() + line.find(':') + 1);
    if (line.rfind("Rss:", 0) == 0) rss = value;
    if (line.rfind("Private_Dirty:", 0) == 0 || line.rfind("Shared_Dirty:", 0) == 0) dirty += value;
  }
  return rss >= 0;
}

// CPU time the process has used so far, in ms, threads that have ended included; -1 when it
// cannot be read.
double CpuMs(pid_t pid) {
  clockid_t clock;
  timespec ts{};
  if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &ts) != 0) return -1;
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Waits until the process has used under 1 ms of CPU in 100 ms (its first paint done), at
// most 3 s.
void WaitIdle(pid_t pid) {
  std::this_thread::sleep_for(200ms);
  double last = CpuMs(pid);
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(100ms);
    const double now = CpuMs(pid);
    if (now - last < 1) return;
    last = now;
  }
}

class Display {
 public:
  explicit Display(const std::string& name) {
    conn_ = xcb_connect(name.c_str(), nullptr);
    if (xcb_connection_has_error(conn_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
    const char* atom = "_NET_WM_PID";
    auto* reply = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::strlen(atom), atom), nullptr);
    if (reply != nullptr) pidAtom_ = reply->atom;
    std::free(reply);
    ok_ = pidAtom_ != XCB_ATOM_NONE;
  }
  ~Display() { xcb_disconnect(conn_); }
  bool Ok() const { return ok_ && !xcb_connection_has_error(conn_); }
  int Fd() const { return xcb_get_file_descriptor(conn_); }

  void Drain() {
    Sync();
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) std::free(e);
  }

  // The top-level window of pid among the mapped windows reported since the last call, if any.
  std::optional<xcb_window_t> MappedWindowOf(pid_t pid) {
    std::optional<xcb_window_t> found;
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
      if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY && !found) {
        const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(e);
        if (!map->override_redirect) found = OwnedBy(map->window, pid);
      }
      std::free(e);
    }
    return found;
  }

  std::string SizeOf(xcb_window_t window) {
    auto* g = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr);
    if (g == nullptr) return "?";
    const std::string size = std::to_string(g->width) + "x" + std::to_string(g->height);
    std::free(g);
    return size;
  }

 private:
  void Sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

  std::optional<uint32_t> PidOf(xcb_window_t window) {
    auto* p = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    std::optional<uint32_t> pid;
    if (p != nullptr && p->format == 32 && xcb_get_property_value_length(p) == 4)
      pid = *static_cast<uint32_t*>(xcb_get_property_value(p));
    std::free(p);
    return pid;
  }

  // The window itself, or the client inside a window manager's frame.
  std::optional<xcb_window_t> OwnedBy(xcb_window_t window, pid_t pid) {
    if (PidOf(window) == static_cast<uint32_t>(pid)) return window;
    auto* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, window), nullptr);
    std::optional<xcb_window_t> found;
    if (tree != nullptr) {
      const xcb_window_t* children = xcb_query_tree_children(tree);
      for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i)
        if (PidOf(children[i]) == static_cast<uint32_t>(pid)) found = children[i];
    }
    std::free(tree);
    return found;
  }

  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
  bool ok_ = false;
};

std::string StatusText(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed by signal ") + strsignal(WTERMSIG(status));
  return "stopped";
}

std::string Tail(const std::string& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() > 2000) text = "..." + text.substr(text.size() - 2000);
  return text;
}

// The median over the rounds both ran in of a's value divided by b's.
double PairedRatio(const std::vector<std::pair<int, double>>& a, const std::vector<std::pair<int, double>>& b) {
  std::vector<double> ratios;
  for (const auto& [round, value] : a)
    for (const auto& [otherRound, other] : b)
      if (round == otherRound && other > 0) ratios.push_back(value / other);
  return Median(ratios);
}

// One start of a target; false (after saying why) when it showed no window.
bool RunOnce(Display& display, Target& target, const std::string& errFile, int round) {
  std::vector<char*> argv;
  for (std::string& a : target.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  display.Drain();
  const Clock::time_point start = Clock::now();
  pid_t pid = 0;
  const int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    std::fprintf(stderr, "FAILED: %s: cannot start %s: %s\n", target.name.c_str(), argv[0], std::strerror(err));
    ++target.failures;
    return false;
  }
  gChild = pid;
  ::setpriority(PRIO_PROCESS, pid, gNice);

  std::optional<xcb_window_t> window;
  Clock::time_point mapped;
  std::string failure;
  pollfd pfd{display.Fd(), POLLIN, 0};
  while (!window) {
    ::poll(&pfd, 1, 20);
    mapped = Clock::now();
    // Replies read while looking at other windows may have queued events; look every time.
    window = display.MappedWindowOf(pid);
    if (window) break;
    if (!display.Ok()) {
      failure = "lost the connection to the display";
      break;
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      failure = StatusText(status) + " before mapping a window";
      pid = 0;
      break;
    }
    if (mapped - start > kMapTimeout) {
      failure = "no window within " + std::to_string(kMapTimeout.count()) + " s";
      break;
    }
  }

  bool ok = false;
  if (window) {
    const double cpu = CpuMs(pid);
    WaitIdle(pid);
    double rss = 0, dirty = 0;
    if (!ReadMemory(pid, rss, dirty)) {
      failure = "cannot read /proc/" + std::to_string(pid) + "/smaps_rollup";
    } else {
      ok = true;
      if (target.window.empty()) target.window = display.SizeOf(*window);
      if (round > 0) {
        target.startMs.push_back(Ms(mapped - start));
        target.cpuMs.push_back(cpu);
        target.startByRound.emplace_back(round, target.startMs.back());
        target.cpuByRound.emplace_back(round, cpu);
        target.rssKb.push_back(rss);
        target.dirtyKb.push_back(dirty);
      }
    }
  }
  if (pid > 0) Reap(pid);
  gChild = 0;
  if (!ok) {
    ++target.failures;
    std::fflush(stdout);
    std::fprintf(stderr, "FAILED (left out): %s: %s\n", target.name.c_str(), failure.c_str());
    const std::string tail = Tail(errFile);
    if (!tail.empty()) std::fprintf(stderr, "--- its standard error:\n%s\n---\n", tail.c_str());
  }
  return ok;
}

}  // namespace

// Program p of the command line's list: 0 the built quillrun, 1 the text window, then others.
std::string ProgramName(size_t p) {
  if (p == 0) return "quillrun";
  if (p == 1) return "text window";
  return "other " + std::to_string(p - 1);
}

int main(int argc, char** argv) {
  int rounds = kDefaultRounds;
  // The text window is measured like another build, and named for what it is.
  std::vector<std::string> programs = {QUILLRUN_EXE, TEXT_WINDOW_EXE};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (!arg.empty() && arg[0] != '-') {
      programs.push_back(arg);
    } else {
      rounds = 0;
      break;
    }
  }
  if (rounds < 1) {
    std::fprintf(stderr,
                 "usage: startup_bench [--rounds N] [OTHER_QUILLRUN...]\n"
                 "  N rounds (default %d); other builds of quillrun are measured alongside\n",
                 kDefaultRounds);
    return 2;
  }
  ::signal(SIGINT, OnSignal);
  ::signal(SIGTERM, OnSignal);
  ::signal(SIGHUP, OnSignal);

  struct Config {
    const char* label;
    std::string path;
    Header header;
  };
  Config configs[] = {{"example", QUILLRUN_EXAMPLE_INI, {}}, {"ten rows", QUILLRUN_TEN_ROWS_INI, {}}};
  for (Config& c : configs) {
    const auto header = ReadHeader(c.path);
    if (!header) {
      std::fprintf(stderr, "%s: no header line with a width and a height\n", c.path.c_str());
      return 1;
    }
    c.header = *header;
  }

  const char* given = std::getenv("DISPLAY");
  std::string displayName;
  if (given != nullptr && *given != '\0') {
    displayName = given;
    std::printf("display %s (from DISPLAY)\n", given);
  } else {
    const auto started = StartXvfb();
    if (!started) return 1;
    displayName = *started;
    std::printf("display %s (own Xvfb, %s)\n", displayName.c_str(), kScreen);
  }
  ::setenv("DISPLAY", displayName.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  errno = 0;
  gNice = ::getpriority(PRIO_PROCESS, 0);
  if (errno == 0 && ::setpriority(PRIO_PROCESS, 0, gNice - 10) == 0)
    std::printf("watching at nice %d, programs at nice %d\n", gNice - 10, gNice);
  else
    std::printf("watching at the programs' priority (nice %d): raising it was not allowed\n", gNice);

  int status = 0;
  {
    Display display(displayName);
    if (!display.Ok()) {
      std::fprintf(stderr, "cannot watch display %s\n", displayName.c_str());
      status = 1;
    }

    // Per configuration: the bare window, then each program.
    std::vector<Target> targets;
    const size_t perConfig = 1 + programs.size();
    for (const Config& c : configs) {
      const std::string w = std::to_string(c.header.width), h = std::to_string(c.header.height);
      Target bare;
      bare.name = "bare window " + w + "x" + h;
      bare.argv = {BARE_WINDOW_EXE, w, h, c.header.title};
      targets.push_back(bare);
      for (size_t p = 0; p < programs.size(); ++p) {
        Target app;
        app.name = ProgramName(p) + ", " + c.label;
        app.argv = {programs[p], c.path};
        targets.push_back(app);
      }
    }
    std::printf("bare window  %s\nquillrun     %s\n", BARE_WINDOW_EXE, QUILLRUN_EXE);
    for (size_t p = 1; p < programs.size(); ++p)
      std::printf("%-12s %s\n", ProgramName(p).c_str(), programs[p].c_str());
    std::printf("configurations %s, %s\n", configs[0].path.c_str(), configs[1].path.c_str());
    std::printf("%d rounds after one warm-up round, order rotating; medians\n", rounds);
    std::fflush(stdout);

    char errTemplate[] = "/tmp/startup_bench.XXXXXX";
    const int errFd = ::mkstemp(errTemplate);
    if (errFd >= 0) ::close(errFd);
    const std::string errFile = errTemplate;

    const size_t n = targets.size();
    for (int round = 0; status == 0 && round <= rounds; ++round) {
      for (size_t i = 0; i < n; ++i) RunOnce(display, targets[(i + round) % n], errFile, round);
    }
    ::unlink(errFile.c_str());

    if (status == 0) {
      std::printf("\n%-24s %12s %16s %8s %10s %10s %10s\n", "", "start-up ms", "(min - max)", "CPU ms", "Rss kB",
                  "dirty kB", "window");
      int failures = 0;
      for (const Target& t : targets) {
        failures += t.failures;
        if (t.startMs.empty()) {
          std::printf("%-24s no run showed a window\n", t.name.c_str());
          status = 1;
          continue;
        }
        const auto [lo, hi] = std::minmax_element(t.startMs.begin(), t.startMs.end());
        std::printf("%-24s %12.1f %7.1f - %6.1f %8.1f %10.0f %10.0f %10s\n", t.name.c_str(), Median(t.startMs), *lo,
                    *hi, Median(t.cpuMs), Median(t.rssKb), Median(t.dirtyKb), t.window.c_str());
      }
      if (failures > 0) std::printf("runs left out for showing no window: %d (see above)\n", failures);
      for (size_t i = 0; i < n; ++i)
        if (i % perConfig != 0 && targets[i].window != targets[i - i % perConfig].window)
          std::printf("WARNING: %s mapped a window of another size than the bare window\n", targets[i].name.c_str());
    }
    if (status == 0) {
      // Program p (0: the built quillrun) against the bare window, per configuration.
      auto ratios = [&](size_t p, std::vector<double> Target::*member) {
        char text[64];
        const Target* t = targets.data();
        std::snprintf(text, sizeof text, "example %.2fx, ten rows %.2fx",
                      Median(t[1 + p].*member) / Median(t[0].*member),
                      Median(t[perConfig + 1 + p].*member) / Median(t[perConfig].*member));
        return std::string(text);
      };
      for (size_t p = 1; p < programs.size(); ++p) {
        const std::string program = ProgramName(p);
        const char* name = program.c_str();
        std::printf("%s / bare window: memory ratio (Rss) %s\n", name, ratios(p, &Target::rssKb).c_str());
        std::printf("%s / bare window: CPU ratio %s\n", name, ratios(p, &Target::cpuMs).c_str());
        std::printf("%s / bare window: start-up ratio %s\n", name, ratios(p, &Target::startMs).c_str());
        const Target* t = targets.data();
        std::printf("%s / quillrun, per round: start-up example %.3f, ten rows %.3f; CPU example %.3f, ten rows %.3f\n",
                    name, PairedRatio(t[1 + p].startByRound, t[1].startByRound),
                    PairedRatio(t[perConfig + 1 + p].startByRound, t[perConfig + 1].startByRound),
                    PairedRatio(t[1 + p].cpuByRound, t[1].cpuByRound),
                    PairedRatio(t[perConfig + 1 + p].cpuByRound, t[perConfig + 1].cpuByRound));
      }
      std::printf("memory ratio (Rss, quillrun / bare window): %s\n", ratios(0, &Target::rssKb).c_str());
      std::printf("memory ratio (dirty, quillrun / bare window): %s\n", ratios(0, &Target::dirtyKb).c_str());
      std::printf("CPU ratio (CPU time when mapped, quillrun / bare window): %s\n", ratios(0, &Target::cpuMs).c_str());
      std::printf("start-up ratio (exec to window mapped, quillrun / bare window): %s\n",
                  ratios(0, &Target::startMs).c_str());
    }
  }
  if (gXvfb > 0) {
    Reap(gXvfb);
    gXvfb = 0;
  }
  return status;
}
