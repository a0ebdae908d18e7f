// The Win32 window in the test's own process: a real TForm1 over the real controller, its
// messages run as quillrun.exe's loop runs them, real message boxes, and for the batch real
// programs (the recorder). Keys are posted to the focused control, so they take the path a
// typed key takes through the loop and the dialog manager.
#include <gtest/gtest.h>

#include "platform/system/win32/WinApi.h"  // before the other system headers, which need it

#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/cli/CommandLine.h"
#include "app/win32/Form.h"
#include "form/Layout.h"
#include "form/Placement.h"
#include "form/Template.h"
#include "platform/win32/Controls.h"
#include "platform/win32/ProcessLauncher.h"
#include "platform/win32/Services.h"
#include "tests/helpers/Fakes.h"
#include "tests/unit/TestPaths.h"

namespace quillrun {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillrun::testing::FakeDialogs;
using quillrun::testing::MemoryValueStore;
using quillrun::testing::RecordingLauncher;
using quillrun::testing::RecordingShell;
using win32::Checked;
using win32::Text;
using win32::Widen;

// Steps run every 50 ms on the test's thread by whatever loop is running, a modal box's
// included: how the test acts while a box is open.
std::function<bool()> g_step;
UINT_PTR g_stepTimer = 0;
void CALLBACK Step(HWND, UINT, UINT_PTR, DWORD) {
  if (g_step && g_step()) {
    KillTimer(nullptr, g_stepTimer);
    g_step = nullptr;
  }
}
void EveryFewMilliseconds(std::function<bool()> step) {
  g_step = std::move(step);
  g_stepTimer = SetTimer(nullptr, 0, 50, Step);
}

// The message box this thread has open, if any.
HWND ModalBox() {
  HWND box = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM found) {
        if (!IsWindowVisible(window) || !win32::IsClass(window, L"#32770")) return TRUE;
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&box));
  return box;
}

// A drop of the paths, as the shell hands it to a window.
HDROP MakeDrop(const std::vector<std::string>& paths) {
  std::wstring list;
  for (const std::string& path : paths) list += Widen(path) + L'\0';
  list += L'\0';
  const HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(drop + 1, list.data(), list.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

RECT Place(HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  return r;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    dir_ = tests::MakeTempDir("quillrun-window-");
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    recorder_ = win32::Narrow(self.substr(0, self.rfind(L'\\'))) + "\\recorder.exe";
    SetEnvironmentVariableW(L"QUILLRUN_RECORD", Widen(dir_ + "\\record.txt").c_str());
  }
  void TearDown() override {
    form_.reset();
    // The window's end asked the thread's loop to end too; the next test's loop must not see it.
    MSG quit;
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    if (g_stepTimer != 0) KillTimer(nullptr, g_stepTimer);
    g_step = nullptr;
    SetEnvironmentVariableW(L"QUILLRUN_RECORD", nullptr);
    for (const wchar_t* name :
         {L"QUILLRUN_RECORD_SLEEP_MS", L"QUILLRUN_RECORD_PRINT", L"QUILLRUN_RECORD_FAIL"})
      SetEnvironmentVariableW(name, nullptr);
    std::error_code ec;
    fs::remove_all(fs::path(Widen(dir_)), ec);
  }

  // The window on a form that runs the recorder, its parameter lines given; shown and active.
  TForm1& Open(const std::string& lines, ILauncher& launcher, IValueStore* values = nullptr) {
    const std::string config = dir_ + "\\form.ini";
    std::ofstream(fs::path(Widen(config)), std::ios::binary)
        << recorder_ << ";;Window test;480;640;40;40\r\n"
        << "Search;Update Command;Exit after run;Get Command;Run\r\n"
        << "The information line.\r\n"
        << lines;
    FormServices services;
    services.dialogs = &dialogs_;
    services.errorBox = &errors_;
    services.shell = &shell_;
    services.launcher = &launcher;
    services.values = values;
    form_ = std::make_unique<TForm1>(services);
    dialogs_.SetOwner(form_->Handle());
    errors_.SetOwner(form_->Handle());
    form_->FormCreate({config});
    ShowWindow(form_->Handle(), SW_SHOW);
    SetForegroundWindow(form_->Handle());
    Pump([&] { return GetActiveWindow() == form_->Handle() && GetFocus() != nullptr; }, 5000);
    return *form_;
  }

  // Runs the thread's messages as quillrun.exe's loop does, until done or the time is up.
  bool Pump(const std::function<bool()>& done, int milliseconds = 20000) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) continue;
        if (form_ != nullptr && form_->PreTranslate(msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    return true;
  }
  void PumpFor(int milliseconds) {
    Pump([] { return false; }, milliseconds);
  }
  // A key pressed, or a character typed, in the focused control.
  void Press(WPARAM key) {
    PostMessageW(GetFocus(), WM_KEYDOWN, key, 1);
    PumpFor(60);
  }
  void Type(wchar_t c) {
    PostMessageW(GetFocus(), WM_CHAR, c, 1);
    PumpFor(60);
  }

  size_t Records(char type) const {
    std::ifstream in(fs::path(Widen(dir_ + "\\record.txt")), std::ios::binary);
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
      n += line.size() > 1 && line[0] == type && line[1] == ' ';
    return n;
  }

  std::string dir_, recorder_;
  Win32Dialogs dialogs_;
  Win32ErrorBox errors_;
  RecordingShell shell_;
  std::unique_ptr<TForm1> form_;
};

// A batch never pauses behind the close question: its commands are watched by messages that a
// modal box's loop dispatches too.
TEST_F(WindowTest, ABatchGoesOnWhileTheCloseQuestionIsOpen) {
  fs::create_directory(fs::path(Widen(dir_ + "\\files")));
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    std::ofstream(fs::path(Widen(dir_ + "\\files\\" + name))) << "x";
  SetEnvironmentVariableW(L"QUILLRUN_RECORD_SLEEP_MS", L"300");
  ProcessLauncher launcher;  // consoles close with their programs
  TForm1& form = Open("1;SpaceAfterParam;FileList;Files;" + dir_ + "\\files;;*.txt\r\n", launcher);
  SendMessageW(form.btnRun, BM_CLICK, 0, 0);
  ASSERT_TRUE(Pump([&] { return Records('S') >= 1; })) << "the batch did not start";

  size_t endedWhileAsking = 0;
  bool overWhileAsking = false;
  bool answered = false;
  const auto asked = std::chrono::steady_clock::now();
  EveryFewMilliseconds([&] {
    const HWND box = ModalBox();
    if (box == nullptr) return false;
    endedWhileAsking = Records('E');
    overWhileAsking = !form.Controller().BatchRunning();
    if (!overWhileAsking && std::chrono::steady_clock::now() - asked < 30s) return false;
    PostMessageW(box, WM_COMMAND, IDNO, 0);
    answered = true;
    return true;
  });
  PostMessageW(form.Handle(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(Pump([&] { return answered && ModalBox() == nullptr; }, 40000));
  EXPECT_TRUE(overWhileAsking) << "the batch waited for the answer";
  EXPECT_EQ(endedWhileAsking, 3u);
  EXPECT_EQ(Records('S'), 3u);
  EXPECT_NE(form.Handle(), nullptr) << "No keeps the window";
  EXPECT_EQ(Text(form.batchProgressText).rfind("3 done, 0 failed; record: ", 0), 0u);
}

// After an error box the focus is back where it was, so Enter presses Run again.
TEST_F(WindowTest, EnterAfterAnErrorBoxPressesRunAgain) {
  RecordingLauncher launcher;
  launcher.failWith = StartResult::Error::NotFound;
  TForm1& form = Open("1;;Text;Name;x\r\n", launcher);
  SetFocus(form.btnRun);
  size_t boxes = 0;
  HWND lastBox = nullptr;
  EveryFewMilliseconds([&] {
    const HWND box = ModalBox();
    if (box != nullptr && box != lastBox) {
      ++boxes;
      lastBox = box;
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    return false;
  });
  for (size_t press = 1; press <= 2; ++press) {
    SCOPED_TRACE(press);
    Press(VK_RETURN);
    ASSERT_TRUE(Pump([&] { return boxes == press && ModalBox() == nullptr; }))
        << boxes << " boxes, " << launcher.launches.size() << " launches, focus on "
        << win32::TemplateWindow::ControlName(GetDlgCtrlID(GetFocus())) << ", active "
        << (GetActiveWindow() == form.Handle());
    EXPECT_EQ(launcher.launches.size(), press);
    Pump([&] { return GetFocus() == form.btnRun; }, 3000);
    EXPECT_EQ(GetFocus(), form.btnRun);
  }
}

// Tab moves on from both text boxes, and no key typed after it reaches the information.
TEST_F(WindowTest, TabLeavesTheTextBoxesAndNothingTypesIntoTheInformation) {
  RecordingLauncher launcher;
  TForm1& form = Open("1;;Text;Name;x\r\n2;;Dir;Folder;C:\\\r\n", launcher);
  const std::string info = Text(form.txtInfo);
  SetFocus(form.btnGetCmd);
  std::vector<HWND> visited;
  for (int i = 0; i < 16; ++i) {
    Press(VK_TAB);
    visited.push_back(GetFocus());
    Type(L'x');
  }
  EXPECT_EQ(Text(form.txtInfo), info);
  EXPECT_EQ(Text(form.txtCommand).find('\t'), std::string::npos);
  for (HWND box : {form.txtInfo, form.txtCommand, form.btnGetCmd}) {
    const auto at = std::find(visited.begin(), visited.end(), box);
    ASSERT_NE(at, visited.end()) << win32::Text(box);
    ASSERT_NE(at + 1, visited.end());
    EXPECT_NE(*(at + 1), box) << "Tab stayed in "
                              << win32::TemplateWindow::ControlName(GetDlgCtrlID(box));
  }
}

// What the user types into the command box is what Run starts; the box filled by the program
// changes nothing.
TEST_F(WindowTest, TypingIntoTheCommandBoxUnticksUpdateCommand) {
  RecordingLauncher launcher;
  TForm1& form = Open("1;;Text;Name;x\r\n", launcher);
  SendMessageW(form.btnGetCmd, BM_CLICK, 0, 0);
  EXPECT_NE(Text(form.txtCommand), "");
  EXPECT_TRUE(Checked(form.cbxUpdateCmd));
  SetFocus(form.txtCommand);
  SendMessageW(form.txtCommand, EM_SETSEL, 0, -1);
  Type(L'p');
  EXPECT_FALSE(Checked(form.cbxUpdateCmd));
  SendMessageW(form.btnRun, BM_CLICK, 0, 0);
  ASSERT_EQ(launcher.launches.size(), 1u);
  EXPECT_EQ(launcher.launches[0].argv, std::vector<std::string>{"p"});
}

// Files and folders dropped onto a row's edit box set the row.
TEST_F(WindowTest, DropsSetTheRowTheyLandOn) {
  RecordingLauncher launcher;
  TForm1& form =
      Open("1;;File;Archive;\r\n2;;FileList;Files;C:\\old;subdirs;*.txt\r\n3;;Text;Note;n\r\n",
           launcher);
  const std::string folder = dir_ + "\\in", file = dir_ + "\\f.txt";
  fs::create_directory(fs::path(Widen(folder)));
  std::ofstream(fs::path(Widen(file))) << "x";
  const struct {
    int row;
    std::vector<std::string> paths;
    std::string shown;
  } cases[] = {
      {1, {file}, file},
      {1, {folder}, file},                    // a folder is no file: unchanged
      {2, {file}, dir_ + ";subdirs;*.txt;"},  // a file: its folder, the masks kept
      {2, {folder}, folder + ";subdirs;*.txt;"},
      {3, {folder}, folder},
      {3, {file, folder}, folder},  // several: unchanged
  };
  for (const auto& c : cases) {
    EXPECT_NE(GetWindowLongPtrW(form.RowEdits[c.row], GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0);
    SendMessageW(form.RowEdits[c.row], WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(c.paths)),
                 0);
    EXPECT_EQ(Text(form.RowEdits[c.row]), c.shown) << c.row;
  }
}

// The Menu key and Shift+F10 (a context menu asked for by key) open the form's menu, not the
// edit box's own; its first entry puts the configuration's values back.
TEST_F(WindowTest, TheMenuKeyOpensTheFormsMenu) {
  RecordingLauncher launcher;
  MemoryValueStore values;
  TForm1& form = Open("1;;Text;Name;default\r\n", launcher, &values);
  win32::SetText(form.RowEdits[1], "typed");
  SetFocus(form.RowEdits[1]);
  // The menu's own loop reads the keys waiting: the first entry, chosen.
  PostMessageW(form.RowEdits[1], WM_KEYDOWN, VK_DOWN, 1);
  PostMessageW(form.RowEdits[1], WM_KEYDOWN, VK_RETURN, 1);
  SendMessageW(form.RowEdits[1], WM_CONTEXTMENU, reinterpret_cast<WPARAM>(form.RowEdits[1]),
               MAKELPARAM(-1, -1));
  EXPECT_EQ(Text(form.RowEdits[1]), "default");
}

// The window starts as the Linux one does: remembered values unless --defaults, and --set over
// them; Ctrl+O asks for a configuration to open.
TEST_F(WindowTest, SetAndDefaultsApplyAndCtrlOOpensAConfiguration) {
  RecordingLauncher launcher;
  MemoryValueStore values;
  const std::string lines = "1;;Text;Name;default\r\n2;;Text;Other;two\r\n";
  TForm1& first = Open(lines, launcher, &values);
  win32::SetText(first.RowEdits[1], "remembered");
  win32::SetText(first.RowEdits[2], "remembered too");
  first.Controller().RememberValues();
  const std::string config = dir_ + "\\form.ini";
  const struct {
    std::vector<std::string> args;
    std::string row1, row2;
  } cases[] = {
      {{config}, "remembered", "remembered too"},
      {{config, "--set", "2=from the command line"}, "remembered", "from the command line"},
      {{config, "--defaults"}, "default", "two"},
      {{config, "--defaults", "--set", "1=set"}, "set", "two"},
  };
  for (const auto& c : cases) {
    form_.reset();
    FakeDialogs dialogs;
    FormServices services;
    services.dialogs = &dialogs;
    services.errorBox = &errors_;
    services.shell = &shell_;
    services.launcher = &launcher;
    services.values = &values;
    std::vector<std::string> opened;
    services.openConfiguration = [&](const std::string& path) { opened.push_back(path); };
    form_ = std::make_unique<TForm1>(services);
    OpenWindowForm(ParseCommandLine(c.args), form_->Controller());
    EXPECT_EQ(Text(form_->RowEdits[1]), c.row1) << c.args.back();
    EXPECT_EQ(Text(form_->RowEdits[2]), c.row2) << c.args.back();
    if (&c != &cases[0]) continue;
    ShowWindow(form_->Handle(), SW_SHOW);
    SetFocus(form_->RowEdits[1]);
    dialogs.configurationAnswers.push_back(dir_ + "\\other.ini");
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    PostMessageW(form_->RowEdits[1], WM_KEYDOWN, 'O', 1);
    PumpFor(100);
    keys[VK_CONTROL] = 0;
    SetKeyboardState(keys);
    EXPECT_EQ(dialogs.configurationStarts.size(), 1u);
    EXPECT_EQ(opened, std::vector<std::string>{dir_ + "\\other.ini"});
    EXPECT_EQ(Text(form_->RowEdits[1]), c.row1);  // no O typed into the row
  }
}

// The failure box with 50 failed files stays on the screen with its details unfolded (they
// scroll), shows "&" as written, and its buttons read in full.
TEST_F(WindowTest, TheFailureBoxStaysOnTheScreenWithManyFailures) {
  std::string details;
  for (int i = 1; i <= 50; ++i)
    details += "C:\\files\\R&D report " + std::to_string(i) + ".txt: exit code 3\n";
  Win32ErrorBox box;
  RECT folded{}, unfolded{}, work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  std::string shownText;
  bool prefixless = false, togglesWhole = false, scrolls = false;
  int step = 0;
  EveryFewMilliseconds([&] {
    const HWND dialog = ModalBox();
    if (dialog == nullptr) return false;
    const HWND toggle = GetDlgItem(dialog, 11);
    if (step == 0) {
      GetWindowRect(dialog, &folded);
      shownText = Text(GetDlgItem(dialog, 12));
      prefixless = (GetWindowLongPtrW(GetDlgItem(dialog, 12), GWL_STYLE) & SS_NOPREFIX) != 0;
      SendMessageW(toggle, BM_CLICK, 0, 0);
      step = 1;
      return false;
    }
    GetWindowRect(dialog, &unfolded);
    SIZE ideal{};
    RECT toggleRect{};
    GetWindowRect(toggle, &toggleRect);
    togglesWhole = Text(toggle) == "Hide details" &&
                   (!SendMessageW(toggle, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)) ||
                    ideal.cx <= toggleRect.right - toggleRect.left);
    SCROLLINFO scroll{};
    scroll.cbSize = sizeof scroll;
    scroll.fMask = SIF_RANGE | SIF_PAGE;
    scrolls = GetScrollInfo(GetDlgItem(dialog, 10), SB_VERT, &scroll) &&
              scroll.nMax >= static_cast<int>(scroll.nPage);
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    return true;
  });
  EXPECT_EQ(box.ShowWithActions("50 of 50 files failed in R&D.", details, {"Run them again"}), -1);
  EXPECT_EQ(shownText, "50 of 50 files failed in R&D.");
  EXPECT_TRUE(prefixless);
  EXPECT_TRUE(togglesWhole);
  EXPECT_TRUE(scrolls) << "the details do not scroll";
  EXPECT_GT(unfolded.bottom - unfolded.top, folded.bottom - folded.top);
  EXPECT_GE(unfolded.top, work.top);
  EXPECT_LE(unfolded.bottom, work.bottom);
  EXPECT_LE(unfolded.bottom - unfolded.top, (work.bottom - work.top) * 3 / 4);
}

// The template, the layout and the fonts follow the monitor's DPI; at each, nothing overlaps,
// and the window cannot be made so small that anything would.
TEST_F(WindowTest, TheTemplateFollowsTheMonitorsDpi) {
  RecordingLauncher launcher;
  TForm1& form = Open("1;;Text;Name;x\r\n2;;Dir;Folder;C:\\\r\n3;;List;Level;a;b\r\n", launcher);
  const auto visibleOverlaps = [&] {
    std::string overlaps;
    std::vector<std::pair<std::string, RECT>> shown;
    for (const ControlSpec& spec : TemplateControls()) {
      const HWND control = form.Template().Control(spec.name);
      if (control != nullptr && IsWindowVisible(control))
        shown.emplace_back(spec.name, Place(control));
    }
    for (size_t i = 0; i < shown.size(); ++i)
      for (size_t j = i + 1; j < shown.size(); ++j) {
        RECT both{};
        if (IntersectRect(&both, &shown[i].second, &shown[j].second))
          overlaps += shown[i].first + "/" + shown[j].first + " ";
      }
    return overlaps;
  };
  const auto fontHeight = [](HWND control) {
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font,
               &font);
    return std::abs(font.lfHeight);
  };
  const int dpi = form.Template().Dpi();
  EXPECT_EQ(visibleOverlaps(), "");
  const RECT run = Place(form.btnRun);
  const int font = fontHeight(form.btnRun);
  EXPECT_EQ(font, form.Template().Px(16));

  RECT outer = Place(form.Handle());
  RECT twice{outer.left, outer.top, outer.left + 2 * (outer.right - outer.left),
             outer.top + 2 * (outer.bottom - outer.top)};
  SendMessageW(form.Handle(), WM_DPICHANGED, MAKEWPARAM(2 * dpi, 2 * dpi),
               reinterpret_cast<LPARAM>(&twice));
  const RECT run2 = Place(form.btnRun);
  EXPECT_NEAR(run2.right - run2.left, 2 * (run.right - run.left), 2);
  EXPECT_NEAR(run2.bottom - run2.top, 2 * (run.bottom - run.top), 2);
  EXPECT_NEAR(run2.left - twice.left, 2 * (run.left - outer.left), 24) << "frames do not scale";
  EXPECT_EQ(fontHeight(form.btnRun), 2 * font);
  EXPECT_EQ(fontHeight(form.txtCommand), 2 * font);
  EXPECT_EQ(visibleOverlaps(), "");

  // The smallest window the user can make keeps every control apart.
  SetWindowPos(form.Handle(), nullptr, 0, 0, 50, 50, SWP_NOMOVE | SWP_NOZORDER);
  outer = Place(form.Handle());
  EXPECT_GE(outer.right - outer.left, form.Template().Px(kMinWindowWidth));
  EXPECT_GE(outer.bottom - outer.top, form.Template().Px(MinimumWindowSize(3, 0).height));
  EXPECT_EQ(visibleOverlaps(), "");
}

// A label wider than the label column is cut with "…" (the label draws it), its whole caption
// its tool tip; the rows keep within the window.
TEST_F(WindowTest, ALabelTooWideIsCutAndShownWholeAsAToolTip) {
  RecordingLauncher launcher;
  const std::string label = "Compression level for every output file, and more besides";
  TForm1& form = Open("1;SpaceAfterParam;List;" + label + ";-6=Normal\r\n2;;Text;Name;x\r\n",
                      launcher);
  const auto tip = [&](HWND control) {
    wchar_t text[256] = L"";
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = form.Handle();
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = text;
    SendMessageW(form.Template().ToolTips(), TTM_GETTEXTW, 256, reinterpret_cast<LPARAM>(&tool));
    return win32::Narrow(text);
  };
  EXPECT_EQ(tip(form.RowLabels[1]), label);
  EXPECT_EQ(tip(form.RowLabels[2]), "") << "a label that fits has none";
  EXPECT_EQ(form.Template().UnitsOf(form.RowLabels[1]).width, kMaxLabelColumn);
  EXPECT_NE(GetWindowLongW(form.RowLabels[1], GWL_STYLE) & SS_ENDELLIPSIS, 0);
  EXPECT_LE(Place(form.RowCombos[1]).right, Place(form.txtInfo).right);
  EXPECT_LT(Place(form.RowEdits[2]).right, Place(form.RowButtons[2]).left);
}

// A batch in the output view: each file listed with how it went, its output as its console
// would have shown it (no console shows), and the failure box's "Show the output" opening the
// view on the failed file.
TEST_F(WindowTest, AViewModeBatchShowsEachFilesOutputAndTheFailedOne) {
  fs::create_directory(fs::path(Widen(dir_ + "\\files")));
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    std::ofstream(fs::path(Widen(dir_ + "\\files\\" + name))) << "x";
  SetEnvironmentVariableW(L"QUILLRUN_RECORD_PRINT", L"3");
  SetEnvironmentVariableW(L"QUILLRUN_RECORD_FAIL", L"b.txt");
  ProcessLauncher launcher;
  TForm1& form = Open(
      "#quillrun: output=view\r\n1;SpaceAfterParam;FileList;Files;" + dir_ + "\\files;;*.txt\r\n",
      launcher);
  bool boxSeen = false;
  EveryFewMilliseconds([&] {
    const HWND box = ModalBox();
    if (box == nullptr) return false;
    boxSeen = true;
    PostMessageW(box, WM_COMMAND, 100, 0);  // "Show the output"
    return true;
  });
  SendMessageW(form.btnRun, BM_CLICK, 0, 0);
  // The files are collected first; the batch opens the view as it starts.
  ASSERT_TRUE(Pump([&] { return form.OutputView() != nullptr; })) << "no output view";
  win32::OutputView* view = form.OutputView();
  EXPECT_TRUE(IsWindowVisible(view->Window()));
  EXPECT_EQ(view->Rows(), 3);
  ASSERT_TRUE(Pump([&] { return boxSeen && ModalBox() == nullptr; }, 40000)) << "no failure box";
  EXPECT_FALSE(form.Controller().BatchRunning());

  // Opened on the failed file.
  EXPECT_TRUE(Checked(view->FailedOnly()));
  ASSERT_EQ(view->Rows(), 1);
  EXPECT_EQ(view->Cell(0, 0), "2");
  EXPECT_EQ(view->Cell(0, 1), "exit code 3");
  const std::string b = dir_ + "\\files\\b.txt";
  EXPECT_EQ(view->Cell(0, 3), b);
  const std::string console = Text(view->Text()).substr(0, Text(view->Text()).find('\n'));
  EXPECT_TRUE(console == "console none" || console == "console hidden") << console;
  EXPECT_NE(Text(view->Text()).find("out 0 " + b + "\nerr 0\nout 1 " + b + "\nout 2 " + b),
            std::string::npos)
      << Text(view->Text());
  EXPECT_EQ(Text(view->Record()).rfind("Record: ", 0), 0u);

  // All files, each with its status and its own output.
  SendMessageW(view->FailedOnly(), BM_CLICK, 0, 0);
  ASSERT_EQ(view->Rows(), 3);
  const char* statuses[] = {"done", "exit code 3", "done"};
  const char* names[] = {"a.txt", "b.txt", "c.txt"};
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(view->Cell(row, 1), statuses[row]);
    view->Choose(row);
    const std::string file = dir_ + "\\files\\" + names[row];
    EXPECT_NE(
        Text(view->Text()).find("out 0 " + file + "\nerr 0\nout 1 " + file + "\nout 2 " + file),
        std::string::npos)
        << Text(view->Text());
  }
}

// The view carries the batch: its progress, Stop by Escape in the view, the files not reached
// after it, Run them again, and a row's menu copying its command line.
TEST_F(WindowTest, TheOutputViewStopsTheBatchAndOffersWhatComesNext) {
  fs::create_directory(fs::path(Widen(dir_ + "\\files")));
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    std::ofstream(fs::path(Widen(dir_ + "\\files\\" + name))) << "x";
  SetEnvironmentVariableW(L"QUILLRUN_RECORD_SLEEP_MS", L"60000");
  ProcessLauncher launcher;
  TForm1& form = Open(
      "#quillrun: output=view\r\n1;SpaceAfterParam;FileList;Files;" + dir_ + "\\files;;*.txt\r\n",
      launcher);
  SendMessageW(form.btnRun, BM_CLICK, 0, 0);
  ASSERT_TRUE(Pump([&] { return form.OutputView() != nullptr && Records('S') >= 1; }));
  win32::OutputView* view = form.OutputView();
  ASSERT_TRUE(Pump([&] { return Text(view->Progress()) == "0 of 3: 0 done, 1 running"; }, 5000))
      << Text(view->Progress());
  EXPECT_TRUE(IsWindowVisible(view->StopButton()));
  EXPECT_TRUE(IsWindowVisible(view->PauseButton()));
  EXPECT_FALSE(IsWindowVisible(view->RunAgainButton()));
  EXPECT_EQ(Text(view->Heading()).rfind("1 a.txt: running", 0), 0u) << Text(view->Heading());

  // Escape in the view, as a typed key takes it.
  SetForegroundWindow(view->Window());
  SetFocus(view->Files());
  Press(VK_ESCAPE);
  ASSERT_TRUE(Pump([&] { return !form.Controller().BatchRunning(); })) << "Escape did not stop";
  EXPECT_EQ(Records('S'), 1u);
  const char* statuses[] = {"stopped by Stop", "not reached", "not reached"};
  for (int row = 0; row < 3; ++row) EXPECT_EQ(view->Cell(row, 1), statuses[row]) << row;
  EXPECT_FALSE(IsWindowVisible(view->StopButton()));
  EXPECT_TRUE(IsWindowVisible(view->RunAgainButton()));
  EXPECT_EQ(Text(view->Progress()).rfind("stopped at 1 of 3", 0), 0u) << Text(view->Progress());
  SendMessageW(view->FailedOnly(), BM_CLICK, 0, 0);
  EXPECT_EQ(view->Rows(), 3) << "what a retry runs";

  // A row's menu: its command line on the clipboard, as --dry-run writes it.
  ASSERT_TRUE(view->RowAction(1, 2));
  ASSERT_TRUE(OpenClipboard(nullptr));
  const HANDLE data = GetClipboardData(CF_UNICODETEXT);
  const std::wstring copied = data != nullptr ? static_cast<const wchar_t*>(GlobalLock(data)) : L"";
  if (data != nullptr) GlobalUnlock(data);
  CloseClipboard();
  EXPECT_EQ(win32::Narrow(copied), form.Controller().CommandLineOf(2));
  EXPECT_NE(win32::Narrow(copied).find("b.txt"), std::string::npos);
}

// The menu shows the batch output's choices as the radio entries they are, the chosen one
// marked, with the separator and the submenus the controller gives.
TEST_F(WindowTest, TheMenuMarksTheChosenBatchOutput) {
  RecordingLauncher launcher;
  TForm1& form = Open("1;;Text;Name;x\r\n", launcher);
  const auto marked = [&](const std::string& id) {
    std::vector<std::string> ids;
    const HMENU menu = win32::BuildMenu(form.Controller().Menu(), ids);
    const auto at = std::find(ids.begin(), ids.end(), id);
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_FTYPE | MIIM_STATE;
    const bool found =
        at != ids.end() &&
        GetMenuItemInfoW(menu, static_cast<UINT>(at - ids.begin() + 1), FALSE, &item);
    bool separator = false;
    for (int i = 0; i < GetMenuItemCount(menu); ++i)
      separator = separator || (GetMenuState(menu, i, MF_BYPOSITION) & MF_SEPARATOR) != 0;
    DestroyMenu(menu);
    EXPECT_TRUE(found) << id;
    EXPECT_TRUE(separator);
    EXPECT_NE(item.fType & MFT_RADIOCHECK, 0u) << id;
    return (item.fState & MFS_CHECKED) != 0;
  };
  form.Controller().MenuChosen("output:view");
  EXPECT_TRUE(marked("output:view"));
  EXPECT_FALSE(marked("output:terminal"));
  form.Controller().MenuChosen("output:terminal");
  EXPECT_FALSE(marked("output:view"));
  EXPECT_TRUE(marked("output:terminal"));
}

}  // namespace
}  // namespace quillrun
