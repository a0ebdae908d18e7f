#pragma once
// Finding the file a program name leads to, as execvp would but safely for a directory Run has
// just entered.
#include <optional>
#include <string>
#include <string_view>

#include "command/Launcher.h"

namespace quillrun {

// Where a program name leads: the file to execute, or why there is none.
struct ProgramLookup {
  std::optional<std::string> path;
  StartResult::Error error = StartResult::Error::None;  // NotFound or NotExecutable
};

// Finds a program much as execvp does: a name with a "/" is taken as it stands (relative to
// baseDir, the current directory when empty), any other name is looked up in the absolute
// entries of searchPath; empty and relative entries, which execvp takes against the current
// directory, are skipped. The first executable file that is not a directory wins; a file found
// without execute permission makes the result NotExecutable.
ProgramLookup LookUpProgram(std::string_view name, std::string_view searchPath,
                            std::string_view baseDir = {});
std::optional<std::string> FindProgram(std::string_view name, std::string_view searchPath);

// PATH of the environment, or the system's default search path when it is unset.
std::string ProgramSearchPath();

}  // namespace quillrun
