#include "config/Fields.h"

#include <cctype>
#include <optional>
#include <vector>

#include "config/Error.h"

namespace quillrun {

char PathSeparator(PathRules rules) { return rules == PathRules::Windows ? '\\' : '/'; }

std::string& FieldArray::RawRef(int k) {
  if (k > Size()) fields_.resize(static_cast<size_t>(k));
  return fields_[static_cast<size_t>(k - 1)];
}

FieldWalker::FieldWalker(std::string_view text, std::string_view separator)
    : rest_(text), separator_(separator.substr(0, 1)) {}

bool FieldWalker::Next(std::string_view& field) {
  if (done_) return false;
  const size_t at = separator_.empty() ? std::string_view::npos : rest_.find(separator_.front());
  field = rest_.substr(0, at);
  rest_ = at == std::string_view::npos ? std::string_view() : rest_.substr(at + 1);
  done_ = rest_.empty();
  return true;
}

int SplitFields(std::string_view text, FieldArray& fields, std::string_view separator) {
  FieldWalker walker(text, separator);
  int count = 0;
  for (std::string_view field; walker.Next(field);) fields.RawRef(++count).assign(field);
  return count;
}

std::string_view FieldOf(const FieldArray& fields, int count, int k) {
  if (k < 1 || k > count || k > fields.Size()) return {};
  return fields.Raw(k);
}

std::string_view Utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // Back up over at most three continuation bytes to the start of the cut character.
  size_t end = maxBytes;
  auto continuation = [&](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  while (end > 0 && maxBytes - end < 3 && continuation(end)) --end;
  if (continuation(end)) end = maxBytes;  // not UTF-8 there: a byte cut is as good as any
  return text.substr(0, end);
}

namespace {

bool IsWindowsSeparator(char c) { return c == '\\' || c == '/'; }

// The path with every / written \, as Windows reads it.
std::string WithBackslashes(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

// The root that a path starting with one separator is taken on: the directory's drive (C:), or
// \\server\share when the directory is on a network share; empty when it has neither.
std::string_view RootOf(std::string_view dir) {
  if (dir.size() >= 2 && dir[1] == ':') return dir.substr(0, 2);
  if (dir.size() < 2 || !IsWindowsSeparator(dir[0]) || !IsWindowsSeparator(dir[1])) return {};
  // The end of the server's name, then of the share's.
  size_t end = dir.find_first_of("\\/", 2);
  if (end != std::string_view::npos) end = dir.find_first_of("\\/", end + 1);
  return dir.substr(0, end);
}

// Windows's absolute paths: X:\ as it is; X:/, a UNC path (\\server\share\x) and a path rooted
// on the current drive (\x, C:\x from a directory on C:) with / read as \, except in a \\?\ path,
// which Windows takes literally. Nothing for a relative path.
std::optional<std::string> WindowsAbsolute(std::string_view path, std::string_view currentDir) {
  if (path.size() >= 3 && path[1] == ':' && path[2] == '\\') return std::string(path);
  if (path.size() >= 3 && path[1] == ':' && path[2] == '/') return WithBackslashes(path);
  if (path.empty() || !IsWindowsSeparator(path[0])) return std::nullopt;
  if (path.substr(0, 4) == "\\\\?\\") return std::string(path);
  if (path.size() >= 2 && IsWindowsSeparator(path[1])) return WithBackslashes(path);
  return WithBackslashes(RootOf(currentDir)) + WithBackslashes(path);
}

}  // namespace

std::string ExpandPath(std::string_view path, PathRules rules, std::string_view currentDir) {
  if (rules == PathRules::Windows) {
    if (std::optional<std::string> absolute = WindowsAbsolute(path, currentDir)) return *absolute;
  } else if (!path.empty() && path[0] == '/') {
    return std::string(path);
  }
  const char sep = PathSeparator(rules);
  const std::string up = std::string("..") + sep;
  std::string dir(currentDir);
  while (path.substr(0, 3) == up) {
    path.remove_prefix(3);
    const size_t last = dir.rfind(sep);
    dir.resize(last == std::string::npos ? 0 : last);
  }
  return dir + sep + std::string(path);
}

std::string ExpandPath(std::string_view path) {
  return ExpandPath(path, NativePathRules(), CurrentDirectory());
}

std::string NormalPath(std::string_view path, PathRules rules) {
  const bool windows = rules == PathRules::Windows;
  if (windows && (path.substr(0, 4) == "\\\\?\\" || path.substr(0, 4) == "\\\\.\\"))
    return std::string(path);
  const auto isSeparator = [windows](char c) { return c == '/' || (windows && c == '\\'); };
  const char sep = PathSeparator(rules);
  std::string root;
  size_t at = 0;
  bool unc = false;
  if (windows && path.size() >= 2 && path[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(path[0])) != 0) {
    root = {static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))), ':'};
    at = 2;
  } else if (windows && path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    root = "\\\\";
    at = 2;
    unc = true;
  }
  const bool absolute = unc || (at < path.size() && isSeparator(path[at]));
  if (absolute && !unc) root += sep;
  std::vector<std::string_view> parts;
  for (size_t end; at <= path.size(); at = end + 1) {
    end = at;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    const std::string_view part = path.substr(at, end - at);
    if (part.empty() || part == ".") continue;
    if (windows && part == "..") {
      const size_t kept = unc ? 2 : 0;  // a share's server and name
      if (parts.size() > kept && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (absolute) continue;  // the root's ".." is the root
    }
    parts.push_back(part);
  }
  std::string normal = root;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) normal += sep;
    normal += parts[k];
  }
  return normal.empty() ? std::string(".") : normal;
}

std::string ExtractDir(std::string_view path, PathRules rules) {
  const size_t last = path.rfind(PathSeparator(rules));
  return last == std::string_view::npos ? std::string() : std::string(path.substr(0, last + 1));
}

std::string ExtractDir(std::string_view path) { return ExtractDir(path, NativePathRules()); }

}  // namespace quillrun
