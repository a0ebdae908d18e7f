#include "command/OutputPattern.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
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

// In the order of kOutputPlaceholders.
enum class Placeholder { Path, Dir, Name, Stem, Ext, Subdir, Number };

// One piece of a pattern from its start: a character as written (an escaped brace too), or a
// "{word}" that is a placeholder or not.
struct Piece {
  size_t length = 1;
  char text = 0;  // the character, for a piece that is no "{word}"
  std::optional<Placeholder> placeholder;
  std::optional<std::string_view> unknown;  // the word of a "{word}" that is no placeholder
};

Piece NextPiece(std::string_view pattern) {
  const char c = pattern[0];
  if ((c == '{' || c == '}') && pattern.size() > 1 && pattern[1] == c) return {2, c, {}, {}};
  const size_t close = c == '{' ? pattern.find('}', 1) : std::string_view::npos;
  if (close == std::string_view::npos) return {1, c, {}, {}};
  const std::string_view word = pattern.substr(1, close - 1);
  if (word.find('{') != std::string_view::npos) return {1, c, {}, {}};  // "{a{stem}": "{stem}"
  const auto known = std::find(kOutputPlaceholders.begin(), kOutputPlaceholders.end(), word);
  if (known == kOutputPlaceholders.end()) return {1, c, {}, word};
  return {close + 1, 0,
          static_cast<Placeholder>(std::distance(kOutputPlaceholders.begin(), known)), {}};
}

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
    const Piece piece = NextPiece(pattern.substr(i));
    i += piece.length;
    if (!piece.placeholder) {
      out += piece.text;
      continue;
    }
    const std::string text = value(*piece.placeholder);
    out += text;
    // "/t/{subdir}/x" for a file at the top is "/t/x", not "/t//x".
    if (*piece.placeholder == Placeholder::Subdir && text.empty() && i < pattern.size() &&
        IsSeparator(pattern[i], rules))
      ++i;
  }
  return out;
}

std::vector<std::string_view> UnknownOutputPlaceholders(std::string_view pattern) {
  std::vector<std::string_view> unknown;
  for (size_t i = 0; i < pattern.size();) {
    const Piece piece = NextPiece(pattern.substr(i));
    if (piece.unknown) unknown.push_back(*piece.unknown);
    i += piece.length;
  }
  return unknown;
}

std::string OutputDirectory(std::string_view value, PathRules rules) {
  // A relative value such as "out/a.png" gives an empty string, although it has a directory part.
  const bool absolute = RootLength(value, rules) > 0;
  return absolute ? std::string(DirectoryOf(value, rules)) : std::string();
}

}  // namespace quillrun
