#pragma once
#include <cstdio>
#include <functional>
#include <string>

namespace quillrun {

// Reads a configuration file line by line. A line ends at LF; every CR is dropped (so CR-only
// files are one line); a Ctrl-Z at the start of a line ends the file. Errors throw QuillrunError
// with the run time's message ("File access denied", ...). The file is closed by the destructor.
class LineReader {
 public:
  // Opens path, which must be a regular file; never blocks on a pipe or a device.
  explicit LineReader(const std::string& path);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool AtEnd();
  std::string ReadLine();
  // Skips empty lines and lines starting with '#'; false when the file ends first. Each skipped
  // line that starts with "#quillrun:" goes to onOptionLine first.
  bool ReadUsedLine(std::string& line);
  std::function<void(const std::string& line, int number)> onOptionLine;
  // The number of the line ReadLine returned last, counting from 1.
  int LineNumber() const { return lineNumber_; }

 private:
  int Peek();
  int Next();
  [[noreturn]] void Fail(int err) const;

  std::FILE* file_ = nullptr;
  int pending_ = -2;  // -2: nothing peeked
  int lineNumber_ = 0;
};

// Comment lines of this shape carry options the format has no field for.
inline constexpr const char* kOptionPrefix = "#quillrun:";

// Why a path cannot serve as a configuration file; Ok when it names a regular file.
enum class FileProblem { Ok, Missing, Directory, NotRegular, Other };
// Looks at path without opening it for reading (links followed).
FileProblem CheckConfigFile(const std::string& path, int* err = nullptr);

// True when the path names an existing regular file (links followed).
bool FileExists(const std::string& path);

// The message the run time gives for an I/O error code.
std::string IoErrorMessage(int err);

}  // namespace quillrun
