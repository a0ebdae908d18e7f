#include "command/RunPlan.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "command/CollectFiles.h"

namespace quillrun {

namespace {

namespace fs = std::filesystem;

// Our strings are UTF-8, which a path made from a plain string would not take them for on
// Windows.
fs::path PathOf(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// A directory as a base for ExpandPath: no trailing separator but at the root ("/", "C:\\").
std::string WithoutTrailingSeparator(std::string dir) {
  const PathRules rules = NativePathRules();
  const char sep = PathSeparator(rules);
  // The length that must stay: 3 for "C:\", else 1 for "/". An empty dir is not longer than that
  // either, so back() is never called on it.
  const size_t root = rules == PathRules::Windows && dir.size() >= 3 && dir[1] == ':' ? 3 : 1;
  while (dir.size() > root && dir.back() == sep) dir.pop_back();
  return dir;
}

// The directories that the expanded Output values of a batch's command write into and that do
// not exist yet, each once.
std::vector<std::string> MissingOutputDirectories(const SegmentedCommand& built,
                                                  const FormConfig& config) {
  std::vector<std::string> missing;
  for (const CommandPiece& piece : built.pieces) {
    // A piece may belong to no row of the configuration, hence the null test below.
    const RowSpec* spec = config.Row(piece.row);
    if (piece.kind != CommandPiece::Kind::Value || spec == nullptr ||
        spec->kind != RowKind::rkOutput)
      continue;
    std::string dir = OutputDirectory(piece.text, NativePathRules());
    // With an error code, a path that cannot be examined counts as missing instead of throwing;
    // making it later then reports the reason.
    std::error_code ec;
    if (dir.empty() || std::find(missing.begin(), missing.end(), dir) != missing.end() ||
        fs::is_directory(PathOf(dir), ec))
      continue;
    missing.push_back(std::move(dir));
  }
  return missing;
}

PlannedStart Planned(const FormConfig& config, const FormValues& values, const BatchFile* file,
                     std::string directory) {
  const SegmentedCommand built = BuildCommandPieces(MakeCommandInputs(config, values, file));
  PlannedStart start;
  // Row numbers start at 1, so 0 marks no row as the file's in a single run.
  start.argv = ArgumentsOf(built, config, file != nullptr ? config.FileListRow() : 0);
  start.directory = std::move(directory);
  start.commandText = built.Text();
  // Output values are expanded only for a batch file, so a single run lists no directories to
  // make.
  if (file != nullptr) start.directoriesToMake = MissingOutputDirectories(built, config);
  return start;
}

}  // namespace

FormValues InitialValues(const FormConfig& config) {
  FormValues values;
  // A List row starts with the display text its list names as first; any other row starts with its
  // configured value.
  for (size_t k = 0; k < config.rows.size() && k < FormConfig::kMaxRows; ++k)
    values[k + 1].text = config.rows[k].kind == RowKind::rkList ? config.rows[k].list.firstDisplay
                                                                : config.rows[k].value;
  return values;
}

std::optional<std::string> ApplySetting(const FormConfig& config, std::string_view setting,
                                        FormValues& values) {
  const size_t eq = setting.find('=');
  // Without "=" this is the whole setting, which the test below refuses.
  const std::string_view number = setting.substr(0, eq);
  int row = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), row);
  // The number must be used up entirely: for "3x=a" the conversion reads 3 but stops at the "x",
  // so the setting is refused. An empty number or one too large for int fails through ec.
  if (eq == std::string_view::npos || ec != std::errc() || end != number.data() + number.size())
    return "--set takes N=VALUE with a row number N, not \"" + std::string(setting) + "\"";
  const RowSpec* spec = config.Row(row);
  if (spec == nullptr) {
    return "--set " + std::string(number) + ": there is no row " + std::string(number) +
           " (the configuration has " + std::to_string(config.rows.size()) + " rows)";
  }
  // Only the first "=" separates: "2=a=b" gives row 2 the value "a=b", and "2=" gives it an empty
  // one.
  const std::string value(setting.substr(eq + 1));
  if (spec->kind == RowKind::rkConst)
    return "--set " + std::to_string(row) + ": row " + std::to_string(row) + " (" + spec->label +
           ") is fixed and cannot be set";
  if (spec->kind != RowKind::rkList) {
    values[static_cast<size_t>(row)].text = value;
    return std::nullopt;
  }
  const std::vector<ListItem>& items = spec->list.items;
  // A choice may be given by its command value or its shown text, and the first item that fits
  // either wins. Text and index are stored together so that both name the same item.
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].value == value || items[i].display == value) {
      values[static_cast<size_t>(row)] = {items[i].display, static_cast<int>(i)};
      return std::nullopt;
    }
  }
  std::string choices;
  // The choices are listed as value=text pairs, either half of which would have been accepted.
  for (const ListItem& item : items)
    choices += (choices.empty() ? "" : ", ") + item.value + "=" + item.display;
  return "--set " + std::to_string(row) + ": row " + std::to_string(row) + " (" + spec->label +
         ") has no choice \"" + value + "\"" + (choices.empty() ? "" : "; its choices: " + choices);
}

// Takes a snapshot of every row for the command builder. With file null the values go in as they
// stand; with a file, the FileList row and the Output rows get texts made for that file.
CommandInputs MakeCommandInputs(const FormConfig& config, const FormValues& values,
                                const BatchFile* file) {
  CommandInputs in;
  in.programPath = config.ProgramPath();
  in.rowCount = static_cast<int>(config.rows.size());
  const int fileRow = file != nullptr ? config.FileListRow() : 0;
  for (int k = 1; k <= in.rowCount && k <= CommandInputs::kMaxRows; ++k) {
    const RowSpec& spec = config.rows[static_cast<size_t>(k - 1)];
    const size_t i = static_cast<size_t>(k);
    in.position[i] = spec.position;
    in.spaceAfter[i] = spec.spaceAfter ? 1 : 2;
    RowSnapshot& row = in.rows[i];
    row.kind = spec.kind;
    // The FileList row holds a list specification, which the one file's path replaces. An Output
    // row's pattern is expanded only when there is a file, so in a single run its text, braces
    // included, is used as written.
    if (k == fileRow)
      row.editText = file->path;
    else if (file != nullptr && spec.kind == RowKind::rkOutput)
      row.editText = ExpandOutputPattern(values[i].text, *file, NativePathRules());
    else
      row.editText = values[i].text;
    row.itemIndex = values[i].itemIndex;
    row.items = spec.list.items;
  }
  return in;
}

std::vector<std::string> ArgumentsOf(const SegmentedCommand& built, const FormConfig& config,
                                     int fileRow) {
  LiteralRows paths{};
  // Goes through all possible rows, not just those configured: Row gives null for the others, and
  // they stay unmarked. The batch's file row is marked by its number because its kind is not among
  // those tested here.
  for (int k = 1; k <= CommandInputs::kMaxRows; ++k) {
    const RowSpec* spec = config.Row(k);
    paths[static_cast<size_t>(k)] =
        k == fileRow ||
        (spec != nullptr && (spec->kind == RowKind::rkDir || spec->kind == RowKind::rkFile ||
                             spec->kind == RowKind::rkOutput));
  }
  return TokenizeCommand(built, paths);
}

std::string ProgramDirectory(const FormConfig& config) {
  const std::string dir = ExtractDir(config.ProgramPath());
  // Stays empty when the program path has no directory part; as a start directory, empty means
  // Quillrun's own current directory.
  return dir.empty() ? dir : WithoutTrailingSeparator(dir);
}

std::optional<std::string> RunRefusal(const FormConfig& config, const FormValues& values,
                                      bool batch) {
  const int currDirRow = config.CurrDirRow();
  // A batch is never refused here, because PlanBatchStart uses the program's directory and does
  // not look at this row.
  if (batch || currDirRow == 0 || !values[static_cast<size_t>(currDirRow)].text.empty())
    return std::nullopt;
  return "The row \"" + config.Row(currDirRow)->label +
         "\" names no working directory: nothing was started";
}

PlannedStart PlanSingleRun(const FormConfig& config, const FormValues& values,
                           std::string_view currentDir) {
  const int currDirRow = config.CurrDirRow();
  // The row's text, when there is such a row, decides the directory, and a relative one is
  // resolved against currentDir. An empty text should have been stopped by RunRefusal before this
  // is called.
  std::string directory =
      currDirRow != 0
          ? ExpandPath(values[static_cast<size_t>(currDirRow)].text, NativePathRules(), currentDir)
          : ProgramDirectory(config);
  return Planned(config, values, nullptr, std::move(directory));
}

std::string FileListSingleDirectory(const FormConfig& config, const FormValues& values,
                                    std::string_view currentDir) {
  std::string base = ProgramDirectory(config);
  // The base is the program's directory, and currentDir only when the program path has none. A
  // working directory row is then resolved against that base.
  if (base.empty()) base = currentDir;
  const int currDirRow = config.CurrDirRow();
  if (currDirRow == 0) return base;
  return ExpandPath(values[static_cast<size_t>(currDirRow)].text, NativePathRules(), base);
}

FileList BatchFiles(const FormConfig& config, const FormValues& values,
                    std::string_view currentDir) {
  FileList files;
  const int fileRow = config.FileListRow();
  // Without a FileList row the result is an empty list, the same as when no file matches.
  if (fileRow != 0) CollectFiles(values[static_cast<size_t>(fileRow)].text, files, currentDir);
  return files;
}

std::string NoFilesText(const std::string& specification, std::string_view currentDir) {
  FieldArray fields;
  // For "/p;subdirs;*.jpg;*.png", field 1 is the directory, field 2 turns on " or below", and the
  // masks begin at field 3: "No file in /p or below matches *.jpg, *.png: nothing was run".
  const int n = SplitFields(specification, fields, ";");
  const std::string dir = ExpandPath(FieldOf(fields, n, 1), NativePathRules(), currentDir);
  std::string masks;
  for (int k = 3; k <= n; ++k) masks += (masks.empty() ? "" : ", ") + fields.Raw(k);
  const std::string where = FieldOf(fields, n, 2) == "subdirs" ? " or below" : "";
  if (masks.empty())
    return "The file list names no file mask (after " + dir + where + "): nothing was run";
  return "No file in " + dir + where + " matches " + masks + ": nothing was run";
}

PlannedStart PlanBatchStart(const FormConfig& config, const FormValues& values,
                            const std::string& file, size_t number,
                            std::string_view listDirectory) {
  // Holds views of file and listDirectory, so both must outlive the call to Planned; the expanded
  // values are strings of their own.
  const BatchFile batchFile{file, listDirectory, number};
  return Planned(config, values, &batchFile, ProgramDirectory(config));
}

StartResult MakeDirectories(const std::vector<std::string>& directories) {
  StartResult result;
  for (const std::string& dir : directories) {
    std::error_code ec;
    fs::create_directories(PathOf(dir), ec);
    std::error_code isDirError;
    // An error does not count if the directory is there after all, for instance because another
    // process made it in the meantime.
    if (ec && !fs::is_directory(PathOf(dir), isDirError)) {
      result.error = StartResult::Error::Other;
      result.reason = "cannot make the directory " + dir + ": " + ec.message();
      // The first failure ends the loop; directories made before it are left in place.
      break;
    }
  }
  return result;
}

std::vector<std::string> BatchOutputs(const FormConfig& config, const FormValues& values,
                                      std::string_view file, size_t number,
                                      std::string_view listDirectory,
                                      std::string_view currentDir) {
  return BatchOutputNamer(config, values, currentDir).Of(file, number, listDirectory);
}

BatchOutputNamer::BatchOutputNamer(const FormConfig& config, const FormValues& values,
                                   std::string_view currentDir)
    : directory_(ProgramDirectory(config)) {
  if (directory_.empty()) directory_ = std::string(currentDir);
  for (size_t k = 0; k < config.rows.size() && k < FormConfig::kMaxRows; ++k)
    if (config.rows[k].kind == RowKind::rkOutput && !values[k + 1].text.empty())
      patterns_.push_back(values[k + 1].text);
}

std::vector<std::string> BatchOutputNamer::Of(std::string_view file, size_t number,
                                              std::string_view listDirectory) const {
  std::vector<std::string> outputs;
  ForEach(file, number, listDirectory,
          [&](std::string&& output) { outputs.push_back(std::move(output)); });
  return outputs;
}

std::string BatchOutputNamer::Named(const std::string& pattern, const BatchFile& file) const {
  std::string value = ExpandOutputPattern(pattern, file, NativePathRules());
  return value.empty() ? value : ExpandPath(value, NativePathRules(), directory_);
}

}  // namespace quillrun
