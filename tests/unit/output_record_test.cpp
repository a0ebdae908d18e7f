// The bounded record of a command's output, written to real files.
#include "command/OutputRecord.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestPaths.h"

namespace quillrun {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Output with lines, so that the marker's own line is tested against lines cut in the middle.
std::string Output(size_t size) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + "\n";
  text.resize(size);
  return text;
}

// What the record of text must hold.
std::string Expected(const std::string& text, size_t head, size_t tail) {
  if (text.size() <= head + tail) return text;
  const size_t leftOut = text.size() - head - tail;
  const std::string before = head > 0 && text[head - 1] != '\n' ? "\n" : "";
  return text.substr(0, head) + before + "[... " + std::to_string(leftOut) +
         (leftOut == 1 ? " byte" : " bytes") + " left out ...]\n" + text.substr(text.size() - tail);
}

class OutputRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = tests::MakeTempDir("quillrun-output-"); }
  void TearDown() override { fs::remove_all(dir_); }

  // Records text appended in the chunks that cuts mark; returns what the file holds.
  std::string Recorded(const std::string& text, const std::vector<size_t>& cuts,
                       OutputRecord::Limits limits) {
    const fs::path file = dir_ / ("record" + std::to_string(++count_));
    OutputRecord record;
    EXPECT_TRUE(record.Create(file.string(), limits)) << record.Error();
    size_t from = 0;
    for (size_t cut : cuts) {
      EXPECT_TRUE(record.Append(std::string_view(text).substr(from, cut - from)));
      from = cut;
    }
    EXPECT_TRUE(record.Append(std::string_view(text).substr(from)));
    EXPECT_EQ(record.Total(), text.size());
    EXPECT_TRUE(record.Close()) << record.Error();
    return Slurp(file);
  }

  fs::path dir_;
  int count_ = 0;
};

TEST_F(OutputRecordTest, OutputWithinTheBoundIsKeptWhole) {
  const OutputRecord::Limits limits{40, 30};
  for (const size_t size : {0, 1, 39, 40, 41, 69, 70}) {
    const std::string text = Output(size);
    EXPECT_EQ(Recorded(text, {}, limits), text) << size;
    EXPECT_EQ(Recorded(text, {size / 2}, limits), text) << size;
  }
  // Bytes as they are: no line-end translation, nothing lost at a zero byte.
  const std::string binary("a\r\nb\0c\xff\n\r", 9);
  EXPECT_EQ(Recorded(binary, {3, 4}, {}), binary);
}

TEST_F(OutputRecordTest, LongOutputKeepsItsBeginningAndEndExactly) {
  const struct {
    size_t head, tail, size;
  } cases[] = {
      {40, 30, 71},   // one byte left out
      {40, 30, 500},  // the head ends inside a line: the marker starts a line of its own
      {42, 30, 500},  // the head ends with a line break
      {0, 30, 100},   // the end only
      {40, 0, 100},   // the beginning only
      {0, 0, 10},     // nothing but the marker
      {1, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("head " + std::to_string(c.head) + ", tail " + std::to_string(c.tail) + ", size " +
                 std::to_string(c.size));
    const std::string text = Output(c.size);
    const std::string expected = Expected(text, c.head, c.tail);
    // Every place of one cut, and so every chunk boundary around the head and the bound.
    for (size_t cut = 0; cut <= text.size(); ++cut)
      ASSERT_EQ(Recorded(text, {cut}, {c.head, c.tail}), expected) << "cut at " << cut;
    // Byte by byte, and two cuts around each end of the kept tail.
    std::vector<size_t> bytes;
    for (size_t i = 1; i < text.size(); ++i) bytes.push_back(i);
    EXPECT_EQ(Recorded(text, bytes, {c.head, c.tail}), expected);
    const size_t tailStart = text.size() - c.tail;
    for (size_t a = tailStart > 2 ? tailStart - 2 : 0; a <= std::min(text.size(), tailStart + 2);
         ++a)
      EXPECT_EQ(Recorded(text, {a, std::min(text.size(), a + c.tail / 2 + 1)}, {c.head, c.tail}),
                expected);
  }
  EXPECT_NE(Expected(Output(500), 40, 30).find("\n[... 430 bytes left out ...]\n"),
            std::string::npos);
}

TEST_F(OutputRecordTest, TheFileShowsTheOutputAsItComesAndSaysWhenUnfinished) {
  const fs::path file = dir_ / "live";
  const std::string text = Output(200);
  {
    OutputRecord record;
    ASSERT_TRUE(record.Create(file.string(), {40, 30}));
    record.Append(text.substr(0, 60));
    record.Flush();
    EXPECT_EQ(Slurp(file), text.substr(0, 60));  // written through, readable while it runs
    record.Append(text.substr(60));
    record.Flush();
    // Past the bound the end is held back: a writer that died here leaves a file that says so.
    const std::string unfinished = Slurp(file);
    EXPECT_EQ(unfinished.substr(0, 70), text.substr(0, 70));
    EXPECT_NE(unfinished.find("[... more output followed; this record was not finished ...]\n"),
              std::string::npos)
        << unfinished;
  }  // closed on destruction
  EXPECT_EQ(Slurp(file), Expected(text, 40, 30));
}

TEST_F(OutputRecordTest, IsCreatedNewForItsOwnerAndNeverThroughALink) {
  const fs::path file = dir_ / "new";
  OutputRecord record;
  ASSERT_TRUE(record.Create(file.string()));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  record.Close();

  std::ofstream(dir_ / "existing") << "keep me";
  fs::create_symlink(dir_ / "target", dir_ / "dangling");
  fs::create_symlink(dir_ / "existing", dir_ / "link");
  for (const char* name : {"existing", "dangling", "link", "missing/dir/file"}) {
    OutputRecord refused;
    EXPECT_FALSE(refused.Create((dir_ / name).string())) << name;
    EXPECT_NE(refused.Error().find((dir_ / name).string() + ": "), std::string::npos)
        << refused.Error();
    EXPECT_FALSE(refused.Append("x"));
    EXPECT_FALSE(refused.Close());
  }
  EXPECT_EQ(Slurp(dir_ / "existing"), "keep me");
  EXPECT_FALSE(fs::exists(dir_ / "target"));
}

// Made by the first bytes: nothing written leaves no file; a file that cannot be made fails
// the Append that would have made it.
TEST_F(OutputRecordTest, MadeOnFirstBytesOnlyWhenSomethingComes) {
  {
    OutputRecord record;
    record.CreateOnFirstBytes((dir_ / "silent").string());
    EXPECT_TRUE(record.IsOpen());
    EXPECT_TRUE(record.Append(""));
    EXPECT_TRUE(record.Flush());
    EXPECT_TRUE(record.Close()) << "nothing to keep is no failure";
    EXPECT_FALSE(fs::exists(dir_ / "silent"));
  }
  {
    OutputRecord record;
    record.CreateOnFirstBytes((dir_ / "spoken").string());
    EXPECT_FALSE(fs::exists(dir_ / "spoken"));
    EXPECT_TRUE(record.Append("hello\n") && record.Flush());
    EXPECT_EQ(Slurp(dir_ / "spoken"), "hello\n");
    EXPECT_TRUE(record.Close());
    struct stat st {};
    ASSERT_EQ(stat((dir_ / "spoken").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  std::ofstream(dir_ / "existing") << "keep me";
  for (const char* name : {"existing", "missing/file"}) {
    OutputRecord refused;
    refused.CreateOnFirstBytes((dir_ / name).string());
    EXPECT_FALSE(refused.Append("x")) << name;
    EXPECT_NE(refused.Error().find((dir_ / name).string() + ": "), std::string::npos)
        << refused.Error();
    EXPECT_FALSE(refused.IsOpen());
    EXPECT_FALSE(refused.Close());
  }
  EXPECT_EQ(Slurp(dir_ / "existing"), "keep me");
}

// A disk that fills up, simulated by the file size limit (its signal ignored, so the write
// fails instead).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &oldAction_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    sigaction(SIGXFSZ, &oldAction_, nullptr);
  }

 private:
  rlimit old_{};
  struct sigaction oldAction_ {};
};

TEST_F(OutputRecordTest, AFailedWriteIsReportedNeverSilent) {
  const std::string text = Output(300);
  for (const size_t limit : {100, 250}) {  // within the head; within what is kept of the end
    SCOPED_TRACE(limit);
    const fs::path file = dir_ / ("full" + std::to_string(limit));
    bool appended = true, closed = true;
    std::string error;
    {
      OutputRecord record;
      ASSERT_TRUE(record.Create(file.string(), {200, 60}));
      FileSizeLimit full(limit);
      for (size_t i = 0; i < text.size(); i += 50)
        appended = record.Append(text.substr(i, 50)) && record.Flush();
      closed = record.Close();
      error = record.Error();
    }
    EXPECT_FALSE(appended);
    EXPECT_FALSE(closed);
    EXPECT_EQ(error, file.string() + ": " + std::strerror(EFBIG));
    // What did get written is the output's beginning, nothing made up.
    const std::string kept = Slurp(file);
    EXPECT_EQ(kept, text.substr(0, kept.size()));
  }
}

}  // namespace
}  // namespace quillrun
