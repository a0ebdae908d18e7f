#include "config/FormConfig.h"

#include <algorithm>
#include <charconv>

#include "config/Error.h"
#include "config/IntConv.h"

namespace quillrun {

namespace {

// Header numbers anywhere in the 32-bit range must not overflow the defaults' arithmetic.
int32_t HalfDifference(int64_t a, int64_t b) {
  // The parameters are 64-bit, so the subtraction cannot overflow for 32-bit inputs. A window
  // wider than the screen gives a negative place: 1000 and 1300 give -150.
  return static_cast<int32_t>(std::clamp<int64_t>((a - b) / 2, INT32_MIN, INT32_MAX));
}

std::optional<std::string> FieldIfPresent(const FieldArray& fields, int count, int k) {
  // Tells a missing field from an empty one: "Find;;Get" gives an empty string for field 2, but
  // "Find;" has one field, so field 2 is nullopt.
  if (k > count) return std::nullopt;
  return std::string(FieldOf(fields, count, k));
}

// Text beyond maxBytes is cut at a character boundary and ends with the marker.
std::string Bounded(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  // The marker comes on top of maxBytes, so a cut result can be longer than the bound.
  return std::string(Utf8Prefix(text, maxBytes)).append(kCutMarker);
}

// The information line's fields as the box's lines. The walk stops at the bounds, so a line of
// millions of fields costs no more than one of a thousand.
std::vector<std::string> InfoLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t room = kMaxInfoBytes;
  FieldWalker walker(text, ";");
  for (std::string_view field; walker.Next(field);) {
    // Room counts the fields' bytes only, not separators or the marker. A field that fits exactly
    // is kept whole. When the line limit is what stops the walk, the prefix is asked for 0 bytes,
    // so only the marker is added; the result therefore has at most kMaxInfoLines + 1 lines.
    if (lines.size() == kMaxInfoLines || field.size() > room) {
      const std::string_view part = Utf8Prefix(field, lines.size() < kMaxInfoLines ? room : 0);
      if (!part.empty()) lines.emplace_back(part);
      lines.emplace_back(kCutMarker);
      break;
    }
    room -= field.size();
    lines.emplace_back(field);
  }
  return lines;
}

// The first max fields of a line, without cutting the rest of it into fields; more tells
// whether the line holds further ones.
int SplitLeading(std::string_view text, FieldArray& fields, int max, bool* more = nullptr) {
  FieldWalker walker(text, ";");
  int count = 0;
  std::string_view field;
  bool further = false;
  while (walker.Next(field)) {
    // Tested only once a further field has been fetched, so a separator at the end does not count
    // as more: with max 2, "a;b;" leaves further false and "a;b;c" sets it.
    if (count == max) {
      further = true;
      break;
    }
    // Entries past count keep the text of an earlier line, so callers must read through FieldOf
    // with the returned count.
    fields.RawRef(++count).assign(field);
  }
  if (more != nullptr) *more = further;
  return count;
}

// What the cut of a parameter line at kMaxRowFields left out, for the rows it changes.
std::optional<std::string> CutMessage(RowKind kind) {
  const std::string bound = std::to_string(kMaxListItems);
  if (kind == RowKind::rkList)
    return "The List has more than " + bound + " items: those after the " + bound +
           "th were not loaded";
  if (kind == RowKind::rkFileList)
    return "The FileList row has more than " + bound + " fields after its label: those after the " +
           bound + "th were not loaded";
  return std::nullopt;  // a Text, Dir or other row reads no field after its value anyway
}

std::string ProblemMessage(FileProblem problem, int err) {
  switch (problem) {
    case FileProblem::Missing: return "the file does not exist";
    case FileProblem::Directory: return "this is a directory, not a configuration file";
    case FileProblem::NotRegular: return "this is a pipe, a socket or a device, not a regular file";
    case FileProblem::Other: return IoErrorMessage(err);
    case FileProblem::Ok: break;
  }
  return {};
}

}  // namespace

WindowPlace ResolvePlace(const HeaderSpec& header, int screenWidth, int screenHeight) {
  // The size must be settled before the place, which centres it. On a 1920 x 1080 screen, a header
  // giving only width 800 yields height 1052, left 560 and top 14.
  WindowPlace place;
  place.width = header.width.value_or(screenWidth);
  place.height = header.height.value_or(screenHeight - 28);
  place.left = header.left.value_or(HalfDifference(screenWidth, place.width));
  place.top = header.top.value_or(HalfDifference(screenHeight, place.height));
  return place;
}

std::string ConfigError::Text() const {
  if (line > 0) return file + ", line " + std::to_string(line) + ": " + message;
  return file + ": " + message;
}

std::optional<int> SettleMilliseconds(std::string_view seconds) {
  double value = 0;
  const char* end = seconds.data() + seconds.size();
  const auto [at, ec] = std::from_chars(seconds.data(), end, value, std::chars_format::fixed);
  if (ec != std::errc() || at != end || !(value >= kMinSettleSeconds) ||
      !(value <= kMaxSettleSeconds))
    return std::nullopt;
  return static_cast<int>(value * 1000 + 0.5);
}

std::vector<std::string> ReadFormOptions(std::string_view line, FormOptions& options) {
  std::vector<std::string> problems;
  if (line.rfind(kOptionPrefix, 0) == 0) line.remove_prefix(std::string_view(kOptionPrefix).size());
  FieldWalker words(line, " ");
  for (std::string_view word; words.Next(word);) {
    if (word.empty()) continue;
    const size_t eq = word.find('=');
    const std::string_view name = word.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? "" : word.substr(eq + 1);
    if (name == "output" && value == "terminal") {
      options.output = FormOptions::BatchOutput::Terminal;
    } else if (name == "output" && value == "view") {
      options.output = FormOptions::BatchOutput::View;
    } else if (name == "output") {
      problems.push_back("output=" + std::string(value) +
                         ": a batch's output goes to \"terminal\" or \"view\"");
    } else if (name == "jobs") {
      const std::optional<int32_t> jobs = ParseInt32(value);
      if (jobs && *jobs >= 0 && *jobs <= kMaxJobs)
        options.jobs = *jobs;
      else
        problems.push_back("jobs=" + std::string(value) + ": a number from 0 (one per core) to " +
                           std::to_string(kMaxJobs));
    } else if (name == "skip" && (value == "up-to-date" || value == "none")) {
      options.skipUpToDate = value == "up-to-date";
    } else if (name == "skip") {
      problems.push_back("skip=" + std::string(value) +
                         ": a batch skips \"up-to-date\" files or \"none\"");
    } else if (name == "watch" && (value == "on" || value == "off")) {
      options.watch = value == "on";
    } else if (name == "watch") {
      problems.push_back("watch=" + std::string(value) +
                         ": a batch watches its folder afterwards (\"on\") or not (\"off\")");
    } else if (name == "settle") {
      if (const std::optional<int> milliseconds = SettleMilliseconds(value))
        options.settleMilliseconds = *milliseconds;
      else
        problems.push_back("settle=" + std::string(value) + ": " + kSettleRange);
    } else {
      problems.push_back("unknown option \"" + std::string(word) +
                         "\"; the options are output=terminal|view, jobs=N, "
                         "skip=up-to-date|none, watch=on|off and settle=SECONDS");
    }
  }
  return problems;
}

const RowSpec* FormConfig::Row(int row) const {
  // Rows count from 1, so the 0 that LastRowOf returns for no match gives nullptr here. The
  // pointer is into the vector and lasts only until rows changes.
  if (row < 1 || row > static_cast<int>(rows.size())) return nullptr;
  return &rows[static_cast<size_t>(row - 1)];
}

int FormConfig::LastRowOf(RowKind kind) const {
  // k is the 1-based row number, which lets the unsigned counter stop at 0 without wrapping.
  for (size_t k = rows.size(); k > 0; --k)
    if (rows[k - 1].kind == kind) return static_cast<int>(k);
  return 0;
}

FormConfig ReadFormConfig(const std::string& file, std::string_view currentDir) {
  FormConfig config;
  // One form however its path was written: its records and remembered values follow the path.
  config.path = NormalPath(file, NativePathRules());
  const std::string& path = config.path;
  int err = 0;
  config.problem = CheckConfigFile(path, &err);
  if (config.problem != FileProblem::Ok) {
    config.error = ConfigError{path, 0, ProblemMessage(config.problem, err)};
    return config;
  }

  try {
    LineReader reader(path);
    reader.onOptionLine = [&config, &path](const std::string& line, int number) {
      for (std::string& problem : ReadFormOptions(line, config.options))
        config.warnings.push_back(ConfigError{path, number, std::move(problem)});
    };
    FieldArray fields;
    std::string text;

    if (reader.ReadUsedLine(text)) {
      const int n = SplitLeading(text, fields, 7);
      HeaderSpec header;
      header.programPath = ExpandPath(FieldOf(fields, n, 1), NativePathRules(), currentDir);
      header.exitAfterStart = FieldOf(fields, n, 2) == "ExitAfterStart";
      header.caption = Bounded(FieldOf(fields, n, 3), kMaxCaptionBytes);
      header.width = ParseInt32(FieldOf(fields, n, 4));
      header.height = ParseInt32(FieldOf(fields, n, 5));
      header.left = ParseInt32(FieldOf(fields, n, 6));
      header.top = ParseInt32(FieldOf(fields, n, 7));
      config.header = std::move(header);
    }
    if (reader.ReadUsedLine(text)) {
      const int n = SplitLeading(text, fields, 5);
      CaptionsSpec captions;
      captions.search = FieldOf(fields, n, 1);
      captions.updateCommand = FieldIfPresent(fields, n, 2);
      captions.exitAfterRun = FieldIfPresent(fields, n, 3);
      captions.getCommand = FieldIfPresent(fields, n, 4);
      captions.run = FieldIfPresent(fields, n, 5);
      config.captions = std::move(captions);
    }
    if (reader.ReadUsedLine(text)) config.info = InfoLines(text);
    config.rowsReached = true;
    while (reader.ReadUsedLine(text)) {
      const int line = reader.LineNumber();
      if (config.rows.size() == FormConfig::kMaxRows) {
        config.error = ConfigError{
            path, line, "The window has ten rows: the parameter lines after the tenth were not loaded"};
        break;
      }
      bool cut = false;
      const int n = SplitLeading(text, fields, kMaxRowFields, &cut);
      try {
        RowSpec row = ParseRow(fields, n);
        row.line = line;
        if (const auto message = cut ? CutMessage(row.kind) : std::nullopt)
          config.warnings.push_back(ConfigError{path, line, *message});
        config.rows.push_back(std::move(row));
      } catch (const QuillrunError& e) {
        // Loading stops here; the rows before this line are the loaded ones.
        config.error = ConfigError{path, line, e.what()};
        break;
      }
    }
  } catch (const QuillrunError& e) {
    // Reading failed: what was read before stays.
    config.error = ConfigError{path, 0, e.what()};
  }
  return config;
}

}  // namespace quillrun
