/*
 * Describes a batch without running it: the number of files and the first command, or why there is
 * none. BatchPreview collects the files on a thread and posts the text to the loop, with a shared
 * flag that silences a walk given up.
 */
#include "form/BatchPreview.h"

#include <string_view>
#include <system_error>
#include <utility>

#include "command/CollectFiles.h"

namespace quillrun {

std::string BatchPreviewText(const FormConfig& config, const FormValues& values,
                             const FileList& files, const std::string& startDirectory) {
  if (files.empty()) {
    std::string text =
        NoFilesText(values[static_cast<size_t>(config.FileListRow())].text, startDirectory);
    constexpr std::string_view kRan = "nothing was run";
    // Only the ending is swapped, since a preview has run nothing.
    if (text.size() >= kRan.size() && text.compare(text.size() - kRan.size(), kRan.size(), kRan) == 0)
      text.replace(text.size() - kRan.size(), kRan.size(), "nothing would run");
    return text;
  }
  const PlannedStart first = PlanBatchStart(config, values, files[0], 1, files.Root());
  return std::to_string(files.size()) + (files.size() == 1 ? " file" : " files") +
         "; the first runs as: " + first.commandText;
}

void BatchPreview::Start(const FormConfig& config, const FormValues& values,
                         std::string startDirectory,
                         std::function<void(const std::string&)> told) {
  // Joins the old thread first: assigning to a joinable std::thread ends the program. Each walk
  // gets its own flag, so an older one stays cancelled.
  Cancel();
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  // The walk has copies of its own: the form may be loaded anew meanwhile.
  auto walk = [cancel = cancel_, &loop = loop_, config, values,
                         startDirectory = std::move(startDirectory), told = std::move(told)] {
    FileList files;
    CollectFiles(values[static_cast<size_t>(config.FileListRow())].text, files, startDirectory,
                 cancel.get());
    if (cancel->load()) return;
    std::string text = BatchPreviewText(config, values, files, startDirectory);
    // Checked again on the loop, as Cancel may come after the post.
    loop.Post([cancel, told, text = std::move(text)] {
      if (!cancel->load()) told(text);
    });
  };
  try {
    walker_ = std::thread(std::move(walk));
  } catch (const std::system_error&) {
    // No thread to be had: nothing is told, as for a walk given up.
  }
}

void BatchPreview::Cancel() {
  if (cancel_) cancel_->store(true);
  if (walker_.joinable()) walker_.join();
}

}  // namespace quillrun
