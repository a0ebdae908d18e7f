#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"

namespace quillrun {

struct LauncherOptions {
  enum class Terminal {
    WhenDisplay,  // in a terminal window when a display is present and a terminal is found
    Always,       // in a terminal window whenever one is found (tests of the terminal path)
    Never,        // always on Quillrun's own standard streams
  };
  Terminal terminal = Terminal::WhenDisplay;
  // Directories (PATH syntax) searched for a terminal; unset: PATH at the moment of the start.
  std::optional<std::string> terminalSearchPath;
};

// What a start executes: the file handed to execve and the argument vector.
struct LaunchPlan {
  std::string file;
  std::vector<std::string> argv;
  bool operator==(const LaunchPlan&) const = default;
};

// Starts programs straight with fork and execve: no shell, the environment and the current
// directory inherited, every descriptor above 2 closed, each program in a session of its own.
class ProcessLauncher : public ILauncher {
 public:
  explicit ProcessLauncher(LauncherOptions options = {});

  bool Start(const std::vector<std::string>& argv, bool wait) override;

  // What Start would execute for argv right now; nullopt when the program is not found.
  // A program started without waiting keeps its terminal window open after it has ended,
  // until the user presses Enter, so that its output can be read.
  std::optional<LaunchPlan> Plan(const std::vector<std::string>& argv, bool wait) const;

 private:
  LauncherOptions options_;
};

// Finds a program as execvp does: a name with a "/" is taken as it stands (relative to the
// current directory), any other name is looked up in searchPath, an empty entry meaning the
// current directory. The first executable file that is not a directory wins.
std::optional<std::string> FindProgram(std::string_view name, std::string_view searchPath);

// PATH of the environment, or the system's default search path when it is unset.
std::string ProgramSearchPath();

}  // namespace quillrun
