#pragma once
#include <cstdio>
#include <ctime>
#include <string>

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

// Opens path for reading its bytes as they are (no line-end translation), only when it is a
// regular file, and never blocks on a pipe or a device put in its place. On failure nullptr,
// with err set to the C library's error number (EISDIR for a directory, EINVAL for another file
// that is not regular).
std::FILE* OpenRegularFile(const std::string& path, int& err);

// Creates path for writing, never opening a file that exists already; nullptr on failure.
std::FILE* CreateNewFile(const std::string& path);

// The local time of t.
std::tm LocalTime(std::time_t t);

// The directory for Quillrun's own records (batch logs), by the platform's conventions; empty
// when the environment names none.
std::string StateDirectory();

// How a program ended, in words: "exit code 3", "signal 9 (Killed)" (a signal's number and the
// system's name for it).
std::string DescribeExit(bool signaled, int value);

// The exit code Stop gives a program on a system without signals (Windows: STATUS_CONTROL_C_EXIT,
// as Ctrl-C ends a console program).
inline constexpr unsigned long kStoppedExitCode = 0xC000013A;

// The lower-case and upper-case forms of a character beyond ASCII by Unicode's rules (one
// character for one: no "SS" for "ß"), whatever the program's own locale is; the character
// itself when it has none.
char32_t LowerCaseCharacter(char32_t c);
char32_t UpperCaseCharacter(char32_t c);

}  // namespace quillrun
