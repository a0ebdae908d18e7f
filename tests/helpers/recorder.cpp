// Test helper: appends what it was started with to the file named by QUILLRUN_RECORD.
//
// One start record when it begins and one end record when it ends, each a single line written
// with one write() to a file opened for appending, so records of several processes never mix:
//   S <pid> <ppid> <sid> <ignored> <blocked> <ns> <cwd> <fd count> <fd>... <argc> <arg>...
//   E <pid> <ns>
// where <ignored> and <blocked> are the signal masks it started with (bit n-1 for signal n),
// <ns> is CLOCK_MONOTONIC in nanoseconds, <fd>... the open descriptors, and every string
// is written as <byte length>:<bytes> so empty strings and newlines stay unambiguous.
// QUILLRUN_RECORD_SLEEP_MS makes it sleep between the two records; QUILLRUN_RECORD_GATE names a
// file that it waits for there (a minute at most), so that a test decides when it ends.
// QUILLRUN_RECORD_WRITE_LAST makes it write its last argument's file before it ends, as a
// command writes its output.
// tests/helpers/RecordFile.h reads the file back.
#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string Str(const std::string& s) { return std::to_string(s.size()) + ":" + s; }

long long Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::vector<int> OpenDescriptors() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != dirfd(dir)) fds.push_back(fd);
  }
  closedir(dir);
  return fds;
}

// A signal mask line of /proc/self/status ("SigIgn:", "SigBlk:"), as a number.
unsigned long long SignalMask(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + key.size(), nullptr, 16);
  return 0;
}

bool Append(const char* file, const std::string& record) {
  const int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
  close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const long long start = Now();
  const std::vector<int> fds = OpenDescriptors();
  const unsigned long long ignored = SignalMask("SigIgn:");
  const unsigned long long blocked = SignalMask("SigBlk:");
  const char* file = std::getenv("QUILLRUN_RECORD");
  if (file == nullptr || *file == '\0') return 2;

  std::string cwd(4096, '\0');
  if (getcwd(cwd.data(), cwd.size()) == nullptr) cwd.clear();
  cwd.resize(cwd.find('\0') == std::string::npos ? cwd.size() : cwd.find('\0'));

  std::string record = "S " + std::to_string(getpid()) + " " + std::to_string(getppid()) + " " +
                       std::to_string(getsid(0)) + " " + std::to_string(ignored) + " " +
                       std::to_string(blocked) + " " + std::to_string(start) + " " + Str(cwd);
  record += " " + std::to_string(fds.size());
  for (const int fd : fds) record += " " + std::to_string(fd);
  record += " " + std::to_string(argc);
  for (int i = 0; i < argc; ++i) record += " " + Str(argv[i]);
  record += "\n";
  if (!Append(file, record)) return 3;

  if (const char* sleepMs = std::getenv("QUILLRUN_RECORD_SLEEP_MS")) {
    const long ms = std::atol(sleepMs);
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
  }
  if (const char* gate = std::getenv("QUILLRUN_RECORD_GATE")) {
    for (int i = 0; i < 6000 && access(gate, F_OK) != 0; ++i) {
      timespec ts{0, 10 * 1000000L};
      nanosleep(&ts, nullptr);
    }
  }
  if (std::getenv("QUILLRUN_RECORD_WRITE_LAST") != nullptr && argc > 1)
    std::ofstream(argv[argc - 1]) << "output\n";
  return Append(file, "E " + std::to_string(getpid()) + " " + std::to_string(Now()) + "\n") ? 0 : 3;
}
