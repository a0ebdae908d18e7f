#include "config/Fields.h"

#include "config/Error.h"

namespace quillrun {

char PathSeparator(PathRules rules) { return rules == PathRules::Windows ? '\\' : '/'; }

std::string& FieldArray::RawRef(int k) {
  if (k > Size()) fields_.resize(static_cast<size_t>(k));
  return fields_[static_cast<size_t>(k - 1)];
}

int SplitFields(std::string_view text, FieldArray& fields, std::string_view separator) {
  const char sep = separator.empty() ? '\0' : separator.front();
  int count = 0;
  std::string_view rest = text;
  do {
    const size_t at = separator.empty() ? std::string_view::npos : rest.find(sep);
    fields.RawRef(++count).assign(rest.substr(0, at));
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  } while (!rest.empty());
  return count;
}

std::string_view FieldOf(const FieldArray& fields, int count, int k) {
  if (k < 1 || k > count || k > fields.Size()) return {};
  return fields.Raw(k);
}

static bool IsAbsolute(std::string_view path, PathRules rules) {
  if (rules == PathRules::Windows) return path.size() >= 3 && path[1] == ':' && path[2] == '\\';
  return !path.empty() && path[0] == '/';
}

std::string ExpandPath(std::string_view path, PathRules rules, std::string_view currentDir) {
  if (IsAbsolute(path, rules)) return std::string(path);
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

std::string ExtractDir(std::string_view path, PathRules rules) {
  const size_t last = path.rfind(PathSeparator(rules));
  return last == std::string_view::npos ? std::string() : std::string(path.substr(0, last + 1));
}

std::string ExtractDir(std::string_view path) { return ExtractDir(path, NativePathRules()); }

}  // namespace quillrun
