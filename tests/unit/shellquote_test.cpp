// Words quoted for bash: bash hands a program exactly the word, in a UTF-8 locale and in GBK,
// whose two-byte characters can end in a backslash or a quote; and it quotes them the same way.
#include "command/ShellQuote.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../helpers/RecordFile.h"
#include "tests/unit/TestPaths.h"

namespace quillrun {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

const std::string kRecorder = QUILLRUN_BINARY_DIR "/tests/recorder";

// What bash prints running a script given with -c in the C locale.
std::string Bash(const std::string& script) {
  const std::string command = "LC_ALL=C /bin/bash -c " + ShellQuote(script);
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
    "\xc2\x85", "\xc3\xbc \xc3\xb6", "%@+-=.,/:", "\x7f", "back\\slash", "-e", "a;b|c&d<e>f(g)",
    // In GBK the last byte of U+4E02 (e4 b8 82) starts a character that the next byte ends:
    // written raw, it would take the backslash before ";" and leave the ";" to end the command.
    "\xe4\xb8\x82;x", "\xe4\xb8\x82'x", "\xe4\xb8\x82\"$HOME", "\xe4\xb8\x82 y", "\x82\\",
    // The same with Big5's and GB18030's lead bytes.
    "\xa5\\;x", "\x81\x30\x81\\;x", "\xfe`x`"};

class ShellQuoteInBash : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = tests::MakeTempDir("quillrun-shellquote-");
    // A GBK locale of the test's own: the system need not have generated one.
    fs::create_directory(dir_ + "/locales");
    const std::string make = "localedef -f GBK -i zh_CN " +
                             ShellQuote(dir_ + "/locales/zh_CN.GBK") + " >/dev/null 2>&1";
    localeMade_ = std::system(make.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Pipes the lines into bash in the locale, as `quillrun --dry-run | bash` does; returns the
  // starts the recorder recorded.
  std::vector<testing::Record> PipeIntoBash(const std::string& lines, const std::string& locale) {
    const std::string record = dir_ + "/record";
    fs::remove(record);
    const std::string command = "LOCPATH=" + ShellQuote(dir_ + "/locales") + " LC_ALL=" + locale +
                                " QUILLRUN_RECORD=" + ShellQuote(record) + " /bin/bash";
    std::FILE* pipe = popen(command.c_str(), "w");
    if (pipe == nullptr) return {};
    std::fwrite(lines.data(), 1, lines.size(), pipe);
    pclose(pipe);
    return testing::ReadRecords(record);
  }

  static inline std::string dir_;
  static inline bool localeMade_ = false;
};

TEST_F(ShellQuoteInBash, BashHandsTheProgramExactlyTheWordsInEveryLocale) {
  ASSERT_TRUE(localeMade_) << "localedef could not make a GBK locale (Debian package: locales)";
  // A directory named with the same bytes: the line enters it before it starts the program.
  const std::string work = dir_ + "/w \xe4\xb8\x82;x \x82";
  fs::create_directory(work);
  Strings argv = {kRecorder};
  argv.insert(argv.end(), kWords.begin(), kWords.end());
  const std::string line = ShellCommand(work, argv) + "\n";
  EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) {
    return (c >= 0x20 && c < 0x7F) || c == '\n';  // a char above 0x7f is negative
  })) << "not plain ASCII: " << line;
  // Not a vacuous test: bash takes the locale, and reads e4 b8 as one GBK character.
  const std::vector<testing::Record> probe = PipeIntoBash(
      "w=$'\\xe4\\xb8'; " + ShellCommand(dir_, {kRecorder}) + " \"${#w}\"\n", "zh_CN.GBK");
  ASSERT_FALSE(probe.empty());
  EXPECT_EQ(probe[0].argv, (Strings{kRecorder, "1"}));

  for (const char* locale : {"C.UTF-8", "zh_CN.GBK"}) {
    SCOPED_TRACE(locale);
    const std::vector<testing::Record> records = PipeIntoBash(line, locale);
    ASSERT_EQ(records.size(), 2u);  // the start and the end of one program, nothing else
    EXPECT_EQ(records[0].cwd, work);
    ASSERT_EQ(records[0].argv.size(), argv.size());
    for (size_t k = 0; k < argv.size(); ++k) EXPECT_EQ(records[0].argv[k], argv[k]) << k;
  }
}

TEST(ShellQuote, QuotesAsBashPrintfDoesInTheCLocale) {
  for (const std::string& word : kWords) {
    // $'...' words printf cannot take from a script line; hand them over through a variable.
    const std::string quoted = Bash("w=" + ShellQuote(word) + "; printf %q \"$w\"");
    EXPECT_EQ(ShellQuote(word), quoted) << word;
  }
  EXPECT_EQ(ShellQuote("caf\xc3\xa9"), "$'caf\\303\\251'");
  EXPECT_EQ(ShellCommand("/a b", {"/bin/p", "x y", ""}), "cd -- /a\\ b && /bin/p x\\ y ''");
}

// Lines of a Windows batch file (run by cmd for real in tests/win32/cli_test): cmd's
// characters escaped only where cmd counts itself outside quotes, % doubled everywhere.
// A name among Quillrun's own words on a terminal: shown as it is unless a terminal could read
// an order in it, then quoted as --dry-run quotes it.
TEST(ShownText, QuotesWhatATerminalWouldObeyOnly) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"/p/photo 1.jpg", "/p/photo 1.jpg"},
      {"/p/caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "/p/caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"", ""},
      {"/p/a\x1b]0;owned\x07" "b", "$'/p/a\\E]0;owned\\ab'"},
      {"\x1b" "c", "$'\\Ec'"},
      {"new\nline", "$'new\\nline'"},
      {"tab\there", "$'tab\\there'"},
      {"del\x7F", "$'del\\177'"},
      {"c1 \xC2\x9B" "2J", "$'c1 \\302\\2332J'"},   // CSI as U+009B
      {"lone \x9B" "2J", "$'lone \\2332J'"},           // CSI as a byte of its own
      {"cut \xC3", "$'cut \\303'"},
      {"long \xC0\x9B", "$'long \\300\\233'"},  // a character written longer than it need be
      {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShownText(c.text), c.shown) << c.text;
    EXPECT_EQ(ShownText(ShownText(c.text)), c.shown) << "shown twice: " << c.text;
  }
  EXPECT_EQ(ShownLines("2 failed.\nrecord: /s/\x1b[2Jx\n"), "2 failed.\n$'record: /s/\\E[2Jx'\n");
}

TEST(CmdCommand, EscapesForCmdWhatTheCommandLineLeavesOutsideQuotes) {
  const struct {
    std::string text, escaped;
  } cases[] = {
      {"a&b|c<d>e", "a^&b^|c^<d^>e"},
      {"\"a&b|c\"", "\"a&b|c\""},
      {"(x) ^y", "^(x^) ^^y"},
      {"100% %PATH%", "100%% %%PATH%%"},
      {"\"50%\"", "\"50%%\""},
      {"!x!", "!x!"},
      // cmd switches at every quote, escaped for the program or not: the escape follows cmd.
      {"\"x\\\"y\" &", "\"x\\\"y\" &"},
  };
  for (const auto& c : cases) EXPECT_EQ(CmdEscape(c.text), c.escaped) << c.text;
  EXPECT_EQ(CmdCommand("C:\\a (1)", {"C:\\p q\\r.exe", "a b", "x\"y", "&", ""}),
            "cd /d \"C:\\a (1)\" && \"C:\\p q\\r.exe\" \"a b\" \"x\\\"y\" & \"\"");
  EXPECT_EQ(CmdCommand("C:\\d", {"C:\\p.exe", "line\nbreak"}), std::nullopt);
}

// What runs through cmd (a batch file, cmd.exe's /c or /k): each word that is not plain quoted,
// every % as %%cd:~,%, the command in one pair of quotes for /s; what cmd cannot carry refused.
// (tests/win32/launch_test runs these through cmd for real.)
TEST(WindowsStartOf, EscapesWhatCmdReadsAndRefusesWhatItCannotCarry) {
  const struct {
    std::vector<std::string> argv;
    std::string program, arguments, error;
    bool reread = false;
  } cases[] = {
      {{"C:\\p q\\r.exe", "a b", "%x%"}, "C:\\p q\\r.exe", " \"a b\" %x%", ""},
      {{"C:\\s\\x.bat", "a&b", "pct%PATH%.txt", "plain", ""},
       "cmd.exe",
       " /d /e:on /v:off /s /c \"\"C:\\s\\x.bat\" \"a&b\" \"pct%%cd:~,%PATH%%cd:~,%.txt\" plain \"\"\"",
       ""},
      {{"run.CMD. ", "C:\\dir\\", "!x!"}, "cmd.exe",
       " /d /e:on /v:off /s /c \"\"run.CMD. \" \"C:\\dir\\\\\" \"!x!\"\"", ""},
      {{"cmd", "/q", "/C", "echo", "R&D", "^"}, "cmd", " /e:on /v:off /q /s /C \"echo \"R&D\" \"^\"\"", ""},
      {{"cmd.exe", "/q"}, "cmd.exe", " /e:on /v:off /q", ""},
      {{"x.bat", "say \"hi\""}, "", "", "double quote"},
      {{"x.bat", "a\nb"}, "", "", "line break"},
      {{"cmd", "/V:ON", "/c", "x.bat", "!x!"}, "", "", "/v:on"},
      {{"cmd", "/v:on", "/v:off", "/c", "x.bat", "!x!"}, "cmd", " /e:on /v:off /v:on /v:off /s /c \"x.bat \"!x!\"\"", ""},
      {{"cmd", "/e:off", "/c", "x.exe", "50%"}, "", "", "/e:off"},
      {{"cmd", "x.bat", "/c"}, "", "", "switches"},
      // A cmd that reads a % again in a batch file's arguments: none reaches one.
      {{"x.bat", "50%"}, "", "", "%", true},
      {{"cmd", "/c", "x", "50%"}, "", "", "%", true},
      {{"cmd", "/c", "x.exe", "50%"}, "cmd", " /e:on /v:off /s /c \"x.exe \"50%%cd:~,%\"\"", "", true},
  };
  for (const auto& c : cases) {
    const WindowsStart start = WindowsStartOf(c.argv, c.reread);
    EXPECT_EQ(start.program, c.program) << c.argv.back();
    EXPECT_EQ(start.Arguments(), c.arguments) << c.argv.back();
    if (c.error.empty()) EXPECT_EQ(start.error, "") << c.argv.back();
    else EXPECT_NE(start.error.find(c.error), std::string::npos) << start.error;
  }
  EXPECT_EQ(CmdProgramOf("C:\\a.b\\CMD.EXE"), CmdProgram::Cmd);
  // The same with a line that this system's cmd reads first: the command's quotes escaped,
  // so both cmds see the same parts in quotes.
  EXPECT_EQ(CmdCommand("C:\\d", {"C:\\x.bat", "c^d", "R&D"}),
            "cd /d \"C:\\d\" && \"cmd.exe\" /d /e:on /v:off /s /c ^\"\"C:\\x.bat\" \"c^d\" \"R&D\"^\"");
  EXPECT_EQ(CmdProgramOf("x.bat.exe"), CmdProgram::None);
  EXPECT_EQ(CmdProgramOf(".bat"), CmdProgram::None);
}

}  // namespace
}  // namespace quillrun
