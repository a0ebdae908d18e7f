#pragma once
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
// its terminal window's wrapper keeps), from the batch's record once it has ended.
class BatchOutput {
 public:
  enum class State : std::uint8_t { Waiting, Running, Succeeded, Failed, Stopped };

  // A new batch over files, recorded in recordFolder (empty: not recorded).
  void Reset(FileList files, std::string recordFolder);
  void Started(size_t number, std::string outputPath);
  void Appended(size_t number, std::string_view chunk);
  void Ended(const FileOutcome& outcome);

  size_t Size() const { return files_.size(); }
  bool Empty() const { return files_.empty(); }
  // By index 0..Size()-1 (file number less one).
  std::string File(size_t i) const { return files_[i]; }
  State StateOf(size_t i) const { return states_[i]; }
  // "waiting", "running", "exit code 0", "signal 9 (Killed)", "not started: ...".
  std::string Status(size_t i) const;
  // What the command's terminal showed, as plain text: its last lines (at most maxLines).
  std::string Output(size_t i, size_t maxLines = 2000) const;
  const std::string& RecordFolder() const { return recordFolder_; }
  // The file started last that still runs; Size() when none.
  size_t Latest() const { return latest_; }
  // The view lists file i: every file, or with failedOnly those that failed or were stopped.
  bool Listed(size_t i, bool failedOnly) const {
    return !failedOnly || states_[i] == State::Failed || states_[i] == State::Stopped;
  }
  // The file whose output the view shows: the one the user chose, else the one that runs now,
  // else the one shown last; Size() when none.
  size_t ToShow(std::optional<size_t> chosen, std::optional<size_t> shown) const;
  // Counts up with every change, so a view can tell whether to look again.
  std::uint64_t Version() const { return version_; }

 private:
  FileList files_;
  std::string recordFolder_;
  std::vector<State> states_;
  std::map<size_t, std::string> statuses_;     // of the files that ended
  std::map<size_t, std::string> outputPaths_;  // of the files that started
  std::map<size_t, TerminalText> live_;        // captured output of the files that run
  size_t latest_ = 0;
  std::uint64_t version_ = 0;
};

}  // namespace quillrun
