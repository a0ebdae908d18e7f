#pragma once
// windows.h for Quillrun's Windows sources: lean, Unicode, and without the macros that clash
// with our own names.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#include <windows.h>

// windows.h maps these to their A/W functions; Quillrun has functions of the same names.
#undef SetCurrentDirectory
#undef GetCurrentDirectory

#include <string>
#include <string_view>

namespace quillrun::win32 {

// The program's strings are UTF-8; the system's wide strings are UTF-16.
std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);

// A path for the system's wide calls: as it is while it is short, in the \\?\ form (made
// absolute) once it is longer than MAX_PATH allows, so that it is found all the same.
std::wstring LongPath(std::string_view path);

// The message the system has for an error code, without its line break.
std::string SystemMessage(unsigned long error);

}  // namespace quillrun::win32
