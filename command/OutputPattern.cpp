/*
 * Expands a batch's output patterns in one pass from left to right and splits paths under the
 * rules it is given. ExpandOutputPattern finds the file's name and extension dot once, then copies
 * plain text, doubled braces and placeholder values to the result. OutputDirectory takes a value
 * that is already expanded and shares DirectoryOf with the {dir} placeholder. All of this is work
 * on strings: the file system is not asked whether a path exists.
 */
#include "command/OutputPattern.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quillrun {

namespace {

bool IsSeparator(char c, PathRules rules) {
  return c == '/' || (rules == PathRules::Windows && c == '\\');
}

size_t LastSeparator(std::string_view path, PathRules rules) {
  return rules == PathRules::Windows ? path.find_last_of("\\/") : path.rfind('/');
}

// How much of path is its root, which keeps its separator: "/", "C:\", "\".
size_t RootLength(std::string_view path, PathRules rules) {
  // Windows rules need the separator after the colon: "C:\a" has a root of 3, "C:a" has none. A
  // leading separator counts 1, so "\\server\x" has a root of 1 as well.
  if (rules == PathRules::Windows && path.size() >= 3 && path[1] == ':' &&
      IsSeparator(path[2], rules))
    return 3;
  return !path.empty() && IsSeparator(path[0], rules) ? 1 : 0;
}

std::string_view WithoutTrailingSeparators(std::string_view path, PathRules rules) {
  const size_t root = RootLength(path, rules);
  while (path.size() > root && IsSeparator(path.back(), rules)) path.remove_suffix(1);
  return path;
}

// The directory part of a path, without trailing separators but at the root; empty without one.
std::string_view DirectoryOf(std::string_view path, PathRules rules) {
  const size_t last = LastSeparator(path, rules);
  if (last == std::string_view::npos) return {};
  // The last separator is passed along so that a root survives: "/a" gives "/", while "/p/x/b"
  // gives "/p/x/" and then "/p/x".
  return WithoutTrailingSeparators(path.substr(0, last + 1), rules);
}

std::string_view NameOf(std::string_view path, PathRules rules) {
  const size_t last = LastSeparator(path, rules);
  return last == std::string_view::npos ? path : path.substr(last + 1);
}

// The file's directory below the list's directory; empty when it is that directory or not
// below it.
std::string_view SubdirectoryOf(const BatchFile& file, PathRules rules) {
  const std::string_view list = file.listDirectory, path = file.path;
  // The prefix is compared byte by byte, so the list's directory must be spelled just as the path
  // begins.
  if (list.empty() || path.substr(0, list.size()) != list) return {};
  std::string_view rest = path.substr(list.size());
  if (!IsSeparator(list.back(), rules) && (rest.empty() || !IsSeparator(rest.front(), rules)))
    return {};  // "/p" is no directory of "/pq/a"
  while (!rest.empty() && IsSeparator(rest.front(), rules)) rest.remove_prefix(1);
  const size_t last = LastSeparator(rest, rules);
  if (last == std::string_view::npos) return {};
  // For the list "/p" and the path "/p/x/y/b.jpg", rest is "x/y/b.jpg" here, and cutting at its
  // last separator leaves "x/y".
  rest = rest.substr(0, last);
  while (!rest.empty() && IsSeparator(rest.back(), rules)) rest.remove_suffix(1);
  return rest;
}

// Where a name's extension begins: its last dot, unless that dot begins the name.
size_t ExtensionDot(std::string_view name) {
  const size_t dot = name.rfind('.');
  // A name without a dot gives npos too, so callers have one value to test.
  return dot == 0 ? std::string_view::npos : dot;
}

enum class Placeholder { Path, Dir, Name, Stem, Ext, Subdir, Number };

constexpr std::array<std::pair<std::string_view, Placeholder>, 7> kPlaceholders = {{
    {"path", Placeholder::Path},
    {"dir", Placeholder::Dir},
    {"name", Placeholder::Name},
    {"stem", Placeholder::Stem},
    {"ext", Placeholder::Ext},
    {"subdir", Placeholder::Subdir},
    {"n", Placeholder::Number},
}};

}  // namespace

std::string ExpandOutputPattern(std::string_view pattern, const BatchFile& file, PathRules rules) {
  const std::string_view name = NameOf(file.path, rules);
  const size_t dot = ExtensionDot(name);
  auto value = [&](Placeholder p) -> std::string {
    switch (p) {
      case Placeholder::Path:
        return std::string(file.path);
      case Placeholder::Dir:
        return std::string(DirectoryOf(file.path, rules));
      case Placeholder::Name:
        return std::string(name);
      case Placeholder::Stem:
        // With dot at npos this takes the whole name.
        return std::string(name.substr(0, dot));
      case Placeholder::Ext:
        return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
      case Placeholder::Subdir:
        return std::string(SubdirectoryOf(file, rules));
      case Placeholder::Number:
        return std::to_string(file.number);
    }
    return {};
  };

  std::string out;
  out.reserve(pattern.size() + file.path.size());
  for (size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    // Tested before placeholders, so "{{n}}" comes out as "{n}" and is not replaced by the number.
    if ((c == '{' || c == '}') && i + 1 < pattern.size() && pattern[i + 1] == c) {
      out += c;
      i += 2;
      continue;
    }
    if (c == '{') {
      const size_t close = pattern.find('}', i + 1);
      const std::string_view word = close == std::string_view::npos
                                        ? std::string_view()
                                        : pattern.substr(i + 1, close - i - 1);
      const auto known = std::find_if(kPlaceholders.begin(), kPlaceholders.end(),
                                      [&](const auto& p) { return p.first == word; });
      // An unknown word or a missing "}" falls through: only the "{" is copied, and the scan goes
      // on with the character after it.
      if (close != std::string_view::npos && known != kPlaceholders.end()) {
        const std::string text = value(known->second);
        // The inserted text is not scanned again, so braces in a file name stay as they are.
        out += text;
        i = close + 1;
        // "/t/{subdir}/x" for a file at the top is "/t/x", not "/t//x".
        if (known->second == Placeholder::Subdir && text.empty() && i < pattern.size() &&
            IsSeparator(pattern[i], rules))
          ++i;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

std::string OutputDirectory(std::string_view value, PathRules rules) {
  // A relative value such as "out/a.png" gives an empty string, although it has a directory part.
  const bool absolute = RootLength(value, rules) > 0;
  return absolute ? std::string(DirectoryOf(value, rules)) : std::string();
}

}  // namespace quillrun
