// Times CollectFiles against a floor and against peer tools selecting the same files.
//
//   collect_bench [--runs N] [--dir DIR] [100k] [1m] [deep]
//
// Trees (all three unless some are named), built once under DIR (the temporary directory by
// default) and reused on later runs; a marker file says a tree is complete:
//   100k  20 x 10 x 10 leaf directories of 50 files, 5 files in each inner one: 101,100 files
//   1m    the same one level deeper: 1,011,100 files
//   deep  one chain of 2,000 nested directories with 3 files at every level: 6,000 files
// Half the files end in .txt or .log (in mixed case); every 97th is hidden. The files are hard
// links to a few empty files, so that a million of them take one call each to make and almost
// no disk; reading directories does not tell the difference.
//
// Per tree, each contender runs N times (default 9), interleaved round by round on a warm
// cache; medians are compared:
//   collectfiles  CollectFiles with "*.txt;*.log", list built and freed, in this process
//   floor         one plain opendir/readdir pass over the same directories, in this process,
//                 matching and keeping nothing: the work no collection can avoid
//   find          find(1) selecting the same files, output read through a pipe
//   fdfind        the same with fd, when installed
// The last line holds the ratio to the floor for each tree. Exits non-zero when the contenders
// do not find the same number of files.

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "command/CollectFiles.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kMarker = "quillrun-bench-tree.marker";

// Extensions in a fixed rotation; the upper-case ones check that every contender folds case.
const char* const kExtensions[] = {".txt", ".log", ".dat", ".TXT", ".bin", ".Log", ".csv", ""};

// Makes a tree by descriptors: directories relative to their parent, files as hard links to a
// prototype kept in a hidden directory that no contender enters.
class TreeBuilder {
 public:
  explicit TreeBuilder(int rootFd) : rootFd_(rootFd) {
    mkdirat(rootFd_, ".proto", 0755);
  }

  // A new prototype: an inode takes at most some 65,000 links.
  bool NewPrototype() {
    const std::string name = ".proto/p" + std::to_string(prototypes_++);
    const int fd = openat(rootFd_, name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
    prototype_ = name;
    return true;
  }

  bool Files(int dirFd, int count) {
    for (int i = 0; i < count; ++i, ++seq_) {
      const char* ext = kExtensions[(seq_ * 7 + seq_ / 13) % std::size(kExtensions)];
      std::string name = seq_ % 97 == 0 ? ".f" : "f";
      name.append(std::to_string(seq_)).append(ext);
      if (linkat(rootFd_, prototype_.c_str(), dirFd, name.c_str(), 0) != 0) return false;
    }
    return true;
  }

  // A new directory below dirFd, opened; -1 on failure.
  static int Subdir(int dirFd, const std::string& name) {
    if (mkdirat(dirFd, name.c_str(), 0755) != 0) return -1;
    return openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }

 private:
  int rootFd_;
  int prototypes_ = 0;
  std::string prototype_;
  unsigned seq_ = 0;
};

// Inner levels of `fanouts`, 5 files in each inner directory, 50 in each leaf.
bool BuildWide(TreeBuilder& b, int dirFd, const std::vector<int>& fanouts, size_t level) {
  if (level == fanouts.size()) return b.Files(dirFd, 50);
  if ((level == 0 && !b.NewPrototype()) || !b.Files(dirFd, 5)) return false;
  const char prefix = static_cast<char>('a' + level);
  for (int i = 0; i < fanouts[level]; ++i) {
    if (level == 0 && !b.NewPrototype()) return false;
    const int sub = TreeBuilder::Subdir(dirFd, prefix + std::to_string(i));
    const bool ok = sub >= 0 && BuildWide(b, sub, fanouts, level + 1);
    if (sub >= 0) close(sub);
    if (!ok) return false;
  }
  return true;
}

bool BuildChain(TreeBuilder& b, int rootFd, int levels) {
  if (!b.NewPrototype()) return false;
  int fd = dup(rootFd);
  for (int level = 0; level < levels && fd >= 0; ++level) {
    const int next = TreeBuilder::Subdir(fd, "d");
    close(fd);
    fd = next;
    if (fd < 0 || !b.Files(fd, 3)) break;
  }
  const bool ok = fd >= 0;
  if (fd >= 0) close(fd);
  return ok;
}

struct Tree {
  const char* name;
  const char* layout;  // written to the marker: a tree of an older layout is built again
  std::function<bool(TreeBuilder&, int)> build;
};

const Tree kTrees[] = {
    {"100k", "wide 20x10x10, 50 files per leaf, 5 per inner dir, hard links",
     [](TreeBuilder& b, int fd) { return BuildWide(b, fd, {20, 10, 10}, 0); }},
    {"1m", "wide 20x10x10x10, 50 files per leaf, 5 per inner dir, hard links",
     [](TreeBuilder& b, int fd) { return BuildWide(b, fd, {20, 10, 10, 10}, 0); }},
    {"deep", "chain of 2000 dirs named d, 3 files per level, hard links",
     [](TreeBuilder& b, int fd) { return BuildChain(b, fd, 2000); }},
};

bool TreeIsComplete(const fs::path& root, const Tree& tree) {
  std::ifstream in(root / kMarker);
  std::string line;
  return std::getline(in, line) && line == tree.layout;
}

bool EnsureTree(const fs::path& root, const Tree& tree) {
  if (TreeIsComplete(root, tree)) return true;
  std::printf("building tree %s in %s ...\n", tree.name, root.c_str());
  std::fflush(stdout);
  // An interrupted or older build of our own tree; rm takes trees of any depth.
  if (fs::exists(root) &&
      std::system(("rm -rf '" + root.string() + "'").c_str()) != 0)
    return false;
  std::error_code ec;
  fs::create_directories(root, ec);
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (ec || fd < 0) return false;
  TreeBuilder builder(fd);
  const bool ok = tree.build(builder, fd);
  close(fd);
  if (ok) std::ofstream(root / kMarker) << tree.layout << '\n';
  return ok;
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One plain pass of directory reads, entered relative to the parent and depth first while the
// parent stays open, into the same directories a collection enters. Counts the entries.
long FloorWalk(int parentFd, const char* name) {
  const int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return 0;
  }
  long entries = 0;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' && (e->d_name[1] == '\0' || std::strcmp(e->d_name, "..") == 0))
      continue;
    ++entries;
    unsigned char type = e->d_type;
    struct stat st;
    if (type == DT_UNKNOWN && fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode))
      type = DT_DIR;
    if (type == DT_DIR && e->d_name[0] != '.') entries += FloorWalk(fd, e->d_name);
  }
  closedir(dir);
  return entries;
}

// One run of a contender: the count it found, or -1 when it failed.
using Contender = std::function<long()>;

long RunCommand(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  long lines = 0;
  char buffer[1 << 16];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    for (size_t i = 0; i < got; ++i) lines += buffer[i] == '\n';
  return ::pclose(pipe) == 0 ? lines : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Entry {
  Entry(std::string n, Contender r) : name(std::move(n)), run(std::move(r)) {}
  std::string name;
  Contender run;
  long count = 0;
  std::vector<double> seconds;
};

// Interleaved rounds, the order rotated each round so that no contender always follows the
// same one. Returns the collection's median over the floor's, or a negative value on failure.
double BenchTree(const fs::path& root, const Tree& tree, int runs) {
  const std::string spec = root.string() + ";subdirs;*.txt;*.log";
  // Hidden directories are pruned as CollectFiles never enters them; links are not followed
  // by any contender (the trees hold none).
  const std::string find = "find " + ShellQuote(root.string()) +
                           " -mindepth 1 \\( -type d -name '.*' -prune \\) -o"
                           " \\( -iname '*.txt' -o -iname '*.log' \\) ! -type d -print";
  const std::string fd = "fdfind --hidden --no-ignore --exclude '.*/' --ignore-case"
                         " --type f '\\.(txt|log)$' " + ShellQuote(root.string());
  std::vector<Entry> entries;
  entries.emplace_back("collectfiles", [&] {
    quillrun::FileList list;
    return static_cast<long>(quillrun::CollectFiles(spec, list));
  });
  entries.emplace_back("floor", [&] { return FloorWalk(AT_FDCWD, root.c_str()); });
  entries.emplace_back("find", [&] { return RunCommand(find); });
  if (std::system("command -v fdfind >/dev/null 2>&1") == 0)
    entries.emplace_back("fdfind", [&] { return RunCommand(fd); });

  for (Entry& e : entries) e.count = e.run();  // also warms the cache
  for (int round = 0; round < runs; ++round) {
    for (size_t k = 0; k < entries.size(); ++k) {
      Entry& e = entries[(k + static_cast<size_t>(round)) % entries.size()];
      const auto start = std::chrono::steady_clock::now();
      const long count = e.run();
      e.seconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (count != e.count) {
        std::fprintf(stderr, "%s: count changed between runs\n", e.name.c_str());
        return -1;
      }
    }
  }

  std::printf("tree %s: %s\n", tree.name, root.c_str());
  std::printf("  find: %s\n", find.c_str());
  if (entries.size() > 3) std::printf("  fdfind: %s\n", fd.c_str());
  for (const Entry& e : entries)
    std::printf("  %-13s %8.4f s  %9ld %s\n", e.name.c_str(), Median(e.seconds), e.count,
                e.name == "floor" ? "entries" : "files");
  const double collect = Median(entries[0].seconds);
  std::printf("  collectfiles/floor %.2f", collect / Median(entries[1].seconds));
  for (size_t k = 2; k < entries.size(); ++k)
    std::printf("  collectfiles/%s %.2f", entries[k].name.c_str(),
                collect / Median(entries[k].seconds));
  std::printf("\n");
  for (size_t k = 2; k < entries.size(); ++k) {
    if (entries[k].count != entries[0].count) {
      std::fprintf(stderr, "%s found %ld files, collectfiles %ld\n", entries[k].name.c_str(),
                   entries[k].count, entries[0].count);
      return -1;
    }
  }
  return collect / Median(entries[1].seconds);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  fs::path base = fs::temp_directory_path();
  std::vector<const Tree*> chosen;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--dir" && i + 1 < argc) {
      base = fs::absolute(argv[++i]);
    } else {
      const auto tree = std::find_if(std::begin(kTrees), std::end(kTrees),
                                     [&](const Tree& t) { return arg == t.name; });
      if (tree == std::end(kTrees)) {
        std::fprintf(stderr, "usage: %s [--runs N] [--dir DIR] [100k] [1m] [deep]\n", argv[0]);
        return 2;
      }
      chosen.push_back(tree);
    }
  }
  if (chosen.empty())
    for (const Tree& t : kTrees) chosen.push_back(&t);
  if (base.string().find_first_of(";'") != std::string::npos) {
    std::fprintf(stderr, "the directory's path must not hold ';' or a quote\n");
    return 2;
  }
  // The floor keeps one directory stream open per level, as a plain recursive reader does.
  // Their buffers would make the allocator hand memory back to the system and take it again
  // on every climb out of the deep chain, which measures the allocator, not the walk. Fixed
  // thresholds keep that memory, as the allocator's own adaptive ones settle to for the lists.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  std::string last = "ratio to the floor:";
  for (const Tree* tree : chosen) {
    const fs::path root = base / (std::string("quillrun-collect-") + tree->name);
    if (!EnsureTree(root, *tree)) {
      std::fprintf(stderr, "cannot build %s\n", root.c_str());
      return 2;
    }
    const double ratio = BenchTree(root, *tree, runs);
    if (ratio < 0) return 1;
    char part[64];
    std::snprintf(part, sizeof part, "  %s %.2f", tree->name, ratio);
    last += part;
  }
  std::printf("%s\n", last.c_str());
  return 0;
}
