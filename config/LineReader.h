#pragma once
#include <cstdio>
#include <string>

namespace quillrun {

// Reads a configuration file line by line. A line ends at LF; every CR is dropped (so CR-only
// files are one line); a Ctrl-Z at the start of a line ends the file. Errors throw QuillrunError
// with the run time's message ("File access denied", ...). The file is closed by the destructor.
class LineReader {
 public:
  explicit LineReader(const std::string& path);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool AtEnd();
  std::string ReadLine();
  // Skips empty lines and lines starting with '#'; false when the file ends first.
  bool ReadUsedLine(std::string& line);

 private:
  int Peek();
  int Next();
  void Fail(int err) const;

  std::FILE* file_ = nullptr;
  int pending_ = -2;  // -2: nothing peeked
};

// True when the path names an existing regular file (links followed).
bool FileExists(const std::string& path);

// The message the run time gives for an I/O error code.
std::string IoErrorMessage(int err);

}  // namespace quillrun
