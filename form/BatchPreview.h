#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "command/EventLoop.h"
#include "command/FileList.h"
#include "command/RunPlan.h"
#include "config/FormConfig.h"

namespace quillrun {

// What Get Command tells of a batch beside the command box: how many files the FileList row
// selects and the first one's command as the batch will run it ("300 files; the first runs as:
// ..."), or why none would run.
std::string BatchPreviewText(const FormConfig& config, const FormValues& values,
                             const FileList& files, const std::string& startDirectory);

// The same, the files collected on a thread of its own so that a large tree never holds up the
// window; the text comes on the loop.
class BatchPreview {
 public:
  explicit BatchPreview(IEventLoop& loop) : loop_(loop) {}
  // A walk still going is stopped and waited for; its text never comes.
  ~BatchPreview() { Cancel(); }
  BatchPreview(const BatchPreview&) = delete;
  BatchPreview& operator=(const BatchPreview&) = delete;

  // Starts anew, giving up a walk still going; told(text) on the loop once the files are known.
  void Start(const FormConfig& config, const FormValues& values, std::string startDirectory,
             std::function<void(const std::string&)> told);
  void Cancel();

 private:
  IEventLoop& loop_;
  std::thread walker_;
  std::shared_ptr<std::atomic<bool>> cancel_;
};

}  // namespace quillrun
