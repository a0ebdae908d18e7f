// A configuration whose path is longer than MAX_PATH loads like any other, and a batch's folders
// that deep are seen as the folders they are.
#include <gtest/gtest.h>

#include "platform/system/win32/WinApi.h"  // before the other system headers, which need it

#include <string>

#include "config/FormConfig.h"
#include "config/LineReader.h"
#include "platform/system/System.h"
#include "tests/unit/TestPaths.h"

namespace quillrun {
namespace {

using win32::LongPath;
using win32::Widen;

TEST(LongPaths, AConfigurationDeeperThanMaxPathLoads) {
  const std::string root = tests::MakeTempDir("quillrun-long-");
  std::string dir = root;
  while (dir.size() < MAX_PATH + 40) {
    dir += "\\" + std::string(60, 'd');
    ASSERT_TRUE(CreateDirectoryW(LongPath(dir).c_str(), nullptr)) << dir;
  }
  const std::string config = dir + "\\form.ini";
  ASSERT_GT(config.size(), static_cast<size_t>(MAX_PATH));
  const std::string text =
      "C:\\tools\\p.exe;;Deep form;400;500\r\nSearch;Update;Exit;Get;Run\r\ninfo\r\n"
      "1;;Text;Name;value\r\n";
  const HANDLE file = CreateFileW(LongPath(config).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);

  EXPECT_EQ(CheckConfigFile(config), FileProblem::Ok);
  const FormConfig form = ReadFormConfig(config, root);
  EXPECT_EQ(form.problem, FileProblem::Ok);
  EXPECT_FALSE(form.error) << form.error->Text();
  ASSERT_TRUE(form.header);
  EXPECT_EQ(form.header->caption, "Deep form");
  ASSERT_EQ(form.rows.size(), 1u);
  EXPECT_EQ(form.rows[0].value, "value");
  EXPECT_FALSE(DirectoryProblem(dir));
  EXPECT_EQ(CheckConfigFile(dir), FileProblem::Directory);
  EXPECT_EQ(CheckConfigFile(dir + "\\missing.ini"), FileProblem::Missing);
  // Short paths are handed on as they are; "\\?\" paths are already long ones.
  EXPECT_EQ(LongPath("C:\\a\\b.ini"), L"C:\\a\\b.ini");
  EXPECT_EQ(LongPath(config), L"\\\\?\\" + Widen(config));
  EXPECT_EQ(LongPath("\\\\?\\" + config), L"\\\\?\\" + Widen(config));

  // Removed from the deepest folder up, through the long form.
  DeleteFileW(LongPath(config).c_str());
  while (dir.size() > root.size()) {
    RemoveDirectoryW(LongPath(dir).c_str());
    dir.resize(dir.rfind('\\'));
  }
  RemoveDirectoryW(Widen(root).c_str());
}

}  // namespace
}  // namespace quillrun
