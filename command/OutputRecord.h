#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace quillrun {

// A command's output kept in a file of bounded size: all of it when it is short, else its first
// `head` bytes and its last `tail` bytes with one line where the middle was left out:
//
//   [... 12345678 bytes left out ...]
//
// Output comes in chunks as the command writes it. Up to head + tail bytes it is written through
// by Flush, so the file can be watched while the command runs and a writer that dies leaves all
// that came up to its last Flush; beyond that only the last tail bytes are kept in memory, the
// file says that it is unfinished, and Close puts the tail in place. A failed write is reported,
// and the file says where it stops when it still can.
//
// How much is kept of the beginning and of the end.
struct OutputLimits {
  std::size_t head = std::size_t{1} << 20;
  std::size_t tail = std::size_t{1} << 20;
};

class OutputRecord {
 public:
  using Limits = OutputLimits;

  OutputRecord() = default;
  ~OutputRecord() { Close(); }
  OutputRecord(const OutputRecord&) = delete;
  OutputRecord& operator=(const OutputRecord&) = delete;

  // Creates path as a new file, for its owner only, never through a link (CreateNewFile).
  // False, with Error() saying why, when it cannot.
  bool Create(const std::string& path, Limits limits = {});
  // The same, once the first bytes come: a command that writes nothing leaves no file, and
  // costs none. A file that cannot be made then fails that Append.
  void CreateOnFirstBytes(const std::string& path, Limits limits = {});
  // Keeps bytes; what is to be written through waits for Flush, or for kHeld bytes to gather.
  // False once the record could not be written (Error() says why); later bytes are only
  // counted then.
  bool Append(std::string_view bytes);
  // Writes through what Append has kept, so that the file shows all the output so far.
  bool Flush();
  // Bytes that Append has kept and Flush has not yet written.
  bool Held() const { return !held_.empty(); }
  // Writes what is kept of the end and closes the file. False when the record is incomplete or
  // was never created.
  bool Close();

  // Takes output: the file is open, or is made by the first bytes.
  bool IsOpen() const { return file_ != nullptr || waiting_; }
  // Why the record is missing or incomplete ("/path: No space left on device"); empty when
  // all is well.
  const std::string& Error() const { return error_; }
  // All bytes appended, kept or not.
  std::uint64_t Total() const { return total_; }

 private:
  // A file write per chunk of output cost a batch of chatty commands more than the rest of
  // keeping it: chunks gather up to this size between flushes.
  static constexpr std::size_t kHeld = std::size_t{64} << 10;

  void Reset(const std::string& path, Limits limits);
  bool Open();
  void Write(std::string_view bytes);
  void KeepTail(std::string_view bytes);
  // The bytes kept for the end, oldest first.
  std::string Tail() const;
  void Fail();

  std::FILE* file_ = nullptr;
  bool waiting_ = false;  // for the first bytes, to make the file
  std::string path_;
  Limits limits_;
  std::uint64_t total_ = 0;
  char lastWritten_ = '\n';  // the last byte written through, for the marker's line
  char lastOfHead_ = '\n';
  bool overflowed_ = false;  // more came than head + tail: the middle is left out
  std::string ring_;         // the last tail bytes past the head, once there are any
  std::size_t ringNext_ = 0;
  std::size_t ringFilled_ = 0;
  std::string held_;  // to be written through at the next Flush
  std::string error_;
};

}  // namespace quillrun
