#include "command/RunPlan.h"

#include <charconv>

#include "command/CollectFiles.h"

namespace quillrun {

namespace {

// A directory as a base for ExpandPath: no trailing separator but at the root ("/", "C:\\").
std::string WithoutTrailingSeparator(std::string dir) {
  const PathRules rules = NativePathRules();
  const char sep = PathSeparator(rules);
  const size_t root = rules == PathRules::Windows && dir.size() >= 3 && dir[1] == ':' ? 3 : 1;
  while (dir.size() > root && dir.back() == sep) dir.pop_back();
  return dir;
}

PlannedStart Planned(const FormConfig& config, const FormValues& values, const std::string* file,
                     std::string directory) {
  const SegmentedCommand built = BuildCommandPieces(MakeCommandInputs(config, values, file));
  PlannedStart start;
  start.argv = ArgumentsOf(built, config, file != nullptr ? config.FileListRow() : 0);
  start.directory = std::move(directory);
  start.commandText = built.Text();
  return start;
}

}  // namespace

FormValues InitialValues(const FormConfig& config) {
  FormValues values;
  for (size_t k = 0; k < config.rows.size() && k < FormConfig::kMaxRows; ++k)
    values[k + 1].text = config.rows[k].kind == RowKind::rkList ? config.rows[k].list.firstDisplay
                                                                : config.rows[k].value;
  return values;
}

std::optional<std::string> ApplySetting(const FormConfig& config, std::string_view setting,
                                        FormValues& values) {
  const size_t eq = setting.find('=');
  const std::string_view number = setting.substr(0, eq);
  int row = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), row);
  if (eq == std::string_view::npos || ec != std::errc() || end != number.data() + number.size())
    return "--set takes N=VALUE with a row number N, not \"" + std::string(setting) + "\"";
  const RowSpec* spec = config.Row(row);
  if (spec == nullptr) {
    return "--set " + std::string(number) + ": there is no row " + std::string(number) +
           " (the configuration has " + std::to_string(config.rows.size()) + " rows)";
  }
  const std::string value(setting.substr(eq + 1));
  if (spec->kind == RowKind::rkConst)
    return "--set " + std::to_string(row) + ": row " + std::to_string(row) + " (" + spec->label +
           ") is fixed and cannot be set";
  if (spec->kind != RowKind::rkList) {
    values[static_cast<size_t>(row)].text = value;
    return std::nullopt;
  }
  const std::vector<ListItem>& items = spec->list.items;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].value == value || items[i].display == value) {
      values[static_cast<size_t>(row)] = {items[i].display, static_cast<int>(i)};
      return std::nullopt;
    }
  }
  std::string choices;
  for (const ListItem& item : items)
    choices += (choices.empty() ? "" : ", ") + item.value + "=" + item.display;
  return "--set " + std::to_string(row) + ": row " + std::to_string(row) + " (" + spec->label +
         ") has no choice \"" + value + "\"" + (choices.empty() ? "" : "; its choices: " + choices);
}

CommandInputs MakeCommandInputs(const FormConfig& config, const FormValues& values,
                                const std::string* file) {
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
    row.editText = k == fileRow ? *file : values[i].text;
    row.itemIndex = values[i].itemIndex;
    row.items = spec.list.items;
  }
  return in;
}

std::vector<std::string> ArgumentsOf(const SegmentedCommand& built, const FormConfig& config,
                                     int fileRow) {
  LiteralRows paths{};
  for (int k = 1; k <= CommandInputs::kMaxRows; ++k) {
    const RowSpec* spec = config.Row(k);
    paths[static_cast<size_t>(k)] =
        k == fileRow ||
        (spec != nullptr && (spec->kind == RowKind::rkDir || spec->kind == RowKind::rkFile));
  }
  return TokenizeCommand(built, paths);
}

std::string ProgramDirectory(const FormConfig& config) {
  const std::string dir = ExtractDir(config.ProgramPath());
  return dir.empty() ? dir : WithoutTrailingSeparator(dir);
}

std::optional<std::string> RunRefusal(const FormConfig& config, const FormValues& values,
                                      bool batch) {
  const int currDirRow = config.CurrDirRow();
  if (batch || currDirRow == 0 || !values[static_cast<size_t>(currDirRow)].text.empty())
    return std::nullopt;
  return "The row \"" + config.Row(currDirRow)->label +
         "\" names no working directory: nothing was started";
}

PlannedStart PlanSingleRun(const FormConfig& config, const FormValues& values,
                           std::string_view currentDir) {
  const int currDirRow = config.CurrDirRow();
  std::string directory =
      currDirRow != 0
          ? ExpandPath(values[static_cast<size_t>(currDirRow)].text, NativePathRules(), currentDir)
          : ProgramDirectory(config);
  return Planned(config, values, nullptr, std::move(directory));
}

std::string FileListSingleDirectory(const FormConfig& config, const FormValues& values,
                                    std::string_view currentDir) {
  std::string base = ProgramDirectory(config);
  if (base.empty()) base = currentDir;
  const int currDirRow = config.CurrDirRow();
  if (currDirRow == 0) return base;
  return ExpandPath(values[static_cast<size_t>(currDirRow)].text, NativePathRules(), base);
}

FileList BatchFiles(const FormConfig& config, const FormValues& values,
                    std::string_view currentDir) {
  FileList files;
  const int fileRow = config.FileListRow();
  if (fileRow != 0) CollectFiles(values[static_cast<size_t>(fileRow)].text, files, currentDir);
  return files;
}

std::string NoFilesText(const std::string& specification, std::string_view currentDir) {
  FieldArray fields;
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
                            const std::string& file) {
  return Planned(config, values, &file, ProgramDirectory(config));
}

}  // namespace quillrun
