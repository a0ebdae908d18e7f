#include "batch/UpToDate.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <system_error>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <latch>
#include <thread>
#include <unordered_map>
#include <vector>

#include "config/Fields.h"
#include "platform/system/System.h"

namespace quillrun {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
fs::path PathOf(std::string_view utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}
#endif

// Whether a POSIX path is in its normal form already, as collected paths are: no empty or "."
// part, no separator at the end.
bool LooksNormal(std::string_view path) {
  if (path.empty() || path.back() == '/') return path == "/";
  for (size_t at = path.find('/'); at != std::string_view::npos; at = path.find('/', at + 1)) {
    const std::string_view rest = path.substr(at + 1);
    if (rest.empty() || rest[0] == '/' || rest == "." || rest.substr(0, 2) == "./") return false;
  }
  return path.substr(0, 2) != "./";
}

}  // namespace

std::string PathKey(std::string path) {
  if (NativePathRules() != PathRules::Windows)
    return LooksNormal(path) ? path : NormalPath(path, PathRules::Posix);
  std::string key = NormalPath(path, NativePathRules());
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

namespace {

std::string Key(std::string path) { return PathKey(std::move(path)); }

// The keys' hashes of every input and every output of a batch.
struct Hashed {
  std::vector<uint64_t> inputs;   // by file
  std::vector<uint64_t> outputs;  // flat, file k's from k * rows; 0 where a row has no value
  size_t rows = 0;
};

uint64_t HashOf(const std::string& key) { return std::hash<std::string>()(key) | 1; }

// File numbers by a hash of theirs (never 0), in one flat table: a hundred thousand files are
// indexed in a millisecond or two, where a node per entry would take ten.
class HashIndex {
 public:
  explicit HashIndex(size_t entries) {
    size_t capacity = 16;
    while (capacity < entries * 2) capacity *= 2;
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
  }
  void Add(uint64_t hash, size_t file) {
    size_t at = static_cast<size_t>(hash) & mask_;
    while (slots_[at].hash != 0) at = (at + 1) & mask_;
    slots_[at] = {hash, file};
  }
  // Calls each(file) for every file added with hash.
  template <typename Each>
  void ForEach(uint64_t hash, const Each& each) const {
    for (size_t at = static_cast<size_t>(hash) & mask_; slots_[at].hash != 0;
         at = (at + 1) & mask_)
      if (slots_[at].hash == hash) each(slots_[at].file);
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    size_t file = 0;
  };
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

// Whether, among one part of the hashes (those whose top bits fall in it), an output's hash is
// another file's input or output. Far most batches have no such meeting, and then nothing
// collides; only a batch where hashes meet needs its paths compared.
bool HashesMeet(const Hashed& hashed, size_t parts, size_t part, const std::atomic<bool>& met) {
  const auto inPart = [&](uint64_t hash) { return ((hash >> 32) * parts >> 32) == part; };
  HashIndex index((hashed.inputs.size() + hashed.outputs.size()) / parts + 64);
  // Two inputs alike collide with nothing: only what is written counts.
  for (size_t k = 0; k < hashed.inputs.size(); ++k)
    if (inPart(hashed.inputs[k])) index.Add(hashed.inputs[k], k);
  for (size_t at = 0; at < hashed.outputs.size(); ++at) {
    const uint64_t hash = hashed.outputs[at];
    if (hash != 0 && inPart(hash)) {
      const size_t file = at / hashed.rows;
      bool meets = false;
      index.ForEach(hash, [&](size_t other) { meets = meets || other != file; });
      if (meets) return true;
      index.Add(hash, file);
    }
    if (at % 4096 == 0 && met.load(std::memory_order_relaxed)) return true;
  }
  return false;
}

// Hashes every file's keys, and then looks for hashes that meet, both on every core: a batch of
// a hundred thousand files must not wait long for this. Returns whether any met.
bool HashAll(const BatchOutputNamer& namer, const FileList& files, Hashed& hashed) {
  const size_t n = files.size();
  hashed.rows = namer.Rows();
  hashed.inputs.resize(n);
  hashed.outputs.assign(n * hashed.rows, 0);
  const auto hash = [&](size_t from, size_t to) {
    files.ForEachPath(from, to, [&](size_t k, std::string_view file) {
      hashed.inputs[k] = HashOf(Key(std::string(file)));
      size_t at = k * hashed.rows;
      namer.ForEach(file, k + 1, files.Root(),
                    [&](std::string&& output) { hashed.outputs[at++] = HashOf(Key(std::move(output))); });
    });
  };
  const size_t threads =
      std::clamp<size_t>(n / 4096, 1, std::max(1u, std::thread::hardware_concurrency()));
  const size_t share = (n + threads - 1) / threads;
  const auto hashShare = [&](size_t t) { hash(std::min(n, t * share), std::min(n, (t + 1) * share)); };
  std::latch allHashed(static_cast<std::ptrdiff_t>(threads));
  std::atomic<size_t> nextPart{0};
  std::atomic<bool> met{false};
  const auto work = [&](size_t t) {
    hashShare(t);
    allHashed.arrive_and_wait();
    for (size_t part; !met.load() && (part = nextPart++) < threads;)
      if (HashesMeet(hashed, threads, part, met)) met.store(true);
  };
  std::vector<std::thread> pool;
  try {
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work, t);
  } catch (const std::system_error&) {
  }
  // What no thread took is done here.
  for (size_t t = pool.size() + 1; t < threads; ++t) {
    hashShare(t);
    allHashed.count_down();
  }
  work(0);
  for (std::thread& thread : pool) thread.join();
  return met.load();
}

std::string Listed(const std::vector<std::string>& files) {
  constexpr size_t kNamed = 10;
  std::string text;
  for (size_t k = 0; k < files.size() && k < kNamed; ++k) text += "\n  " + files[k];
  if (files.size() > kNamed) text += "\n  and " + std::to_string(files.size() - kNamed) + " more";
  return text;
}

// When a regular file was last written, in nanoseconds of its file system's clock.
std::optional<long long> ModifiedTime(std::string_view path) {
#ifdef _WIN32
  std::error_code ec;
  const fs::file_status status = fs::status(PathOf(path), ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  const fs::file_time_type time = fs::last_write_time(PathOf(path), ec);
  if (ec) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
#else
  // One call per file: a batch of many files decides this for each before it starts.
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
#endif
}

}  // namespace

std::optional<std::string> OutputCollision(const FormConfig& config, const FormValues& values,
                                           const FileList& files, std::string_view currentDir,
                                           const std::atomic<bool>* cancel) {
  const BatchOutputNamer namer(config, values, currentDir);
  if (namer.Rows() == 0 || files.empty()) return std::nullopt;
  Hashed hashed;
  const bool met = HashAll(namer, files, hashed);
  if ((cancel != nullptr && cancel->load()) || !met) return std::nullopt;

  // Hashes that meet are looked at closely: only then are the paths themselves compared.
  // Each output of file k with its key.
  const auto outputsOf = [&](size_t k) {
    std::vector<std::pair<std::string, std::string>> keys;
    for (std::string& output : namer.Of(files[k], k + 1, files.Root()))
      keys.emplace_back(Key(output), std::move(output));
    return keys;
  };
  const auto writes = [&](size_t k, const std::string& key) {
    for (const auto& [other, output] : outputsOf(k))
      if (other == key) return true;
    return false;
  };
  HashIndex inputs(files.size());
  for (size_t k = 0; k < files.size(); ++k) inputs.Add(hashed.inputs[k], k);
  HashIndex writers(hashed.outputs.size());
  std::optional<std::string> collision;
  for (size_t k = 0; k < files.size() && !collision; ++k) {
    for (size_t at = k * hashed.rows; at < (k + 1) * hashed.rows && !collision; ++at) {
      const uint64_t hash = hashed.outputs[at];
      if (hash == 0) continue;
      inputs.ForEach(hash, [&](size_t other) {
        if (collision || other == k) return;
        const std::string input = files[other];
        for (const auto& [key, output] : outputsOf(k)) {
          if (key != Key(input)) continue;
          const std::string file = files[k];
          collision = "The output " + output + " of " + file +
                      " is another file of the batch, which its command would overwrite:" +
                      Listed({file, input}) + "\nNothing was started.";
          return;
        }
      });
      writers.ForEach(hash, [&](size_t other) {
        if (collision || other == k) return;
        for (const auto& [key, output] : outputsOf(k)) {
          if (!writes(other, key)) continue;
          // Every file that writes it, for the message.
          std::vector<std::string> same;
          for (size_t j = 0; j < files.size() && same.size() <= 10; ++j)
            if (std::find(hashed.outputs.begin() + static_cast<long>(j * hashed.rows),
                          hashed.outputs.begin() + static_cast<long>((j + 1) * hashed.rows),
                          HashOf(key)) !=
                    hashed.outputs.begin() + static_cast<long>((j + 1) * hashed.rows) &&
                writes(j, key))
              same.push_back(files[j]);
          collision = "Several files of the batch would write the same output " + output + ":" +
                      Listed(same) + "\nNothing was started.";
          return;
        }
      });
      writers.Add(hash, k);
    }
  }
  return collision;
}

UpToDateRule::UpToDateRule(const FormConfig& config, const FormValues& values,
                           std::string stateDir, std::string currentDir, size_t batchSize)
    : config_(config),
      namer_(config, values, currentDir),
      stateDir_(std::move(stateDir)),
      batchSize_(batchSize) {}

bool UpToDateRule::UpToDate(std::string_view file, size_t number, std::string_view listDirectory,
                            const std::string& commandLine) {
  // No Output row, or none with a value for the file: nothing is up to date.
  const std::vector<std::string> outputs = namer_.Of(file, number, listDirectory);
  if (outputs.empty()) return false;
  const std::optional<long long> input = ModifiedTime(file);
  if (!input) return false;
  for (const std::string& output : outputs) {
    const std::optional<long long> written = ModifiedTime(output);
    if (!written || *written < *input) return false;
  }
  if (!history_) history_ = NewestRuns(stateDir_, config_.path, batchSize_);
  const auto it = history_->find(std::string(file));
  if (it == history_->end() || (it->second.succeeded && it->second.commandLine.empty()))
    return true;
  return it->second.succeeded && it->second.commandLine == commandLine;
}

}  // namespace quillrun
