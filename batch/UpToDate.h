#pragma once
// Which files of a batch need their command run, and whether the batch's outputs could destroy
// one another or an input, decided before anything starts.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "batch/BatchRecord.h"
#include "batch/BatchRun.h"
#include "command/FileList.h"
#include "command/RunPlan.h"
#include "config/FormConfig.h"

namespace quillrun {

// One key per file as the file system names it: lexically normal, and on Windows without case.
std::string PathKey(std::string path);

// What would lose data if the batch ran: two files whose Output values are one path, or an
// Output value that is another file of the batch (its command would overwrite that input before
// that input's own turn). An Output value that is its file's own input rewrites the file in
// place, which stays allowed. Paths are compared as the file system does (case aside on
// Windows). Unset when nothing collides; else the message, naming the output and at most ten
// of the files. cancel stops a long check (unset is returned then).
std::optional<std::string> OutputCollision(const FormConfig& config, const FormValues& values,
                                           const FileList& files, std::string_view currentDir,
                                           const std::atomic<bool>* cancel = nullptr);

// A file is up to date when the form has an Output row, each Output value expanded for the file
// names an existing file that is not older than the file, and the newest record naming the file
// says its command succeeded (or was found up to date) with the same command line as now. With
// no record of it, the times alone decide; a file whose newest record says it failed is not up
// to date, since its outputs may be what the failure left.
class UpToDateRule : public IUpToDate {
 public:
  // batchSize: how many files the batch has, so that the records are read only as far back as
  // needed.
  UpToDateRule(const FormConfig& config, const FormValues& values, std::string stateDir,
               std::string currentDir, size_t batchSize);
  bool UpToDate(std::string_view file, size_t number, std::string_view listDirectory,
                const std::string& commandLine) override;

 private:
  const FormConfig& config_;
  BatchOutputNamer namer_;
  std::string stateDir_;
  size_t batchSize_;
  // Read at the first file whose outputs are new enough: a batch whose outputs are all missing
  // never reads it.
  std::optional<std::unordered_map<std::string, RecordedRun>> history_;
};

}  // namespace quillrun
