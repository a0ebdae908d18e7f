/*
 * Keeps the state of each file of a batch and words it for the views. Reset begins a batch;
 * Started, Appended and Ended then move a file along by its number, counted from 1, while the
 * queries take an index from 0. State changes go through SetState, which keeps the counts right
 * and, through Touch, queues the row as changed. OutputListing drains that queue with TakeChanged
 * and turns files into view rows. A new generation, raised by Reset, makes it list everything
 * afresh.
 */
#include "form/BatchOutput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "batch/BatchRecord.h"
#include "platform/system/System.h"

namespace quillrun {

namespace {

// Enough of a long record's end for the view: its last lines are what a user looks for.
constexpr size_t kRecordTailBytes = 4 << 20;

// The limits sit where rounding would spill over: 9.95 would print as "10.0 s" and 59.5 as "60 s".
// So 59.7 goes on to the last branch, rounds to 60 and reads "1:00"; 3725 reads "1:02:05". A
// negative time shows as "0.0 s".
std::string Duration(double seconds) {
  char text[48];
  if (seconds < 9.95) {
    std::snprintf(text, sizeof text, "%.1f s", std::max(seconds, 0.0));
  } else if (seconds < 59.5) {
    std::snprintf(text, sizeof text, "%.0f s", seconds);
  } else {
    const auto whole = static_cast<long long>(std::llround(seconds));
    if (whole < 3600)
      std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    else
      std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                    whole % 60);
  }
  return text;
}

std::string_view NameOf(std::string_view path) {
  const bool windows = NativePathRules() == PathRules::Windows;
  const size_t slash = windows ? path.find_last_of("\\/") : path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

void BatchOutput::Reset(FileList files, std::string recordFolder) {
  files_ = std::move(files);
  recordFolder_ = std::move(recordFolder);
  rows_.assign(files_.size(), Row{});
  rows_.shrink_to_fit();
  // Added leaves this count alone, so OutputPath passes the same one for the whole batch even as
  // files join.
  recordedCount_ = files_.size();
  live_.clear();
  reasons_.clear();
  std::fill(std::begin(counts_), std::end(counts_), 0);
  counts_[static_cast<size_t>(State::Waiting)] = files_.size();
  // An index equal to the size means that no file is the latest.
  latest_ = files_.size();
  changed_.clear();
  ++version_;
  ++generation_;
}

// Whether there is a latest file must be asked before the list grows. With 3 files "none" is 3,
// which after the addition would name the new file, so it is moved on to 4.
void BatchOutput::Added(std::string_view file) {
  const bool none = latest_ == files_.size();
  const size_t cut = file.rfind(PathSeparator(NativePathRules()));
  const bool bare = cut == std::string_view::npos;
  files_.Add(files_.AddDirectory(bare ? std::string_view() : file.substr(0, cut)),
             bare ? file : file.substr(cut + 1));
  rows_.push_back(Row{});
  ++counts_[static_cast<size_t>(State::Waiting)];
  if (none) latest_ = files_.size();
  Touch(rows_.size() - 1);
  ++version_;
}

// The old state must leave its count before it is overwritten. The counts therefore add up to the
// number of rows, which ProgressLine and ToRetry rely on.
void BatchOutput::SetState(size_t i, State state) {
  --counts_[static_cast<size_t>(rows_[i].state)];
  ++counts_[static_cast<size_t>(state)];
  rows_[i].state = state;
  Touch(i);
}

// The dirty flag lets a file into changed_ once however often it changes, so a chatty command does
// not grow the queue between two refreshes.
void BatchOutput::Touch(size_t i) const {
  if (rows_[i].dirty) return;
  rows_[i].dirty = true;
  changed_.push_back(i);
}

void BatchOutput::Started(size_t number, Clock::time_point at) {
  // Numbers outside the batch are ignored, and the check for 0 comes before the subtraction, which
  // would wrap around.
  if (number == 0 || number > rows_.size()) return;
  const size_t i = number - 1;
  SetState(i, State::Running);
  live_[i].began = at;
  latest_ = i;
  ++version_;
}

void BatchOutput::Appended(size_t number, std::string_view chunk) {
  if (number == 0 || number > rows_.size()) return;
  const size_t i = number - 1;
  Live& live = live_[i];
  // A running file keeps what its view shows, no more.
  if (!live.text) live.text.emplace(kShownLines);
  live.text->Feed(chunk);
  ++live.version;
  Touch(i);
  ++version_;
}

void BatchOutput::Ended(const FileOutcome& outcome) {
  // Number 0 wraps to a huge index here, but the next line returns before it is used.
  const size_t i = outcome.number - 1;
  if (outcome.number == 0 || i >= rows_.size()) return;
  Row& row = rows_[i];
  row.seconds = static_cast<float>(outcome.seconds);
  row.signaled = outcome.status && outcome.status->signaled;
  row.unknown = outcome.status && outcome.status->unknown;
  row.value = outcome.status ? outcome.status->value : 0;
  // Status, Time and Heading look for an entry in this map to tell a command that could not be
  // started from one that ran and failed.
  if (!outcome.status) reasons_[i] = outcome.reason;
  // The order settles overlaps: a file that is marked stopped and also counts as failed becomes
  // Stopped.
  SetState(i, outcome.upToDate  ? State::UpToDate
              : outcome.stopped ? State::Stopped
              : outcome.Failed() ? State::Failed
                                 : State::Succeeded);
  live_.erase(i);
  // When the latest file ends there is no latest until another starts, even if earlier ones still
  // run. ToShow then stays with the file shown last.
  if (latest_ == i) latest_ = rows_.size();
  ++version_;
}

void BatchOutput::Over() {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].state == State::Waiting) SetState(i, State::NotReached);
  ++version_;
}

std::string BatchOutput::Status(size_t i) const {
  const Row& row = rows_[i];
  switch (row.state) {
    case State::Waiting:
      return "waiting";
    case State::Running:
      return "running";
    case State::Succeeded:
      return "done";
    case State::Stopped:
      return "stopped by Stop";
    case State::NotReached:
      return "not reached";
    case State::UpToDate:
      return "up to date";
    case State::Failed:
      break;
  }
  // The reason is looked up first because a file without a status has value 0 and would otherwise
  // read "exit code 0".
  if (reasons_.count(i) != 0) return "not started";
  if (row.unknown) return "end unknown";
  return row.signaled ? "killed by signal " + std::to_string(row.value)
                      : "exit code " + std::to_string(row.value);
}

std::vector<std::string> BatchOutput::WidestStatuses() {
  return {"stopped by Stop", "killed by signal 15", "exit code 255", "not reached"};
}

std::string BatchOutput::Time(size_t i, Clock::time_point now) const {
  switch (rows_[i].state) {
    case State::Running: {
      const auto live = live_.find(i);
      if (live == live_.end()) return {};
      return Duration(std::chrono::duration<double>(now - live->second.began).count());
    }
    case State::Succeeded:
    case State::Failed:
    case State::Stopped:
      // A command that was never started has no duration, so its cell stays empty instead of
      // showing "0.0 s".
      return reasons_.count(i) != 0 ? std::string() : Duration(rows_[i].seconds);
    default:
      return {};
  }
}

std::string BatchOutput::LastLine(size_t i) const {
  const auto live = live_.find(i);
  if (live == live_.end() || !live->second.text) return {};
  return live->second.text->LastLine();
}

std::string BatchOutput::Heading(size_t i, Clock::time_point now) const {
  std::string heading = std::to_string(i + 1) + " " + std::string(NameOf(File(i))) + ": ";
  const std::string time = Time(i, now);
  switch (rows_[i].state) {
    case State::Running:
      return heading + "running" + (time.empty() ? "" : " for " + time);
    case State::Succeeded:
      return heading + "done in " + time;
    case State::Failed:
      if (const auto reason = reasons_.find(i); reason != reasons_.end())
        return heading + "not started: " + reason->second;
      // A command that did run and failed is worded like a stopped one: status, then time, as in
      // "3 b.txt: exit code 3 after 1.2 s".
      [[fallthrough]];
    case State::Stopped:
      return heading + Status(i) + " after " + time;
    default:
      return heading + Status(i);
  }
}

std::string BatchOutput::Output(size_t i, size_t maxLines) const {
  // Captured text is held only until Ended erases the live entry; from then on the same call reads
  // the end of the record.
  if (const auto it = live_.find(i); it != live_.end() && it->second.text)
    return it->second.text->LastLines(maxLines);
  if (rows_[i].state == State::Waiting || rows_[i].state == State::NotReached) return {};
  const std::string path = OutputPath(i);
  if (path.empty()) return {};
  // A command in a terminal window, running or ended, or a captured one that has ended: what
  // its record holds so far.
  return LastLines(path, maxLines, kRecordTailBytes);
}

std::uint64_t BatchOutput::OutputVersion(size_t i) const {
  // A record can grow unseen (a terminal window's wrapper writes it): any change may be one.
  if (const auto it = live_.find(i); it != live_.end() && it->second.text)
    return it->second.version;
  return version_;
}

std::string BatchOutput::OutputPath(size_t i) const {
  if (recordFolder_.empty() || i >= files_.size()) return {};
  return BatchRecord::OutputPathIn(recordFolder_, recordedCount_, i + 1, files_[i]);
}

bool BatchOutput::Listed(size_t i, bool failedOnly) const {
  const State state = rows_[i].state;
  return !failedOnly || state == State::Failed || state == State::Stopped ||
         state == State::NotReached;
}

size_t BatchOutput::ToShow(std::optional<size_t> chosen, std::optional<size_t> shown) const {
  // A chosen file wins even when it no longer runs. With 5 files, none chosen, latest_ at 5 and
  // file 2 shown last, the answer is 2. An index past the end becomes the size, meaning none.
  size_t file = chosen.value_or(latest_ < files_.size() ? latest_ : shown.value_or(files_.size()));
  return file < files_.size() ? file : files_.size();
}

const char* BatchOutput::ColumnTitle(Column column) {
  // Indexed by the Column enum, so the titles must keep its order.
  static const char* const titles[] = {"#", "Status", "Time", "File", "Last output"};
  return titles[static_cast<int>(column)];
}

std::string BatchOutput::Cell(size_t i, Column column, Clock::time_point now) const {
  switch (column) {
    case Column::Number:
      return std::to_string(i + 1);
    case Column::Status:
      return Status(i);
    case Column::Time:
      return Time(i, now);
    case Column::File:
      return File(i);
    case Column::LastLine:
      return LastLine(i);
  }
  return {};
}

size_t BatchOutput::ToRetry() const {
  return Count(State::Failed) + Count(State::Stopped) + Count(State::NotReached);
}

// Files never reached are left out, so after a stop this can stay below Size().
size_t BatchOutput::Finished() const {
  return Count(State::Succeeded) + Count(State::Failed) + Count(State::Stopped) +
         Count(State::UpToDate);
}

// The first number counts every ended file, while "done" counts successes only; failed, stopped
// and up-to-date files appear only when there are some. While paused the time left is dropped.
std::string BatchOutput::ProgressLine(std::string_view timeLeft, bool paused) const {
  const size_t failed = Count(State::Failed), stopped = Count(State::Stopped);
  std::string line = std::to_string(Finished()) + " of " + std::to_string(Size()) + ": " +
                     std::to_string(Count(State::Succeeded)) + " done";
  if (failed > 0) line += ", " + std::to_string(failed) + " failed";
  if (stopped > 0) line += ", " + std::to_string(stopped) + " stopped";
  if (const size_t upToDate = Count(State::UpToDate); upToDate > 0)
    line += ", " + std::to_string(upToDate) + " up to date";
  line += ", " + std::to_string(Count(State::Running)) + " running";
  if (paused) return line + ", paused";
  return line + std::string(timeLeft);
}

// Taking the changes uses them up, so two listings that refresh from one BatchOutput would each
// miss what the other took.
std::vector<size_t> BatchOutput::TakeChanged() const {
  std::vector<size_t> changed;
  changed.swap(changed_);
  // Clearing the flags lets the next Touch queue these files again; a flag left set would hide
  // later changes of its row.
  for (const size_t i : changed) rows_[i].dirty = false;
  for (const auto& [i, live] : live_)
    if (!rows_[i].dirty) changed.push_back(i);
  // A running file that also changed is in the list twice by now. Changed files 4 and 1 with 4
  // running give 4, 1, 4 and end as 1, 4.
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  return changed;
}

// --- OutputListing -------------------------------------------------------------------------

void OutputListing::Rebuild(const BatchOutput& output, bool failedOnly) {
  // The pending changes are dropped because the new listing already covers them; kept, they would
  // come back at the next Refresh.
  output.TakeChanged();
  failedOnly_ = failedOnly;
  generation_ = output.Generation();
  size_ = output.Size();
  files_.clear();
  if (failedOnly_) {
    for (size_t i = 0; i < output.Size(); ++i)
      if (output.Listed(i, true)) files_.push_back(i);
  }
}

OutputListing::Update OutputListing::Refresh(const BatchOutput& output) {
  Update update;
  // File indexes of an older batch mean nothing in a new one, so the view is told to start over
  // and gets no single changes.
  if (generation_ != output.Generation()) {
    Rebuild(output, failedOnly_);
    update.reset = true;
    return update;
  }
  for (const size_t file : output.TakeChanged()) {
    // A file that is listed already counts as changed even if it no longer belongs among the
    // failed ones, so a refresh never removes a row. An added file is not entered here: until
    // Insert is called, each later change reports it as added again.
    if (RowOf(file))
      update.changed.push_back(file);
    else if (output.Listed(file, failedOnly_))
      update.added.push_back(file);
  }
  return update;
}

// The row where the file is or would go. With files 2, 5 and 9 listed, file 7 gets row 2, before
// 9. This needs files_ in ascending order, which Rebuild and Insert keep.
size_t OutputListing::RowFor(size_t file) const {
  if (!failedOnly_) return file;
  return static_cast<size_t>(std::lower_bound(files_.begin(), files_.end(), file) -
                             files_.begin());
}

void OutputListing::Insert(size_t file) {
  // Without failedOnly a file comes after the others (a watched folder's).
  if (!failedOnly_) size_ = std::max(size_, file + 1);
  // The RowOf test makes a second Insert of the same file harmless.
  if (failedOnly_ && !RowOf(file)) files_.insert(files_.begin() + RowFor(file), file);
}

std::optional<size_t> OutputListing::RowOf(size_t file) const {
  if (!failedOnly_) return file < size_ ? std::optional<size_t>(file) : std::nullopt;
  const auto at = std::lower_bound(files_.begin(), files_.end(), file);
  if (at == files_.end() || *at != file) return std::nullopt;
  return static_cast<size_t>(at - files_.begin());
}

// Neighbours are judged by row, not by file: with only files 2, 5 and 9 listed, files 2 and 5 are
// rows 0 and 1 and form one range. Added files must be inserted first, since they shift the rows
// below them. Files that are not listed are skipped.
std::vector<OutputListing::Range> OutputListing::Ranges(const std::vector<size_t>& files) const {
  std::vector<Range> ranges;
  for (const size_t file : files) {
    const auto row = RowOf(file);
    if (!row) continue;
    if (!ranges.empty() && ranges.back().last + 1 == *row)
      ranges.back().last = *row;
    else
      ranges.push_back({*row, *row});
  }
  return ranges;
}

}  // namespace quillrun
