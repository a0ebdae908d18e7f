#pragma once
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "batch/BatchRun.h"
#include "command/FileList.h"
#include "command/RememberedValues.h"
#include "platform/system/System.h"

namespace quillrun {

// A batch's record on disk: a folder of its own in the state directory, named by a sequence
// number and the batch's start in UTC (batch-000123-20240512-101530Z), holding
//
//   batch.log            the start (local time with its UTC offset), the configuration, the
//                        number of files; then one line per file as its command ends: its
//                        number, how it ended ("up to date" for one that did not run), the
//                        seconds it took, its path and its command line as --dry-run writes
//                        it, separated by tabs; at last the end and the summary
//   joblog.tsv           the commands that ran, one a line as each ends, in the columns of GNU
//                        parallel's --joblog (Seq Host Starttime JobRuntime Send Receive
//                        Exitval Signal Command), the command as --dry-run writes it; Send 0,
//                        Receive the captured output's bytes (0 in terminal windows)
//   (batch.log also holds, after the number of files, a "value" line per row of the form: its
//   number, kind, label, text, whether a list item was chosen and that item's value)
//   files.txt            every file of the batch in order, one a line (line k is file k), so
//                        that the files a stopped batch never reached can be found later;
//                        a watched folder's file joins it as the watch takes it, and the log
//                        says the new number of files ("files", a tab, the number)
//   0007 photo.jpg.txt   each command's output (written by the output writer; OutputPath
//                        names it), made by its first output: a command that wrote nothing
//                        has none
//   running.lock         there while the batch runs, locked by the Quillrun that runs it: a
//                        running batch's record is never pruned nor run again beside it. The
//                        system lets go of the lock when that Quillrun ends, however it ends.
//
// Text is escaped so that a line stays one line whatever a file name holds: a backslash,
// newline, tab and carriage return read \\, \n, \t and \r. On Windows, whose names hold no
// control characters, paths are written as they are, backslashes single. Records are pruned by
// their sequence number, which only grows, so a clock or time zone put back can never make the new
// record look the oldest. Everything is written for the user alone, and never through a link.
//
// Calls come from one thread; Record takes the files in any order, as their commands end.
class BatchRecord {
 public:
  static constexpr size_t kKept = 50;

  // A new record in stateDir (made when missing); the oldest records beyond keep are removed,
  // whole, never the new one nor one whose batch still runs (keep is at least 2, so that
  // another Quillrun's record made this very moment, not yet locked, is among those kept). Unset, with error saying why, when it cannot be made: a batch
  // runs without one then.
  // listNow false: files.txt is made empty, and ListFiles writes it (a batch writes it once its
  // first command has started).
  static std::optional<BatchRecord> Open(const std::string& stateDir,
                                         const std::string& configuration, const FileList& files,
                                         std::time_t start, std::string& error,
                                         size_t keep = kKept, bool listNow = true);
  // files.txt's lines, for a record opened without them; a failure is the record's WriteError.
  void ListFiles(const FileList& files);

  // Where the output of file number (1-based) goes: the number zero-padded to the width of the
  // batch's count, a blank and the file's name made safe for any file system, then ".txt".
  std::string OutputPath(size_t number, std::string_view file) const;
  // A file a watch took joins the batch, as the last file.
  void AddFile(std::string_view file);
  // The same for a record in folder of a batch of count files, for a reader that keeps no record.
  static std::string OutputPathIn(const std::string& folder, size_t count, size_t number,
                                  std::string_view file);
  // The log line of file number.
  void Record(size_t number, const FileOutcome& outcome);
  // The values of the form's rows the batch runs with, as remembered values are kept; written
  // before the first file's line.
  void WriteValues(const std::vector<RememberedRow>& rows);
  // The end and the summary; the log is closed and the batch no longer runs.
  void Close(const std::string& summary, std::time_t end);

  const std::string& Folder() const { return folder_; }
  const std::string& LogPath() const { return logPath_; }
  // The first write that failed, in words ("cannot write ...: No space left on device"); unset
  // while all succeeded. A line cut short is taken back, so the log never holds half a line.
  const std::optional<std::string>& WriteError() const { return writeError_; }

  BatchRecord(BatchRecord&&) noexcept;
  BatchRecord& operator=(BatchRecord&&) noexcept;
  ~BatchRecord();

 private:
  BatchRecord() = default;
  void WriteLine(const std::string& line, bool flush = true);
  void WriteJoblogLine(size_t number, const FileOutcome& outcome);
  void Fail(const std::string& what);

  std::string folder_;
  std::string logPath_;
  std::FILE* log_ = nullptr;
  std::string joblogPath_;
  std::FILE* joblog_ = nullptr;
  std::string filesPath_;
  std::FILE* files_ = nullptr;
  size_t count_ = 0;  // files in the list
  long long written_ = 0;  // the log's length up to its last whole line
  size_t width_ = 1;
  std::optional<std::string> writeError_;
  FileLock running_;
};

// Whether the batch of the record in folder still runs (its Quillrun holds the record's lock).
bool RecordIsRunning(const std::string& folder);

// What is shown for a command that wrote nothing: its record has no output file for it.
inline constexpr const char* kNoOutput = "no output";

// The last lines of a command's output file as a terminal showed them (a line overwritten
// after a carriage return shows its last state; colours and other escape sequences go), from
// at most the last maxBytes of the file; kNoOutput when there is no such file or it is empty;
// empty when it cannot be read.
std::string LastLines(const std::string& path, size_t lines, size_t maxBytes);

// The files to run again after the newest batch of a configuration: those that failed or were
// stopped, and those it never reached (after Stop, or when Quillrun ended during the batch),
// in batch order.
struct RetryList {
  std::string record;  // the record's folder
  std::vector<std::string> files;
  std::vector<RememberedRow> values;  // the rows' values the batch ran with, when it kept them
  // A batch of the configuration still runs (record names it): its files are not to be run
  // again beside it, and files is empty.
  bool running = false;
  // Why the newest record cannot be read back whole (a list or log that does not bear the other
  // out, a NUL byte, a line past all bounds), in words; files and values are empty then.
  std::string unreadable;
};
// Unset when no record names the configuration (by the path it was opened with).
std::optional<RetryList> ReadRetryList(const std::string& stateDir,
                                       const std::string& configuration);

// The median seconds a file's command took in the newest record of a configuration (those that
// succeeded, or all when none did); unset when there is no such record or it has no file's line.
std::optional<double> MedianSecondsPerFile(const std::string& stateDir,
                                           const std::string& configuration);

// How a file's command went the last time a record of a configuration names the file: whether
// it succeeded (or its outputs were up to date) and its command line (empty in records that
// kept none). By file path, from the newest records back until `enough` files are known.
struct RecordedRun {
  bool succeeded = false;
  std::string commandLine;
};
std::unordered_map<std::string, RecordedRun> NewestRuns(const std::string& stateDir,
                                                         const std::string& configuration,
                                                         size_t enough);

// The failure box's text after a batch: how many files failed and where the record is
// ("2 of 30 files failed.\nThe batch's record: ...").
std::string BatchFailureText(const BatchRun& run, const BatchRecord* record);

// Removes what is left of the records pruned when a record was opened (they are renamed there,
// their files removed here, on a thread of the caller's); cancel ends it between two files.
void RemovePrunedRecords(const std::string& stateDir, const std::atomic<bool>* cancel = nullptr);

// Where batch records go: $XDG_STATE_HOME/quillrun, or ~/.local/state/quillrun; on Windows
// %LOCALAPPDATA%\Quillrun.
std::string BatchRecordDirectory();

}  // namespace quillrun
