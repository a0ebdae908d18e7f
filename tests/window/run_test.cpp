// The Qt window's wiring of Run and the batch: its buttons, check boxes and command box reach
// the controller, a batch is watched by the real event loop (the launcher's programs end through
// a descriptor, as a pidfd does), the progress line, the locks, Escape, the close question,
// Exit after run and the stop signals. What Run decides is tested against the controller.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <filesystem>
#include <functional>

#include "Fakes.h"
#include "app/window/OutputView.h"

using namespace quillrun;
using namespace quillrun::testing;
namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

// Runs action from inside the application's event loop, where the program handles a click; a
// quit takes effect only there. The loop ends after the action either way.
void InsideEventLoop(const std::function<void()>& action) {
  QTimer::singleShot(0, qApp, [&] {
    action();
    QCoreApplication::exit(0);
  });
  QApplication::exec();
}

// Counts QCoreApplication::quit reaching the application.
class QuitProbe : public QObject {
 public:
  QuitProbe() { qApp->installEventFilter(this); }
  ~QuitProbe() override { qApp->removeEventFilter(this); }
  int quits = 0;

 protected:
  bool eventFilter(QObject* target, QEvent* event) override {
    if (target == qApp && event->type() == QEvent::Quit) ++quits;
    return false;
  }
};

// A window over a batch of three files in <dir>/tree, whose programs run until the test ends them.
struct BatchWindow : WindowFixture {
  explicit BatchWindow(bool exitAfterRun = false) {
    root = fs::canonical(dir).string();
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) std::ofstream(root + "/" + name) << "x";
    Load(Write("run.ini", root + "/prog" + (exitAfterRun ? ";ExitAfterStart" : ";") +
                              ";Run test;420;520\nSearch;Update;Exit;Get;Go\ninfo\n"
                              "1;SpaceAfterParam;Const;Mode;-x\n2;;FileList;Files;" +
                              root + ";;a.txt;b.txt;c.txt\n"));
    EXPECT_TRUE(errors.shown.empty());
    launcher.outcome = [](const Launch&) { return std::optional<ExitStatus>(); };
    form->Controller().SetBatchRefreshInterval(0);
    form->Controller().SetStopGrace(50);
    form->show();
  }
  void EndCurrent(ExitStatus status = {}) {
    const size_t started = launcher.launches.size();
    launcher.programs.back()->End(status);
    Until([&] { return launcher.launches.size() > started || !form->BatchRunning(); });
  }
  void StartBatch() {
    form->btnRun->click();
    Until([&] { return !launcher.launches.empty(); });
  }
  std::string Progress() const { return FromQ(form->batchProgress->text()); }
  std::string root;
};

TEST(RunWiring, RunStartsWhatTheBoxShowsFromTheCheckBoxesState) {
  WindowFixture w;
  w.Load(w.Write("single.ini", "/bin/prog;;T\nc\ni\n1;;Text;A;two words\n"));
  w.form->btnRun->click();
  ASSERT_EQ(w.launcher.launches.size(), 1u);
  EXPECT_EQ(w.launcher.launches[0].argv, (Args{"/bin/prog", "two words"}));
  EXPECT_EQ(FromQ(w.form->txtCommand->toPlainText()), "/bin/prog \"two words\"");
  // Unticked, the box is started as the user left it.
  w.form->cbxUpdateCmd->setChecked(false);
  w.form->txtCommand->setPlainText("other \"x y\"");
  w.form->btnRun->click();
  ASSERT_EQ(w.launcher.launches.size(), 2u);
  EXPECT_EQ(w.launcher.launches[1].argv, (Args{"other", "x y"}));
}

TEST(RunWiring, ABatchShowsItsProgressLocksTheFormAndStopsOnEscape) {
  BatchWindow w;
  w.StartBatch();
  EXPECT_EQ(w.Progress(), "1 of 3");
  EXPECT_TRUE(w.form->batchProgress->isVisible());
  EXPECT_FALSE(w.form->Label11->isVisible());
  EXPECT_EQ(FromQ(w.form->windowTitle()), "Run test \xe2\x80\x94 1 of 3");
  EXPECT_EQ(FromQ(w.form->RowEdits[2]->text()), w.root + "/a.txt");
  EXPECT_EQ(FromQ(w.form->btnRun->text()), "Stop");
  for (QWidget* locked : std::initializer_list<QWidget*>{w.form->RowEdits[2], w.form->RowButtons[2],
                                                         w.form->btnGetCmd, w.form->cbxUpdateCmd,
                                                         w.form->cbxExitAfterRun})
    EXPECT_FALSE(locked->isEnabled()) << FromQ(locked->objectName());
  EXPECT_TRUE(w.form->txtCommand->isReadOnly());
  w.EndCurrent({false, 3});
  EXPECT_EQ(w.Progress(), "2 of 3");
  // Escape stops it; the stubborn program is killed by the grace period's timer.
  w.launcher.programs[1]->endsOnTerminate = false;
  QTest::keyClick(w.form.get(), Qt::Key_Escape);
  EXPECT_EQ(w.launcher.programs[1]->terminations, 1);
  ASSERT_TRUE(FinishBatch(*w.form));
  EXPECT_EQ(w.launcher.programs[1]->kills, 1);
  EXPECT_EQ(w.launcher.launches.size(), 2u);
  EXPECT_EQ(w.Progress().rfind("stopped at 2 of 3, 1 failed; record: ", 0), 0u) << w.Progress();
  EXPECT_EQ(FromQ(w.form->windowTitle()), "Run test");
  EXPECT_EQ(FromQ(w.form->btnRun->text()), "Go");
  EXPECT_TRUE(w.form->RowEdits[2]->isEnabled());
  EXPECT_FALSE(w.form->RowEdits[1]->isEnabled()) << "the Const row stays greyed";
  EXPECT_FALSE(w.form->txtCommand->isReadOnly());
  EXPECT_EQ(FromQ(w.form->RowEdits[2]->text()), w.root + ";;a.txt;b.txt;c.txt");
  ASSERT_EQ(w.errors.shown.size(), 1u);
  EXPECT_EQ(w.errors.details[0], w.root + "/a.txt: exit code 3\n    no output\n");
}

TEST(RunWiring, ClosingTheWindowAsksAndClosesOnceTheBatchHasStopped) {
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    BatchWindow w;
    w.StartBatch();
    w.dialogs.yesNoAnswers.push_back(yes);
    EXPECT_FALSE(w.form->close());
    ASSERT_EQ(w.dialogs.questions.size(), 1u);
    if (!yes) {
      EXPECT_TRUE(w.form->isVisible());
      w.EndCurrent();
      EXPECT_EQ(w.launcher.launches.size(), 2u) << "the batch goes on";
      w.form->Controller().StopBatch();
      ASSERT_TRUE(FinishBatch(*w.form));
      continue;
    }
    ASSERT_TRUE(FinishBatch(*w.form));
    EXPECT_FALSE(w.form->isVisible()) << "closed once the batch has stopped";
  }
}

TEST(RunWiring, ExitAfterRunQuitsTheApplication) {
  BatchWindow w(true);
  QuitProbe probe;
  InsideEventLoop([&] {
    w.StartBatch();
    for (int k = 0; k < 2; ++k) w.EndCurrent();
    EXPECT_EQ(probe.quits, 0);
    w.EndCurrent();
    // (An application-wide filter sees the quit event once as such and once as qApp's own.)
    EXPECT_GT(probe.quits, 0);
  });
  EXPECT_FALSE(w.form->BatchRunning());
}

TEST(RunWiring, AStopSignalEndsTheProgramEvenFromInsideAModalBox) {
  // A plain box, and one that only its own buttons close, as the failure box with its actions.
  for (const bool actionsOnly : {false, true}) {
    SCOPED_TRACE(actionsOnly ? "a box of actions" : "an OK box");
    WindowFixture w;
    w.Load(w.Write("single.ini", "/bin/prog;;T\nc\ni\n1;;Text;A;a\n"));
    w.form->show();
    bool boxReturned = false;
    bool timedOut = false;
    QTimer::singleShot(0, qApp, [&] {
      QMessageBox box(QMessageBox::Critical, "Quillrun", "An error",
                      actionsOnly ? QMessageBox::NoButton : QMessageBox::Ok, w.form.get());
      if (actionsOnly) {
        box.addButton("Show the output", QMessageBox::ActionRole);
        box.addButton("Run them again", QMessageBox::ActionRole);
      }
      QTimer::singleShot(100, qApp, [&] { w.form->StopAndClose(); });
      QTimer::singleShot(5000, qApp, [&] {
        timedOut = true;
        box.done(0);
      });
      box.exec();
      boxReturned = true;
    });
    QApplication::exec();
    EXPECT_TRUE(boxReturned);
    EXPECT_FALSE(timedOut) << "the box held the program after the signal";
    EXPECT_FALSE(w.form->isVisible());
  }
}

TEST(RunWiring, TheOutputViewFollowsTheRunningCommandAndOpensFromTheProgressLine) {
  BatchWindow w;
  QAction* view = w.form->ContextMenu()->findChild<QAction*>("output:view");
  ASSERT_NE(view, nullptr);
  view->trigger();
  w.StartBatch();
  TOutputView* output = w.form->OutputView();
  ASSERT_NE(output, nullptr) << "a batch in the output view opens it";
  EXPECT_TRUE(output->isVisible());
  EXPECT_EQ(output->Rows(), 3);
  w.launcher.programs[0]->output.push_back("first line\n50%");
  Until([&] { return output->Shown() == "first line\n50%"; });
  EXPECT_EQ(output->Shown(), "first line\n50%");
  w.launcher.programs[0]->output.push_back("\r100%\n");
  w.EndCurrent();
  w.EndCurrent({false, 4});
  w.EndCurrent();
  ASSERT_FALSE(w.form->BatchRunning());
  output->hide();
  // The progress line reopens it; its list shows how each file went.
  QTest::mouseClick(w.form->batchProgress, Qt::LeftButton);
  EXPECT_TRUE(output->isVisible());
  output->Choose(1);
  EXPECT_EQ(w.form->Controller().Output().Status(1), "exit code 4");
}

}  // namespace
