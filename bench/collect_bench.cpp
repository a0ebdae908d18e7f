// Times CollectFiles against find(1) selecting the same files of one large tree.
//
//   collect_bench [tree]
//
// Without an argument the tree is built once under the temporary directory and reused on later
// runs (a marker file says it is complete). A given directory is built when it does not exist
// and used as it stands otherwise. Both searches run a few times on a warm cache; the best time
// of each counts. Exits non-zero when the two do not find the same number of files.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command/CollectFiles.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kMarker = "quillrun-bench-tree.marker";
constexpr const char* kLayout = "layout 1: 20x10x10 leaf dirs of 50 files, 5 files per inner dir";
constexpr int kRuns = 5;

// Extensions in a fixed rotation; the upper-case ones check that both sides fold case.
const char* const kExtensions[] = {".txt", ".log", ".dat", ".TXT", ".bin", ".Log", ".csv", ""};

void MakeFiles(const fs::path& dir, int count, unsigned& seq) {
  for (int i = 0; i < count; ++i, ++seq) {
    const char* ext = kExtensions[(seq * 7 + seq / 13) % std::size(kExtensions)];
    // Every 97th file is hidden: both sides list hidden files.
    std::string name = seq % 97 == 0 ? ".f" : "f";
    name.append(std::to_string(seq)).append(ext);
    const int fd = ::open((dir / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
}

fs::path Numbered(const fs::path& parent, const char* prefix, int n) {
  std::string name(prefix);
  name.append(std::to_string(n));
  return parent / name;
}

bool BuildTree(const fs::path& root) {
  std::printf("building tree in %s ...\n", root.c_str());
  std::fflush(stdout);
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return false;
  unsigned seq = 0;
  for (int a = 0; a < 20; ++a) {
    const fs::path da = Numbered(root, "a", a);
    fs::create_directory(da, ec);
    MakeFiles(da, 5, seq);
    for (int b = 0; b < 10; ++b) {
      const fs::path db = Numbered(da, "b", b);
      fs::create_directory(db, ec);
      MakeFiles(db, 5, seq);
      for (int c = 0; c < 10; ++c) {
        const fs::path dc = Numbered(db, "c", c);
        fs::create_directory(dc, ec);
        MakeFiles(dc, 50, seq);
      }
    }
  }
  std::ofstream(root / kMarker) << kLayout << '\n';
  return true;
}

bool TreeIsComplete(const fs::path& root) {
  std::ifstream in(root / kMarker);
  std::string line;
  return std::getline(in, line) && line == kLayout;
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// One CollectFiles run, list included (built and freed): what a batch Run pays.
long RunCollect(const std::string& spec, double& seconds) {
  const auto start = std::chrono::steady_clock::now();
  long count;
  {
    std::vector<std::string> list;
    count = quillrun::CollectFiles(spec, list);
  }
  seconds = Seconds(std::chrono::steady_clock::now() - start);
  return count;
}

// One find run with its output read through a pipe and counted by lines; -1 when it failed.
long RunFind(const std::string& command, double& seconds) {
  const auto start = std::chrono::steady_clock::now();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  long lines = 0;
  char buffer[1 << 16];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    for (size_t i = 0; i < got; ++i) lines += buffer[i] == '\n';
  const int status = ::pclose(pipe);
  seconds = Seconds(std::chrono::steady_clock::now() - start);
  return status == 0 ? lines : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool given = argc > 1;
  const fs::path root = given ? fs::absolute(argv[1]) : fs::temp_directory_path() / "quillrun-collect-bench";
  if (root.string().find(';') != std::string::npos) {
    std::fprintf(stderr, "the tree's path must not hold ';'\n");
    return 2;
  }
  if (!fs::exists(root)) {
    if (!BuildTree(root)) {
      std::fprintf(stderr, "cannot create %s\n", root.c_str());
      return 2;
    }
  } else if (!given && !TreeIsComplete(root)) {
    fs::remove_all(root);  // an interrupted or older build of our own tree
    if (!BuildTree(root)) return 2;
  }

  const std::string spec = root.string() + ";subdirs;*.txt;*.log";
  // Hidden directories are pruned as CollectFiles never enters them; links are not followed
  // by either, and only links to directories would differ (find lists them, we do not).
  const std::string find = "find " + ShellQuote(root.string()) +
                           " -mindepth 1 \\( -type d -name '.*' -prune \\) -o"
                           " \\( -iname '*.txt' -o -iname '*.log' \\) ! -type d -print";

  double collectBest = 1e9, findBest = 1e9, t = 0;
  long collectCount = RunCollect(spec, t);  // warm the cache for both
  long findCount = RunFind(find, t);
  for (int i = 0; i < kRuns; ++i) {
    const long c = RunCollect(spec, t);
    collectBest = std::min(collectBest, t);
    const long f = RunFind(find, t);
    findBest = std::min(findBest, t);
    if (c != collectCount || f != findCount) {
      std::fprintf(stderr, "counts changed between runs\n");
      return 1;
    }
  }
  std::printf("tree %s\n", root.c_str());
  std::printf("specification %s\n", spec.c_str());
  std::printf("command %s\n", find.c_str());
  std::printf("files found: collectfiles %ld  find %ld\n", collectCount, findCount);
  if (findCount < 0) {
    std::fprintf(stderr, "find failed\n");
    return 1;
  }
  if (collectCount != findCount) {
    std::fprintf(stderr, "the counts differ\n");
    return 1;
  }
  std::printf("collectfiles %.3f s  find %.3f s  ratio %.2f\n", collectBest, findBest,
              collectBest / findBest);
  return 0;
}
