// The settings store's files on disk: made for the user alone whatever the umask, never written
// through a symbolic link, and a write that fails is said, not lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/qtcore/SettingsStore.h"

namespace quillrun {
namespace {

namespace fs = std::filesystem;

// lstat reads the entry itself, so a symbolic link would show its own mode and not its target's.
// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. If lstat
// fails, the zeroed struct gives 0, which no test here expects.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<RememberedRow> Rows(const std::string& text) {
  RememberedRow row;
  row.row = 2;
  row.kind = RowKind::rkText;
  row.label = "Name";
  row.text = text;
  return {row};
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  // mkdtemp overwrites the XXXXXX in place, hence the writable data() of a local string. dir_
  // takes the name only once the directory exists; a failed ASSERT keeps the test body from
  // running.
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "quillrun-settings-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  // The error_code overload keeps a failed clean-up from throwing. remove_all deletes symbolic
  // links themselves and does not follow them.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string dir_;
};

TEST_F(SettingsStoreTest, WhatIsMadeIsForTheUserAloneWhateverTheUmask) {
  // With a umask of 0 every permission bit asked for at creation gets through, so a file made with
  // 0666 would show as such below. The umask belongs to the whole process, so it is put back
  // before the checks.
  const mode_t before = umask(0);
  const std::string home = dir_ + "/home";
  fs::create_directory(home);
  // Under the umask of 0 the new directory would have mode 0777; 0755 is set by hand to have a
  // known mode to compare with.
  chmod(home.c_str(), 0755);
  // Neither .config nor quillrun exists yet, so the store has to make two levels, and the mode of
  // both is checked.
  const std::string config = home + "/.config/quillrun";
  SettingsStore store(config);
  EXPECT_TRUE(store.Save("/c/a.ini", Rows("secret")));
  store.AddRecent("/c/a.ini");
  umask(before);
  EXPECT_EQ(ModeOf(home), 0755u) << "a directory that exists keeps its mode";
  for (const std::string& made : {home + "/.config", config})
    EXPECT_EQ(ModeOf(made), 0700u) << made;
  for (const std::string& made : {config + "/remembered.ini", config + "/quillrun.ini"})
    EXPECT_EQ(ModeOf(made), 0600u) << made;
  EXPECT_EQ(store.Load("/c/a.ini"), Rows("secret"));
  EXPECT_EQ(store.RecentConfigurations(), std::vector<std::string>{"/c/a.ini"});
}

TEST_F(SettingsStoreTest, TheNewestConfigurationComesFirstAndReopeningItWritesNothing) {
  SettingsStore store(dir_ + "/config");
  // The list goes from a to b, a and then to a, b: a path added again moves to the front and is
  // not listed twice.
  for (const char* path : {"/c/a.ini", "/c/b.ini", "/c/a.ini"}) store.AddRecent(path);
  EXPECT_EQ(store.RecentConfigurations(), (std::vector<std::string>{"/c/a.ini", "/c/b.ini"}));
  // A start on the newest one again leaves the file as it was: it is not written anew.
  const auto inode = [&] {
    // The inode number changes when a new file takes over the name and stays when the file is left
    // alone.
    struct stat st {};
    stat((dir_ + "/config/quillrun.ini").c_str(), &st);
    return st.st_ino;
  };
  const ino_t before = inode();
  store.AddRecent("/c/a.ini");
  EXPECT_EQ(inode(), before);
  store.AddRecent("/c/b.ini");
  EXPECT_EQ(store.RecentConfigurations(), (std::vector<std::string>{"/c/b.ini", "/c/a.ini"}));
}

TEST_F(SettingsStoreTest, NothingIsWrittenThroughALink) {
  // What a user could plant for a Quillrun run as root with their environment: links to files
  // and directories that are not theirs.
  const std::string system = dir_ + "/system";
  fs::create_directory(system);
  chmod(system.c_str(), 0755);
  const std::string target = system + "/passwd";
  std::ofstream(target) << "root:x:0:0\n";
  chmod(target.c_str(), 0644);

  fs::create_directory_symlink(system, dir_ + "/linked");
  SettingsStore linkedDir(dir_ + "/linked");
  EXPECT_FALSE(linkedDir.Save("/c/a.ini", Rows("x")));
  EXPECT_EQ(linkedDir.LastError(),
            dir_ + "/linked is a symbolic link; Quillrun writes only into a directory of its own");
  // AddRecent's result is not looked at here; that it wrote nothing shows in the entry count of
  // the system directory below.
  linkedDir.AddRecent("/c/a.ini");

  const std::string own = dir_ + "/own";
  fs::create_directory(own);
  fs::create_symlink(target, own + "/remembered.ini");
  fs::create_symlink(target, own + "/quillrun.ini");
  SettingsStore linkedFiles(own);
  EXPECT_FALSE(linkedFiles.Save("/c/a.ini", Rows("x")));
  EXPECT_EQ(linkedFiles.LastError(),
            own + "/remembered.ini is a symbolic link; Quillrun does not write through one");
  linkedFiles.AddRecent("/c/a.ini");
  linkedFiles.Forget("/c/a.ini");

  EXPECT_EQ(ModeOf(system), 0755u);
  EXPECT_EQ(ModeOf(target), 0644u);
  EXPECT_EQ(Slurp(target), "root:x:0:0\n");
  // The one entry is passwd itself: neither a store file nor a temporary one was left behind the
  // linked directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(system), fs::directory_iterator()), 1);
  // The link must also survive as a link, not be replaced by a regular file of the same name.
  EXPECT_TRUE(fs::is_symlink(own + "/remembered.ini"));
}

TEST_F(SettingsStoreTest, AFullDiskIsReportedAndKeepsWhatWasStored) {
  const std::string config = dir_ + "/quillrun";
  SettingsStore store(config);
  ASSERT_TRUE(store.Save("/c/a.ini", Rows("kept")));
  // In a child whose files cannot grow past a few bytes: a full disk as the writer sees it.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Going past the file size limit raises SIGXFSZ, which by default kills the process. Ignored,
    // it lets the write fail with an error that the store can report.
    signal(SIGXFSZ, SIG_IGN);
    // 16 bytes is far below the 500 characters saved. The limit holds for the child alone and for
    // regular files alone, so the longer message still passes through the pipe.
    const rlimit limit{16, 16};
    setrlimit(RLIMIT_FSIZE, &limit);
    SettingsStore child(config);
    const std::string said =
        child.Save("/c/a.ini", Rows(std::string(500, 'n'))) ? "saved" : child.LastError();
    ssize_t ignored = write(fds[1], said.data(), said.size());
    (void)ignored;
    // _exit ends the child here: it must not go on into the parent's checks or TearDown, nor flush
    // output buffers copied by the fork.
    _exit(0);
  }
  // The parent has to close its own writing end, or read would never report the end of the pipe
  // and the loop below would hang.
  close(fds[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(said, "cannot write " + config + "/remembered.ini");
  EXPECT_EQ(store.Load("/c/a.ini"), Rows("kept"));
}

}  // namespace
}  // namespace quillrun
