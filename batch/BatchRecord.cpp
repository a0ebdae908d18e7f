#include "batch/BatchRecord.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "command/TerminalText.h"
#include "config/Fields.h"
#include "platform/system/System.h"

namespace quillrun {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "batch-";
constexpr size_t kSequenceDigits = 6;
constexpr char kLogName[] = "batch.log";
constexpr char kFilesName[] = "files.txt";
constexpr char kJoblogName[] = "joblog.tsv";
constexpr char kRunningName[] = "running.lock";
constexpr std::string_view kUpToDate = "up to date";
// Longer names are cut: most file systems allow 255 bytes, and the number and ".txt" go too.
constexpr size_t kOutputNameBytes = 120;

// Our strings are UTF-8; a path made from a plain string would take them in the run time's own
// narrow encoding, which on Windows is not UTF-8.
fs::path PathOf(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Join(const std::string& dir, std::string_view name) {
  return dir + PathSeparator(NativePathRules()) + std::string(name);
}

// Windows names hold no control characters, and there a backslash is the separator: paths are
// written as they are, as a Windows user reads them.
bool WrittenAsTheyAre() { return NativePathRules() == PathRules::Windows; }

// One line per field whatever a file name holds.
std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (WrittenAsTheyAre()) {
    for (const char c : text) out += c == '\n' || c == '\t' || c == '\r' ? ' ' : c;
    return out;
  }
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Unescaped(std::string_view text) {
  if (WrittenAsTheyAre()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (text[++i]) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        out += text[i];
    }
  }
  return out;
}

long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

long long SecondsOf(const std::tm& t) {
  return DaysFromCivil(t.tm_year + 1900LL, static_cast<unsigned>(t.tm_mon + 1),
                       static_cast<unsigned>(t.tm_mday)) *
             86400 +
         t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec;
}

// "2024-05-12 12:15:30 +0200". The offset is worked out here: strftime's %z is a zone's name on
// some systems.
std::string LocalTimestamp(std::time_t t) {
  const std::tm local = LocalTime(t);
  char text[64];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) return "";
  const long long offset = (SecondsOf(local) - SecondsOf(UtcTime(t))) / 60;
  char zone[32];
  std::snprintf(zone, sizeof zone, " %c%02lld%02lld", offset < 0 ? '-' : '+',
                std::llabs(offset) / 60, std::llabs(offset) % 60);
  return std::string(text) + zone;
}

std::string FolderName(unsigned long long sequence, std::time_t start) {
  std::string number = std::to_string(sequence);
  if (number.size() < kSequenceDigits) number.insert(0, kSequenceDigits - number.size(), '0');
  const std::tm utc = UtcTime(start);
  char when[32];
  if (std::strftime(when, sizeof when, "%Y%m%d-%H%M%SZ", &utc) == 0) when[0] = '\0';
  return std::string(kPrefix) + number + "-" + when;
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The sequence number of a record's folder name; unset for any other name, which is then never
// touched.
std::optional<unsigned long long> SequenceOf(std::string_view name) {
  constexpr std::string_view kWhen = "-20240512-101530Z";  // the shape of the rest
  if (name.substr(0, kPrefix.size()) != kPrefix || name.size() < kPrefix.size() + kWhen.size())
    return std::nullopt;
  const std::string_view number =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kWhen.size());
  const std::string_view when = name.substr(name.size() - kWhen.size());
  if (number.size() < kSequenceDigits || number.size() > 18 || !AllDigits(number) ||
      when[0] != '-' || !AllDigits(when.substr(1, 8)) || when[9] != '-' ||
      !AllDigits(when.substr(10, 6)) || when.back() != 'Z')
    return std::nullopt;
  return std::stoull(std::string(number));
}

struct RecordFolder {
  unsigned long long sequence;
  std::string name;
  bool operator<(const RecordFolder& other) const {
    return std::tie(sequence, name) < std::tie(other.sequence, other.name);
  }
};

// The records in stateDir, oldest first. A link is never taken for one.
std::vector<RecordFolder> RecordFolders(const std::string& stateDir) {
  std::vector<RecordFolder> records;
  std::error_code ec;
  for (fs::directory_iterator it(PathOf(stateDir), ec), end; !ec && it != end; it.increment(ec)) {
    const std::u8string u8name = it->path().filename().u8string();
    std::string name(u8name.begin(), u8name.end());
    const std::optional<unsigned long long> sequence = SequenceOf(name);
    std::error_code statusError;
    if (sequence && it->symlink_status(statusError).type() == fs::file_type::directory)
      records.push_back({*sequence, std::move(name)});
  }
  std::sort(records.begin(), records.end());
  return records;
}

// A record being removed: no longer a record by its name.
constexpr std::string_view kPrunedPrefix = ".pruned-";

// The oldest records beyond keep stop being records at once (a rename); their files are
// removed later (RemovePrunedRecords), so that a batch never waits for that before it starts.
void Prune(const std::string& stateDir, size_t keep, const std::string& made) {
  const std::vector<RecordFolder> records = RecordFolders(stateDir);
  size_t excess = records.size() > keep ? records.size() - keep : 0;
  for (const RecordFolder& record : records) {
    if (excess == 0) break;
    if (record.name == made || RecordIsRunning(Join(stateDir, record.name))) continue;
    std::error_code ec;
    fs::rename(PathOf(Join(stateDir, record.name)),
               PathOf(Join(stateDir, std::string(kPrunedPrefix) + record.name)), ec);
    if (ec) fs::remove_all(PathOf(Join(stateDir, record.name)), ec);
    --excess;
  }
}

// Writes text whole; false with err set when it cannot.
bool WriteAll(std::FILE* file, std::string_view text, int& err) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), file) == text.size()) return true;
  err = errno != 0 ? errno : EIO;
  return false;
}

std::string WriteFailure(const std::string& path, int err) {
  return "cannot write " + path + ": " + ErrorText(err);
}

// files.txt: file k on line k. The file stays open for the files a watch adds.
// The lines of files.txt; false with err set when they cannot be written.
bool WriteFileLines(std::FILE* out, const FileList& files, int& err) {
  std::string chunk;
  bool written = true;
  for (size_t i = 0; i < files.size() && written; ++i) {
    chunk += Escaped(files[i]);
    chunk += '\n';
    if (chunk.size() >= 1 << 16 || i + 1 == files.size()) {
      written = WriteAll(out, chunk, err);
      chunk.clear();
    }
  }
  if (written && std::fflush(out) != 0) {
    err = errno;
    written = false;
  }
  return written;
}

std::FILE* WriteFileList(const std::string& path, const FileList* files, std::string& error) {
  int err = 0;
  std::FILE* out = CreateNewFile(path, err);
  if (out == nullptr) {
    error = WriteFailure(path, err);
    return nullptr;
  }
  if (files == nullptr || WriteFileLines(out, *files, err)) return out;
  std::fclose(out);
  error = WriteFailure(path, err);
  return nullptr;
}

std::string SafeFileName(std::string_view file) {
  const size_t slash = file.find_last_of(NativePathRules() == PathRules::Windows ? "\\/" : "/");
  std::string name(slash == std::string_view::npos ? file : file.substr(slash + 1));
  // What no file system takes, or a shell or Windows would read as something else.
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos)
      c = '_';
  }
  return std::string(Utf8Prefix(name, kOutputNameBytes));
}

}  // namespace

std::optional<BatchRecord> BatchRecord::Open(const std::string& stateDir,
                                             const std::string& configuration,
                                             const FileList& files, std::time_t start,
                                             std::string& error, size_t keep, bool listNow) {
  error.clear();
  if (stateDir.empty()) {
    error = "there is no directory for it: the environment names none";
    return std::nullopt;
  }
  if (!MakePrivateDirectory(stateDir, error)) return std::nullopt;
  const std::vector<RecordFolder> records = RecordFolders(stateDir);
  // One more than any record there: the new record is the newest whatever the clock says.
  unsigned long long sequence = records.empty() ? 1 : records.back().sequence + 1;
  BatchRecord record;
  std::string name;
  for (int tries = 0;; ++tries, ++sequence) {
    name = FolderName(sequence, start);
    record.folder_ = Join(stateDir, name);
    int err = 0;
    if (CreateNewDirectory(record.folder_, err)) break;
    // Another Quillrun took the same number in the same second.
    if (err != EEXIST || tries == 100) {
      error = "cannot make the folder " + record.folder_ + ": " + ErrorText(err);
      return std::nullopt;
    }
  }
  const auto abandon = [&](const std::string& why) {
    error = why;
    record.running_.Release();
    if (record.log_ != nullptr) std::fclose(std::exchange(record.log_, nullptr));
    if (record.joblog_ != nullptr) std::fclose(std::exchange(record.joblog_, nullptr));
    if (record.files_ != nullptr) std::fclose(std::exchange(record.files_, nullptr));
    std::error_code ec;
    fs::remove_all(PathOf(record.folder_), ec);
    return std::nullopt;
  };
  record.width_ = std::to_string(std::max<size_t>(files.size(), 1)).size();
  int err = 0;
  // Before anything else is in it: a Quillrun pruning now finds it running.
  const std::string running = Join(record.folder_, kRunningName);
  if (!record.running_.Take(running, err))
    return abandon("cannot lock " + running + ": " + ErrorText(err));
  record.logPath_ = Join(record.folder_, kLogName);
  record.log_ = CreateNewFile(record.logPath_, err);
  if (record.log_ == nullptr) return abandon(WriteFailure(record.logPath_, err));
  const std::string header =
      "# Quillrun batch log: one line per file, its number, status, seconds, path and command "
      "line separated by tabs\nstarted\t" +
      LocalTimestamp(start) + "\nconfiguration\t" + Escaped(configuration) + "\nfiles\t" +
      std::to_string(files.size()) + "\n";
  if (!WriteAll(record.log_, header, err)) return abandon(WriteFailure(record.logPath_, err));
  record.written_ = FilePosition(record.log_);
  std::string listError;
  record.filesPath_ = Join(record.folder_, kFilesName);
  record.files_ = WriteFileList(record.filesPath_, listNow ? &files : nullptr, listError);
  if (record.files_ == nullptr) return abandon(listError);
  record.count_ = files.size();
  // The same batch in the columns of GNU parallel's --joblog, for the tools that read those.
  record.joblogPath_ = Join(record.folder_, kJoblogName);
  record.joblog_ = CreateNewFile(record.joblogPath_, err);
  if (record.joblog_ == nullptr) return abandon(WriteFailure(record.joblogPath_, err));
  if (!WriteAll(record.joblog_,
                "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n",
                err) ||
      std::fflush(record.joblog_) != 0)
    return abandon(WriteFailure(record.joblogPath_, err != 0 ? err : errno));
  Prune(stateDir, keep, name);
  return record;
}

std::string BatchRecord::OutputPath(size_t number, std::string_view file) const {
  std::string name = std::to_string(number);
  if (name.size() < width_) name.insert(0, width_ - name.size(), '0');
  const std::string safe = SafeFileName(file);
  if (!safe.empty()) name += " " + safe;
  return Join(folder_, name + ".txt");
}

void BatchRecord::ListFiles(const FileList& files) {
  if (files_ == nullptr) return;
  int err = 0;
  if (WriteFileLines(files_, files, err)) return;
  Fail(WriteFailure(filesPath_, err != 0 ? err : errno));
  std::fclose(std::exchange(files_, nullptr));
}

void BatchRecord::AddFile(std::string_view file) {
  if (files_ == nullptr) return;
  // The list first: a count in the log never names a line the list lacks.
  const std::string line = Escaped(file) + "\n";
  int err = 0;
  if (!WriteAll(files_, line, err) || std::fflush(files_) != 0) {
    Fail(WriteFailure(filesPath_, err != 0 ? err : errno));
    std::fclose(std::exchange(files_, nullptr));
    return;
  }
  WriteLine("files\t" + std::to_string(++count_) + "\n");
}

std::string BatchRecord::OutputPathIn(const std::string& folder, size_t count, size_t number,
                                      std::string_view file) {
  BatchRecord record;
  record.folder_ = folder;
  record.width_ = std::to_string(std::max<size_t>(count, 1)).size();
  return record.OutputPath(number, file);
}

void BatchRecord::Record(size_t number, const FileOutcome& outcome) {
  std::string status =
      outcome.upToDate ? std::string(kUpToDate)
      : outcome.status ? (outcome.status->signaled ? "signal " + std::to_string(outcome.status->value)
                                                   : std::to_string(outcome.status->value))
                       : "not started: " + outcome.reason;
  if (outcome.stopped) status = "stopped, " + status;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", outcome.seconds);
  // A file that did not run need not reach the disk at once: lost, it is only looked at again.
  WriteLine(std::to_string(number) + "\t" + Escaped(status) + "\t" + seconds + "\t" +
                Escaped(outcome.file) + "\t" + Escaped(outcome.commandLine) + "\n",
            !outcome.upToDate);
  if (!outcome.upToDate) WriteJoblogLine(number, outcome);
}

// Exitval and Signal as parallel gives them: a command ended by a signal, or never started,
// has failed with -1.
void BatchRecord::WriteJoblogLine(size_t number, const FileOutcome& outcome) {
  if (joblog_ == nullptr) return;
  const bool exited = outcome.status && !outcome.status->signaled;
  const int exitval = exited ? outcome.status->value : -1;
  const int signal = outcome.status && outcome.status->signaled ? outcome.status->value : 0;
  char times[96];
  std::snprintf(times, sizeof times, "%.3f\t%.3f", outcome.startedAt, outcome.seconds);
  std::string line = std::to_string(number) + "\t:\t" + times + "\t0\t" +
                     std::to_string(outcome.outputBytes) + "\t" + std::to_string(exitval) + "\t" +
                     std::to_string(signal) + "\t";
  // One line per command whatever it holds: parallel reads the rest of the line as it.
  for (const char c : outcome.commandLine) line += c == '\n' || c == '\r' ? ' ' : c;
  line += '\n';
  int err = 0;
  if (!WriteAll(joblog_, line, err) || std::fflush(joblog_) != 0) {
    Fail(WriteFailure(joblogPath_, err != 0 ? err : errno));
    std::fclose(std::exchange(joblog_, nullptr));
  }
}

void BatchRecord::WriteValues(const std::vector<RememberedRow>& rows) {
  std::string lines;
  for (const RememberedRow& row : rows)
    lines += "value\t" + std::to_string(row.row) + "\t" + std::to_string(static_cast<int>(row.kind)) +
             "\t" + Escaped(row.label) + "\t" + Escaped(row.text) + "\t" +
             (row.hasItem ? "1" : "0") + "\t" + Escaped(row.itemValue) + "\n";
  if (!lines.empty()) WriteLine(lines);
}

void BatchRecord::Close(const std::string& summary, std::time_t end) {
  if (files_ != nullptr && std::fclose(std::exchange(files_, nullptr)) != 0)
    Fail(WriteFailure(filesPath_, errno));
  if (joblog_ != nullptr && std::fclose(std::exchange(joblog_, nullptr)) != 0)
    Fail(WriteFailure(joblogPath_, errno));
  if (log_ != nullptr) {
    WriteLine("ended\t" + LocalTimestamp(end) + "\t" + Escaped(summary) + "\n");
    errno = 0;
    if (log_ != nullptr && std::fclose(log_) != 0) Fail(WriteFailure(logPath_, errno));
    log_ = nullptr;
  }
  running_.Release();
}

void BatchRecord::WriteLine(const std::string& line, bool flush) {
  if (log_ == nullptr) return;
  int err = 0;
  // Each line reaches the file as its command ends: a Quillrun killed on the spot leaves a
  // record that tells the files that finished from those that did not.
  if (WriteAll(log_, line, err) && (!flush || std::fflush(log_) == 0)) {
    // The log is only appended to: its length is counted, not asked for.
    if (written_ >= 0) written_ += static_cast<long long>(line.size());
    return;
  }
  if (err == 0) err = errno != 0 ? errno : EIO;
  Fail(WriteFailure(logPath_, err));
  // Half a line would read as a whole one: take it back. When that fails too, nothing more is
  // written, so no later line can join the cut one.
  if (written_ < 0 || !TruncateFile(log_, written_)) {
    std::fclose(std::exchange(log_, nullptr));
  }
}

void BatchRecord::Fail(const std::string& what) {
  if (!writeError_) writeError_ = what;
}

BatchRecord::BatchRecord(BatchRecord&& other) noexcept
    : folder_(std::move(other.folder_)),
      logPath_(std::move(other.logPath_)),
      log_(std::exchange(other.log_, nullptr)),
      joblogPath_(std::move(other.joblogPath_)),
      joblog_(std::exchange(other.joblog_, nullptr)),
      filesPath_(std::move(other.filesPath_)),
      files_(std::exchange(other.files_, nullptr)),
      count_(other.count_),
      written_(other.written_),
      width_(other.width_),
      writeError_(std::move(other.writeError_)),
      running_(std::move(other.running_)) {}

BatchRecord& BatchRecord::operator=(BatchRecord&& other) noexcept {
  if (this != &other) {
    if (log_ != nullptr) std::fclose(log_);
    if (joblog_ != nullptr) std::fclose(joblog_);
    if (files_ != nullptr) std::fclose(files_);
    folder_ = std::move(other.folder_);
    logPath_ = std::move(other.logPath_);
    log_ = std::exchange(other.log_, nullptr);
    joblogPath_ = std::move(other.joblogPath_);
    joblog_ = std::exchange(other.joblog_, nullptr);
    filesPath_ = std::move(other.filesPath_);
    files_ = std::exchange(other.files_, nullptr);
    count_ = other.count_;
    written_ = other.written_;
    width_ = other.width_;
    writeError_ = std::move(other.writeError_);
    running_ = std::move(other.running_);
  }
  return *this;
}

BatchRecord::~BatchRecord() {
  if (files_ != nullptr) std::fclose(files_);
  if (log_ != nullptr) std::fclose(log_);
  if (joblog_ != nullptr) std::fclose(joblog_);
}

namespace {

// What a record's lines may hold at most: a file's path (escaped, longer than any system's
// limit), and in the log a command line as long as a system passes (escaped).
constexpr size_t kListLineBytes = size_t{1} << 20;
constexpr size_t kLogLineBytes = size_t{16} << 20;

// A log or list line by line; a last line without its line end is left out, since it may be
// one that was being written. Why it cannot be read whole, in words (a NUL byte, which no name
// nor command holds, or a line longer than maxLine, so that a record edited or damaged can
// never take all memory); unset when it was read, or each ended the reading.
std::optional<std::string> ReadLines(const std::string& path, size_t maxLine, const auto& each) {
  int err = 0;
  std::FILE* file = OpenRegularFile(path, err);
  if (file == nullptr) return "cannot read " + path + ": " + ErrorText(err);
  std::optional<std::string> problem;
  std::string line;
  size_t number = 1;
  char buffer[1 << 16];
  bool reading = true;
  while (reading && !problem) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, file);
    if (n == 0) {
      if (std::ferror(file) != 0) problem = "cannot read " + path + ": " + ErrorText(EIO);
      break;
    }
    for (std::string_view chunk(buffer, n); !chunk.empty() && reading;) {
      const size_t end = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, end);
      if (line.size() + piece.size() > maxLine) {
        problem = "line " + std::to_string(number) + " of " + path + " is longer than " +
                  std::to_string(maxLine) + " bytes";
        break;
      }
      if (piece.find('\0') != std::string_view::npos) {
        problem = "line " + std::to_string(number) + " of " + path + " holds a NUL byte";
        break;
      }
      line += piece;
      if (end == std::string_view::npos) break;
      chunk.remove_prefix(end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      reading = each(line);
      line.clear();
      ++number;
    }
  }
  std::fclose(file);
  return problem;
}

// A "value" line of the log: one row's value as the batch ran with it.
std::optional<RememberedRow> ValueLine(std::string_view line) {
  constexpr std::string_view kKey = "value\t";
  if (line.substr(0, kKey.size()) != kKey) return std::nullopt;
  line.remove_prefix(kKey.size());
  std::vector<std::string_view> fields;
  for (size_t at = 0;;) {
    const size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string_view::npos ? tab : tab - at));
    if (tab == std::string_view::npos) break;
    at = tab + 1;
  }
  if (fields.size() != 6 || fields[0].size() > 2 || !AllDigits(fields[0]) ||
      fields[1].size() > 2 || !AllDigits(fields[1]))
    return std::nullopt;
  RememberedRow row;
  row.row = std::stoi(std::string(fields[0]));
  row.kind = static_cast<RowKind>(std::stoi(std::string(fields[1])));
  row.label = Unescaped(fields[2]);
  row.text = Unescaped(fields[3]);
  row.hasItem = fields[4] == "1";
  row.itemValue = Unescaped(fields[5]);
  return row;
}

std::optional<std::string> ConfigurationOf(const std::string& log) {
  std::optional<std::string> configuration;
  ReadLines(log, kLogLineBytes, [&](const std::string& line) {
    constexpr std::string_view kKey = "configuration\t";
    if (line.compare(0, kKey.size(), kKey) == 0)
      configuration = Unescaped(line.substr(kKey.size()));
    return !configuration && (line.empty() || line[0] < '0' || line[0] > '9');
  });
  return configuration;
}

}  // namespace

std::string LastLines(const std::string& path, size_t lines, size_t maxBytes) {
  int err = 0;
  std::FILE* file = OpenRegularFile(path, err);
  if (file == nullptr || lines == 0) {
    if (file != nullptr) std::fclose(file);
    return file == nullptr && err == ENOENT ? kNoOutput : std::string();
  }
  std::error_code ec;
  const auto size = static_cast<long long>(fs::file_size(PathOf(path), ec));
  if (!ec && size == 0) {
    std::fclose(file);
    return kNoOutput;
  }
  const long long from = !ec && size > static_cast<long long>(maxBytes) ? size - maxBytes : 0;
  std::string tail(static_cast<size_t>(ec ? maxBytes : size - from), '\0');
  if (from > 0 && !SeekFile(file, from)) tail.clear();
  tail.resize(std::fread(tail.data(), 1, tail.size(), file));
  std::fclose(file);
  std::string_view text = tail;
  if (from > 0) {
    // The first line was cut: start at the next one, or at least at a whole character.
    const size_t newline = text.find('\n');
    if (newline != std::string_view::npos && newline + 1 < text.size())
      text.remove_prefix(newline + 1);
    while (!text.empty() && (static_cast<unsigned char>(text[0]) & 0xC0) == 0x80)
      text.remove_prefix(1);
  }
  TerminalText shown(lines);
  shown.Feed(text);
  return shown.LastLines(lines);
}

bool RecordIsRunning(const std::string& folder) {
  return LockIsHeld(Join(folder, kRunningName));
}

std::optional<RetryList> ReadRetryList(const std::string& stateDir,
                                       const std::string& configuration) {
  std::vector<RecordFolder> records = RecordFolders(stateDir);
  // A batch of the configuration that still runs, the newest or an older one, would run its
  // files beside the retry.
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    const std::string folder = Join(stateDir, record->name);
    if (RecordIsRunning(folder) && ConfigurationOf(Join(folder, kLogName)) == configuration) {
      RetryList running;
      running.record = folder;
      running.running = true;
      return running;
    }
  }
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    const std::string folder = Join(stateDir, record->name);
    const std::string log = Join(folder, kLogName);
    if (ConfigurationOf(log) != configuration) continue;
    // The newest record of this configuration. Its list says how many files it may have: a
    // count in the log is only believed when the list bears it out.
    RetryList retry;
    retry.record = folder;
    std::vector<std::string> listed;
    if (auto problem = ReadLines(Join(folder, kFilesName), kListLineBytes,
                                 [&](const std::string& line) {
                                   listed.push_back(Unescaped(line));
                                   return true;
                                 })) {
      retry.unreadable = std::move(*problem);
      return retry;
    }
    const auto numberOf = [](std::string_view digits) -> std::optional<unsigned long long> {
      unsigned long long value = 0;
      if (!AllDigits(digits) ||
          std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc())
        return std::nullopt;
      return value;
    };
    // Every file whose line says it succeeded is done.
    std::optional<unsigned long long> count;
    std::vector<bool> done(listed.size(), false);
    std::optional<std::string> tooMany;
    std::optional<std::string> problem =
        ReadLines(log, kLogLineBytes, [&](const std::string& line) {
          if (std::optional<RememberedRow> row = ValueLine(line)) {
            retry.values.push_back(std::move(*row));
            return true;
          }
          constexpr std::string_view kFiles = "files\t";
          if (line.compare(0, kFiles.size(), kFiles) == 0) {
            // A watch adds files: a later count is the batch grown.
            count = numberOf(std::string_view(line).substr(kFiles.size()));
            if (!count) return false;
            if (*count > listed.size()) {
              tooMany = log + " says the batch has " + std::to_string(*count) + " files, but " +
                        Join(folder, kFilesName) + " lists " + std::to_string(listed.size());
              return false;
            }
            return true;
          }
          const size_t tab = line.find('\t');
          if (!count || tab == std::string::npos) return true;
          const std::optional<unsigned long long> number =
              numberOf(std::string_view(line).substr(0, tab));
          if (number && *number >= 1 && *number <= *count &&
              (line.compare(tab + 1, 2, "0\t") == 0 ||
               line.compare(tab + 1, kUpToDate.size() + 1, std::string(kUpToDate) + "\t") == 0))
            done[*number - 1] = true;
          return true;
        });
    if (!problem) problem = tooMany;
    if (!problem && !count) problem = log + " does not say how many files the batch has";
    if (problem) {
      retry.unreadable = std::move(*problem);
      retry.values.clear();
      return retry;
    }
    // A file the list holds past the count joined it as Quillrun ended: it was never logged.
    for (size_t k = 0; k < *count; ++k)
      if (!done[k]) retry.files.push_back(std::move(listed[k]));
    return retry;
  }
  return std::nullopt;
}

std::optional<double> MedianSecondsPerFile(const std::string& stateDir,
                                           const std::string& configuration) {
  const std::vector<RecordFolder> records = RecordFolders(stateDir);
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    const std::string log = Join(Join(stateDir, record->name), kLogName);
    if (ConfigurationOf(log) != configuration) continue;
    std::vector<double> succeeded, all;
    ReadLines(log, kLogLineBytes, [&](const std::string& line) {
      // number, status, seconds, path
      const size_t first = line.find('\t');
      const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
      const size_t third = second == std::string::npos ? second : line.find('\t', second + 1);
      if (third == std::string::npos || !AllDigits(line.substr(0, first))) return true;
      char* end = nullptr;
      const std::string seconds = line.substr(second + 1, third - second - 1);
      const double value = std::strtod(seconds.c_str(), &end);
      if (end == seconds.c_str() || !(value >= 0)) return true;
      all.push_back(value);
      if (line.compare(first + 1, second - first, "0\t") == 0) succeeded.push_back(value);
      return true;
    });
    std::vector<double>& times = succeeded.empty() ? all : succeeded;
    if (times.empty()) return std::nullopt;
    std::nth_element(times.begin(), times.begin() + static_cast<long>(times.size() / 2),
                     times.end());
    return times[times.size() / 2];
  }
  return std::nullopt;
}

std::unordered_map<std::string, RecordedRun> NewestRuns(const std::string& stateDir,
                                                         const std::string& configuration,
                                                         size_t enough) {
  std::unordered_map<std::string, RecordedRun> runs;
  const std::vector<RecordFolder> records = RecordFolders(stateDir);
  for (auto record = records.rbegin(); record != records.rend() && runs.size() < enough;
       ++record) {
    const std::string log = Join(Join(stateDir, record->name), kLogName);
    if (ConfigurationOf(log) != configuration) continue;
    // A record's lines come as commands end: a file's later line says more than an earlier one.
    std::unordered_map<std::string, RecordedRun> inThisOne;
    ReadLines(log, kLogLineBytes, [&](const std::string& line) {
      // number, status, seconds, path, command line
      size_t tabs[4];
      size_t at = 0;
      for (size_t& tab : tabs) {
        tab = line.find('\t', at);
        if (tab == std::string::npos) return true;
        at = tab + 1;
      }
      if (!AllDigits(std::string_view(line).substr(0, tabs[0]))) return true;
      const std::string_view status =
          std::string_view(line).substr(tabs[0] + 1, tabs[1] - tabs[0] - 1);
      const std::string path = Unescaped(std::string_view(line).substr(tabs[2] + 1,
                                                                       tabs[3] - tabs[2] - 1));
      if (runs.count(path) != 0) return true;
      inThisOne[path] = {status == "0" || status == kUpToDate,
                         Unescaped(std::string_view(line).substr(tabs[3] + 1))};
      return true;
    });
    runs.merge(inThisOne);
  }
  return runs;
}

std::string BatchFailureText(const BatchRun& run, const BatchRecord* record) {
  std::string text = std::to_string(run.Failed()) + " of " + std::to_string(run.Total()) +
                     (run.Total() == 1 ? " file" : " files") + " failed.\n";
  if (record == nullptr) return text + "The batch was not recorded.";
  text += "The batch's record: " + record->Folder();
  if (record->WriteError()) text += "\nIt is incomplete: " + *record->WriteError() + ".";
  return text;
}

void RemovePrunedRecords(const std::string& stateDir, const std::atomic<bool>* cancel) {
  const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
  std::error_code ec;
  for (fs::directory_iterator it(PathOf(stateDir), ec), end; !ec && it != end && !cancelled();
       it.increment(ec)) {
    const std::u8string u8name = it->path().filename().u8string();
    const std::string name(u8name.begin(), u8name.end());
    std::error_code statusError;
    if (name.rfind(kPrunedPrefix, 0) != 0 ||
        it->symlink_status(statusError).type() != fs::file_type::directory)
      continue;
    // File by file, so that a Quillrun that ends meanwhile is not held up for long.
    std::error_code inner;
    for (fs::directory_iterator file(it->path(), inner), last; !inner && file != last;
         file.increment(inner)) {
      if (cancelled()) return;
      std::error_code removeError;
      fs::remove_all(file->path(), removeError);
    }
    fs::remove(it->path(), inner);
  }
}

std::string BatchRecordDirectory() { return StateDirectory(); }

}  // namespace quillrun
