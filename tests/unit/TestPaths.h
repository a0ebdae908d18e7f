#pragma once
// Paths in tests written once for the path rules in force: Native("/opt/tools/p") is that path
// under POSIX rules and C:\opt\tools\p under Windows rules.
#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "config/Fields.h"

namespace quillrun::tests {

inline const char kSep = PathSeparator(NativePathRules());

inline std::string Native(std::string_view posixPath) {
  std::string path(posixPath);
  if (NativePathRules() == PathRules::Posix) return path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return !path.empty() && path.front() == '\\' ? "C:" + path : path;
}

// A path below dir, written with "/" whatever the system's separator.
inline std::string Below(const std::string& dir, std::string below) {
  std::replace(below.begin(), below.end(), '/', kSep);
  return dir + below;
}

// A new empty directory under the system's temporary directory, by its full path.
inline std::string MakeTempDir(const std::string& prefix) {
  namespace fs = std::filesystem;
  std::random_device random;
  for (;;) {
    const fs::path dir = fs::temp_directory_path() / (prefix + std::to_string(random()));
    if (fs::create_directory(dir)) return fs::canonical(dir).string();
  }
}

}  // namespace quillrun::tests
