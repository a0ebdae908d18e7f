// quillrun's command line on Windows, run for real: quillrun-cli.exe (and quillrun.exe, the GUI
// program) with the options and exit statuses of Linux, --dry-run lines that cmd runs exactly,
// and --run through the batch driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/system/System.h"
#include "platform/system/win32/WinApi.h"  // before the other system headers, which need it

#include <shellapi.h>
#include "command/ShellQuote.h"
#include "platform/win32/Desktop.h"
#include "platform/win32/ProcessLauncher.h"
#include "tests/unit/TestPaths.h"

namespace quillrun {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using win32::Narrow;
using win32::Widen;

// Widens first, so that a name such as été 漢 does not depend on how fs::path reads narrow strings.
fs::path U8Path(const std::string& path) { return fs::path(Widen(path)); }

// Binary mode keeps carriage returns, which the --dry-run test counts. A file that cannot be
// opened gives an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(U8Path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One process as the recorder helper wrote it.
struct Record {
  // 'S' marks the start of a process and carries folder and arguments; records of another type
  // leave both empty.
  char type = '?';
  unsigned long pid = 0;
  std::string cwd;
  Strings argv;
  // The pid is left out, since two runs of the same commands get different ones.
  bool operator==(const Record& o) const {
    return type == o.type && cwd == o.cwd && argv == o.argv;
  }
};

void PrintTo(const Record& r, std::ostream* os) {
  *os << r.type << " in " << ::testing::PrintToString(r.cwd) << ": "
      << ::testing::PrintToString(r.argv);
}

// Reads a length, a colon and then exactly that many bytes, as in 3:a b. Because the length
// decides where the string ends, blanks, quotes and line breaks in an argument come through
// unchanged.
std::string ReadString(std::istream& in) {
  size_t length = 0;
  char colon = 0;
  in >> length >> colon;
  std::string s(length, '\0');
  in.read(s.data(), static_cast<std::streamsize>(length));
  return s;
}

// Records come back in file order, which the tests use as the order of events. A missing file
// gives an empty list.
std::vector<Record> ReadRecords(const std::string& file) {
  std::ifstream in(U8Path(file), std::ios::binary);
  std::vector<Record> records;
  Record r;
  unsigned long parent = 0;
  while (in >> r.type >> r.pid) {
    // The same Record is reused on each pass, so the values of the previous process must be
    // cleared before one without arguments is stored.
    r.argv.clear();
    r.cwd.clear();
    if (r.type == 'S') {
      in >> parent;
      in.get();
      r.cwd = ReadString(in);
      int argc = 0;
      in >> argc;
      for (int i = 0; i < argc; ++i) {
        in.get();
        r.argv.push_back(ReadString(in));
      }
    }
    records.push_back(r);
  }
  return records;
}

struct Outcome {
  // Stays -1 when the program could not be started.
  int status = -1;
  std::string out, err;
};

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tests::MakeTempDir("quillrun-cli-");
    record_ = dir_ + "\\record.txt";
    // Room for the longest path Windows allows; the call returns the length without the final
    // null, and the string is cut to it.
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    buildDir_ = Narrow(self.substr(0, self.rfind(L'\\')));
    SetEnvironmentVariableW(L"QUILLRUN_RECORD", Widen(record_).c_str());
    // Keeps whatever the programs store under this folder inside the temporary one, away from the
    // user's own.
    SetEnvironmentVariableW(L"LOCALAPPDATA", Widen(dir_ + "\\state").c_str());
  }
  // Clears the variables here rather than at the end of a test, so that a failed ASSERT cannot
  // leave an exit code or a delay behind for the next test.
  void TearDown() override {
    for (const wchar_t* name :
         {L"QUILLRUN_RECORD", L"QUILLRUN_RECORD_SLEEP_MS", L"QUILLRUN_RECORD_EXIT"})
      SetEnvironmentVariableW(name, nullptr);
    // With an error code, a folder that cannot be removed does not throw.
    std::error_code ec;
    fs::remove_all(U8Path(dir_), ec);
  }

  // Runs program with args in dir_, its output and errors into files, its input NUL.
  Outcome Run(const std::string& program, const Strings& args) {
    Strings argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::wstring line = Widen(WindowsCommandLine(argv));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    auto open = [&](const std::string& name, DWORD access, DWORD disposition) {
      return CreateFileW(Widen(dir_ + "\\" + name).c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition, 0, nullptr);
    };
    const HANDLE out = open("stdout", GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE err = open("stderr", GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE in =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info{};
    Outcome o;
    if (CreateProcessW(Widen(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       Widen(dir_).c_str(), &startup, &info)) {
      WaitForSingleObject(info.hProcess, INFINITE);
      DWORD code = 0;
      GetExitCodeProcess(info.hProcess, &code);
      o.status = static_cast<int>(code);
      CloseHandle(info.hThread);
      CloseHandle(info.hProcess);
    }
    for (const HANDLE h : {in, out, err}) CloseHandle(h);
    o.out = Slurp(dir_ + "\\stdout");
    o.err = Slurp(dir_ + "\\stderr");
    return o;
  }
  Outcome Quillrun(const Strings& args) { return Run(buildDir_ + "\\quillrun-cli.exe", args); }

  // Binary mode writes line ends just as given. The temporary stream is closed when the statement
  // ends, so the file is complete before a program reads it.
  std::string Write(const std::string& name, const std::string& bytes) {
    std::ofstream(U8Path(dir_ + "\\" + name), std::ios::binary) << bytes;
    return dir_ + "\\" + name;
  }
  void Touch(const std::string& rel) {
    fs::create_directories(U8Path(dir_ + "\\" + rel).parent_path());
    std::ofstream(U8Path(dir_ + "\\" + rel)) << "x";
  }
  std::string Recorder() const { return buildDir_ + "\\recorder.exe"; }

  std::string dir_, record_, buildDir_;
};

TEST_F(CliTest, HelpVersionAndABadOption) {
  const Outcome help = Quillrun({"--help"});
  EXPECT_EQ(help.status, 0);
  // Each message that sends the user to the command line names the console program.
  EXPECT_EQ(help.out.rfind("Usage: quillrun-cli [options] [CONFIG]\n", 0), 0u) << help.out;
  for (const char* option : {"--print", "--dry-run", "--run", "--jobs", "--retry-failed"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  EXPECT_NE(help.out.find("cd /d DIR"), std::string::npos) << "the Windows --dry-run";
  // The GUI program writes to the streams it is given just the same.
  for (const char* program : {"quillrun-cli.exe", "quillrun.exe"}) {
    const Outcome version = Run(buildDir_ + "\\" + program, {"--version"});
    EXPECT_EQ(version.status, 0) << program;
    EXPECT_EQ(version.out, "quillrun " QUILLRUN_VERSION "\n") << program;
    const Outcome bad = Run(buildDir_ + "\\" + program, {"--bogus"});
    EXPECT_EQ(bad.status, 2) << program;
    EXPECT_EQ(bad.err, "quillrun: Unknown option 'bogus'.\nTry 'quillrun-cli --help' for more.\n");
    EXPECT_EQ(bad.out, "");
  }
  const std::string config = Write("e.ini", Recorder() + ";;T\nc\ni\n1;;Text;A;a\n");
  const Outcome set = Quillrun({"--run", config, "--set", "5=x"});
  EXPECT_EQ(set.status, 2);
  EXPECT_NE(set.err.find("there is no row 5"), std::string::npos) << set.err;
  EXPECT_FALSE(fs::exists(U8Path(record_)));
}

// The example that ships beside quillrun.exe opens without a warning.
TEST_F(CliTest, TheBundledExampleChecksClean) {
  const Outcome check = Quillrun({"--check", QUILLRUN_SOURCE_DIR "\\examples\\windows\\Quillrun.ini"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out + check.err, "");
}

// The value given with --set replaces the one in the file, and SpaceAfterParam on row 1 puts the
// blank between the two quoted values.
TEST_F(CliTest, PrintShowsTheCommandLine) {
  const std::string config = Write("p.ini",
                                   "C:\\Tools\\pack.exe;;T\nc\ni\n"
                                   "1;SpaceAfterParam;Const;M;-a\n2;;File;F;C:\\out\\a b.pak\n");
  const Outcome print = Quillrun({"--print", config, "--set", "2=C:\\x.pak"});
  EXPECT_EQ(print.status, 0) << print.err;
  EXPECT_EQ(print.out, "C:\\Tools\\pack.exe \"-a\" \"C:\\x.pak\"\n");
}

// Each --dry-run line, run by cmd from a batch file, starts exactly what --run starts: awkward
// file names (blanks, &, ^, %VAR%, !, parentheses, ;, =), a program in a folder with such a name,
// a value with double quotes and cmd's characters, and Output directories still to be made.
TEST_F(CliTest, DryRunLinesRunByCmdStartExactlyWhatRunStarts) {
  const Strings names = {"a b.txt",     "x&y.txt", "c^d.txt",       "%PATH%.txt", "bang!.txt",
                         "(par) x.txt", "s;c.txt", "100% & 5%.txt", "a=b,c.txt",  "quote's.txt"};
  // (A name beyond ASCII needs "chcp 65001" before the lines, which wine's cmd does not follow
  // when it reads a batch file: --run's own handling of such names is tested below.)
  for (const std::string& name : names) Touch("tree\\" + name);
  // The program's folder has a blank, an ampersand, parentheses and a percent sign too, so its
  // path needs the same care as the arguments.
  const std::string bin = dir_ + "\\bin & (1) 50%";
  fs::create_directories(U8Path(bin));
  fs::copy_file(U8Path(Recorder()), U8Path(bin + "\\rec.exe"));
  const std::string config =
      Write("b.ini", bin +
                         "\\rec.exe;;T\nc\ni\n1;SpaceAfterParam;Text;V;v\n"
                         "2;SpaceAfterParam;FileList;F;tree;;*.txt\n3;;Output;O;" +
                         dir_ + "\\out\\{stem} & (x)\\{n}.done\n");
  const std::string value = "say \"hi & bye\" ^ 50% !x! (y) <z>";
  const Outcome dry = Quillrun({"--dry-run", config, "--set", "1=" + value});
  ASSERT_EQ(dry.status, 0) << dry.err;
  // One line for each file, ended by CR LF: ten of each character for the ten names.
  EXPECT_EQ(std::count(dry.out.begin(), dry.out.end(), '\n'), static_cast<long>(names.size()));
  EXPECT_EQ(std::count(dry.out.begin(), dry.out.end(), '\r'), static_cast<long>(names.size()));
  Write("lines.cmd", "@echo off\r\n" + dry.out);
  const Outcome cmd = Run(Narrow(*FindProgram("cmd.exe", {})), {"/c", dir_ + "\\lines.cmd"});
  EXPECT_EQ(cmd.status, 0) << cmd.out << cmd.err;
  // The records must be read before they are deleted. The output folder goes as well, so that
  // --run has to make the directories itself.
  const std::vector<Record> byCmd = ReadRecords(record_);
  fs::remove(U8Path(record_));
  fs::remove_all(U8Path(dir_ + "\\out"));
  const Outcome run = Quillrun({"--run", config, "--set", "1=" + value});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<Record> byRun = ReadRecords(record_);
  // Each process leaves two records, one at its start and one at its end: 20 for the ten files.
  ASSERT_EQ(byRun.size(), 2 * names.size());
  // Compares order as well as content, so --run must take the files in the order of the --dry-run
  // lines.
  EXPECT_EQ(byCmd, byRun);
  ASSERT_FALSE(byRun.empty());
  // For a b.txt, {stem} is a b, which makes the folder a b & (x).
  EXPECT_TRUE(fs::is_directory(U8Path(dir_ + "\\out\\a b & (x)")));
}

TEST_F(CliTest, RunExitStatuses) {
  const std::string single = Write("s.ini", Recorder() + ";;T\nc\ni\n1;;Text;A;a\n");
  SetEnvironmentVariableW(L"QUILLRUN_RECORD_EXIT", L"3");
  EXPECT_EQ(Quillrun({"--run", single}).status, 3);
  SetEnvironmentVariableW(L"QUILLRUN_RECORD_EXIT", nullptr);
  EXPECT_EQ(Quillrun({"--run", single}).status, 0);
  const Outcome missing = Quillrun({"--run", Write("m.ini", "C:\\nonexistent\\prog.exe;;T\n")});
  EXPECT_EQ(missing.status, 127);
  EXPECT_EQ(missing.err, "quillrun: The program C:\\nonexistent\\prog.exe cannot be started: not found\n");

  // A batch: 0 when every command succeeded, 1 with a summary otherwise; several at a time.
  for (const char* name : {"tree\\a", "tree\\b", "tree\\c", "tree\\été 漢"}) Touch(name);
  const std::string batch = Write("b.ini", Recorder() + ";;T\nc\ni\n1;;FileList;F;tree;;*\n");
  fs::remove(U8Path(record_));
  const Outcome passed = Quillrun({"--run", batch});
  EXPECT_EQ(passed.status, 0) << passed.err;
  EXPECT_EQ(passed.err, "");
  ASSERT_EQ(ReadRecords(record_).size(), 8u);
  EXPECT_EQ(ReadRecords(record_)[6].argv.back(), dir_ + "\\tree\\été 漢");
  fs::remove(U8Path(record_));
  SetEnvironmentVariableW(L"QUILLRUN_RECORD_SLEEP_MS", L"2000");
  SetEnvironmentVariableW(L"QUILLRUN_RECORD_EXIT", L"4");
  const Outcome failed = Quillrun({"--run", "-j", "2", batch});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("quillrun: 4 of 4 commands failed\n"), std::string::npos) << failed.err;
  // Two at a time: the second started before the first ended.
  const std::vector<Record> records = ReadRecords(record_);
  ASSERT_EQ(records.size(), 8u);
  EXPECT_EQ(records[0].type, 'S');
  EXPECT_EQ(records[1].type, 'S');
  const Outcome none = Quillrun({"--run", batch, "--set", "1=tree;;*.none"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.err, "quillrun: No file in " + dir_ + "\\tree matches *.none: nothing was run\n");
}

// A program that is a batch file gets each file name of a batch as it is, from --run and from
// the --dry-run lines run by cmd alike; a name that this system's cmd cannot carry unchanged (a %
// under wine) fails that file with the reason, and the others run.
TEST_F(CliTest, ABatchFileProgramGetsEveryNameUnchanged) {
  Strings names = {"a b.txt", "x&y.txt", "c^d.txt", "bang!.txt", "(par) x.txt", "R&D.txt",
                   "a=b,c.txt", "semi;colon.txt", "quote's.txt"};
  const std::string percent = "pct%PATH% 149.txt";
  for (const std::string& name : names) Touch("tree\\" + name);
  Touch("tree\\" + percent);
  const bool reread = CmdRereadsBatchArguments();
  if (!reread) names.push_back(percent);
  Write("echo args.bat", "@\"" + Recorder() + "\" %*\r\n");
  const std::string config = Write(
      "b.ini", dir_ + "\\echo args.bat;;T\nc\ni\n1;;FileList;F;" + dir_ + "\\tree;;*.txt\n");
  auto passed = [&](const std::vector<Record>& records) {
    Strings got;
    for (const Record& r : records)
      if (r.type == 'S' && r.argv.size() == 2) got.push_back(r.argv[1].substr(r.argv[1].rfind('\\') + 1));
    std::sort(got.begin(), got.end());
    return got;
  };
  Strings expected = names;
  std::sort(expected.begin(), expected.end());

  const Outcome run = Quillrun({"--run", config});
  EXPECT_EQ(passed(ReadRecords(record_)), expected);
  EXPECT_EQ(run.status, reread ? 1 : 0) << run.err;
  if (reread) {
    EXPECT_NE(run.err.find("%"), std::string::npos) << run.err;
  }
  fs::remove(U8Path(record_));

  if (reread) fs::remove(U8Path(dir_ + "\\tree\\" + percent));
  const Outcome dry = Quillrun({"--dry-run", config});
  ASSERT_EQ(dry.status, 0) << dry.err;
  Write("lines.cmd", "@echo off\r\n" + dry.out);
  const Outcome cmd = Run(Narrow(*FindProgram("cmd.exe", {})), {"/c", dir_ + "\\lines.cmd"});
  EXPECT_EQ(cmd.status, 0) << cmd.out << cmd.err;
  EXPECT_EQ(passed(ReadRecords(record_)), expected) << dry.out;
}

// Each command's output kept in the batch's record as UTF-8, cmd's echo in the console's code
// page too.
TEST_F(CliTest, TheRecordKeepsOutputInTheConsolesCodePageAsUtf8) {
  Touch("tree\\a");
  const std::string batch =
      Write("b.ini", Narrow(*FindProgram("cmd.exe", {})) +
                         ";;T\nc\ni\n1;SpaceAfterParam;Const;C;/c\n2;SpaceAfterParam;Const;E;echo\n"
                         "3;SpaceAfterParam;Const;X;café\n4;;FileList;F;tree;;*\n");
  const Outcome run = Quillrun({"--run", "-j", "2", batch});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("café " + dir_ + "\\tree\\a\r\n"), std::string::npos) << run.out;
  std::string kept;
  for (const auto& entry : fs::recursive_directory_iterator(U8Path(dir_ + "\\state")))
    if (entry.path().filename().u8string().ends_with(u8" a.txt")) kept += Slurp(Narrow(entry.path().wstring()));
  EXPECT_EQ(kept, "café " + dir_ + "\\tree\\a\r\n");
}

// The notice of a batch's end outlives quillrun-cli: a process of its own keeps its icon until
// the balloon is clicked.
TEST_F(CliTest, RunNotifyLeavesTheNoticeUpUntilItIsClicked) {
  Touch("tree\\a");
  const std::string batch = Write("b.ini", Recorder() + ";;T\nc\ni\n1;;FileList;F;tree;;*\n");
  const Outcome run = Quillrun({"--run", "--notify", batch});
  ASSERT_EQ(run.status, 0) << run.err;
  // The notice's message window, in a quillrun-cli.exe that is not this test.
  auto noticeProcess = []() -> HANDLE {
    for (HWND w = nullptr; (w = FindWindowExW(HWND_MESSAGE, w, L"QuillrunNotice", nullptr));) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
      if (process == nullptr) continue;
      wchar_t image[MAX_PATH];
      DWORD size = MAX_PATH;
      if (QueryFullProcessImageNameW(process, 0, image, &size) &&
          std::wstring(image, size).ends_with(L"quillrun-cli.exe")) {
        // Its icon is in the notification area: the shell knows it.
        NOTIFYICONDATAW icon{};
        icon.cbSize = sizeof icon;
        icon.hWnd = w;
        icon.uID = 1;
        EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &icon));
        SendMessageW(w, Win32Desktop::kNoticeMessage, 0, NIN_BALLOONUSERCLICK);
        return process;
      }
      CloseHandle(process);
    }
    return nullptr;
  };
  HANDLE process = nullptr;
  for (int i = 0; i < 400 && process == nullptr; ++i) {
    process = noticeProcess();
    if (process == nullptr) Sleep(50);
  }
  ASSERT_NE(process, nullptr) << "no notice";
  EXPECT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0) << "a click takes it away";
  CloseHandle(process);
}

// Both programs carry the project's version, as Explorer's properties show it.
TEST_F(CliTest, BothProgramsCarryTheProjectsVersion) {
  for (const char* name : {"quillrun.exe", "quillrun-cli.exe"}) {
    const std::wstring path = Widen(buildDir_ + "\\" + name);
    DWORD ignored = 0;
    std::vector<char> info(GetFileVersionInfoSizeW(path.c_str(), &ignored));
    ASSERT_FALSE(info.empty()) << name;
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
    wchar_t* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                               reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(Narrow(std::wstring(value, length > 0 ? length - 1 : 0)), QUILLRUN_VERSION) << name;
  }
}

}  // namespace
}  // namespace quillrun
