#include "platform/posix/ProgramLookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "config/Fields.h"

namespace quillrun {

std::string ProgramSearchPath() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "/bin:/usr/bin";
}

ProgramLookup LookUpProgram(std::string_view name, std::string_view searchPath,
                            std::string_view baseDir) {
  using Error = StartResult::Error;
  ProgramLookup result{std::nullopt, Error::NotFound};
  if (name.empty()) return result;
  auto consider = [&](std::string candidate) {
    struct stat st {};
    if (stat(candidate.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    if (access(candidate.c_str(), X_OK) != 0) {
      result.error = Error::NotExecutable;  // remembered; a later entry may still have it
      return false;
    }
    result = {std::move(candidate), Error::None};
    return true;
  };
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (path.front() != '/' && !baseDir.empty()) path = std::string(baseDir) + "/" + path;
    if (consider(path)) result.path = std::string(name);
    return result;
  }
  // Only absolute entries: an empty or relative one would search the current directory, which
  // Run has just set to a directory the configuration chose.
  FieldWalker entries(searchPath, ":");
  for (std::string_view dir; entries.Next(dir);) {
    if (!dir.empty() && dir.front() == '/' && consider(std::string(dir) + "/" + std::string(name)))
      return result;
  }
  return result;
}

std::optional<std::string> FindProgram(std::string_view name, std::string_view searchPath) {
  return LookUpProgram(name, searchPath).path;
}

}  // namespace quillrun
