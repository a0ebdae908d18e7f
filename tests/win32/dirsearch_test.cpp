// The directory search on Windows, on a real tree: our own masks decide (never the system's,
// which also try short 8.3 names), hidden and system files are listed, hidden, system and dotted
// directories are not entered, and names with blanks and letters beyond ASCII come back whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command/CollectFiles.h"
#include "platform/system/win32/WinApi.h"
#include "tests/unit/TestPaths.h"

namespace quillrun {
namespace {

namespace fs = std::filesystem;

// Paths are UTF-8 strings here, whatever the run time takes narrow strings for.
fs::path U8Path(const std::string& path) { return fs::path(win32::Widen(path)); }
using Strings = std::vector<std::string>;

class DirSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tests::MakeTempDir("quillrun-search-");
    for (const char* dir : {"sub", "sub\\deeper", ".dot", "hidden", "system", "sub dir ü"})
      fs::create_directories(U8Path(Path(dir)));
    for (const char* file :
         {"a.txt", "B.TXT", "notes.log", "longextension.text", ".dotfile.txt", "hid.txt", "sys.txt",
          "long name with blank é.txt", "sub\\c.txt", "sub\\deeper\\d.txt", ".dot\\e.txt",
          "hidden\\f.txt", "system\\g.txt", "sub dir ü\\h.txt"})
      std::ofstream(U8Path(Path(file)));
    SetFileAttributesW(win32::Widen(Path("hid.txt")).c_str(), FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesW(win32::Widen(Path("sys.txt")).c_str(), FILE_ATTRIBUTE_SYSTEM);
    SetFileAttributesW(win32::Widen(Path("hidden")).c_str(), FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesW(win32::Widen(Path("system")).c_str(), FILE_ATTRIBUTE_SYSTEM);
  }
  void TearDown() override {
    for (const char* p : {"hid.txt", "sys.txt", "hidden", "system"})
      SetFileAttributesW(win32::Widen(Path(p)).c_str(), FILE_ATTRIBUTE_NORMAL);
    std::error_code ec;
    fs::remove_all(U8Path(root_), ec);
  }
  std::string Path(const std::string& relative) const { return root_ + "\\" + relative; }
  // The collection's paths below the root, sorted: the system's order is its own.
  Strings Collect(const std::string& tail) const {
    Strings paths;
    CollectFiles(root_ + ";" + tail, paths);
    for (std::string& p : paths) {
      EXPECT_EQ(p.rfind(root_ + "\\", 0), 0u) << p;
      p.erase(0, root_.size() + 1);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  std::string root_;
};

TEST_F(DirSearchTest, MasksMatchLongNamesOnly) {
  const struct {
    const char* tail;
    Strings found;
  } cases[] = {
      {";*.txt", {".dotfile.txt", "B.TXT", "a.txt", "hid.txt", "long name with blank é.txt",
                  "sys.txt"}},
      {";?.txt", {"B.TXT", "a.txt"}},
      // longextension.text has the short name LONGEX~1.TEX, which the system's own matching
      // would take for *.tex.
      {";*.tex", {}},
      {";*.text", {"longextension.text"}},
      {";notes.*;NOTES.LOG", {"notes.log", "notes.log"}},  // a file two masks select: twice
      {";*É.TXT", {"long name with blank é.txt"}},  // letters beyond ASCII fold too
      {";*blank*", {"long name with blank é.txt"}},
      {";sub\\*.txt", {"sub\\c.txt"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Collect(c.tail), c.found) << c.tail;
}

TEST_F(DirSearchTest, SubdirsEnterPlainDirectoriesOnly) {
  const Strings all = Collect("subdirs;*.txt");
  Strings expected = {".dotfile.txt", "B.TXT", "a.txt", "hid.txt",
                            "long name with blank é.txt", "sub\\c.txt", "sub\\deeper\\d.txt",
                            "sub dir ü\\h.txt", "sys.txt"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);

  // Depth first: this directory's files before any subdirectory's.
  Strings ordered;
  CollectFiles(root_ + ";subdirs;*.txt", ordered);
  const auto firstBelow = std::find_if(ordered.begin(), ordered.end(), [&](const std::string& p) {
    return p.find('\\', root_.size() + 1) != std::string::npos;
  });
  EXPECT_TRUE(std::all_of(firstBelow, ordered.end(), [&](const std::string& p) {
    return p.find('\\', root_.size() + 1) != std::string::npos;
  }));
}

TEST_F(DirSearchTest, EachDirectoryInNameOrderWhateverOrderItWasMadeIn) {
  // Upper-case forms character by character: "_" after the letters, digits one by one, letters
  // beyond ASCII after ASCII and without regard to case; files first, then each subdirectory.
  const std::string base = Path("order");
  const std::string upperE = "\xc3\x89", lowerE = "\xc3\xa9";  // É, é
  for (const std::string& dir : {std::string("y"), std::string("X"), std::string("_s"), lowerE})
    fs::create_directories(U8Path(base + "\\" + dir));
  for (const std::string& file :
       {std::string("zz.txt"), std::string("y\\f.txt"), std::string("_c.txt"), lowerE + "2.txt",
        std::string("a10.txt"), std::string("X\\f.txt"), std::string("B.txt"), lowerE + "\\f.txt",
        std::string("~.txt"), std::string("a2.txt"), upperE + "1.txt", std::string("_s\\f.txt"),
        std::string("a.txt"), std::string("1.txt")})
    std::ofstream(U8Path(base + "\\" + file));
  Strings ordered;
  CollectFiles(base + ";subdirs;*.txt", ordered);
  for (std::string& p : ordered) p.erase(0, base.size() + 1);
  EXPECT_EQ(ordered, (Strings{"1.txt", "a.txt", "a10.txt", "a2.txt", "B.txt", "zz.txt", "_c.txt",
                              "~.txt", upperE + "1.txt", lowerE + "2.txt", "X\\f.txt", "y\\f.txt",
                              "_s\\f.txt", lowerE + "\\f.txt"}));
}

TEST_F(DirSearchTest, MissingDirectoryAndDriveRootJoin) {
  Strings none;
  EXPECT_EQ(CollectFiles(Path("missing") + ";subdirs;*", none), 0);
  EXPECT_TRUE(none.empty());
  // A directory given with its trailing backslash joins with a second one, and still reads.
  Strings doubled;
  CollectFiles(root_ + "\\;;a.txt", doubled);
  EXPECT_EQ(doubled, Strings{root_ + "\\\\a.txt"});
}

}  // namespace
}  // namespace quillrun
