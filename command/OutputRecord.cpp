#include "command/OutputRecord.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/system/System.h"

namespace quillrun {

namespace {

// What a record says where the writer stopped before it could put the end in place.
constexpr std::string_view kUnfinished =
    "[... more output followed; this record was not finished ...]\n";

// Starts a line of the record's own: on a line of its own even when the output's line is open.
std::string OwnLine(char before, const std::string& text) {
  return (before == '\n' ? "" : "\n") + text;
}

}  // namespace

void OutputRecord::Reset(const std::string& path, Limits limits) {
  Close();
  path_ = path;
  limits_ = limits;
  total_ = 0;
  lastWritten_ = lastOfHead_ = '\n';
  overflowed_ = false;
  ring_.clear();
  ringNext_ = ringFilled_ = 0;
  held_.clear();
  error_.clear();
}

bool OutputRecord::Open() {
  waiting_ = false;
  int err = 0;
  file_ = CreateNewFile(path_, err);
  if (file_ == nullptr) error_ = path_ + ": " + std::strerror(err);
  return file_ != nullptr;
}

bool OutputRecord::Create(const std::string& path, Limits limits) {
  Reset(path, limits);
  return Open();
}

void OutputRecord::CreateOnFirstBytes(const std::string& path, Limits limits) {
  Reset(path, limits);
  waiting_ = true;
}

bool OutputRecord::Append(std::string_view bytes) {
  if (file_ == nullptr && !(waiting_ && (bytes.empty() || Open()))) return false;
  if (file_ == nullptr) return true;
  const std::uint64_t head = limits_.head;
  const std::uint64_t through = head + limits_.tail;  // what is written as it comes
  if (total_ < through) {
    const std::string_view now = bytes.substr(
        0, static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), through - total_)));
    Write(now);
    if (!now.empty()) lastWritten_ = now.back();
    if (total_ < head && total_ + now.size() >= head)
      lastOfHead_ = now[static_cast<std::size_t>(head - total_ - 1)];
  }
  // Past the head every byte may be part of the end that is kept.
  const std::size_t inHead =
      total_ < head ? static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), head - total_))
                    : 0;
  KeepTail(bytes.substr(inHead));
  total_ += bytes.size();
  if (!overflowed_ && total_ > through) {
    overflowed_ = true;
    Write(OwnLine(lastWritten_, std::string(kUnfinished)));
  }
  if (held_.size() >= kHeld) Flush();
  return error_.empty();
}

bool OutputRecord::Flush() {
  if (file_ == nullptr) return waiting_;
  if (error_.empty() && !held_.empty() &&
      std::fwrite(held_.data(), 1, held_.size(), file_) != held_.size())
    Fail();
  held_.clear();
  if (error_.empty() && std::fflush(file_) != 0) Fail();
  return error_.empty();
}

bool OutputRecord::Close() {
  if (file_ == nullptr) {
    // Nothing came: nothing to keep, which is no failure.
    waiting_ = false;
    return error_.empty() && !path_.empty();
  }
  Flush();
  if (error_.empty() && overflowed_) {
    // The file holds the head, what followed it up to the bound and the unfinished note: cut
    // it back to the head and put the marker and the end after it.
    const std::uint64_t leftOut = total_ - limits_.head - limits_.tail;
    if (!TruncateFile(file_, static_cast<long long>(limits_.head))) {
      Fail();
    } else {
      const std::string marker = "[... " + std::to_string(leftOut) +
                                 (leftOut == 1 ? " byte" : " bytes") + " left out ...]\n";
      Write(OwnLine(limits_.head > 0 ? lastOfHead_ : '\n', marker));
      Write(Tail());
    }
  }
  Flush();
  if (!error_.empty()) {
    // Say where the record stops, if the file still takes a line.
    std::clearerr(file_);
    if (std::fseek(file_, 0, SEEK_END) == 0) {
      const std::string note = OwnLine('\0', "[... the record stops here: " + error_ + " ...]\n");
      std::fwrite(note.data(), 1, note.size(), file_);
    }
    std::fclose(file_);
  } else if (std::fclose(file_) != 0) {
    Fail();
  }
  file_ = nullptr;
  ring_ = std::string();
  held_ = std::string();
  return error_.empty();
}

void OutputRecord::Write(std::string_view bytes) {
  if (error_.empty()) held_.append(bytes);
}

void OutputRecord::KeepTail(std::string_view bytes) {
  const std::size_t size = limits_.tail;
  if (size == 0 || bytes.empty()) return;
  if (ring_.size() != size) ring_.assign(size, '\0');
  if (bytes.size() >= size) {
    bytes.copy(ring_.data(), size, bytes.size() - size);
    ringNext_ = 0;
    ringFilled_ = size;
    return;
  }
  const std::size_t first = std::min(bytes.size(), size - ringNext_);
  bytes.copy(ring_.data() + ringNext_, first);
  bytes.copy(ring_.data(), bytes.size() - first, first);
  ringNext_ = (ringNext_ + bytes.size()) % size;
  ringFilled_ = std::min(size, ringFilled_ + bytes.size());
}

std::string OutputRecord::Tail() const {
  if (ringFilled_ < ring_.size()) return ring_.substr(0, ringFilled_);
  return ring_.substr(ringNext_) + ring_.substr(0, ringNext_);
}

void OutputRecord::Fail() {
  if (error_.empty()) error_ = path_ + ": " + std::strerror(errno);
}

}  // namespace quillrun
