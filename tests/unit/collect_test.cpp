#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command/CollectFiles.h"
#include "command/FileList.h"
#include "command/FileMask.h"
#include "config/Fields.h"

namespace fs = std::filesystem;
using quillrun::CollectFiles;
using quillrun::FileList;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;

namespace {

// Makes an empty file name in the directory dirFd.
void TouchAt(int dirFd, const char* name) {
  const int fd = openat(dirFd, name, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << name;
  close(fd);
}

// Makes a chain of `levels` nested directories, each called name, below dirFd, one descriptor
// at a time since no path could name its lower end; at(level, fd) runs in each of them.
template <typename AtLevel>
void MakeChain(int dirFd, const char* name, int levels, AtLevel at) {
  int fd = dup(dirFd);
  for (int level = 1; level <= levels && fd >= 0; ++level) {
    ASSERT_EQ(mkdirat(fd, name, 0755), 0) << level;
    const int next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
    ASSERT_GE(fd, 0) << level;
    at(level, fd);
  }
  close(fd);
}

std::string Repeat(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// A fresh directory tree per test; the current directory is put back afterwards.
class CollectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "quillrun-collect-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root_ = fs::canonical(templ).string();
    savedCwd_ = quillrun::CurrentDirectory();
  }
  void TearDown() override {
    quillrun::SetCurrentDirectory(savedCwd_);
    for (const std::string& d : locked_) chmod(d.c_str(), 0755);
    std::error_code ec;
    fs::remove_all(root_, ec);
    // A tree deeper than a path can name may be too deep for remove_all; rm takes any depth.
    if (ec) {
      EXPECT_EQ(std::system(("rm -rf '" + root_ + "'").c_str()), 0);
    }
  }

  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }
  void Touch(const std::string& rel) {
    fs::create_directories(fs::path(Path(rel)).parent_path());
    std::ofstream(Path(rel)) << "x";
  }
  void Dir(const std::string& rel) { fs::create_directories(Path(rel)); }

  // Collects with the root written in front of the FileList string and strips it from the
  // paths again, so that expectations read as relative paths.
  std::vector<std::string> Collect(const std::string& specTail, int* count = nullptr) {
    std::vector<std::string> list;
    const int n = CollectFiles(root_ + specTail, list);
    EXPECT_EQ(n, static_cast<int>(list.size()));
    if (count) *count = n;
    for (std::string& p : list) {
      EXPECT_EQ(p.compare(0, root_.size() + 1, root_ + "/"), 0) << p;
      p.erase(0, root_.size() + 1);
    }
    return list;
  }

  std::string root_;
  std::string savedCwd_;
  std::vector<std::string> locked_;
};

TEST_F(CollectTest, OrderIsMaskByMaskThenEachSubdirectoryTree) {
  for (const char* f : {"a.txt", "b.log", "s1/c.txt", "s1/d.log", "s1/deep/e.txt", "s2/f.log",
                        "s2/g.txt"})
    Touch(f);
  std::vector<std::string> list = {"kept"};
  const int n = CollectFiles(root_ + ";subdirs;*.txt;*.log", list);
  EXPECT_EQ(n, 7);
  EXPECT_THAT(list,
              ElementsAre("kept", Path("a.txt"), Path("b.log"), Path("s1/c.txt"), Path("s1/d.log"),
                          Path("s1/deep/e.txt"), Path("s2/g.txt"), Path("s2/f.log")));
}

TEST_F(CollectTest, EachDirectoryInNameOrderWhateverOrderTheTreeWasMadeIn) {
  // Upper-case forms decide ("_" after the letters, a name before its own longer forms, digits
  // one by one), then bytes between names that differ in letter case only; letters beyond
  // ASCII by their upper-case forms after ASCII; a byte that is no UTF-8 last.
  const std::string upperE = "\xc3\x89", lowerE = "\xc3\xa9";  // É, é
  const std::vector<std::string> files = {
      "1.txt",  "A.TXT",          "a.txt",          "a10.txt",        "a2.txt",
      "aB.txt", "ab.txt",         "a_b.txt",        "Z.txt",          "zz.txt",
      "~.txt",  upperE + "a.txt", lowerE + "b.txt", lowerE + "C.txt", "\xff.txt"};
  const std::vector<std::string> dirs = {"A", "b", "_c", lowerE};
  std::vector<std::string> made = files;
  for (const std::string& d : dirs) made.push_back(d + "/f.txt");
  made.push_back("W.log");
  made.push_back("x.log");
  // Made in shuffled orders: whatever order the file system keeps, the list is the same.
  for (const unsigned order : {1u, 2u, 3u}) {
    SCOPED_TRACE(order);
    std::mt19937 random(order);
    std::shuffle(made.begin(), made.end(), random);
    for (const std::string& f : made) Touch("t" + std::to_string(order) + "/" + f);
    std::vector<std::string> expected = {"W.log", "x.log"};
    expected.insert(expected.end(), files.begin(), files.end());
    for (const std::string& d : dirs) expected.push_back(d + "/f.txt");
    for (std::string& e : expected) e = "t" + std::to_string(order) + "/" + e;
    EXPECT_THAT(Collect("/t" + std::to_string(order) + ";subdirs;*.log;*.txt"),
                ElementsAreArray(expected));
  }
}

TEST_F(CollectTest, FieldsDecideRecursionAndMasks) {
  Touch("a.txt");
  Touch("s/b.txt");
  struct Case {
    const char* tail;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {";subdirs;*.txt", {"a.txt", "s/b.txt"}},
      {";subdirs;*.txt;", {"a.txt", "s/b.txt"}},  // a closing ";" adds no mask
      {";Subdirs;*.txt", {"a.txt"}},
      {"; subdirs;*.txt", {"a.txt"}},
      {";subdirs ;*.txt", {"a.txt"}},
      {";;*.txt", {"a.txt"}},
      {";subdirs;;*.txt", {"a.txt", "s/b.txt"}},  // an empty mask matches nothing
      {";;*.txt;a.*", {"a.txt", "a.txt"}},         // one entry per matching mask
      {";subdirs", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    int count = -1;
    EXPECT_THAT(Collect(c.tail, &count), ElementsAreArray(c.expected)) << c.tail;
    EXPECT_EQ(count, static_cast<int>(c.expected.size())) << c.tail;
  }
}

TEST_F(CollectTest, MasksMatchLikeFileMasks) {
  for (const char* f : {"Readme.TXT", "notes.txt", "data.dat", "noext", ".hidden.txt", "a.b.c",
                        "x1.log", "x22.log"})
    Touch(f);
  Dir("dir.txt");  // directories are never listed
  const std::vector<std::string> all = {"Readme.TXT", "notes.txt", "data.dat", "noext",
                                        ".hidden.txt", "a.b.c", "x1.log", "x22.log"};
  struct Case {
    const char* mask;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"*.txt", {"Readme.TXT", "notes.txt", ".hidden.txt"}},
      {"*.TxT", {"Readme.TXT", "notes.txt", ".hidden.txt"}},
      {"README.txt", {"Readme.TXT"}},
      {"*.*", all},
      {"*", all},
      {"x?.log", {"x1.log"}},
      {"x??.LOG", {"x22.log"}},
      {"x*.log", {"x1.log", "x22.log"}},
      {"no*", {"noext", "notes.txt"}},
      {"*.b.*", {"a.b.c"}},
      {"n*t*", {"noext", "notes.txt"}},
      {"*a*.d?t", {"data.dat"}},
      {"noext", {"noext"}},
      {"?", {}},
      {"*.t", {}},
  };
  for (const Case& c : cases)
    EXPECT_THAT(Collect(std::string(";;") + c.mask), UnorderedElementsAreArray(c.expected))
        << c.mask;
}

TEST_F(CollectTest, MasksBeyondAsciiFoldCaseAndTakeWholeCharacters) {
  const std::string cafe = "Caf\xc3\xa9.txt", upper = "\xc3\x89t\xc3\xa9.TXT", latin1 = "caf\xe9.txt";
  for (const std::string& f : {cafe, upper, latin1, std::string("x.txt")}) Touch(f);
  struct Case {
    std::string mask;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"caf\xc3\x89.*", {cafe}},                 // É matches é
      {"\xc3\xa9*", {upper}},                    // é matches É
      {"caf?.txt", {cafe, latin1}},             // ? is one character, or one stray byte
      {"????.txt", {cafe, latin1}},
      {"?t?.txt", {upper}},
      {"caf\xe9.txt", {latin1}},                 // a stray byte matches only itself
  };
  for (const Case& c : cases)
    EXPECT_THAT(Collect(std::string(";;") + c.mask), UnorderedElementsAreArray(c.expected))
        << c.mask;
}

TEST_F(CollectTest, HiddenFilesListedDotDirectoriesNotEntered) {
  Touch(".hid.txt");
  Touch(".git/x.txt");
  Touch("vis/.y.txt");
  EXPECT_THAT(Collect(";subdirs;*.txt"), ElementsAre(".hid.txt", "vis/.y.txt"));
}

TEST_F(CollectTest, LinksToFilesListedLinksToDirectoriesNeither) {
  Touch("real.txt");
  Dir("sub");
  fs::create_symlink("real.txt", Path("link.txt"));
  fs::create_symlink("missing.txt", Path("dangling.txt"));
  fs::create_symlink(root_, Path("loop"));          // back to the top
  fs::create_symlink("..", Path("sub/up"));         // back from below
  fs::create_symlink(Path("sub"), Path("sublink"));  // a second way into the tree
  ASSERT_EQ(mkfifo(Path("pipe.txt").c_str(), 0644), 0);
  EXPECT_THAT(Collect(";subdirs;*"),
              UnorderedElementsAreArray({"real.txt", "link.txt", "dangling.txt", "pipe.txt"}));
}

TEST_F(CollectTest, UnreadableOrMissingDirectoriesYieldNothing) {
  Touch("open/y.txt");
  Touch("locked/x.txt");
  std::vector<std::string> list = {"kept"};
  EXPECT_EQ(CollectFiles(Path("missing") + ";subdirs;*", list), 0);
  EXPECT_EQ(CollectFiles(Path("open/y.txt") + ";subdirs;*", list), 0);  // a file, not a directory
  EXPECT_THAT(list, ElementsAre("kept"));

  Touch("through/sub/z.txt");
  ASSERT_EQ(chmod(Path("locked").c_str(), 0), 0);
  locked_.push_back(Path("locked"));
  ASSERT_EQ(chmod(Path("through").c_str(), 0111), 0);  // may be passed through, not read
  locked_.push_back(Path("through"));
  if (DIR* d = opendir(Path("locked").c_str())) {
    closedir(d);
    GTEST_SKIP() << "permissions do not stop this user from reading (root)";
  }
  EXPECT_THAT(Collect(";subdirs;*"), ElementsAre("open/y.txt"));
  EXPECT_THAT(Collect("/through;;sub/*.txt"), ElementsAre("through/sub/z.txt"));
}

TEST_F(CollectTest, RelativeDirectoryResolvedAgainstCurrentDirectory) {
  Touch("s/b.txt");
  Touch("t/c.txt");
  ASSERT_TRUE(quillrun::SetCurrentDirectory(Path("s")));
  std::vector<std::string> list;
  EXPECT_EQ(CollectFiles("../t;;*.txt", list), 1);
  EXPECT_EQ(CollectFiles(".;;*.txt", list), 1);
  EXPECT_THAT(list, ElementsAre(Path("t/c.txt"), Path("s/./b.txt")));

  list.clear();
  EXPECT_EQ(CollectFiles("s;;*.txt", list, root_), 1);  // a given current directory
  EXPECT_THAT(list, ElementsAre(Path("s/b.txt")));
}

TEST_F(CollectTest, EmptyDirectorySearchesCurrentDirectory) {
  Touch("a.txt");
  ASSERT_TRUE(quillrun::SetCurrentDirectory(root_));
  std::vector<std::string> list;
  EXPECT_EQ(CollectFiles(";subdirs;a.txt", list), 1);
  // The current directory, its separator, and the join's separator: a harmless "//".
  ASSERT_THAT(list, ElementsAre(root_ + "//a.txt"));
  EXPECT_TRUE(fs::is_regular_file(list[0]));
}

TEST_F(CollectTest, MaskWithDirectoryPartListsPathsThroughIt) {
  Touch("y.txt");
  Touch("sub/x.txt");
  Touch("a/sub/z.txt");
  EXPECT_THAT(Collect(";;sub/*.txt"), ElementsAre("sub/x.txt"));
  EXPECT_THAT(Collect(";subdirs;sub/*.txt"), ElementsAre("sub/x.txt", "a/sub/z.txt"));
  for (const std::string& p : Collect(";subdirs;sub/*.txt;*.txt"))
    EXPECT_TRUE(fs::is_regular_file(Path(p))) << p;
}

TEST_F(CollectTest, DirectoryNameWithSeparatorCharacterKeepsItsMasks) {
  Touch("x;y/f.txt");
  EXPECT_THAT(Collect(";subdirs;*.txt"), ElementsAre("x;y/f.txt"));
}

TEST_F(CollectTest, TreeDeeperThanAPathCanNameUnderFewDescriptors) {
  // A chain of 3,000 directories, files half-way and at the bottom, and a side chain branching
  // off high up: after one branch, the walk must find its way back up to take the other.
  const int rootFd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(rootFd, 0);
  MakeChain(rootFd, "d", 3000, [](int level, int fd) {
    if (level == 1500 || level == 3000) TouchAt(fd, "f.txt");
    if (level == 50) {
      TouchAt(fd, "h.txt");
      MakeChain(fd, "e", 100, [](int sideLevel, int sideFd) {
        if (sideLevel == 100) TouchAt(sideFd, "g.txt");
      });
    }
  });
  close(rootFd);
  ASSERT_FALSE(HasFatalFailure());

  const std::string h = root_ + Repeat("/d", 50) + "/h.txt";
  const std::string f1 = root_ + Repeat("/d", 1500) + "/f.txt";
  const std::string f2 = root_ + Repeat("/d", 3000) + "/f.txt";
  const std::string g = root_ + Repeat("/d", 50) + Repeat("/e", 100) + "/g.txt";
  ASSERT_GT(f2.size(), static_cast<size_t>(PATH_MAX));

  // Far fewer descriptors than levels: just above what the process holds now, and the common
  // default of 1,024.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowestFree = dup(0);
  close(lowestFree);
  for (const rlim_t limit : {static_cast<rlim_t>(lowestFree + 8), static_cast<rlim_t>(1024)}) {
    rlimit low = saved;
    low.rlim_cur = std::min(limit, saved.rlim_cur);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    FileList files;
    const int n = CollectFiles(root_ + ";subdirs;*.txt", files);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(n, 4) << "limit " << limit;
    const std::vector<std::string> paths = files.ToVector();
    EXPECT_THAT(paths, ElementsAre(h, f1, f2, g)) << "limit " << limit;
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(files[i], paths[i]);
  }
}

TEST(NameOrder, UpperCaseFormsThenBytes) {
  const struct {
    const char* a;
    const char* b;
    int sign;  // of CompareNames(a, b)
  } cases[] = {
      {"a", "B", -1},
      {"B", "a", 1},
      {"Z", "_", -1},  // "_" sorts after the letters, as upper case has it
      {"_", "a", 1},
      {"a", "a.txt", -1},
      {"a.txt", "a0", -1},
      {"a10", "a9", -1},
      {"A", "a", -1},  // the same letters: by bytes
      {"a", "a", 0},
      {"", "a", -1},
      {"z", "\xc3\xa9", -1},  // é after every ASCII letter
      {"\xc3\xa9"
       "b",
       "\xc3\x89"
       "A",
       1},  // éb after ÉA: é and É are one letter
      {"\xc3\x89"
       "a",
       "\xc3\xa9"
       "a",
       -1},                          // Éa, éa: the same letters, by bytes
      {"\xce\xb1", "\xce\x92", -1},  // α before Β (its upper case Α is), though α is above Β
      {"\xe2\x82\xac", "\xff", -1},  // a stray byte after every character
      {"\xf0\x9f\x98\x80", "\xc3\xa9\xff", 1},
      {"\xff", "\xfe", 1},            // stray bytes by value
      {"\xc3", "\xc3\xa9", 1},        // a cut sequence is a stray byte
      {"a\xc3\xa9", "A\xc3\x89", 1},  // the same letters from the ASCII path on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    const int forward = quillrun::CompareNames(c.a, c.b);
    EXPECT_EQ((forward > 0) - (forward < 0), c.sign);
    const int backward = quillrun::CompareNames(c.b, c.a);
    EXPECT_EQ((backward > 0) - (backward < 0), -c.sign);
  }
}

TEST(NameOrder, TheSorterAgreesWithCompareNames) {
  // Names around its eight-byte keys: shorter, exactly eight, sharing longer beginnings, letters
  // beyond ASCII and stray bytes inside and after the first eight.
  const std::vector<std::vector<std::string>> groups = {
      {"", "a", "A", "ab", "aB", "~", "_", "0", "a.txt", "a0"},
      {"abcdefgh", "ABCDEFGH", "abcdefg", "abcdefghi", "abcdefgh_", "abcdefghZ", "abcdefg_"},
      {"document_0010.txt", "document_002.txt", "DOCUMENT_0010.TXT", "document_0010"},
      {"caf\xc3\xa9", "cafe", "CAF\xc3\x89x", "caf\xc4\xb1", "cafi", "CAFI", "caf\xff"},
      {"abcdefg\xc3\xa9", "abcdefgh\xc3\xa9", "\xc3\xa9", "\xff"}};
  std::vector<std::string_view> expected;
  for (const auto& group : groups) expected.insert(expected.end(), group.begin(), group.end());
  std::sort(expected.begin(), expected.end(), quillrun::NameBefore);
  quillrun::NameSorter sorter;
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string_view> shuffled = expected;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    sorter.Sort(shuffled);
    ASSERT_EQ(shuffled, expected) << round;
  }
}

TEST(FileListTest, PathsJoinDirectoriesAndNamesInOrder) {
  FileList list;
  EXPECT_TRUE(list.empty());
  const size_t top = list.AddDirectory("/data/");
  const size_t sub = list.AddDirectory("logs", top);
  const size_t deeper = list.AddDirectory("x/y", sub);
  list.Add(top, "a.txt");
  list.Add(deeper, "b.txt");
  list.Add(top, "c.txt");
  list.Add(sub, "");
  const size_t other = list.AddDirectory("");
  list.Add(other, "d.txt");
  const std::vector<std::string> expected = {"/data//a.txt", "/data//logs/x/y/b.txt",
                                             "/data//c.txt", "/data//logs/", "/d.txt"};
  EXPECT_EQ(list.size(), expected.size());
  EXPECT_EQ(list.ToVector(), expected);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(list[i], expected[i]) << i;
  // A pass over part of the list starts and ends inside directories' runs.
  for (size_t from = 0; from <= expected.size(); ++from)
    for (size_t to = from; to <= expected.size() + 1; ++to) {
      std::vector<std::string> seen;
      list.ForEachPath(from, to, [&](size_t i, std::string_view path) {
        EXPECT_EQ(i, from + seen.size());
        seen.emplace_back(path);
      });
      EXPECT_EQ(seen, std::vector<std::string>(expected.begin() + static_cast<long>(from),
                                               expected.begin() + static_cast<long>(std::min(to, expected.size()))))
          << from << ".." << to;
    }
}

}  // namespace

TEST(FileListWithDirectory, KeepsTheOtherFieldsEachFollowedByASemicolon) {
  const struct {
    const char* specification;
    const char* directory;
    const char* result;
  } cases[] = {
      {"old;subdirs;*.txt;*.log", "new", "new;subdirs;*.txt;*.log;"},
      {"old;subdirs;*.txt;", "new", "new;subdirs;*.txt;"},
      {"old", "new", "new;"},
      {"", "new", "new;"},
      {"old;;;*.x", "", ";;;*.x;"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quillrun::FileListWithDirectory(c.specification, c.directory), c.result) << c.specification;
}
