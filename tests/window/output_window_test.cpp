// The Qt output view as the batch's control room: its progress line, Pause, Stop and Escape,
// the summary and its actions at the end, each row's time and last line, a row's menu, its
// place beside the form, the rows a refresh redraws, and a command that prints one endless
// line. What each row says is tested against the model (tests/unit/output_view_test.cpp).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeView>
#include <QtTest/QTest>
#include <filesystem>
#include <functional>
#include <memory>

#include "Fakes.h"
#include "app/window/OutputView.h"
#include "platform/posix/PollLoop.h"
#include "platform/posix/ProcessLauncher.h"

using namespace quillrun;
using namespace quillrun::testing;
namespace fs = std::filesystem;

namespace {

constexpr int kStatus = 1, kTime = 2, kLastLine = 4;

// A form over count files in <dir>/tree whose batch shows its output in the view, its programs
// running until the test ends them.
struct ViewWindow : WindowFixture {
  explicit ViewWindow(size_t count = 3, ScreenSize screen = {800, 600}, int jobs = 1)
      : WindowFixture(screen) {
    root = fs::canonical(dir).string() + "/tree";
    fs::create_directories(root);
    for (size_t k = 0; k < count; ++k) {
      const std::string name = std::string(1, static_cast<char>('a' + k % 26)) +
                               std::to_string(k / 26) + ".txt";
      std::ofstream(root + "/" + name) << "x";
    }
    Load(Write("run.ini", "#quillrun: output=view jobs=" + std::to_string(jobs) + "\n" + root +
                              "/prog;;Run test;420;520\nSearch;Update;Exit;Get;Go\ninfo\n"
                              "1;;FileList;Files;" + root + ";;*.txt\n"));
    EXPECT_TRUE(errors.shown.empty());
    launcher.outcome = [](const Launch&) { return std::optional<ExitStatus>(); };
    form->Controller().SetBatchRefreshInterval(0);
    form->Controller().SetStopGrace(50);
    form->show();
  }
  TOutputView* Start() {
    form->btnRun->click();
    EXPECT_TRUE(Until([&] { return form->OutputView() != nullptr && !launcher.launches.empty(); }));
    return form->OutputView();
  }
  void EndCurrent(ExitStatus status = {}) {
    const size_t started = launcher.launches.size();
    launcher.programs.back()->End(status);
    Until([&] { return launcher.launches.size() > started || !form->BatchRunning(); });
  }
  std::string root;
};

TEST(OutputViewWindow, CarriesTheBatchFromItsProgressToItsSummary) {
  ViewWindow w;
  TOutputView* view = w.Start();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->isVisible());
  EXPECT_TRUE(view->StopButton()->isVisible());
  EXPECT_TRUE(view->PauseButton()->isVisible());
  EXPECT_FALSE(view->RunAgainButton()->isVisible());
  EXPECT_EQ(FromQ(view->ProgressText()->text()), "0 of 3: 0 done, 1 running");

  // A running file's last line, redrawn with carriage returns, and how long it has run.
  w.launcher.programs[0]->output.push_back("start\nframe=1 time=00:00:01\r");
  w.launcher.programs[0]->output.push_back("frame=9 time=00:00:04\r");
  EXPECT_TRUE(Until([&] { return FromQ(view->Cell(0, kLastLine)) == "frame=9 time=00:00:04"; }));
  EXPECT_FALSE(view->Cell(0, kTime).isEmpty());
  EXPECT_EQ(FromQ(view->Heading()->text()).rfind("1 a0.txt: running for ", 0), 0u)
      << FromQ(view->Heading()->text());
  EXPECT_EQ(FromQ(view->Shown()), "start\nframe=9 time=00:00:04");

  // Pause and Resume.
  view->PauseButton()->click();
  EXPECT_TRUE(w.form->Controller().BatchPaused());
  EXPECT_TRUE(w.launcher.programs[0]->suspended);
  EXPECT_EQ(FromQ(view->PauseButton()->text()), "Resume");
  EXPECT_EQ(FromQ(view->ProgressText()->text()), "0 of 3: 0 done, 1 running, paused");
  view->PauseButton()->click();
  EXPECT_FALSE(w.form->Controller().BatchPaused());
  EXPECT_FALSE(w.launcher.programs[0]->suspended);
  EXPECT_EQ(FromQ(view->PauseButton()->text()), "Pause");

  // Escape in the view stops the batch.
  w.EndCurrent({false, 3});
  ASSERT_EQ(w.launcher.launches.size(), 2u);
  view->activateWindow();
  QTest::keyClick(view, Qt::Key_Escape);
  EXPECT_EQ(w.launcher.programs[1]->terminations, 1);
  ASSERT_TRUE(FinishBatch(*w.form));
  EXPECT_EQ(w.launcher.launches.size(), 2u);
  const char* statuses[] = {"exit code 3", "stopped by Stop", "not reached"};
  for (int row = 0; row < 3; ++row) EXPECT_EQ(FromQ(view->Cell(row, kStatus)), statuses[row]);

  // The summary and what can be done next; the failed files' list holds what a retry runs.
  EXPECT_FALSE(view->StopButton()->isVisible());
  EXPECT_FALSE(view->PauseButton()->isVisible());
  EXPECT_TRUE(view->RunAgainButton()->isVisible());
  EXPECT_EQ(FromQ(view->ProgressText()->text()).rfind("stopped at 2 of 3, 1 failed", 0), 0u)
      << FromQ(view->ProgressText()->text());
  view->findChild<QCheckBox*>("failedOnly")->setChecked(true);
  EXPECT_EQ(view->Rows(), 3);
  view->RunAgainButton()->click();
  EXPECT_TRUE(Until([&] { return w.launcher.launches.size() == 3u; }));
  EXPECT_EQ(w.launcher.launches[2].argv.back(), w.root + "/a0.txt");
  EXPECT_EQ(view->Rows(), 3) << "the new batch, every file listed";
  EXPECT_FALSE(view->findChild<QCheckBox*>("failedOnly")->isChecked());
  w.form->Controller().StopBatch();
  ASSERT_TRUE(FinishBatch(*w.form));
}

TEST(OutputViewWindow, ARowsMenuRunsItAgainOpensItsFolderCopiesItsCommandShowsItsRecord) {
  ViewWindow w(2);
  TOutputView* view = w.Start();
  ASSERT_NE(view, nullptr);
  w.launcher.programs[0]->output.push_back("some output\n");
  EXPECT_TRUE(Until([&] { return FromQ(view->Shown()) == "some output"; }));
  QMenu* menu = view->RowMenu(0);
  EXPECT_FALSE(menu->findChild<QAction*>("rowRunAgain")->isEnabled()) << "a batch runs";
  w.EndCurrent();
  w.EndCurrent();
  ASSERT_FALSE(w.form->BatchRunning());

  menu = view->RowMenu(0);
  const auto action = [&](const char* name) {
    QAction* found = menu->findChild<QAction*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  };
  for (const char* name : {"rowRunAgain", "rowOpenFolder", "rowCopyCommand", "rowShowRecord"})
    EXPECT_TRUE(action(name)->isEnabled()) << name;
  action("rowCopyCommand")->trigger();
  EXPECT_EQ(FromQ(QGuiApplication::clipboard()->text()), w.form->Controller().CommandLineOf(1));
  EXPECT_NE(w.form->Controller().CommandLineOf(1).find("a0.txt"), std::string::npos);
  action("rowOpenFolder")->trigger();
  ASSERT_EQ(w.shell.opened.size(), 1u);
  EXPECT_EQ(fs::path(w.shell.opened[0]), fs::path(w.root + "/"));
  action("rowShowRecord")->trigger();
  ASSERT_EQ(w.shell.opened.size(), 2u);
  EXPECT_EQ(w.shell.opened[1], w.form->Controller().Output().OutputPath(0));
  EXPECT_TRUE(fs::exists(w.shell.opened[1]));

  view->RowMenu(1)->findChild<QAction*>("rowRunAgain")->trigger();
  EXPECT_TRUE(Until([&] { return w.launcher.launches.size() == 3u; }));
  EXPECT_EQ(w.launcher.launches[2].argv.back(), w.root + "/b0.txt");
  EXPECT_EQ(view->Rows(), 1);
  w.EndCurrent();
  ASSERT_TRUE(FinishBatch(*w.form));
}

// The view never hides the form's Run/Stop button and progress line, and fits the screen at
// any scale (800 by 500 is a 1600 by 1000 screen at twice the scale).
TEST(OutputViewWindow, ItsPlaceIsOnTheScreenAndClearOfTheRunButton) {
  for (const ScreenSize screen : {ScreenSize{1600, 1000}, ScreenSize{800, 500}}) {
    SCOPED_TRACE(screen.width);
    ViewWindow w(2, screen);
    TOutputView* view = w.Start();
    ASSERT_NE(view, nullptr);
    const QRect at = view->frameGeometry();
    const QRect form = w.form->frameGeometry();
    EXPECT_TRUE(QRect(0, 0, screen.width, screen.height).contains(at)) << at.x() << "," << at.y()
                                                                       << " " << at.width() << "x"
                                                                       << at.height();
    const int runTop = w.form->btnRun->mapToGlobal(QPoint(0, 0)).y();
    EXPECT_TRUE(!at.intersects(form) || at.bottom() < runTop)
        << "over the Run button: " << at.bottom() << " >= " << runTop;
    w.form->Controller().StopBatch();
    ASSERT_TRUE(FinishBatch(*w.form));
  }
}

// A refresh redraws the rows that changed, never the whole list.
TEST(OutputViewWindow, ARefreshRedrawsOnlyTheRowsThatChanged) {
  ViewWindow w(300);
  TOutputView* view = w.Start();
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->Rows(), 300);
  QAbstractItemModel* model = view->findChild<QTreeView*>("outputFiles")->model();
  QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
  QSignalSpy reset(model, &QAbstractItemModel::modelReset);
  for (int k = 0; k < 5; ++k) {
    w.launcher.programs.back()->output.push_back("line " + std::to_string(k) + "\n");
    w.EndCurrent();
  }
  ASSERT_EQ(w.launcher.launches.size(), 6u);
  EXPECT_EQ(reset.count(), 0);
  ASSERT_GT(changed.count(), 0);
  for (const QList<QVariant>& signal : changed) {
    const auto first = signal[0].value<QModelIndex>(), last = signal[1].value<QModelIndex>();
    EXPECT_LE(last.row(), 5) << "rows " << first.row() << ".." << last.row();
    EXPECT_LE(last.row() - first.row(), 1) << "rows " << first.row() << ".." << last.row();
  }
  w.form->Controller().StopBatch();
  ASSERT_TRUE(FinishBatch(*w.form));
}

// The number after "[+" in a line cut for the view: how many bytes of it came beyond the cut.
size_t CutBytes(const std::string& line) {
  const size_t at = line.rfind("[+");
  return at == std::string::npos ? 0 : std::stoull(line.substr(at + 2));
}

// A command printing one endless line, or a 100 MB one, never holds the window: it shows the
// line cut, and Stop ends the batch at once. Real processes, as the program runs them.
TEST(OutputViewWindow, AnEndlessLineNeverHoldsTheWindow) {
  const struct {
    const char* name;
    const char* script;
    size_t seen;  // bytes of the line to wait for before Stop
  } cases[] = {
      {"a 100 MB line, then silence",
       "head -c 100000000 /dev/zero | tr '\\0' b; exec sleep 60\n", 100000000},
      {"an endless line", "exec tr '\\0' b < /dev/zero\n", 20000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessLauncher launcher;
    WindowServices services;
    RecordingErrorBox errors;
    FakeDialogs dialogs;
    RecordingShell shell;
    services.dialogs = &dialogs;
    services.errorBox = &errors;
    services.shell = &shell;
    services.launcher = &launcher;
    services.batchLoop = [] { return std::make_unique<PollLoop>(); };
    services.screen = ScreenSize{1600, 1000};
    const fs::path dir = fs::temp_directory_path() / ("quillrun_long_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "a.txt") << "x";
    std::ofstream(dir / "long.sh") << c.script;
    std::ofstream(dir / "long.ini") << "#quillrun: output=view\n/bin/sh;;Long line;420;520\nc\ni\n"
                                       "1;SpaceAfterParam;Const;Script;" + (dir / "long.sh").string() +
                                           "\n2;;FileList;Files;" + dir.string() + ";;a.txt\n";
    auto form = std::make_unique<TForm1>(services);
    form->Guarded([&] { form->FormCreate({(dir / "long.ini").string()}); });
    form->show();
    form->btnRun->click();
    ASSERT_TRUE(Until([&] { return form->OutputView() != nullptr; }));
    TOutputView* view = form->OutputView();
    const BatchOutput& output = form->Controller().Output();
    ASSERT_TRUE(Until(
        [&] { return output.Size() == 1 && CutBytes(output.LastLine(0)) + 2048 >= c.seen; },
        120000))
        << output.LastLine(0).substr(2048);
    EXPECT_LE(output.LastLine(0).size(), 2100u);
    EXPECT_TRUE(form->BatchRunning());
    ASSERT_TRUE(Until([&] { return view->Shown().size() > 2048; }));
    EXPECT_LE(view->Shown().size(), 2100);
    // Stop answers however much the command prints (a generous bound: this is no timing).
    view->StopButton()->click();
    EXPECT_TRUE(Until([&] { return !form->BatchRunning(); }, 5000)) << "Stop was not answered";
    EXPECT_EQ(FromQ(view->Cell(0, kStatus)), "stopped by Stop");
    form.reset();
    fs::remove_all(dir);
  }
}

}  // namespace
