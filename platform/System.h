#pragma once
#include <cstdio>
#include <ctime>
#include <string>

namespace quillrun {

// Small services of the operating system that the core needs and that each platform provides
// its own way (platform/posix/System.cpp, platform/win32/System.cpp). The native path rules and
// the current directory belong here too; they are declared with the path functions in
// config/Fields.h.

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

// The lower-case form of a character beyond ASCII by Unicode's rules, whatever the program's
// own locale is; the character itself when it has none.
char32_t LowerCaseCharacter(char32_t c);

}  // namespace quillrun
