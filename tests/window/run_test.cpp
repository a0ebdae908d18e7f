// Run on a real window with the recording launcher: single launches, batches over a real tree,
// the directory changes and what is put back, "Exit after run", and the batch's nested moment.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>

#include "Fakes.h"
#include "command/CollectFiles.h"

using namespace quillrun;
using namespace quillrun::testing;
namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

// What the window shows at one moment.
struct Moment {
  size_t launches = 0;
  std::string fileRow;  // the FileList row's text (empty without one)
  std::string command;
  std::string directory;
  bool operator==(const Moment&) const = default;
};

void PrintTo(const Moment& m, std::ostream* os) {
  *os << "{" << m.launches << ", \"" << m.fileRow << "\", \"" << m.command << "\", \""
      << m.directory << "\"}";
}

// A window whose program is <dir>/bin/prog; "@" in the parameter lines stands for <dir>.
struct RunWindow : WindowFixture {
  explicit RunWindow(std::string lines, bool exitAfterRun = false) {
    root = fs::canonical(dir).string();
    binDir = root + "/bin";
    fs::create_directories(binDir);
    program = binDir + "/prog";
    for (size_t at; (at = lines.find('@')) != std::string::npos;) lines.replace(at, 1, root);
    Load(Write("run.ini", program + (exitAfterRun ? ";ExitAfterStart" : ";") +
                              ";Run test;420;520\nSearch;Update;Exit;Get;Run\ninfo\n" + lines));
    EXPECT_TRUE(errors.shown.empty()) << errors.shown.front();
  }
  std::string Box() const { return FromQ(form->txtCommand->toPlainText()); }
  int FileRow() const { return form->Config().FileListRow(); }
  Moment Now() const {
    const int row = FileRow();
    return {launcher.launches.size(), row ? FromQ(form->RowEdits[row]->text()) : "", Box(),
            CurrentDirectory()};
  }
  // "P" stands for the program's path, "@" for the fixture's directory.
  std::string Expand(std::string text) const {
    if (text == "P" || text.rfind("P ", 0) == 0) text = program + text.substr(1);
    for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, root);
    return text;
  }
  Args Expand(Args argv) const {
    for (std::string& a : argv) a = Expand(a);
    return argv;
  }
  void Touch(const std::string& file) const {
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file) << "x";
  }

  std::string root;
  std::string binDir;
  std::string program;
};

// Watches for QCoreApplication::quit reaching the application and notes the moment.
class QuitProbe : public QObject {
 public:
  explicit QuitProbe(const RunWindow& window) : window_(window) { qApp->installEventFilter(this); }
  ~QuitProbe() override { qApp->removeEventFilter(this); }
  std::vector<Moment> quits;

 protected:
  bool eventFilter(QObject* target, QEvent* event) override {
    if (target == qApp && event->type() == QEvent::Quit) quits.push_back(window_.Now());
    return false;
  }

 private:
  const RunWindow& window_;
};

// Runs action from inside the application's event loop, where the running program handles a
// click; quit takes effect only there. The loop ends after the action either way.
void InsideEventLoop(const std::function<void()>& action) {
  QTimer::singleShot(0, qApp, [&] {
    action();
    QCoreApplication::exit(0);
  });
  QApplication::exec();
}

TEST(RunSingle, StartsTheBoxTextOnceWithoutWaiting) {
  const struct {
    const char* name;
    const char* lines;
    bool update;
    const char* box;       // the box before Run
    Args argv;
    const char* directory;
    const char* boxAfter;  // the box after Run
  } cases[] = {
      {"rebuilt", "1;SpaceAfterParam;Text;A;two words\n2;;Const;B;-x\n", true, "stale",
       {"P", "two words", "-x"}, "@/bin", R"(P "two words" "-x")"},
      {"the user's text", "1;;Text;A;a\n", false, R"(other "a b" c$ ;x)",
       {"other", "a b", "c$", ";x"}, "@/bin", R"(other "a b" c$ ;x)"},
      {"box never filled", "1;;Text;A;a\n", false, "", {}, "@/bin", ""},
      {"CurrDir row", "1;SpaceAfterParam;CurrDir;W;@/work\n2;;Text;A;a\n", true, "",
       {"P", "a"}, "@/work", R"(P "a")"},
      // Paths keep their quotes and blanks; a typed value's quotes still group; a no-break
      // space reaches the program as it is, not as the box's plain blank.
      {"paths stay whole", "1;SpaceAfterParam;File;F;@/a\"b c\".txt\n2;SpaceAfterParam;Dir;D;@/x y\"\n"
       "3;SpaceAfterParam;Text;T;a\" \"b\n4;;Text;N;no\xc2\xa0" "break\n", true, "",
       {"P", "@/a\"b c\".txt", "@/x y\"", "a", "b", "no\xc2\xa0" "break"}, "@/bin",
       "P \"@/a\"b c\".txt\" \"@/x y\"\" \"a\" \"b\" \"no break\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunWindow w(c.lines);
    fs::create_directories(w.root + "/work");
    InDirectory in(w.root);
    w.form->cbxUpdateCmd->setChecked(c.update);
    w.form->txtCommand->setPlainText(c.box);
    w.form->btnRun->click();

    ASSERT_EQ(w.launcher.launches.size(), 1u);
    const Launch& l = w.launcher.launches[0];
    EXPECT_EQ(l.argv, w.Expand(c.argv));
    EXPECT_FALSE(l.wait);
    EXPECT_EQ(l.directory, w.Expand(c.directory));
    EXPECT_EQ(w.Box(), w.Expand(c.boxAfter));
    EXPECT_EQ(CurrentDirectory(), l.directory) << "nothing is put back";
  }
}

TEST(RunSingle, RelativeCurrDirFollowsTheDirectoryOfTheMoment) {
  RunWindow w("1;SpaceAfterParam;CurrDir;W;sub\n2;;Text;A;a\n");
  fs::create_directories(w.root + "/sub/sub");
  InDirectory in(w.root);
  w.form->btnRun->click();
  w.form->btnRun->click();
  ASSERT_EQ(w.launcher.launches.size(), 2u);
  EXPECT_EQ(w.launcher.launches[0].directory, w.root + "/sub");
  EXPECT_EQ(w.launcher.launches[1].directory, w.root + "/sub/sub");
  EXPECT_EQ(CurrentDirectory(), w.root + "/sub/sub");
}

// A tree whose names hold blanks, a double quote and a line break; the masks fix the order.
struct BatchWindow : RunWindow {
  explicit BatchWindow(bool exitAfterRun = false, const char* masks = "a b.txt;q\"uote.txt;new?line.txt")
      : RunWindow(std::string("1;SpaceAfterParam;Const;Mode;-x\n"
                              "2;SpaceAfterParam;CurrDir;Work in;@/work\n"
                              "3;;FileList;Files;@/tree;subdirs;") +
                      masks + "\n",
                  exitAfterRun) {
    fs::create_directories(root + "/work");
    for (const char* name : {"a b.txt", "q\"uote.txt", "new\nline.txt", "other.log",
                             "sub dir/a b.txt", ".hidden/a b.txt"})
      Touch(root + "/tree/" + name);
    specification = root + "/tree;subdirs;" + masks;
    files = {root + "/tree/a b.txt", root + "/tree/q\"uote.txt", root + "/tree/new\nline.txt",
             root + "/tree/sub dir/a b.txt"};
  }
  std::string CommandFor(const std::string& file) const {
    return program + " \"-x\" \"" + file + "\"";
  }
  std::string specification;
  std::vector<std::string> files;
};

TEST(RunBatch, OneWaitedStartPerFileInListOrderThenPutsBack) {
  BatchWindow w;
  InDirectory in(w.root);
  std::vector<Moment> during;
  w.launcher.onStart = [&] { during.push_back(w.Now()); };
  w.form->SetBatchRefreshInterval(0);
  w.form->btnRun->click();
  ASSERT_TRUE(FinishBatch(*w.form));

  std::vector<std::string> collected;
  CollectFiles(w.specification, collected);
  ASSERT_EQ(collected, w.files);
  ASSERT_EQ(w.launcher.launches.size(), w.files.size());
  for (size_t k = 0; k < w.files.size(); ++k) {
    SCOPED_TRACE(w.files[k]);
    const Launch& l = w.launcher.launches[k];
    // Each name is one argument, and the CurrDir row plays no part in a batch.
    EXPECT_EQ(l.argv, (Args{w.program, "-x", w.files[k]}));
    EXPECT_TRUE(l.wait);
    EXPECT_EQ(l.directory, w.binDir);
    // The program gets its directory; Quillrun's own stays where it was. The next file starts
    // only once this one has ended.
    EXPECT_EQ(during[k], (Moment{k + 1, w.files[k], w.CommandFor(w.files[k]), w.root}));
    ASSERT_TRUE(w.launcher.programs[k]->status);
  }
  EXPECT_EQ(w.Now(), (Moment{4, w.specification, w.CommandFor(w.files.back()), w.root}));
}

TEST(RunBatch, WithoutUpdateCommandStartsTheBoxOnceAndLeavesTheRow) {
  BatchWindow w;
  fs::create_directories(w.binDir + "/rel");
  InDirectory in(w.root);
  w.form->cbxUpdateCmd->setChecked(false);
  // A relative CurrDir text is taken against the program's directory here.
  w.form->RowEdits[2]->setText("rel");
  w.form->txtCommand->setPlainText("tool \"a b\"");
  w.form->btnRun->click();
  ASSERT_EQ(w.launcher.launches.size(), 1u);
  EXPECT_EQ(w.launcher.launches[0].argv, (Args{"tool", "a b"}));
  EXPECT_FALSE(w.launcher.launches[0].wait);
  EXPECT_EQ(w.launcher.launches[0].directory, w.binDir + "/rel");
  EXPECT_EQ(w.Now(), (Moment{1, w.specification, "tool \"a b\"", w.root}));
}

TEST(RunBatch, NothingFoundStartsNothingAndPutsBack) {
  BatchWindow w(false, "*.none");
  InDirectory in(w.root);
  w.form->txtCommand->setPlainText("before");
  w.form->btnRun->click();
  EXPECT_EQ(w.Now(), (Moment{0, w.specification, "before", w.root}));
}

TEST(ExitAfterRun, QuitsOnceTheRunIsOverAndOnlyWhenChecked) {
  enum Mode { Single, SingleFailing, EmptyBox, Batch, EmptyBatch, FileListSingle };
  const struct {
    const char* name;
    Mode mode;
    size_t launches;
    bool quits;  // when checked
  } cases[] = {
      {"single", Single, 1, true},
      // Quitting as if it had run would hide the failure.
      {"single, start fails", SingleFailing, 1, false},
      {"box never filled", EmptyBox, 1, true},
      {"batch", Batch, 4, true},
      {"empty batch", EmptyBatch, 0, true},
      {"FileList, single launch", FileListSingle, 1, true},
  };
  for (const auto& c : cases) {
    for (const bool checked : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (checked ? ", checked" : ", unchecked"));
      const bool batch = c.mode == Batch || c.mode == EmptyBatch || c.mode == FileListSingle;
      std::optional<BatchWindow> batchWindow;
      std::optional<RunWindow> singleWindow;
      if (batch) {
        batchWindow.emplace(checked, c.mode == EmptyBatch ? "*.none" : "*.txt");
      } else {
        singleWindow.emplace("1;;Text;A;a\n", checked);
      }
      RunWindow* w = batch ? static_cast<RunWindow*>(&*batchWindow) : &*singleWindow;
      EXPECT_EQ(w->form->cbxExitAfterRun->isChecked(), checked);
      InDirectory in(w->root);
      if (c.mode == SingleFailing) w->launcher.failWith = StartResult::Error::NotFound;
      w->form->cbxUpdateCmd->setChecked(c.mode != EmptyBox && c.mode != FileListSingle);
      QuitProbe probe(*w);
      InsideEventLoop([&] {
        w->form->btnRun->click();
        EXPECT_TRUE(FinishBatch(*w->form));
      });

      EXPECT_EQ(w->launcher.launches.size(), c.launches);
      EXPECT_EQ(w->errors.shown.size(), c.mode == SingleFailing ? 1u : 0u);
      if (!checked || !c.quits) {
        EXPECT_TRUE(probe.quits.empty());
        continue;
      }
      ASSERT_FALSE(probe.quits.empty());
      // The first request comes after the last start; with a FileList row the last one comes
      // after the row has been put back.
      EXPECT_EQ(probe.quits.front().launches, c.launches);
      if (batch) {
        EXPECT_EQ(probe.quits.back().fileRow, batchWindow->specification);
        EXPECT_EQ(probe.quits.back().directory, w->root);
      }
    }
  }
}

TEST(RunErrors, AnExceptionInsideALaunchIsReportedInTheBoxAndOnStandardOutput) {
  // Single launch: nothing started, so Exit after run is not honoured.
  {
    RunWindow w("1;;Text;A;a\n", true);
    InDirectory in(w.root);
    w.launcher.onStart = [] { throw std::bad_alloc(); };
    QuitProbe probe(w);
    ::testing::internal::CaptureStdout();
    InsideEventLoop([&] { w.form->btnRun->click(); });
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Unknown error\n");
    EXPECT_EQ(w.Box(), "Unknown error");
    EXPECT_TRUE(probe.quits.empty());
    EXPECT_TRUE(w.errors.shown.empty());
  }
  // Batch: the file fails and the next one follows; the failure is listed at the end.
  {
    BatchWindow w;
    InDirectory in(w.root);
    w.launcher.onStart = [&] {
      if (w.launcher.launches.size() == 1) throw std::bad_alloc();
    };
    ::testing::internal::CaptureStdout();
    w.form->btnRun->click();
    ASSERT_TRUE(FinishBatch(*w.form));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Unknown error\n");
    EXPECT_EQ(w.Now(), (Moment{4, w.specification, w.CommandFor(w.files.back()), w.root}));
    ASSERT_EQ(w.errors.shown.size(), 1u);
    EXPECT_EQ(w.errors.details[0], w.files[0] + ": not started: Unknown error\n");
  }
}

TEST(RunErrors, WhatCannotStartIsReportedAndStartsNothing) {
  const struct {
    const char* name;
    std::string header;  // "P" for the program's path
    const char* lines;
    std::optional<StartResult::Error> failure;
    std::string message;  // "@" for the fixture's directory
  } cases[] = {
      {"missing CurrDir", "P", "1;SpaceAfterParam;CurrDir;W;@/gone\n2;;Text;A;a\n", std::nullopt,
       "The working directory @/gone cannot be entered: No such file or directory. Nothing was "
       "started."},
      {"empty CurrDir", "P", "1;SpaceAfterParam;CurrDir;W;\n2;;Text;A;a\n", std::nullopt,
       "The row \"W\" names no working directory: nothing was started."},
      {"missing program directory", "@/gone/prog", "1;;Text;A;a\n", std::nullopt,
       "The working directory @/gone cannot be entered: No such file or directory. Nothing was "
       "started."},
      {"program not found", "P", "1;;Text;A;a\n", StartResult::Error::NotFound,
       "The program @/bin/prog cannot be started: not found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunWindow w(c.lines, true);
    if (c.header != "P") {
      w.Load(w.Write("other.ini", w.Expand(c.header) + ";ExitAfterStart;T\nc\ni\n" + c.lines));
    }
    InDirectory in(w.root);
    w.launcher.failWith = c.failure;
    QuitProbe probe(w);
    InsideEventLoop([&] { w.form->btnRun->click(); });
    EXPECT_EQ(w.launcher.launches.size(), c.failure ? 1u : 0u);
    EXPECT_EQ(w.errors.shown, std::vector<std::string>{w.Expand(c.message)});
    EXPECT_TRUE(probe.quits.empty()) << "Exit after run is not honoured when nothing started";
    // Run enters the program's directory before it starts the program, and stays there.
    EXPECT_EQ(CurrentDirectory(), c.failure ? w.binDir : w.root);
  }
}

// A batch of four files whose programs run until the test ends them.
struct HeldBatch : BatchWindow {
  explicit HeldBatch(bool exitAfterRun = false) : BatchWindow(exitAfterRun) {
    launcher.outcome = [](const Launch&) { return std::optional<ExitStatus>(); };
    form->SetBatchRefreshInterval(0);
    form->show();
    form->btnRun->click();
  }
  // Ends the running program and lets the window start the next one.
  void EndCurrent(ExitStatus status = {}) {
    const size_t started = launcher.launches.size();
    launcher.programs.back()->End(status);
    Until([&] { return launcher.launches.size() > started || !form->BatchRunning(); });
  }
  static void Until(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  std::string Progress() const { return FromQ(form->batchProgress->text()); }
  std::string Title() const { return FromQ(form->windowTitle()); }
};

TEST(RunBatch, ShowsProgressAndLocksTheFormWhileItRuns) {
  HeldBatch w;
  for (size_t k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(w.launcher.launches.size(), k);
    const std::string progress = std::to_string(k) + " of 4";
    EXPECT_EQ(w.Progress(), progress);
    EXPECT_TRUE(w.form->batchProgress->isVisible());
    EXPECT_FALSE(w.form->Label11->isVisible());
    EXPECT_EQ(w.Title(), "Run test \xe2\x80\x94 " + progress);
    EXPECT_EQ(w.Now().fileRow, w.files[k - 1]);
    EXPECT_EQ(FromQ(w.form->btnRun->text()), "Stop");
    for (QWidget* locked : std::initializer_list<QWidget*>{
             w.form->RowEdits[2], w.form->RowEdits[3], w.form->RowButtons[3], w.form->btnGetCmd,
             w.form->cbxUpdateCmd, w.form->cbxExitAfterRun})
      EXPECT_FALSE(locked->isEnabled()) << FromQ(locked->objectName());
    EXPECT_TRUE(w.form->txtCommand->isReadOnly());
    EXPECT_TRUE(w.form->btnRun->isEnabled());
    w.EndCurrent(k == 2 ? ExitStatus{false, 3} : ExitStatus{});
  }
  ASSERT_FALSE(w.form->BatchRunning());
  EXPECT_EQ(w.Progress(), "4 done, 1 failed");
  EXPECT_EQ(w.Title(), "Run test");
  EXPECT_EQ(FromQ(w.form->btnRun->text()), "Run");
  EXPECT_TRUE(w.form->RowEdits[3]->isEnabled());
  EXPECT_FALSE(w.form->RowEdits[1]->isEnabled()) << "the Const row stays greyed";
  EXPECT_TRUE(w.form->btnGetCmd->isEnabled());
  EXPECT_FALSE(w.form->txtCommand->isReadOnly());
  EXPECT_EQ(w.Now().fileRow, w.specification);
  ASSERT_EQ(w.errors.shown.size(), 1u);
  EXPECT_EQ(w.errors.shown[0].rfind("1 of 4 files failed.\n", 0), 0u)
      << w.errors.shown[0];
  EXPECT_EQ(w.errors.details[0], w.files[1] + ": exit code 3\n");
  // The next Run brings the website link back.
  w.form->cbxUpdateCmd->setChecked(false);
  w.form->btnRun->click();
  EXPECT_FALSE(w.form->batchProgress->isVisible());
  EXPECT_TRUE(w.form->Label11->isVisible());
}

TEST(RunBatch, StopEndsTheRunningCommandAndStartsNoFurtherFile) {
  const struct {
    const char* name;
    std::function<void(HeldBatch&)> stop;
    bool stubborn;  // the program ignores SIGTERM: SIGKILL follows after the grace period
  } cases[] = {
      {"the Stop button", [](HeldBatch& w) { w.form->btnRun->click(); }, false},
      {"Escape", [](HeldBatch& w) { QTest::keyClick(w.form.get(), Qt::Key_Escape); }, false},
      {"a program that ignores SIGTERM", [](HeldBatch& w) { w.form->btnRun->click(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string here = CurrentDirectory();
    HeldBatch w(true);
    w.EndCurrent();
    ASSERT_EQ(w.launcher.launches.size(), 2u);
    w.launcher.programs[1]->endsOnTerminate = !c.stubborn;
    QuitProbe probe(w);
    c.stop(w);
    EXPECT_EQ(w.launcher.programs[1]->terminations, 1);
    ASSERT_TRUE(FinishBatch(*w.form));
    EXPECT_EQ(w.launcher.programs[1]->kills, c.stubborn ? 1 : 0);
    EXPECT_EQ(w.launcher.launches.size(), 2u);
    EXPECT_EQ(w.Now().fileRow, w.specification);
    EXPECT_EQ(CurrentDirectory(), here);
    EXPECT_EQ(w.Progress(), "stopped at 2 of 4, 0 failed");
    EXPECT_TRUE(w.errors.shown.empty()) << "the stopped command is no failure";
    EXPECT_TRUE(probe.quits.empty()) << "a stopped batch does not end Quillrun";
  }
}

TEST(RunBatch, ClosingTheWindowAsksWhetherToStop) {
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    HeldBatch w;
    w.dialogs.yesNoAnswers.push_back(yes);
    EXPECT_FALSE(w.form->close());
    ASSERT_EQ(w.dialogs.questions,
              std::vector<std::string>{"A batch is running (1 of 4). Stop it and close the window?"});
    if (!yes) {
      EXPECT_TRUE(w.form->isVisible());
      EXPECT_TRUE(w.form->BatchRunning());
      EXPECT_EQ(w.launcher.programs[0]->terminations, 0);
      w.EndCurrent();
      EXPECT_EQ(w.launcher.launches.size(), 2u) << "the batch goes on";
      w.form->StopBatch();
      ASSERT_TRUE(FinishBatch(*w.form));
      continue;
    }
    EXPECT_EQ(w.launcher.programs[0]->terminations, 1);
    ASSERT_TRUE(FinishBatch(*w.form));
    EXPECT_FALSE(w.form->isVisible()) << "closed once the batch has stopped";
    EXPECT_EQ(w.launcher.launches.size(), 1u);
  }
}

TEST(RunBatch, EachBatchIsLogged) {
  BatchWindow w;
  InDirectory in(w.root);
  const std::string state = w.root + "/state";
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  w.launcher.outcome = [&](const Launch& l) {
    return std::optional<ExitStatus>(l.argv.back() == w.files[1] ? ExitStatus{false, 3}
                                     : l.argv.back() == w.files[2] ? ExitStatus{true, 9}
                                                                    : ExitStatus{});
  };
  w.form->btnRun->click();
  ASSERT_TRUE(FinishBatch(*w.form));
  unsetenv("XDG_STATE_HOME");
  std::vector<std::filesystem::path> records;
  for (const auto& entry : fs::directory_iterator(state + "/quillrun"))
    records.push_back(entry.path());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(fs::status(state + "/quillrun").permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_EQ(w.errors.shown.size(), 1u);
  EXPECT_NE(w.errors.shown[0].find("The batch's record: " + records[0].string()),
            std::string::npos);
  std::ifstream file(records[0] / "batch.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0].rfind("# Quillrun batch log", 0), 0u);
  EXPECT_EQ(lines[1].rfind("started\t", 0), 0u);
  EXPECT_EQ(lines[2], "configuration\t" + w.dir.string() + "/run.ini");
  EXPECT_EQ(lines[3], "files\t4");
  const std::string expected[] = {"1\t0\t", "2\t3\t", "3\tsignal 9\t", "4\t0\t"};
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(lines[4 + k].rfind(expected[k], 0), 0u) << lines[4 + k];
    std::string path = w.files[k];
    for (size_t at; (at = path.find('\n')) != std::string::npos;) path.replace(at, 1, "\\n");
    EXPECT_EQ(lines[4 + k].substr(lines[4 + k].rfind('\t') + 1), path);
  }
  EXPECT_EQ(lines[8].substr(lines[8].rfind('\t') + 1), "4 done, 2 failed");
}

}  // namespace
