#pragma once
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

namespace quillrun {

// Small services of the operating system that the core needs and that each platform provides
// its own way (platform/system/posix/, platform/system/win32/). Nothing here knows the form.

// Which path conventions the path functions follow. The program uses the native ones; tests
// run both tables.
enum class PathRules { Windows, Posix };
// The rules of the system the program is built for.
PathRules NativePathRules();

// The process's current directory (no trailing separator except at the root).
std::string CurrentDirectory();
// Changes it; false (and no change) on failure.
bool SetCurrentDirectory(const std::string& dir);

// What is at path (links followed), without opening it for reading; nullopt when nothing can be
// learned, with err set to the C library's error number (ENOENT when nothing is there). Paths
// longer than the system's old limit (MAX_PATH on Windows) work as any other.
enum class PathKind { Regular, Directory, Other };
std::optional<PathKind> KindOfPath(const std::string& path, int& err);

// Opens path for reading its bytes as they are (no line-end translation), only when it is a
// regular file, and never blocks on a pipe or a device put in its place. On failure nullptr,
// with err set to the C library's error number (EISDIR for a directory, EINVAL for another file
// that is not regular).
std::FILE* OpenRegularFile(const std::string& path, int& err);

// Quillrun's own files and folders are for the user alone (0600 and 0700 whatever the umask;
// on Windows they take the ACL of the folder they are made in, which under %LOCALAPPDATA% is the
// user's). None of these follows a symbolic link: a link where Quillrun writes would let its
// writes and modes land on whatever the link names.

// Creates path for writing bytes as they are (no line-end translation), readable and writable
// by its owner only (on Windows: as the directory's access list allows), never opening a file
// that exists already, nor a link; nullptr on failure, with err set to the C library's error
// number. The stream is unbuffered, so a write that fails leaves nothing behind to be written
// later.
std::FILE* CreateNewFile(const std::string& path, int& err);
inline std::FILE* CreateNewFile(const std::string& path) {
  int err = 0;
  return CreateNewFile(path, err);
}

// A file with no name, for reading and writing, gone when it is closed: in $TMPDIR, else the
// system's folder for temporary files. nullptr with err set when none can be made.
std::FILE* CreateTemporaryFile(int& err);

// Waits until one of the descriptors (-1: none) is readable, or about milliseconds have passed
// (-1: no limit). Where the system has no descriptors to wait on (Windows) it only sleeps, at
// most 50 ms.
void AwaitReadable(int first, int second, int milliseconds);

// Cuts an open file back to its first size bytes and goes on writing there.
bool TruncateFile(std::FILE* file, long long size);
// An open file's position in bytes from its start, -1 when unknown; and the move to one.
long long FilePosition(std::FILE* file);
bool SeekFile(std::FILE* file, long long offset);

// A lock on a file held while its holder lives: the system lets go of it when the holding
// process ends, however it ends, so a lock of a Quillrun killed on the spot blocks nobody.
// Locks taken through two openings conflict, in one process as in two.
class FileLock {
 public:
  FileLock() = default;
  // Takes the lock on path (made for the user alone when missing, never through a link),
  // waiting while another holds it only for as long as a look at it lasts. False with err set
  // when it cannot be taken.
  bool Take(const std::string& path, int& err);
  // Lets go, and removes the file.
  void Release();
  bool Held() const { return handle_ != -1; }

  FileLock(FileLock&& other) noexcept
      : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      Release();
      handle_ = std::exchange(other.handle_, -1);
      path_ = std::move(other.path_);
    }
    return *this;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { Release(); }

 private:
  long long handle_ = -1;  // a descriptor, or a Windows handle
  std::string path_;
};

// Whether a live process holds the lock on path (false when nothing is there).
bool LockIsHeld(const std::string& path);

// Creates the directory path, whose parent exists; false with err set (EEXIST when anything,
// a link included, is there already).
bool CreateNewDirectory(const std::string& path, int& err);

// Makes dir and its missing parents for Quillrun's own files. Each directory made is for the
// user alone; one that exists keeps its mode. A symbolic link at dir itself is refused. False
// with error set to a sentence that names the directory.
bool MakePrivateDirectory(const std::string& dir, std::string& error);

// True when path itself is a symbolic link (on Windows: any reparse point).
bool IsSymbolicLink(const std::string& path);

// Makes the regular file at path, not a link, for the user alone; false when it cannot.
bool MakeFilePrivate(const std::string& path);

// The system's words for an error number of the C library ("No space left on device").
std::string ErrorText(int err);

// The local time of t.
std::tm LocalTime(std::time_t t);
// The UTC time of t.
std::tm UtcTime(std::time_t t);

// The directory for Quillrun's own records (the batches' records), by the platform's
// conventions; empty when the environment names none.
std::string StateDirectory();

// Why dir cannot be a program's working directory ("No such file or directory", "Not a
// directory", "Permission denied"); nullopt when it can.
std::optional<std::string> DirectoryProblem(const std::string& dir);

// The command-line program as the user types it in messages that send them to it: "quillrun";
// on Windows "quillrun-cli", the console program that cmd waits for.
const char* CommandLineProgram();

// How a program ended, in words: "exit code 3", "signal 9 (Killed)" (a signal's number and the
// system's name for it).
std::string DescribeExit(bool signaled, int value);

// The exit code Stop gives a program on a system without signals (Windows: STATUS_CONTROL_C_EXIT,
// as Ctrl-C ends a console program). The launcher tells such an end as SIGTERM's when Quillrun
// ended the program and as SIGINT's (Ctrl-C) when it did not, as on Linux.
inline constexpr unsigned long kStoppedExitCode = 0xC000013A;

// Whether the system's cmd.exe reads a % again in the arguments a batch file uses (wine's does:
// it expands %VAR% inside %1; Windows's never does). False where there is no cmd.
bool CmdRereadsBatchArguments();

// The lower-case and upper-case forms of a character beyond ASCII by Unicode's rules (one
// character for one: no "SS" for "ß"), whatever the program's own locale is; the character
// itself when it has none.
char32_t LowerCaseCharacter(char32_t c);
char32_t UpperCaseCharacter(char32_t c);

}  // namespace quillrun
