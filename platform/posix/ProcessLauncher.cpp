// The launcher: plans a start (the program found, in a terminal window or not), makes the
// status files of the commands that run in one, and starts and hands back the running program.
#include "platform/posix/ProcessLauncher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "config/Fields.h"
#include "platform/posix/RunningProcess.h"
#include "platform/posix/StatusFile.h"
#include "platform/posix/TerminalProcess.h"

namespace quillrun {

namespace {

bool EnvironmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

StartResult Failure(StartResult::Error error, std::string reason) {
  StartResult result;
  result.error = error;
  result.reason = std::move(reason);
  return result;
}

StartResult ExecFailure(int err) {
  const StartResult::Error kind = err == EACCES || err == EPERM || err == EISDIR
                                      ? StartResult::Error::NotExecutable
                                  : err == ENOENT ? StartResult::Error::NotFound
                                                  : StartResult::Error::Other;
  return Failure(kind, std::strerror(err));
}

bool IsDirectory(const std::string& path, int& err) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    err = errno;
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    err = ENOTDIR;
    return false;
  }
  if (access(path.c_str(), X_OK) != 0) {
    err = errno;
    return false;
  }
  return true;
}

}  // namespace

ProcessLauncher::ProcessLauncher(LauncherOptions options) : options_(std::move(options)) {}

ProcessLauncher::~ProcessLauncher() = default;

std::string ProcessLauncher::Folder() {
  const std::lock_guard<std::mutex> lock(folderMutex_);
  if (!folder_) {
    folder_ = std::make_unique<RuntimeFolder>();
    if (!folder_->Path().empty())
      keeper_ = GroupKeeper::Start(folder_->Path(), folder_->LockDescriptor());
  }
  return folder_->Path();
}

Enlisted ProcessLauncher::Enlist(ChildSetup& setup) {
  if (setup.group == ChildSetup::Group::Keep || Folder().empty() || !keeper_) return {};
  Enlisted enlisted(keeper_, keeper_->Reserve());
  setup.enlist = enlisted.Slot();
  return enlisted;
}

std::string ProcessLauncher::NewStatusFile() {
  if (!options_.terminalWrapper) return {};
  const std::string dir = Folder();
  if (dir.empty()) return {};
  const std::string file = dir + "/run" + std::to_string(++statusCount_);
  return status_file::Create(file) ? file : std::string();
}

std::optional<LaunchPlan> ProcessLauncher::Plan(const std::vector<std::string>& argv, bool wait,
                                                const std::string& directory,
                                                const std::string& statusFile,
                                                const std::string& recordFile) const {
  if (argv.empty()) return std::nullopt;
  // Checked before any terminal opens: a terminal would start and then fail inside its window.
  const auto program = LookUpProgram(argv[0], ProgramSearchPath(), directory).path;
  if (!program) return std::nullopt;
  return PlanFor(*program, argv, wait, directory, statusFile, recordFile);
}

LaunchPlan ProcessLauncher::PlanFor(const std::string& program,
                                    const std::vector<std::string>& argv, bool wait,
                                    const std::string& directory, const std::string& statusFile,
                                    const std::string& recordFile) const {
  std::optional<ChosenTerminal> terminal;
  using T = LauncherOptions::Terminal;
  const bool x11 = EnvironmentSet("DISPLAY");
  const bool display = x11 || EnvironmentSet("WAYLAND_DISPLAY");
  if (options_.terminal == T::Always || (options_.terminal == T::WhenDisplay && display)) {
    terminal = ChooseTerminal(options_.terminalSearchPath.value_or(ProgramSearchPath()),
                              x11 || options_.terminal == T::Always);
  }
  // A waited command must tell how it ended; only the wrapper can, from inside the terminal.
  // Without it the command runs without a terminal window rather than report a terminal's end
  // as the command's.
  const bool wrapped = wait && options_.terminalWrapper && !statusFile.empty();
  if (!terminal || (wait && !wrapped)) return LaunchPlan{program, argv};

  LaunchPlan plan{terminal->path, {terminal->kind->program}};
  for (const char* arg : terminal->kind->runArgs) plan.argv.emplace_back(arg);
  const std::string here = directory.empty() ? CurrentDirectory() : directory;
  // The program and its arguments reach the shell as positional parameters, never as text
  // it would interpret.
  // Terminals re-read a lone command as a command string (xterm retries it through the user's
  // shell): the program always comes after a fixed program of ours, never alone.
  if (wrapped) {
    // A relative record path is meant from where Quillrun is, as every path it is handed.
    std::string record = recordFile.empty() ? "-" : recordFile;
    if (!recordFile.empty() && recordFile.front() != '/')
      record = CurrentDirectory() + "/" + record;
    plan.argv.insert(plan.argv.end(), {*options_.terminalWrapper, statusFile, record, here});
  } else {
    plan.argv.insert(plan.argv.end(), {"/bin/sh", "-c", kHoldScript});
  }
  // The terminal may search differently or start elsewhere: hand it the file we found.
  std::string found = program;
  if (found.front() != '/') found = here + "/" + found;
  plan.argv.push_back(std::move(found));
  plan.argv.insert(plan.argv.end(), argv.begin() + 1, argv.end());
  return plan;
}

bool ProcessLauncher::Start(const std::vector<std::string>& argv, bool wait) {
  StartResult result = Start(StartRequest{argv, {}, wait});
  if (result.program) result.program->Wait();
  return result.Started();
}

StartResult ProcessLauncher::Start(const StartRequest& request) {
  using Error = StartResult::Error;
  const std::vector<std::string>& argv = request.argv;
  if (argv.empty() || argv[0].empty()) return Failure(Error::NotFound, "no program named");
  const ProgramLookup lookup = LookUpProgram(argv[0], ProgramSearchPath(), request.directory);
  if (!lookup.path) {
    return Failure(lookup.error,
                   lookup.error == Error::NotExecutable ? "not executable" : "not found");
  }
  if (int err = 0; !request.directory.empty() && !IsDirectory(request.directory, err))
    return Failure(Error::NoDirectory, std::strerror(err));
  if (request.supervised && request.output == StartRequest::Output::Capture)
    return StartCaptured(request, *lookup.path);
  const std::string statusFile = request.supervised ? NewStatusFile() : std::string();
  LaunchPlan plan = PlanFor(*lookup.path, argv, request.supervised, request.directory, statusFile,
                            request.outputRecord);
  const bool inTerminal = !statusFile.empty() && plan.file != *lookup.path;
  if (!inTerminal && !statusFile.empty()) unlink(statusFile.c_str());
  ChildSetup setup;
  setup.directory = request.directory;
  // A session of its own: closing Quillrun's terminal does not hang the program up. A detached
  // program gets it from the middle process below.
  if (request.supervised && options_.ownSession) setup.group = ChildSetup::Group::NewSession;
  Enlisted enlisted = request.supervised ? Enlist(setup) : Enlisted{};
  const ExecImage image(std::move(plan), std::move(setup));
  if (!request.supervised) {
    const int error = ForkDetached(image, options_.ownSession);
    return error == 0 ? StartResult{} : ExecFailure(error);
  }
  // The child borrows our memory until exec.
  pid_t child = 0;
  if (const int error = image.Spawn(child); error != 0) {
    enlisted.Release();
    if (inTerminal) unlink(statusFile.c_str());
    return ExecFailure(error);
  }
  StartResult result;
  if (inTerminal)
    result.program = std::make_unique<TerminalProcess>(child, statusFile, std::move(enlisted));
  else
    result.program =
        std::make_unique<RunningProcess>(child, options_.ownSession, std::move(enlisted));
  return result;
}

StartResult ProcessLauncher::StartCaptured(const StartRequest& request,
                                           const std::string& program) {
  // Quillrun's standard input and a process group of its own in Quillrun's session, or no input
  // and a session of its own.
  ChildSetup setup;
  setup.directory = request.directory;
  setup.group = options_.keepInput ? ChildSetup::Group::NewGroup : ChildSetup::Group::NewSession;
  setup.nullInput = !options_.keepInput;
  int output = -1;
  if (options_.captureThroughPipe) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return ExecFailure(errno);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);  // a new pipe's reading end has no other flag
    output = fds[0];
    setup.outputFd = fds[1];
  } else {
    PseudoTerminalPool::Terminal terminal = terminals_->Take(request.columns, request.rows);
    if (terminal.master < 0)
      return Failure(StartResult::Error::Other,
                     std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
    output = terminal.master;
    setup.terminal = std::move(terminal.slaveName);
  }
  // The terminal's foreground is handed on only while Quillrun holds it: started in the
  // background, Quillrun leaves the terminal to whoever has it.
  if (options_.keepInput && inputIsTerminal_ && tcgetpgrp(STDIN_FILENO) == getpgrp())
    setup.foregroundTty = STDIN_FILENO;
  Enlisted enlisted = Enlist(setup);
  const int pipeFd = setup.outputFd;
  const int foregroundTty = setup.foregroundTty;
  std::string slaveName = setup.terminal;
  const ExecImage image(LaunchPlan{program, request.argv}, std::move(setup));
  pid_t child = 0;
  const int error = image.Spawn(child);
  if (pipeFd >= 0) close(pipeFd);
  if (error != 0) {
    enlisted.Release();
    if (slaveName.empty())
      close(output);
    else
      terminals_->Give({output, slaveName}, true);
    return ExecFailure(error);
  }
  StartResult result;
  result.program = std::make_unique<RunningProcess>(
      child, true, std::move(enlisted), output, foregroundTty,
      slaveName.empty() ? nullptr : terminals_, std::move(slaveName));
  return result;
}

}  // namespace quillrun
