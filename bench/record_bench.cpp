// The record's cost in terminal mode. A batch in terminal windows runs each command through
// quillrun-wrap, which keeps the command on a pseudo-terminal of its own and copies what it shows
// both to its terminal and into the command's record file. Here quillrun-wrap runs as a terminal
// runs it: its standard streams on a pseudo-terminal whose output this program reads as fast as
// it comes, a status file made by the launcher's rules, the command's path and the file as its
// argument, once with a record file per command (as a batch names them) and once with "-" (kept
// nowhere). Two commands: /bin/true FILE, and /bin/cat FILE printing 100 KB of text.
//
//   record_bench [--rounds N] [--files N]     default: 7 rounds of 200 files
//
// Within a round every file runs twice back to back, once with the record and once without, the
// order alternating from file to file, so that both meet the same load; the round's per-file
// time of each is its total over the files. Medians of the rounds are printed, and the last line
// holds the median of the rounds' with/without ratios for each command.
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>

#include <cstring>

#include "bench/BenchCommon.h"
#include "platform/posix/PseudoTerminal.h"
#include "platform/posix/StatusFile.h"

using namespace bench;

namespace {

constexpr size_t kTextBytes = 100 * 1024;

// 100 KB of numbered lines of text.
void FillText(std::ofstream& out, int) {
  std::string text;
  for (int line = 1; text.size() < kTextBytes; ++line)
    text += "line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog\n";
  text.resize(kTextBytes - 1);
  out << text << '\n';
}

struct Wrap {
  std::string exe;
  std::string statusFile;

  // One command through the wrapper, on a fresh pseudo-terminal whose output is read to the
  // end; record is the record file's path or "-". Returns the milliseconds it took, or a
  // negative number when the command did not end with exit code 0.
  double Run(const std::vector<std::string>& command, const std::string& record) const {
    // A status file with its room written, as the launcher makes it; only its content is reset.
    const char room[quillrun::status_file::kFileSize] = {};
    const int statusFd = open(statusFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (statusFd < 0 || pwrite(statusFd, room, sizeof room, 0) != sizeof room) return -1;
    close(statusFd);

    const auto start = Clock::now();
    std::string slaveName;
    const int master = quillrun::OpenPseudoTerminal(slaveName);
    if (master < 0) return -1;
    quillrun::SetTerminalSize(master, 80, 24);
    // Held open here too, so the pseudo-terminal is not hung up before the wrapper opens it.
    const int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::vector<std::string> args{exe, statusFile, record, "/"};
    args.insert(args.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, slaveName.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    int status = -1;
    if (error == 0) {
      const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
      char buffer[65536];
      auto drain = [&] {
        while (read(master, buffer, sizeof buffer) > 0) {
        }
      };
      for (bool ended = false; !ended;) {
        pollfd fds[2] = {{master, POLLIN, 0}, {pidfd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[0].revents != 0) drain();
        ended = fds[1].revents != 0;
      }
      waitpid(pid, &status, 0);
      drain();
      close(pidfd);
    }
    close(slave);
    close(master);
    const double ms = Milliseconds(Clock::now() - start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
  }
};

struct Workload {
  const char* name;
  std::string program;
  std::vector<std::string> files;
  std::vector<double> with, without;  // per-file milliseconds of each round
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7, files = 200;
  bool usage = argc % 2 == 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0)
      rounds = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--files") == 0)
      files = std::atoi(argv[i + 1]);
    else
      usage = true;
  }
  if (usage || rounds <= 0 || files <= 0) {
    std::fprintf(stderr, "usage: %s [--rounds N] [--files N]\n", argv[0]);
    return 2;
  }
  Scratch scratch("quillrun_record_bench");
  const Wrap wrap{QUILLRUN_WRAP_EXE, (scratch.Root() / "status").string()};
  std::vector<Workload> loads;
  loads.push_back({"/bin/true", "/bin/true", MakeTree(scratch.Root() / "empty", files), {}, {}});
  loads.push_back(
      {"cat 100 KB", "/bin/cat", MakeTree(scratch.Root() / "text", files, FillText), {}, {}});

  std::printf(
      "%s run as a terminal runs it, %d files a round, each with and without a record "
      "back to back\n",
      QUILLRUN_WRAP_EXE, files);
  int status = 0;
  for (int round = 1; round <= rounds; ++round) {
    const fs::path records = scratch.Root() / "records";
    for (Workload& load : loads) {
      fs::create_directories(records);
      double with = 0, without = 0;
      for (int k = 0; k < files; ++k) {
        const std::vector<std::string> command{load.program, load.files[k]};
        const std::string record = (records / ("file " + std::to_string(k) + ".txt")).string();
        double a, b;
        if (k % 2 == 0) {
          a = wrap.Run(command, record);
          b = wrap.Run(command, "-");
        } else {
          b = wrap.Run(command, "-");
          a = wrap.Run(command, record);
        }
        if (a < 0 || b < 0) status = 1;
        with += a;
        without += b;
      }
      if (load.program == "/bin/cat" && fs::file_size(records / "file 0.txt") < kTextBytes)
        status = 1;  // the record must hold what the command printed
      fs::remove_all(records);
      load.with.push_back(with / files);
      load.without.push_back(without / files);
      std::printf("round %d, %s: per file %.3f ms with the record, %.3f ms without\n", round,
                  load.name, load.with.back(), load.without.back());
      std::fflush(stdout);
    }
  }
  std::string last = "record / no record, per file:";
  for (const Workload& load : loads) {
    const double ratio = MedianRatio(load.with, load.without);
    std::printf(
        "%s, medians per file: with the record %.3f ms, without %.3f ms; median ratio "
        "%.3f (%+.1f %%)\n",
        load.name, Median(load.with), Median(load.without), ratio, (ratio - 1) * 100);
    char part[64];
    std::snprintf(part, sizeof part, "%s %s %.3f", last.back() == ':' ? "" : ",", load.name, ratio);
    last += part;
  }
  if (status != 0) std::fprintf(stderr, "some command failed or its record is short\n");
  std::printf("%s\n", last.c_str());
  return status;
}
