// An Output row's pattern expanded for one file of a batch, under both path rules.
#include <gtest/gtest.h>

#include <string>

#include "command/OutputPattern.h"

namespace quillrun {
namespace {

struct Case {
  const char* pattern;
  const char* path;
  const char* listDirectory;
  size_t number;
  const char* expanded;
};

template <size_t N>
void Check(const Case (&cases)[N], PathRules rules) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " for " + c.path);
    EXPECT_EQ(ExpandOutputPattern(c.pattern, BatchFile{c.path, c.listDirectory, c.number}, rules),
              c.expanded);
  }
}

TEST(OutputPattern, PlaceholdersUnderPosixRules) {
  const Case cases[] = {
      // The example: a file at the top drops the separator after the empty {subdir}.
      {"/t/{subdir}/{stem}.png", "/p/a.jpg", "/p", 1, "/t/a.png"},
      {"/t/{subdir}/{stem}.png", "/p/x/b.jpg", "/p", 2, "/t/x/b.png"},
      {"/t/{subdir}/{stem}.png", "/p/x/y/c.jpg", "/p", 3, "/t/x/y/c.png"},
      {"{path}|{dir}|{name}|{stem}|{ext}|{subdir}|{n}", "/p/x/b.tar.gz", "/p", 12,
       "/p/x/b.tar.gz|/p/x|b.tar.gz|b.tar|gz|x|12"},
      // Names without a dot, dot files, a trailing dot, dots only.
      {"{stem}|{ext}", "/p/README", "/p", 1, "README|"},
      {"{stem}|{ext}", "/p/.bashrc", "/p", 1, ".bashrc|"},
      {"{stem}|{ext}", "/p/.config.old", "/p", 1, ".config|old"},
      {"{stem}|{ext}", "/p/a.", "/p", 1, "a|"},
      {"{stem}|{ext}", "/p/..", "/p", 1, ".|"},
      // Letters beyond ASCII and a stray byte are bytes like any other.
      {"{subdir}/{stem}.{ext}", "/p/\xc3\xa9t\xc3\xa9/\xe6\x97\xa5\xe8\xa8\x98.t\xc3\xa9xt", "/p",
       1, "\xc3\xa9t\xc3\xa9/\xe6\x97\xa5\xe8\xa8\x98.t\xc3\xa9xt"},
      {"{stem}", "/p/caf\xe9.txt", "/p", 1, "caf\xe9"},
      // Braces: doubled ones are one brace, unknown words and lone braces stay as written.
      {"{{name}}={name}", "/p/a.txt", "/p", 1, "{name}=a.txt"},
      {"{{{n}}}", "/p/a.txt", "/p", 7, "{7}"},
      {"{x}{Name}{ n}{}{", "/p/a.txt", "/p", 1, "{x}{Name}{ n}{}{"},
      {"a}b{c", "/p/a.txt", "/p", 1, "a}b{c"},
      {"{n", "/p/a.txt", "/p", 1, "{n"},
      {"", "/p/a.txt", "/p", 1, ""},
      // Only the separator right after an empty {subdir} goes.
      {"{subdir}/{subdir}x", "/p/a.txt", "/p", 1, "x"},
      {"/t/{subdir}-{name}", "/p/a.txt", "/p", 1, "/t/-a.txt"},
      {"/t/{subdir}/", "/p/s/a.txt", "/p", 1, "/t/s/"},
      // The list's directory as the collection took it: with a trailing separator, the root,
      // an empty field's doubled separator; a file not below it has no {subdir}.
      {"{subdir}|{dir}", "/p//x/a.txt", "/p/", 1, "x|/p//x"},
      {"{subdir}|{dir}", "/p//a.txt", "/p/", 1, "|/p"},
      {"{subdir}|{dir}", "/x/a.txt", "/", 1, "x|/x"},
      {"{subdir}|{dir}", "/a.txt", "/", 1, "|/"},
      {"{subdir}|{dir}", "/pq/a.txt", "/p", 1, "|/pq"},
      {"{subdir}", "/p/x/a.txt", "", 1, ""},
      // A backslash is a plain character of a POSIX name.
      {"{subdir}|{name}|{stem}", "/p/x\\y/a\\b.c", "/p", 1, "x\\y|a\\b.c|a\\b"},
  };
  Check(cases, PathRules::Posix);
}

TEST(OutputPattern, PlaceholdersUnderWindowsRules) {
  const Case cases[] = {
      {"D:\\t\\{subdir}\\{stem}.png", "C:\\p\\a.jpg", "C:\\p", 1, "D:\\t\\a.png"},
      {"D:\\t\\{subdir}\\{stem}.png", "C:\\p\\x\\y\\b.jpg", "C:\\p", 2, "D:\\t\\x\\y\\b.png"},
      {"D:/t/{subdir}/{stem}.png", "C:\\p\\a.jpg", "C:\\p", 1, "D:/t/a.png"},
      {"{path}|{dir}|{name}|{stem}|{ext}|{subdir}|{n}", "C:\\p\\x\\b.tar.gz", "C:\\p", 3,
       "C:\\p\\x\\b.tar.gz|C:\\p\\x|b.tar.gz|b.tar|gz|x|3"},
      {"{stem}|{ext}", "C:\\p\\.bashrc", "C:\\p", 1, ".bashrc|"},
      // A drive's root keeps its separator, and "/" separates too.
      {"{dir}|{subdir}", "C:\\\\a.txt", "C:\\", 1, "C:\\|"},
      {"{dir}|{subdir}", "C:\\\\s\\a.txt", "C:\\", 1, "C:\\\\s|s"},
      {"{dir}|{name}|{subdir}", "C:/p/x/a.txt", "C:/p", 1, "C:/p/x|a.txt|x"},
      {"{dir}|{name}", "\\\\server\\share\\a.txt", "\\\\server\\share", 1,
       "\\\\server\\share|a.txt"},
      {"{subdir}|{name}", "C:\\p\\\xc3\xa9\\\xc3\x89.TXT", "C:\\p", 1, "\xc3\xa9|\xc3\x89.TXT"},
  };
  Check(cases, PathRules::Windows);
}

TEST(OutputPattern, DirectoryOfAnAbsoluteValue) {
  const struct {
    const char* value;
    PathRules rules;
    const char* directory;
  } cases[] = {
      {"/t/x/b.png", PathRules::Posix, "/t/x"},
      {"/t//x//b.png", PathRules::Posix, "/t//x"},
      {"/a.png", PathRules::Posix, "/"},
      {"/t/x/", PathRules::Posix, "/t/x"},
      {"t/x/b.png", PathRules::Posix, ""},  // relative: nothing is made
      {"-o/t/b.png", PathRules::Posix, ""},
      {"b.png", PathRules::Posix, ""},
      {"", PathRules::Posix, ""},
      {"C:\\t\\x\\b.png", PathRules::Windows, "C:\\t\\x"},
      {"C:/t/b.png", PathRules::Windows, "C:/t"},
      {"C:\\b.png", PathRules::Windows, "C:\\"},
      {"\\\\server\\share\\x\\b.png", PathRules::Windows, "\\\\server\\share\\x"},
      {"C:b.png", PathRules::Windows, ""},
      {"t\\b.png", PathRules::Windows, ""},
      {"C:\\t\\x\\b.png", PathRules::Posix, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(OutputDirectory(c.value, c.rules), c.directory) << c.value;
}

}  // namespace
}  // namespace quillrun
