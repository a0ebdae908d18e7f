// The output view's model, shared by both windows: what each row reads, what the pane shows,
// which rows are listed and which a refresh redraws.
#include "form/BatchOutput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace quillrun {
namespace {

using namespace std::chrono_literals;
using State = BatchOutput::State;

FileList Files(size_t count) {
  FileList files;
  const size_t dir = files.AddDirectory("/p");
  for (size_t k = 1; k <= count; ++k) files.Add(dir, "f" + std::to_string(k) + ".txt");
  return files;
}

FileOutcome Outcome(size_t number, std::optional<ExitStatus> status, double seconds,
                    bool stopped = false, std::string reason = {}) {
  FileOutcome outcome;
  outcome.number = number;
  outcome.file = "/p/f" + std::to_string(number) + ".txt";
  outcome.status = status;
  outcome.seconds = seconds;
  outcome.stopped = stopped;
  outcome.reason = std::move(reason);
  return outcome;
}

// Every way a file can end reads in words, with its time, in the row and in the pane.
TEST(BatchOutputModel, StatusesReadInWordsWithTheirTime) {
  const struct {
    FileOutcome outcome;
    State state;
    std::string status, time, heading;
  } cases[] = {
      {Outcome(1, ExitStatus{}, 0.42), State::Succeeded, "done", "0.4 s", "1 f1.txt: done in 0.4 s"},
      {Outcome(1, ExitStatus{false, 3}, 12.2), State::Failed, "exit code 3", "12 s",
       "1 f1.txt: exit code 3 after 12 s"},
      {Outcome(1, ExitStatus{true, 9}, 65), State::Failed, "killed by signal 9", "1:05",
       "1 f1.txt: killed by signal 9 after 1:05"},
      {Outcome(1, ExitStatus{true, 15}, 3725, true), State::Stopped, "stopped by Stop", "1:02:05",
       "1 f1.txt: stopped by Stop after 1:02:05"},
      {Outcome(1, ExitStatus{false, 0}, 2, true), State::Stopped, "stopped by Stop", "2.0 s",
       "1 f1.txt: stopped by Stop after 2.0 s"},
      {Outcome(1, ExitStatus::Unknown(), 1), State::Failed, "end unknown", "1.0 s",
       "1 f1.txt: end unknown after 1.0 s"},
      {Outcome(1, std::nullopt, 0, false, "No such file or directory"), State::Failed,
       "not started", "", "1 f1.txt: not started: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    BatchOutput output;
    output.Reset(Files(2), "");
    output.Started(1);
    output.Ended(c.outcome);
    EXPECT_EQ(output.StateOf(0), c.state);
    EXPECT_EQ(output.Status(0), c.status);
    EXPECT_EQ(output.Time(0), c.time);
    EXPECT_EQ(output.Heading(0), c.heading);
    EXPECT_EQ(output.Status(1), "waiting");
    EXPECT_EQ(output.Heading(1), "2 f2.txt: waiting");
  }
  // No status is wider than those the view measures its column by.
  const auto widest = BatchOutput::WidestStatuses();
  size_t width = 0;
  for (const auto& w : widest) width = std::max(width, w.size());
  for (const auto& c : cases) EXPECT_LE(c.status.size(), width) << c.status;
}

// A running file shows how long it has run and its last line as a terminal shows it.
TEST(BatchOutputModel, ARunningFileShowsItsTimeAndItsLatestLine) {
  const struct {
    std::vector<std::string> chunks;
    std::string last;
  } cases[] = {
      {{}, ""},
      {{"reading a.wav\n"}, "reading a.wav"},
      {{"reading\n", "10%"}, "10%"},
      {{"frame=1 time=00:00:01\r", "frame=9 time=00:00:04\r"}, "frame=9 time=00:00:04"},
      {{"size=1\rsize=22", "\rsi"}, "si"},
      {{"\x1b[32m42%\x1b[0m\r\x1b[2K", "43%"}, "43%"},
  };
  for (const auto& c : cases) {
    BatchOutput output;
    output.Reset(Files(3), "");
    const auto began = BatchOutput::Clock::now();
    output.Started(2, began);
    for (const auto& chunk : c.chunks) output.Appended(2, chunk);
    EXPECT_EQ(output.LastLine(1), c.last) << (c.chunks.empty() ? "" : c.chunks[0]);
    EXPECT_EQ(output.Time(1, began + 12s), "12 s");
    EXPECT_EQ(output.Heading(1, began + 75s), "2 f2.txt: running for 1:15");
    EXPECT_EQ(output.Status(1), "running");
    EXPECT_EQ(output.Latest(), 1u);
  }
}

// After Stop the files never started read "not reached", and the failed files' list holds
// every file a retry runs: failed, stopped and not reached.
TEST(BatchOutputModel, AfterStopTheFilesNotReachedAreListedWithTheFailed) {
  BatchOutput output;
  output.Reset(Files(6), "");
  output.Started(1);
  output.Ended(Outcome(1, ExitStatus{}, 1));
  output.Started(2);
  output.Ended(Outcome(2, ExitStatus{false, 2}, 1));
  output.Started(3);
  output.Started(4);
  output.Ended(Outcome(4, ExitStatus{}, 1));
  EXPECT_EQ(output.ProgressLine(", about 4 s left", false),
            "3 of 6: 2 done, 1 failed, 1 running, about 4 s left");
  EXPECT_EQ(output.ProgressLine("", true), "3 of 6: 2 done, 1 failed, 1 running, paused");
  output.Ended(Outcome(3, ExitStatus{true, 15}, 1, true));
  output.Over();
  const char* statuses[] = {"done",        "exit code 2", "stopped by Stop",
                            "done",        "not reached", "not reached"};
  std::vector<size_t> failed;
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(output.Status(i), statuses[i]) << i;
    EXPECT_TRUE(output.Listed(i, false));
    if (output.Listed(i, true)) failed.push_back(i);
  }
  EXPECT_EQ(failed, (std::vector<size_t>{1, 2, 4, 5}));
  EXPECT_EQ(output.Count(State::NotReached), 2u);
  EXPECT_EQ(output.ProgressLine("", false), "4 of 6: 2 done, 1 failed, 1 stopped, 0 running");
  OutputListing listing;
  listing.Rebuild(output, true);
  ASSERT_EQ(listing.Rows(), 4u);
  EXPECT_EQ(listing.FileAt(3), 5u);
  EXPECT_EQ(listing.RowOf(2), std::optional<size_t>(1));
  EXPECT_EQ(listing.RowOf(3), std::nullopt);
}

// A refresh names the rows that changed (and the running ones, whose time moves on), never
// every row: a view's work follows what happens, not how many files there are.
TEST(BatchOutputModel, ARefreshTouchesOnlyTheRowsThatChanged) {
  BatchOutput output;
  output.Reset(Files(100000), "");
  OutputListing all;
  all.Rebuild(output, false);
  EXPECT_EQ(all.Rows(), 100000u);
  EXPECT_TRUE(all.Refresh(output).changed.empty()) << "nothing happened";

  output.Started(8);
  output.Started(4);
  output.Appended(4, "x");
  output.Appended(4, "y");
  OutputListing::Update update = all.Refresh(output);
  EXPECT_EQ(update.changed, (std::vector<size_t>{3, 7}));
  EXPECT_TRUE(update.added.empty());
  // Nothing new: only the running rows, for their time.
  EXPECT_EQ(all.Refresh(output).changed, (std::vector<size_t>{3, 7}));
  output.Ended(Outcome(4, ExitStatus{false, 1}, 1));
  output.Ended(Outcome(8, ExitStatus{}, 1));
  output.Started(5);
  output.Started(6);
  update = all.Refresh(output);
  EXPECT_EQ(update.changed, (std::vector<size_t>{3, 4, 5, 7}));
  EXPECT_EQ(all.Ranges(update.changed),
            (std::vector<OutputListing::Range>{{3, 5}, {7, 7}}));
  output.Ended(Outcome(5, ExitStatus{}, 1));
  output.Ended(Outcome(6, ExitStatus{}, 1));
  EXPECT_EQ(all.Refresh(output).changed, (std::vector<size_t>{4, 5}));
  EXPECT_TRUE(all.Refresh(output).changed.empty());

  // The failed files' list: a file that fails joins it at its place in batch order.
  OutputListing failed;
  failed.Rebuild(output, true);
  EXPECT_EQ(failed.Rows(), 1u);  // the fourth
  output.Started(3);
  output.Started(2);
  output.Ended(Outcome(3, ExitStatus{false, 2}, 1));
  output.Ended(Outcome(2, ExitStatus{true, 9}, 1));
  update = failed.Refresh(output);
  EXPECT_EQ(update.added, (std::vector<size_t>{1, 2}));
  EXPECT_TRUE(update.changed.empty());
  for (const size_t file : update.added) {
    EXPECT_EQ(failed.RowFor(file), file - 1);
    failed.Insert(file);
  }
  EXPECT_EQ(failed.Rows(), 3u);
  EXPECT_EQ(failed.FileAt(0), 1u);
  EXPECT_EQ(failed.FileAt(2), 3u);
  EXPECT_EQ(failed.Ranges({1, 3}), (std::vector<OutputListing::Range>{{0, 0}, {2, 2}}));

  // A new batch is listed anew.
  output.Reset(Files(3), "");
  EXPECT_TRUE(failed.Refresh(output).reset);
  EXPECT_EQ(failed.Rows(), 0u);
  EXPECT_TRUE(all.Refresh(output).reset);
  EXPECT_EQ(all.Rows(), 3u);
}

// One endless line costs a screenful: it is cut with a marker where it is shown (on a whole
// character), and what comes after it reads as usual.
TEST(BatchOutputModel, ALongLineIsCutWithAMarker) {
  const std::string chunk(65536, 'b');
  BatchOutput output;
  output.Reset(Files(1), "");
  output.Started(1);
  for (int k = 0; k < 160; ++k) output.Appended(1, chunk);  // 10 MB, no line end
  const std::string cut(TerminalText::kMaxLineBytes, 'b');
  const std::string more = std::to_string(160 * chunk.size() - cut.size());
  EXPECT_EQ(output.LastLine(0), cut + "\u2026 [+" + more + " bytes]");
  output.Appended(1, "\nnext\r\n");
  EXPECT_EQ(output.Output(0), cut + "\u2026 [+" + more + " bytes]\nnext");

  const struct {
    std::string bytes;
    size_t limit;
    std::string shown;
  } cases[] = {
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abcdef\u2026 [+1 bytes]"},
      {"abcde\xC3\xA9z", 6, "abcde\u2026 [+3 bytes]"},  // é would be split: it goes whole
      {"abcdefgh\rxy", 6, "xy"},                        // a line redrawn starts over
      {"abcdefgh\b\b\b", 6, "abcde"},                   // backspaces take the cut bytes first
  };
  for (const auto& c : cases) {
    TerminalText text(10, c.limit);
    text.Feed(c.bytes);
    EXPECT_EQ(text.Text(), c.shown) << c.bytes;
  }
}

}  // namespace
}  // namespace quillrun
