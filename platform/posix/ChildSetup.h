#pragma once
// The one way a program is started on Linux, for the launcher and for quillrun-wrap: what the
// child sets up between fork (or vfork) and exec (its session or group, standard streams, descriptors,
// signals, working directory), prepared in the parent so that the child only makes
// async-signal-safe calls; and exec with the /bin/sh fallback for a file without an interpreter
// line, as execvp does it.
#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

namespace quillrun {

// What a start executes: the file handed to execve and the argument vector.
struct LaunchPlan {
  std::string file;
  std::vector<std::string> argv;
  bool operator==(const LaunchPlan&) const = default;
};

// What the child does before it runs its program, in this order: its session or group, its
// standard streams, every descriptor above them closed, every signal at its default and none
// blocked, its working directory.
struct ChildSetup {
  enum class Group {
    Keep,        // the parent's session and process group
    NewSession,  // leads a session and a process group of its own
    NewGroup,    // leads a process group of its own in the parent's session
  };
  Group group = Group::Keep;
  // NewGroup: the terminal whose foreground the group takes (-1: none).
  int foregroundTty = -1;
  // Standard input from /dev/null, or from inputFd when not -1.
  bool nullInput = false;
  int inputFd = -1;
  // A terminal (a pseudo-terminal's slave) for standard output and error, opened as the child's
  // controlling terminal when it leads a new session; else outputFd, when not -1.
  std::string terminal;
  int outputFd = -1;
  bool terminalInput = false;        // standard input from the terminal as well
  bool controllingTerminal = false;  // fail unless the terminal is the controlling terminal
  std::string directory;             // where the program starts; empty: the parent's
  // A child that leads a group of its own writes the group's id here before anything else, so
  // that its keeper can end it from then on (GroupKeeper).
  std::atomic<pid_t>* enlist = nullptr;
  // Tells the parent that it is ready (an int 0 on the report descriptor) and waits for the
  // parent's word (an int) before it runs the program.
  bool awaitWord = false;
};

// A program prepared for its start: after fork only async-signal-safe calls.
class ExecImage {
 public:
  ExecImage(LaunchPlan plan, ChildSetup setup);
  ExecImage(const ExecImage&) = delete;
  ExecImage& operator=(const ExecImage&) = delete;

  // Runs in the child: never returns. A failure to start is reported through reportFd as the
  // errno (an int), and the child exits with 127.
  [[noreturn]] void Exec(int reportFd) const;

  // Starts the program as Exec does, through vfork: the child borrows our address space until
  // exec instead of copying its page tables, which for a GUI program is most of the cost of a
  // short program's start, and it says why it failed in our memory, without a pipe. Returns 0
  // and the child's pid, or the error of a start that failed (no child is left then); ENOSYS
  // for a set-up that waits for the parent's word, which a parent held until exec cannot give.
  int Spawn(pid_t& pid) const;

  [[noreturn]] static void ReportAndExit(int reportFd);

 private:
  // Where the child says why it failed: a descriptor, or the parent's memory.
  struct Report {
    int fd;
    volatile int* error;
  };
  [[noreturn]] void Run(Report report) const;
  [[noreturn]] static void Fail(Report report);
  void SetUpGroup() const;
  void SetUpStreams(Report report) const;
  void CloseDescriptors(int keep) const;
  void CloseRange(int first, int last) const;
  static int DescriptorLimit();

  LaunchPlan plan_;
  ChildSetup setup_;
  std::string shell_ = "/bin/sh";
  std::vector<char*> argv_;
  std::vector<char*> shellArgv_;
  int fdLimit_ = DescriptorLimit();
};

// Starts image by fork and exec: 0 and the child, or the error of a start that failed (no child
// is left then).
int ForkExec(const ExecImage& image, pid_t& child);

// Starts image through a middle process that ends at once, so that the program is nobody's child
// here: it is adopted by init and never left as our zombie. newSession: the middle process leads
// a session of its own first, which the program stays in. 0, or the error of a start that
// failed.
int ForkDetached(const ExecImage& image, bool newSession);

// The child's errno when it reported a failed start, 0 when it started: the descriptor (its
// writing end close-on-exec) closes on a successful exec without a byte written.
int StartError(int readFd);

// Waits for the child to end and reaps it.
void Reap(pid_t pid);

}  // namespace quillrun
