#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/BuildCommand.h"
#include "command/FileList.h"
#include "command/Launcher.h"
#include "command/OutputPattern.h"
#include "command/Tokenizer.h"
#include "config/FormConfig.h"

namespace quillrun {

// What Run starts, decided from the configuration and the values in the rows, without any
// window: the window and the command line both ask this plan and only carry it out.

// What the user can change in a row.
struct RowValue {
  std::string text;    // the edit box's text; for a List row the drop-down's text
  int itemIndex = -1;  // List rows: the selected item, -1 for none (ChosenItem decides)
  bool operator==(const RowValue&) const = default;
};
// By row number 1..10; entry 0 is unused.
using FormValues = std::array<RowValue, FormConfig::kMaxRows + 1>;

// The values as the configuration file gives them.
FormValues InitialValues(const FormConfig& config);

// Applies one "N=VALUE" to row N: a List row takes the item whose command value or shown text
// is VALUE, any other row but a Const row takes VALUE as its text. Returns the error message
// when N is no loaded row, the row is a Const row or the List has no such item: unlike a value
// typed into the window's drop-down, a value that is none of the choices is refused here, since
// a script's typo should stop it rather than run the program with a stray argument.
std::optional<std::string> ApplySetting(const FormConfig& config, std::string_view setting,
                                        FormValues& values);

// The command assembly's inputs; with file set, the FileList row stands for that file and each
// Output row for its pattern expanded for that file. Without it an Output row gives its
// pattern as written.
CommandInputs MakeCommandInputs(const FormConfig& config, const FormValues& values,
                                const BatchFile* file = nullptr);

// The argument vector of a built command. The program path, the values of Dir, File and Output
// rows and the batch's file (fileRow, 0 for none) each stay one argument whatever they hold.
std::vector<std::string> ArgumentsOf(const SegmentedCommand& built, const FormConfig& config,
                                     int fileRow);

// One start that Run makes.
struct PlannedStart {
  std::vector<std::string> argv;
  std::string directory;    // the program starts there; empty: where Quillrun is
  std::string commandText;  // the command line as the command box shows it
  // Made before the command starts (MakeDirectories): the directories of a batch's Output
  // values that are absolute paths into a directory that does not exist yet.
  std::vector<std::string> directoriesToMake;
  bool operator==(const PlannedStart&) const = default;
};

// Makes each directory with any missing parents. A failure says which directory and why
// (Error::Other, "cannot make the directory /t/x: Permission denied"): the command must not
// start then, but a batch goes on with its next file, as for any start that failed.
StartResult MakeDirectories(const std::vector<std::string>& directories);

// The program's own directory, without a trailing separator except at the root; empty when
// the program path has none.
std::string ProgramDirectory(const FormConfig& config);

// Why Run must start nothing, for a single start (batch false) or a batch: a CurrDir row that
// names no directory would leave the command wherever Quillrun happens to be (a batch does not
// use it). nullopt when Run may go on.
std::optional<std::string> RunRefusal(const FormConfig& config, const FormValues& values,
                                      bool batch);

// Run without a FileList row: the built command, in the CurrDir row's directory (a relative
// one taken against currentDir) or else in the program's directory.
PlannedStart PlanSingleRun(const FormConfig& config, const FormValues& values,
                           std::string_view currentDir);

// The directory of a FileList form's single start (Update Command off): the CurrDir row's
// directory taken against the program's directory, or the program's directory; currentDir
// stands in when the program path has no directory.
std::string FileListSingleDirectory(const FormConfig& config, const FormValues& values,
                                    std::string_view currentDir);

// A batch: every file the FileList row's text selects (a relative directory taken against
// currentDir), in the order the commands run.
FileList BatchFiles(const FormConfig& config, const FormValues& values,
                    std::string_view currentDir);

// What to say when a batch finds no file: the directory searched and the masks ("No file in
// /p or below matches *.jpg, *.png: nothing was run").
std::string NoFilesText(const std::string& specification, std::string_view currentDir);

// The start for the file number `number` (from 1) of a batch collected below listDirectory
// (the list's Root()): the FileList row stands for the file, each Output row for its pattern
// expanded for the file, and the command starts in the program's directory whatever the
// CurrDir row says.
PlannedStart PlanBatchStart(const FormConfig& config, const FormValues& values,
                            const std::string& file, size_t number, std::string_view listDirectory);

// The values of the Output rows for the file number `number` of a batch collected below
// listDirectory, each expanded for the file and made absolute against the directory its
// command starts in (a relative one is taken there), in row order; empty values left out.
std::vector<std::string> BatchOutputs(const FormConfig& config, const FormValues& values,
                                      std::string_view file, size_t number,
                                      std::string_view listDirectory,
                                      std::string_view currentDir);

// What BatchOutputs gives, for the files of one batch in turn: the Output rows and the
// directory their values are taken in are worked out once, for batches of many files.
class BatchOutputNamer {
 public:
  BatchOutputNamer(const FormConfig& config, const FormValues& values,
                   std::string_view currentDir);
  // How many Output rows have a value.
  size_t Rows() const { return patterns_.size(); }
  // Calls each(std::string&& output) for the file's outputs, as BatchOutputs lists them.
  template <typename Each>
  void ForEach(std::string_view file, size_t number, std::string_view listDirectory,
               const Each& each) const {
    const BatchFile batchFile{file, listDirectory, number};
    for (const std::string& pattern : patterns_) {
      std::string value = Named(pattern, batchFile);
      if (!value.empty()) each(std::move(value));
    }
  }
  std::vector<std::string> Of(std::string_view file, size_t number,
                              std::string_view listDirectory) const;

 private:
  std::string Named(const std::string& pattern, const BatchFile& file) const;
  std::vector<std::string> patterns_;
  std::string directory_;
};

}  // namespace quillrun
