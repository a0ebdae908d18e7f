#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/LineReader.h"
#include "config/RowSpec.h"

namespace quillrun {

// What a configuration file means, read without any window: the header, the captions, the
// information lines and the rows. The window applies it to its controls; the command line
// builds commands from it directly.

// Bounds on what the window is given, far beyond any real configuration: a caption of megabytes
// breaks the connection to the display, and an information line of millions of fields costs
// gigabytes in the box. What is cut ends with kCutMarker: the caption's text, the information
// box as a line of its own.
inline constexpr size_t kMaxCaptionBytes = 4096;    // of the window's caption
inline constexpr size_t kMaxInfoLines = 1000;       // lines of the information box
inline constexpr size_t kMaxInfoBytes = 64 * 1024;  // the text of those lines together
inline constexpr int kMaxJobs = 256;                // commands of a batch at a time
inline constexpr std::string_view kCutMarker = "\u2026";  // an ellipsis
// The items of a List row, and the fields of a FileList row after its label (directory, subdirs
// and masks): a drop-down of millions of items takes a minute and gigabytes to open. A parameter
// line is read no further than its four leading fields and these; what is left is reported in
// the warnings.
inline constexpr int kMaxListItems = 10000;
inline constexpr int kMaxRowFields = 4 + kMaxListItems;

// The header line: program;ExitAfterStart;caption;width;height;left;top
struct HeaderSpec {
  std::string programPath;  // field 1 made absolute
  bool exitAfterStart = false;
  std::string caption;  // cut to kMaxCaptionBytes
  // Fields 4 to 7; unset when missing or not a number.
  std::optional<int32_t> width, height, left, top;
};

// The window's outer size and place in pixels.
struct WindowPlace {
  int32_t width = 0, height = 0, left = 0, top = 0;
};
// The header's numbers, missing ones taken from the screen: its width, its height less 28, and
// a window centred on it (halves truncated toward zero).
WindowPlace ResolvePlace(const HeaderSpec& header, int screenWidth, int screenHeight);

// The captions line. The Search caption applies to all ten buttons; a field the line lacks
// keeps the control's own caption.
struct CaptionsSpec {
  std::string search;
  std::optional<std::string> updateCommand, exitAfterRun, getCommand, run;
};

// An error that names the file and, where it is about one line, the line.
struct ConfigError {
  std::string file;
  int line = 0;  // 0: about the file as a whole
  std::string message;
  // "<file>, line <n>: <message>" or "<file>: <message>".
  std::string Text() const;
};

// Options the format has no field for, on comment lines that its readers skip:
//   #quillrun: output=view jobs=4
// output: how a batch shows its commands' output, "terminal" (a terminal window each) or "view"
// (Quillrun's own output view); jobs: how many commands of a batch run at a time, 0 for one per
// core; skip=up-to-date: the files whose outputs are up to date do not run; watch=on: after the
// batch its folder is watched and each file that comes runs once it has not changed for settle
// seconds (default 1). Unset: the window's remembered choice, else one terminal window per
// command, one at a time, nothing skipped, no watch.
struct FormOptions {
  enum class BatchOutput { Terminal, View };
  std::optional<BatchOutput> output;
  std::optional<int> jobs;
  // Whether a batch leaves out the files whose outputs are up to date (skip=up-to-date).
  std::optional<bool> skipUpToDate;
  // Whether the folder is watched after the batch (watch=on), and how long a file that came
  // must stay unchanged before it runs (settle=SECONDS, in milliseconds here).
  std::optional<bool> watch;
  std::optional<int> settleMilliseconds;
  bool operator==(const FormOptions&) const = default;
};

// A settle time in seconds as written ("1", "2.5") in milliseconds; unset when it is no number
// from kMinSettleSeconds to kMaxSettleSeconds.
inline constexpr int kDefaultSettleMilliseconds = 1000;
inline constexpr double kMinSettleSeconds = 0.1;
inline constexpr double kMaxSettleSeconds = 3600;
inline constexpr const char* kSettleRange = "a number of seconds from 0.1 to 3600";
std::optional<int> SettleMilliseconds(std::string_view seconds);

// Reads the options of one "#quillrun:" line into options; a problem (an unknown name, a value
// that cannot be read) is returned in words, the rest of the line still read.
std::vector<std::string> ReadFormOptions(std::string_view line, FormOptions& options);

struct FormConfig {
  static constexpr int kMaxRows = 10;

  std::string path;
  FileProblem problem = FileProblem::Missing;  // Ok once the file could be opened
  std::optional<HeaderSpec> header;
  std::optional<CaptionsSpec> captions;
  // One entry a line of the information box, within kMaxInfoLines and kMaxInfoBytes.
  std::optional<std::vector<std::string>> info;
  bool rowsReached = false;  // the loader came as far as the parameter lines (end of file or not)
  std::vector<RowSpec> rows;  // the loaded rows: every row before an error, at most ten
  std::optional<ConfigError> error;
  // Problems that left the form usable (something cut at a bound, a line that means less than
  // it seems to): the window shows them together, once, after loading, and --check lists them.
  std::vector<ConfigError> warnings;
  FormOptions options;

  // The program path ("" without a header line).
  std::string ProgramPath() const { return header ? header->programPath : std::string(); }
  // Row numbers (1..10) of the FileList and CurrDir rows, 0 for none; the later row wins.
  int FileListRow() const { return LastRowOf(RowKind::rkFileList); }
  int CurrDirRow() const { return LastRowOf(RowKind::rkCurrDir); }
  const RowSpec* Row(int row) const;  // rows 1..RowCount; null for any other number

 private:
  int LastRowOf(RowKind kind) const;
};

// Reads the configuration file at path (absolute), kept as the config's path in its normal form
// (NormalPath), which the messages name. A relative program path in the header is taken
// against currentDir. Never throws: a file that cannot be read, a bad line and the lines
// after the tenth are reported in error, with what was read before it kept.
FormConfig ReadFormConfig(const std::string& path, std::string_view currentDir);

}  // namespace quillrun
