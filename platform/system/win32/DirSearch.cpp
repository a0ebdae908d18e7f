// The directory search on Windows: every entry of a directory listed by FindFirstFileExW and
// matched afterwards by our own masks, so a collection finds on Windows what it finds on Linux
// and a file's short 8.3 name (which the system's own mask matching also tries) never matches.
//
// Files are every entry that is not a directory, hidden and system files included. A directory
// is entered unless its name begins with "." (as on Linux), it is hidden or a system directory,
// or it is a reparse point (a junction or a directory link, which could lead back into the tree).
#include "platform/system/DirSearch.h"

#include "platform/system/win32/WinApi.h"

namespace quillrun {

namespace {

using win32::Narrow;
using win32::Widen;

// Paths beyond MAX_PATH reach the system only with the \\?\ prefix, which takes the path as it
// stands; separators doubled by a joined drive root are harmless without it, not with it.
std::wstring SystemPath(const std::string& path) {
  std::wstring wide = Widen(path);
  if (wide.size() < MAX_PATH - 12 || wide.size() < 3 || wide[1] != L':' || wide[2] != L'\\')
    return wide;
  std::wstring clean;
  for (const wchar_t c : wide)
    if (c != L'\\' || clean.empty() || clean.back() != L'\\') clean.push_back(c);
  return L"\\\\?\\" + clean;
}

bool IsDotOrDotDot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

constexpr DWORD kNotEntered =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_REPARSE_POINT;

bool ReadDirectory(const std::string& path, DirListing& listing) {
  WIN32_FIND_DATAW entry;
  // Basic information leaves out the short names; a large fetch reads big directories in
  // fewer calls.
  const HANDLE find = FindFirstFileExW((SystemPath(path) + L"\\*").c_str(), FindExInfoBasic, &entry,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    if (IsDotOrDotDot(entry.cFileName)) continue;
    const DWORD attributes = entry.dwFileAttributes;
    const std::string name = Narrow(entry.cFileName);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      listing.AddFile(name);
    else if ((attributes & kNotEntered) == 0 && name[0] != '.')
      listing.AddSubdir(name);
  } while (FindNextFileW(find, &entry));
  const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(find);
  return complete;
}

// A directory that may be walked: links are followed for a directory the user named.
bool IsDirectory(const std::string& path, bool followLinks) {
  const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return false;
  return followLinks || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

}  // namespace

DirCursor::DirCursor() = default;

DirCursor::~DirCursor() = default;

bool DirCursor::Start(const std::string& path) {
  if (!IsDirectory(path, true)) return false;
  path_ = path;
  return true;
}

bool DirCursor::Read(DirListing& listing) {
  listing.Clear();
  return ReadDirectory(path_, listing);
}

bool DirCursor::ReadBelow(std::string_view relativePath, DirListing& listing) {
  listing.Clear();
  while (!relativePath.empty() && relativePath.front() == '\\') relativePath.remove_prefix(1);
  const std::string below = relativePath.empty() ? path_ : path_ + "\\" + std::string(relativePath);
  return IsDirectory(below, true) && ReadDirectory(below, listing);
}

bool DirCursor::Enter(std::string_view name) {
  const std::string below = path_ + "\\" + std::string(name);
  if (!IsDirectory(below, false)) return false;
  path_ = below;
  return true;
}

// Names never hold a backslash, so the last one is the one Enter added.
void DirCursor::Leave() { path_.resize(path_.rfind('\\')); }

}  // namespace quillrun
