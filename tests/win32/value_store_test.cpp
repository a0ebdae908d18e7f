// Remembered values on Windows: the file of Quillrun's own, read back by a later start exactly
// as written, rewritten whole through a new file and never through a link, and a damaged file
// that costs only its damaged lines.
#include <gtest/gtest.h>

#include "platform/system/win32/WinApi.h"  // before the other system headers, which need it

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/ValueStore.h"
#include "tests/unit/TestPaths.h"

namespace quillrun {
namespace {

namespace fs = std::filesystem;
using win32::Widen;

fs::path U8Path(const std::string& path) { return fs::path(Widen(path)); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(U8Path(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ValueStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = tests::MakeTempDir("quillrun-values-"); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(U8Path(dir_), ec);
  }
  std::string dir_;
};

// Values with every character a row may hold come back byte for byte in a store opened anew,
// as the next start opens it; each configuration keeps its own.
TEST_F(ValueStoreTest, ALaterStartReadsBackWhatWasWritten) {
  const std::string folder = dir_ + "\\Quillrun";
  const std::string form = "C:\\forms\\pack [new].ini", other = "D:\\100% other.ini";
  const std::vector<RememberedRow> rows = {
      {2, RowKind::rkText, "Name = x", "  two  spaces, a % sign, a=b, [brackets] ", false, {}},
      {3, RowKind::rkList, "Level", "Best", true, "-9"},
      {4, RowKind::rkFileList, "Files", "C:\\Data;subdirs;*.txt", false, {}},
      {5, RowKind::rkText, "Odd", "tab\there\nnew line\r\x01 été 漢", false, {}},
      {6, RowKind::rkList, "Typed", "", false, {}},
  };
  {
    Win32ValueStore store(folder);
    ASSERT_TRUE(store.Save(form, rows)) << store.LastError();
    ASSERT_TRUE(store.Save(other, {rows[0]}));
    ASSERT_TRUE(store.SaveChoices(form, {{"jobs", "4"}, {"output", "view"}}));
    for (int i = 0; i < 12; ++i) store.AddRecent("C:\\f" + std::to_string(i) + ".ini");
    store.AddRecent("C:\\f5.ini");
  }
  Win32ValueStore again(folder);
  EXPECT_EQ(again.Load(form), rows);
  EXPECT_EQ(again.Load(other), std::vector<RememberedRow>{rows[0]});
  EXPECT_TRUE(again.Load("C:\\never.ini").empty());
  EXPECT_EQ(again.LoadChoices(form),
            (std::map<std::string, std::string>{{"jobs", "4"}, {"output", "view"}}));
  const std::vector<std::string> recent = again.RecentConfigurations();
  ASSERT_EQ(recent.size(), 10u);
  EXPECT_EQ(recent[0], "C:\\f5.ini");
  EXPECT_EQ(recent[1], "C:\\f11.ini");
  EXPECT_EQ(std::count(recent.begin(), recent.end(), "C:\\f5.ini"), 1);
  // Forgetting the values keeps the menu's choices.
  again.Forget(form);
  EXPECT_TRUE(again.Load(form).empty());
  EXPECT_EQ(again.LoadChoices(form).size(), 2u);
  EXPECT_EQ(again.Load(other).size(), 1u);
  // Nothing is left beside the file: each change went through a new file renamed over it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(U8Path(folder)))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"remembered.ini"});
}

// A file damaged by hand loses only the lines that make no sense.
TEST_F(ValueStoreTest, DamagedLinesAreSkipped) {
  fs::create_directories(U8Path(dir_ + "\\Quillrun"));
  std::ofstream(U8Path(dir_ + "\\Quillrun\\remembered.ini"), std::ios::binary)
      << "garbage without an equals sign\n"
      << "recent=C:\\a.ini\n"
      << "[C:\\a.ini]\n"
      << "row.2.kind=2\nrow.2.label=Name\nrow.2.text=kept%0Aline%zz%4\n"
      << "row.11.kind=2\nrow.11.label=Too far\n"
      << "row.x.kind=2\n"
      << "row.3.kind=99\nrow.3.label=Unknown kind\n"
      << "row.4.label=No kind\n"
      << "row.5.kind=4\r\nrow.5.label=File\r\nrow.5.text=C:\\x.txt\r\n"
      << "[unterminated\n";
  Win32ValueStore store(dir_ + "\\Quillrun");
  EXPECT_EQ(store.RecentConfigurations(), std::vector<std::string>{"C:\\a.ini"});
  EXPECT_EQ(store.Load("C:\\a.ini"),
            (std::vector<RememberedRow>{{2, RowKind::rkText, "Name", "kept\nline%zz%4", false, {}},
                                        {5, RowKind::rkFile, "File", "C:\\x.txt", false, {}}}));
}

// A folder that cannot be made fails the write with a reason, and nothing else. The file is
// replaced, not written into: what a link in its place points at is untouched.
TEST_F(ValueStoreTest, WritesNeverGoThroughALink) {
  std::ofstream(U8Path(dir_ + "\\file")) << "x";
  Win32ValueStore blocked(dir_ + "\\file\\Quillrun");
  EXPECT_FALSE(blocked.Save("C:\\a.ini", {}));
  EXPECT_FALSE(blocked.LastError().empty());
  EXPECT_TRUE(blocked.Load("C:\\a.ini").empty());

  const std::string folder = dir_ + "\\Quillrun";
  fs::create_directories(U8Path(folder));
  const std::string target = dir_ + "\\elsewhere.txt";
  std::ofstream(U8Path(target)) << "someone else's file";
  if (!CreateSymbolicLinkW(Widen(folder + "\\remembered.ini").c_str(), Widen(target).c_str(), 0))
    GTEST_SKIP() << "no symbolic links here";
  Win32ValueStore store(folder);
  ASSERT_TRUE(store.Save("C:\\a.ini", {{2, RowKind::rkText, "Name", "value", false, {}}}));
  EXPECT_EQ(ReadAll(target), "someone else's file");
  EXPECT_FALSE(fs::is_symlink(U8Path(folder + "\\remembered.ini")));
  EXPECT_EQ(store.Load("C:\\a.ini").size(), 1u);
}

}  // namespace
}  // namespace quillrun
