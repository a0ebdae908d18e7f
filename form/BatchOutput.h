#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/BatchRun.h"
#include "command/FileList.h"
#include "command/TerminalText.h"

namespace quillrun {

// What the output view shows of the last batch: every file with how it went, and what each
// command's terminal showed — live while it runs (captured output as it comes, or the record
// its terminal window's wrapper keeps), from the batch's record once it has ended. Both windows
// show it through OutputListing, so what a row reads is decided here once.
//
// A file costs a few bytes besides its path in the file list: the text of a row is made when
// the view asks for it, and only the running files keep more (their output as a terminal shows
// it, bounded in lines and in line length).
class BatchOutput {
 public:
  using Clock = std::chrono::steady_clock;
  enum class State : std::uint8_t {
    Waiting,
    Running,
    Succeeded,
    Failed,
    Stopped,
    NotReached,
    UpToDate,  // its outputs were up to date: it did not run, which counts as done
  };
  // The lines of a command's output the view shows, at most.
  static constexpr size_t kShownLines = 2000;

  // A new batch over files, recorded in recordFolder (empty: not recorded).
  void Reset(FileList files, std::string recordFolder);
  // A watched folder's file joins the batch, after the others.
  void Added(std::string_view file);
  void Started(size_t number, Clock::time_point at = Clock::now());
  void Appended(size_t number, std::string_view chunk);
  void Ended(const FileOutcome& outcome);
  // The batch is over: the files it never started (after Stop) were not reached.
  void Over();

  size_t Size() const { return files_.size(); }
  bool Empty() const { return files_.empty(); }
  // By index 0..Size()-1 (file number less one).
  std::string File(size_t i) const { return files_[i]; }
  State StateOf(size_t i) const { return rows_[i].state; }
  // In words, short enough for its column: "waiting", "running", "done", "up to date", "exit
  // code 3", "killed by signal 9", "stopped by Stop", "not reached", "not started", "end
  // unknown".
  std::string Status(size_t i) const;
  // The longest statuses a batch commonly has, for a column that must never cut one (an
  // exit code of ten digits may be cut: the row's tool tip and the pane's heading say it whole).
  static std::vector<std::string> WidestStatuses();
  // How long a running file has run (at now), how long an ended one took: "0.4 s", "12 s",
  // "1:05", "1:02:03"; empty for the others.
  std::string Time(size_t i, Clock::time_point now = Clock::now()) const;
  // A running command's last line of output as its terminal shows it now (a progress line
  // redrawn after carriage returns: its latest state); empty for the others.
  std::string LastLine(size_t i) const;
  // The output pane's heading for file i: its number, name and how it goes ("3 b.txt: running
  // for 12 s", "3 b.txt: exit code 3 after 1.2 s", "3 b.txt: not started: No such file").
  std::string Heading(size_t i, Clock::time_point now = Clock::now()) const;
  // What the command's terminal showed, as plain text: its last lines (at most maxLines).
  std::string Output(size_t i, size_t maxLines = kShownLines) const;
  // Changes whenever Output(i) may have changed, so a pane can tell whether to look again.
  std::uint64_t OutputVersion(size_t i) const;
  // Where file i's output is recorded; empty when the batch is not recorded.
  std::string OutputPath(size_t i) const;
  const std::string& RecordFolder() const { return recordFolder_; }
  // The file started last that still runs; Size() when none.
  size_t Latest() const { return latest_; }
  // The view lists file i: every file, or with failedOnly those a retry runs again: failed,
  // stopped or not reached.
  bool Listed(size_t i, bool failedOnly) const;
  // The file whose output the view shows: the one the user chose, else the one that runs now,
  // else the one shown last; Size() when none.
  size_t ToShow(std::optional<size_t> chosen, std::optional<size_t> shown) const;
  // The list's columns, their titles and a row's cell, as both windows show them.
  enum class Column { Number, Status, Time, File, LastLine };
  static constexpr int kColumns = 5;
  static const char* ColumnTitle(Column column);
  std::string Cell(size_t i, Column column, Clock::time_point now = Clock::now()) const;
  // The files a retry runs (failed, stopped, not reached) and those that have ended.
  size_t ToRetry() const;
  size_t Finished() const;

  // Counts up with every change, so a view can tell whether to look again.
  std::uint64_t Version() const { return version_; }
  // Counts up with every Reset: a new batch, every row new.
  std::uint64_t Generation() const { return generation_; }

  // How many files are in the state.
  size_t Count(State state) const { return counts_[static_cast<size_t>(state)]; }
  // "17 of 300: 15 done, 2 failed, 4 running, about 3 min left" (timeLeft as the session says
  // it, ", about 3 min left"); paused: "…, 4 running, paused".
  std::string ProgressLine(std::string_view timeLeft, bool paused) const;

  // The files that changed since the last call (each once, ascending), and the running ones,
  // whose time moves on: what a view must redraw. Reset() makes every row new, so it clears
  // them. The view's cursor, hence const.
  std::vector<size_t> TakeChanged() const;

 private:
  // One file, compact: a million of them cost a few megabytes.
  struct Row {
    State state = State::Waiting;
    bool signaled = false;       // ended by a signal (value is its number)
    bool unknown = false;        // its end could not be learned
    mutable bool dirty = false;  // in changed_ already
    std::int32_t value = 0;      // exit code or signal
    float seconds = 0;           // how long it took, once ended
  };
  // A file that runs: when it started, and its captured output as a terminal shows it.
  struct Live {
    Clock::time_point began;
    std::optional<TerminalText> text;
    std::uint64_t version = 0;
  };
  void SetState(size_t i, State state);
  void Touch(size_t i) const;

  FileList files_;
  std::string recordFolder_;
  std::vector<Row> rows_;
  std::map<size_t, Live> live_;            // of the files that run
  std::map<size_t, std::string> reasons_;  // why a file's command could not be started
  size_t counts_[7] = {};
  size_t recordedCount_ = 0;  // the files the record was opened with: its names' width
  size_t latest_ = 0;
  std::uint64_t version_ = 0;
  std::uint64_t generation_ = 0;
  mutable std::vector<size_t> changed_;
};

// The rows a view lists of a BatchOutput and what a refresh must redraw, for both windows: every
// file in batch order, or only those a retry runs again. A refresh names the rows that changed,
// never all of them, so a view's work follows what happens, not how many files there are.
class OutputListing {
 public:
  struct Range {
    size_t first = 0;  // rows, both included
    size_t last = 0;
    bool operator==(const Range&) const = default;
  };
  struct Update {
    bool reset = false;           // a new batch: listed anew, every row new
    std::vector<size_t> added;    // files now listed that were not, ascending
    std::vector<size_t> changed;  // files listed that changed, ascending
  };

  // Lists output's files anew (all, or failedOnly those a retry runs).
  void Rebuild(const BatchOutput& output, bool failedOnly);
  // What changed since the last Rebuild or Refresh. A view inserts each added file (at
  // RowFor(file), then Insert(file)), then redraws Ranges(changed).
  Update Refresh(const BatchOutput& output);
  size_t RowFor(size_t file) const;
  void Insert(size_t file);
  // The rows of these listed files (ascending) as runs of neighbours.
  std::vector<Range> Ranges(const std::vector<size_t>& files) const;

  bool FailedOnly() const { return failedOnly_; }
  // The output's Generation() it lists; another one: a new batch, to be listed anew.
  std::uint64_t Generation() const { return generation_; }
  size_t Rows() const { return failedOnly_ ? files_.size() : size_; }
  size_t FileAt(size_t row) const { return failedOnly_ ? files_[row] : row; }
  std::optional<size_t> RowOf(size_t file) const;

 private:
  bool failedOnly_ = false;
  std::uint64_t generation_ = 0;
  size_t size_ = 0;
  std::vector<size_t> files_;  // the files listed, when only the failed ones are
};

}  // namespace quillrun
