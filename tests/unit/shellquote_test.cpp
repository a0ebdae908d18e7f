// Words quoted for bash: bash reads each back as exactly the word, and quotes it the same way.
#include "command/ShellQuote.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quillrun {
namespace {

// What bash makes of a command: runs it with printf %s\0 in front of the words, or printf %q.
std::string Bash(const std::string& script) {
  const std::string command = "LC_ALL=C.UTF-8 /bin/bash -c " + ShellQuote(script);
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

const std::vector<std::string> kWords = {
    "", "plain", "a b", "q\"uote", "new\nline", "it's", "$HOME", "`id`", "~/x", "a=~/b", "a:~b",
    "#c", "a#b", "caf\xc3\xa9", "\xff", "a,b", "*?[x]", "{a}", "x^y!", "\t", "\x1b[0m",
    "\xc2\x85", "\xc3\xbc \xc3\xb6", "%@+-=.,/:", "\x7f", "back\\slash", "-e", "a;b|c&d<e>f(g)"};

TEST(ShellQuote, BashReadsEveryWordBackWhole) {
  std::string script = "printf '%s\\0'";
  std::string expected;
  for (const std::string& word : kWords) {
    script += " " + ShellQuote(word);
    expected += word + '\0';
  }
  EXPECT_EQ(Bash(script), expected);
}

TEST(ShellQuote, QuotesAsBashPrintfDoes) {
  for (const std::string& word : kWords) {
    // $'...' words printf cannot take from a script line; hand them over through a variable.
    const std::string quoted = Bash("w=" + ShellQuote(word) + "; printf %q \"$w\"");
    EXPECT_EQ(ShellQuote(word), quoted) << word;
  }
  EXPECT_EQ(ShellCommand("/a b", {"/bin/p", "x y", ""}), "cd -- /a\\ b && /bin/p x\\ y ''");
}

}  // namespace
}  // namespace quillrun
