#include "batch/UpToDate.h"

#include <filesystem>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "config/Fields.h"
#include "platform/system/System.h"

namespace quillrun {

namespace fs = std::filesystem;

namespace {

fs::path PathOf(std::string_view utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// One key per file as the file system names it: lexically normal, and on Windows without case.
std::string Key(std::string_view path) {
  std::string key = NormalPath(path, NativePathRules());
  if (NativePathRules() == PathRules::Windows)
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

std::string Listed(const std::vector<std::string>& files) {
  constexpr size_t kNamed = 10;
  std::string text;
  for (size_t k = 0; k < files.size() && k < kNamed; ++k) text += "\n  " + files[k];
  if (files.size() > kNamed) text += "\n  and " + std::to_string(files.size() - kNamed) + " more";
  return text;
}

std::optional<fs::file_time_type> ModifiedTime(std::string_view path) {
  std::error_code ec;
  const fs::file_status status = fs::status(PathOf(path), ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  const fs::file_time_type time = fs::last_write_time(PathOf(path), ec);
  if (ec) return std::nullopt;
  return time;
}

}  // namespace

std::optional<std::string> OutputCollision(const FormConfig& config, const FormValues& values,
                                           const FileList& files, std::string_view currentDir,
                                           const std::atomic<bool>* cancel) {
  bool hasOutputRow = false;
  for (const RowSpec& row : config.rows) hasOutputRow = hasOutputRow || row.kind == RowKind::rkOutput;
  if (!hasOutputRow) return std::nullopt;
  std::unordered_map<std::string, size_t> inputs;  // key -> file index
  inputs.reserve(files.size());
  for (size_t k = 0; k < files.size(); ++k) inputs.emplace(Key(files[k]), k);
  std::unordered_map<std::string, size_t> writers;  // output key -> the first file writing it
  writers.reserve(files.size());
  for (size_t k = 0; k < files.size(); ++k) {
    if (cancel != nullptr && (k & 1023) == 0 && cancel->load()) return std::nullopt;
    const std::string file = files[k];
    for (const std::string& output :
         BatchOutputs(config, values, file, k + 1, files.Root(), currentDir)) {
      const std::string key = Key(output);
      if (const auto input = inputs.find(key); input != inputs.end() && input->second != k)
        return "The output " + output + " of " + file +
               " is another file of the batch, which its command would overwrite:" +
               Listed({file, files[input->second]}) + "\nNothing was started.";
      const auto [writer, first] = writers.emplace(key, k);
      if (first || writer->second == k) continue;
      // Every file that writes it, for the message.
      std::vector<std::string> same;
      for (size_t j = 0; j < files.size() && same.size() <= 10; ++j)
        for (const std::string& other :
             BatchOutputs(config, values, files[j], j + 1, files.Root(), currentDir))
          if (Key(other) == key) {
            same.push_back(files[j]);
            break;
          }
      return "Several files of the batch would write the same output " + output + ":" +
             Listed(same) + "\nNothing was started.";
    }
  }
  return std::nullopt;
}

UpToDateRule::UpToDateRule(const FormConfig& config, const FormValues& values,
                           std::string stateDir, std::string currentDir, size_t batchSize)
    : config_(config),
      values_(values),
      stateDir_(std::move(stateDir)),
      currentDir_(std::move(currentDir)),
      batchSize_(batchSize) {
  for (const RowSpec& row : config.rows)
    hasOutputRow_ = hasOutputRow_ || row.kind == RowKind::rkOutput;
}

bool UpToDateRule::UpToDate(std::string_view file, size_t number, std::string_view listDirectory,
                            const std::string& commandLine) {
  if (!hasOutputRow_) return false;
  const std::vector<std::string> outputs =
      BatchOutputs(config_, values_, file, number, listDirectory, currentDir_);
  if (outputs.empty()) return false;
  const std::optional<fs::file_time_type> input = ModifiedTime(file);
  if (!input) return false;
  for (const std::string& output : outputs) {
    const std::optional<fs::file_time_type> written = ModifiedTime(output);
    if (!written || *written < *input) return false;
  }
  if (!history_) history_ = NewestRuns(stateDir_, config_.path, batchSize_);
  const auto it = history_->find(std::string(file));
  if (it == history_->end() || (it->second.succeeded && it->second.commandLine.empty()))
    return true;
  return it->second.succeeded && it->second.commandLine == commandLine;
}

}  // namespace quillrun
