#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/System.h"

namespace quillrun {

// An Output row's value is a pattern that a batch expands once for each of its files, so that
// each command can be told where its own result goes:
//
//   FileList  /p;subdirs;*.jpg      Output  /t/{subdir}/{stem}.png
//   /p/a.jpg    ->  /t/a.png
//   /p/x/b.jpg  ->  /t/x/b.png
//
// Placeholders, for the file /p/x/b.tar.gz of a batch over /p:
//   {path}    the file's full path                          /p/x/b.tar.gz
//   {dir}     its directory (no trailing separator but at the root)   /p/x
//   {name}    its name                                      b.tar.gz
//   {stem}    the name without its last extension           b.tar
//   {ext}     the last extension, without its dot          gz
//   {subdir}  its directory below the FileList directory    x   (empty for a file directly in it;
//             a separator right after an empty {subdir} is dropped, so "/t/{subdir}/" stays "/t/")
//   {n}       its number in the batch, from 1
//   {{ }}     a brace
// Any other text stays as written, an unknown "{word}" too. The extension is what follows the
// name's last dot unless that dot begins the name: ".bashrc" has the stem ".bashrc" and no
// extension, "a.tar.gz" the stem "a.tar" and the extension "gz", "a." the stem "a" and an empty
// extension. Under Windows rules both "\" and "/" separate a path's parts.

// One file of a batch.
struct BatchFile {
  std::string_view path;           // its full path
  std::string_view listDirectory;  // the FileList row's directory, as the collection took it
  size_t number = 0;               // its place in the batch, from 1
};

// The placeholders' names, as written between the braces.
inline constexpr std::array<std::string_view, 7> kOutputPlaceholders = {
    "path", "dir", "name", "stem", "ext", "subdir", "n"};

// The pattern with every placeholder replaced for file.
std::string ExpandOutputPattern(std::string_view pattern, const BatchFile& file, PathRules rules);

// The words between braces in the pattern that are no placeholder ("stme" of "{stme}"), in
// their order: they stay as written.
std::vector<std::string_view> UnknownOutputPlaceholders(std::string_view pattern);

// The directory an expanded value writes into, when the value is an absolute path: the text
// before its last separator (the root itself for a value directly in it); empty for any other
// value. Absolute under Windows rules: a drive and a separator ("C:\", "C:/"), or a separator
// first ("\x", "\\server\share").
std::string OutputDirectory(std::string_view value, PathRules rules);

}  // namespace quillrun
