#pragma once
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/Launcher.h"
#include "config/Check.h"
#include "platform/posix/ChildSetup.h"
#include "platform/posix/GroupKeeper.h"
#include "platform/posix/ProgramLookup.h"
#include "platform/posix/PseudoTerminal.h"
#include "platform/posix/RuntimeFolder.h"
#include "platform/posix/TerminalChoice.h"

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
  // Each program in a session of its own, so that it outlives Quillrun and its terminal; off,
  // it stays in Quillrun's process group and gets the terminal's Ctrl-C as a shell's child does.
  bool ownSession = true;
  // Captured output (StartRequest::Output::Capture) on a pipe rather than a pseudo-terminal: the
  // program sees no terminal and its bytes arrive exactly as written, for output that goes on
  // into a file or another program.
  bool captureThroughPipe = false;
  // A captured program keeps Quillrun's standard input and runs in a process group of its own
  // in Quillrun's session, which is the foreground of the terminal on that input while it runs
  // when Quillrun holds it: what the user types and Ctrl-C reach the program. Without it a
  // captured program gets no input and a session of its own.
  bool keepInput = false;
  // The quillrun-wrap program, which runs a supervised command inside its terminal window and
  // reports how it ended. Without it supervised commands run without a terminal window, since
  // a terminal's own exit status says nothing of the command's.
  std::optional<std::string> terminalWrapper;
};

// Starts programs straight with vfork or fork and execve: no shell, the environment
// inherited, the working directory set in the child, every descriptor above 2 closed, and by
// default each program in a session of its own. A supervised command's output is kept
// (StartRequest::outputRecord) when it runs in a terminal window, by the wrapper there.
// Start may be called from several threads at once. The supervised programs that lead a
// group of their own are ended, with their groups, when the launcher's process ends, however
// it ends (GroupKeeper); detached ones run on.
class ProcessLauncher : public ILauncher {
 public:
  explicit ProcessLauncher(LauncherOptions options = {});

  StartResult Start(const StartRequest& request) override;
  bool ConcurrentStarts() const override { return true; }
  // Starts argv in the current directory; with wait, returns once it has ended. True when it
  // could be started.
  bool Start(const std::vector<std::string>& argv, bool wait);

  // What Start would execute for argv right now; nullopt when the program is not found. A
  // relative program path with a "/" is taken against directory (the current one when empty).
  // A program started without waiting keeps its terminal window open after it has ended,
  // until the user presses Enter, so that its output can be read.
  // A supervised start in a terminal window runs through the wrapper, which writes to
  // statusFile and keeps the command's output in recordFile (empty: nowhere); without a status
  // file it is planned as the terminal alone.
  std::optional<LaunchPlan> Plan(const std::vector<std::string>& argv, bool wait,
                                 const std::string& directory = {},
                                 const std::string& statusFile = {},
                                 const std::string& recordFile = {}) const;

  ~ProcessLauncher() override;
  ProcessLauncher(const ProcessLauncher&) = delete;
  ProcessLauncher& operator=(const ProcessLauncher&) = delete;

 private:
  // Plan for a program already found.
  LaunchPlan PlanFor(const std::string& program, const std::vector<std::string>& argv, bool wait,
                     const std::string& directory, const std::string& statusFile,
                     const std::string& recordFile) const;
  // A supervised start with its output captured (StartRequest::Output::Capture).
  StartResult StartCaptured(const StartRequest& request, const std::string& program);
  // A new status file, its room written, in the launcher's folder; empty when none can be made.
  std::string NewStatusFile();
  // The launcher's folder (empty when none can be made) and its keeper, made on first use.
  std::string Folder();
  // A place in the keeper's table for a command that leads its own group (setup.enlist), or
  // none.
  Enlisted Enlist(ChildSetup& setup);

  LauncherOptions options_;
  // Whether standard input is a terminal does not change while Quillrun runs: asked once.
  const bool inputIsTerminal_ = isatty(STDIN_FILENO) == 1;
  std::mutex folderMutex_;  // over the folder and the keeper, while they are made
  std::unique_ptr<RuntimeFolder> folder_;
  std::shared_ptr<GroupKeeper> keeper_;  // shared with the programs it guards
  std::atomic<unsigned> statusCount_ = 0;
  // Shared with the programs that have one, which may outlive the launcher.
  std::shared_ptr<PseudoTerminalPool> terminals_ = std::make_shared<PseudoTerminalPool>();
};

}  // namespace quillrun
