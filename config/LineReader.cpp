/*
 * Checks that a path can serve as a configuration file and reads it through a one-character
 * lookahead. Next hands out characters, Peek parks one in pending_, and ReadLine and AtEnd are
 * built on those two. ReadUsedLine asks AtEnd before each ReadLine, and that order is what ends
 * the file at a Ctrl-Z only when it starts a line.
 */
#include "config/LineReader.h"

#include <cerrno>
#include <cstring>

#include "config/Error.h"
#include "platform/system/System.h"

namespace quillrun {

std::string IoErrorMessage(int err) {
  switch (err) {
    case ENOENT: return "File not found";
    case ENOTDIR: return "Path not found";
    case EACCES:
    case EPERM: return "File access denied";
    case EMFILE:
    case ENFILE: return "Too many open files";
    case EISDIR: return "File access denied";
    case ELOOP: return "Too many levels of symbolic links";
    default: return std::string("I/O error ") + std::to_string(err) + ": " + std::strerror(err);
  }
}

// Writes *err only when the lookup itself fails; for a directory or a device it stays as the
// caller left it.
FileProblem CheckConfigFile(const std::string& path, int* err) {
  int error = 0;
  const std::optional<PathKind> kind = KindOfPath(path, error);
  if (!kind) {
    if (err != nullptr) *err = error;
    return error == ENOENT ? FileProblem::Missing : FileProblem::Other;
  }
  if (*kind == PathKind::Directory) return FileProblem::Directory;
  // A device or a pipe would never end, or block the start for good.
  if (*kind != PathKind::Regular) return FileProblem::NotRegular;
  return FileProblem::Ok;
}

bool FileExists(const std::string& path) { return CheckConfigFile(path) == FileProblem::Ok; }

LineReader::LineReader(const std::string& path) {
  int err = 0;
  file_ = OpenRegularFile(path, err);
  if (file_ == nullptr) Fail(err);
}

LineReader::~LineReader() {
  if (file_ != nullptr) std::fclose(file_);
}

void LineReader::Fail(int err) const { throw QuillrunError(IoErrorMessage(err)); }

int LineReader::Next() {
  // The mark is -2 so that a peeked EOF can be held as well and is handed out once like a
  // character.
  if (pending_ != -2) {
    const int c = pending_;
    pending_ = -2;
    return c;
  }
  // getc returns EOF for both the end and an error. Clearing errno first keeps an older code out
  // of the message, and EIO stands in when none was set.
  errno = 0;
  const int c = std::getc(file_);
  if (c == EOF && std::ferror(file_)) Fail(errno != 0 ? errno : EIO);
  return c;
}

int LineReader::Peek() {
  if (pending_ == -2) pending_ = Next();
  return pending_;
}

bool LineReader::AtEnd() {
  const int c = Peek();
  return c == EOF || c == 26;
}

// At the end of the file this returns an empty line and still counts it, so call AtEnd first.
std::string LineReader::ReadLine() {
  std::string line;
  ++lineNumber_;
  // Gathered in blocks: a line of megabytes, one character at a time, costs most of a load.
  char block[4096];
  size_t n = 0;
  for (int c = Next(); c != EOF && c != '\n'; c = Next()) {
    if (c == '\r') continue;
    block[n++] = static_cast<char>(c);
    if (n == sizeof block) {
      line.append(block, n);
      n = 0;
    }
  }
  return line.append(block, n);
}

bool LineReader::ReadUsedLine(std::string& line) {
  while (!AtEnd()) {
    line = ReadLine();
    if (!line.empty() && line.front() != '#') return true;
    // ReadLine has already counted this line, so the handler gets the line's own number.
    if (onOptionLine && line.rfind(kOptionPrefix, 0) == 0) onOptionLine(line, lineNumber_);
  }
  return false;
}

}  // namespace quillrun
