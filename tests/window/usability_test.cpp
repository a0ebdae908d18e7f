// What the window offers beyond the template, on a real window: the checks' notes beside it,
// the user's edit of the command box, files dropped onto rows, Ctrl+O, and the controls as
// assistive technology reads them through the toolkit.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <functional>
#include <map>

#include "Fakes.h"

using namespace quillrun;
using namespace quillrun::testing;

namespace {

// Runs the event loop until done() holds, at most five seconds.
bool WaitFor(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

QString NotesText(TForm1& f) {
  return f.notesBox->findChild<QPlainTextEdit*>("notesText")->toPlainText();
}

TEST(Notes, TheChecksProblemsOpenBesideTheWindowWithoutHoldingIt) {
  WindowFixture w;
  TForm1& f = *w.form;
  w.Load(w.Write("warned.ini",
                 "/bin/echo;;Warned;400;500\nSearch\ninfo\n1;SpaceAfterParam;Filelist;F;/tmp\n"
                 "2;;List;Level;Verbose;-q=Quiet\n"));
  EXPECT_TRUE(w.errors.shown.empty()) << "warnings are no errors";
  EXPECT_TRUE(f.notesBox == nullptr || !f.notesBox->isVisible())
      << "it follows the window, not before it";
  std::map<QString, QRect> places;
  for (QWidget* control : f.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (!control->isWindow()) places[control->objectName()] = control->geometry();

  f.show();
  ASSERT_TRUE(WaitFor([&] { return f.notesBox != nullptr && f.notesBox->isVisible(); }));
  EXPECT_TRUE(f.notesBox->isWindow());
  EXPECT_FALSE(f.notesBox->isModal());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  const QString text = NotesText(f);
  EXPECT_TRUE(text.startsWith("The checks found in " + QString::fromStdString(f.Config().path)))
      << text.toStdString();
  EXPECT_TRUE(text.contains("line 4: warning: unknown kind 'Filelist'")) << text.toStdString();
  EXPECT_TRUE(text.contains("line 5: warning: the item 'Verbose' has no '='"))
      << text.toStdString();
  for (QWidget* control : f.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!control->isWindow()) {
      EXPECT_EQ(control->geometry(), places[control->objectName()])
          << control->objectName().toStdString();
    }
  }
  // The window works on while the box is open.
  f.btnGetCmd->click();
  EXPECT_EQ(f.txtCommand->toPlainText(), R"(/bin/echo "/tmp" "")");
  f.notesBox->close();
}

TEST(Notes, TheLoadersErrorIsToldOnceInTheErrorBox) {
  WindowFixture w;
  w.Load(WindowFixture::Data("bad_position.ini"));
  EXPECT_EQ(w.errors.shown.size(), 1u);
  w.form->show();
  QCoreApplication::processEvents();
  // Its only problem is the bad line, which the error box has told.
  EXPECT_EQ(w.form->notesBox, nullptr);
}

TEST(CommandBox, TypingIntoItUnticksUpdateCommandAndRunStartsWhatItShows) {
  WindowFixture w;
  TForm1& f = *w.form;
  w.Load(w.Write("c.ini", "/bin/echo;;Command\nSearch\ninfo\n1;;Text;Word;a\n"));
  f.btnGetCmd->click();
  EXPECT_TRUE(f.cbxUpdateCmd->isChecked()) << "Get Command's text is no edit";
  f.txtCommand->moveCursor(QTextCursor::End);
  QTest::keyClicks(f.txtCommand, " \"b c\"");
  EXPECT_FALSE(f.cbxUpdateCmd->isChecked());
  f.btnRun->click();
  ASSERT_EQ(w.launcher.launches.size(), 1u);
  EXPECT_EQ(w.launcher.launches[0].argv, (std::vector<std::string>{"/bin/echo", "a", "b c"}));
  // Ticked again, the controller's own text leaves it ticked.
  f.cbxUpdateCmd->setChecked(true);
  f.btnGetCmd->click();
  f.btnRun->click();
  EXPECT_TRUE(f.cbxUpdateCmd->isChecked());
  EXPECT_EQ(w.launcher.launches.back().argv, (std::vector<std::string>{"/bin/echo", "a"}));
}

// A drag of files from a file manager: their addresses, and the same as text, which an edit box
// would otherwise type in. Offered as copy, move or link, as file managers do.
struct Drag {
  explicit Drag(const std::vector<std::string>& paths) {
    QList<QUrl> urls;
    for (const std::string& p : paths) urls << QUrl::fromLocalFile(ToQ(p));
    mime.setUrls(urls);
    mime.setText(urls.isEmpty() ? QString() : urls.first().toString());
  }
  // Enters the widget and drops there when it is welcome; whether it was.
  bool DropOn(QWidget* target) {
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(QPoint(4, 4), actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(4, 4), actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // A move would let the file manager delete what the row only names.
    EXPECT_NE(drop.dropAction(), Qt::MoveAction);
    return true;
  }
  QMimeData mime;
};

TEST(Drop, FilesAndFoldersDroppedOntoARowSetIt) {
  WindowFixture w;
  TForm1& f = *w.form;
  const std::string d = w.dir.string();
  w.Load(w.Write("d.ini",
                 "/bin/echo;;Drops\nSearch\ninfo\n"
                 "1;;Text;Text;t\n2;;File;File;f\n3;;Dir;Dir;d\n4;;CurrDir;Work;w\n"
                 "5;;FileList;Files;/x;subdirs;*.jpg\n6;;List;List;a=A\n7;;Const;Const;k\n"
                 "8;;Output;Out;/o/{stem}\n"));
  std::filesystem::create_directories(w.dir / "in dir");
  const std::string file = w.Write("in dir/photo.jpg", "x"), folder = d + "/in dir";
  const struct {
    int row;
    std::string dropped;
    bool welcome;
    std::string text;  // the row's text afterwards
  } cases[] = {
      {1, file, true, file},
      {2, folder, false, "f"},
      {2, file, true, file},
      {3, folder, true, folder},
      {3, file, true, folder},
      {4, file, true, folder},
      {5, folder, true, folder + ";subdirs;*.jpg;"},
      {6, file, false, "A"},
      {7, file, false, "k"},
      {8, folder, false, "/o/{stem}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + " <- " + c.dropped);
    QWidget* target = f.KindOf(c.row) == RowKind::rkList
                          ? static_cast<QWidget*>(f.RowCombos[c.row]->lineEdit())
                          : static_cast<QWidget*>(f.RowEdits[c.row]);
    Drag drag({c.dropped});
    EXPECT_EQ(drag.DropOn(target), c.welcome);
    EXPECT_EQ(FromQ(f.KindOf(c.row) == RowKind::rkList ? f.RowCombos[c.row]->currentText()
                                                       : f.RowEdits[c.row]->text()),
              c.text);
  }
  // A web address is no path; several files are not one value.
  QMimeData web;
  web.setUrls({QUrl("https://example.org/a.jpg")});
  QDragEnterEvent enter(QPoint(4, 4), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(f.RowEdits[1], &enter);
  EXPECT_FALSE(enter.isAccepted());
  EXPECT_FALSE(Drag({file, file}).DropOn(f.RowEdits[1]));
  EXPECT_EQ(FromQ(f.RowEdits[1]->text()), file);
}

TEST(Menu, CtrlOAndTheMenuOpenAnotherConfiguration) {
  WindowFixture w;
  TForm1& f = *w.form;
  InDirectory in(w.dir);
  std::vector<std::string> opened;
  f.Controller().Services().openConfiguration = [&](const std::string& path) {
    opened.push_back(path);
  };
  w.Create({});
  w.dialogs.configurationAnswers = {std::string("/x/first.ini"), std::string("/x/second.ini")};
  f.show();
  f.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  QTest::keyClick(&f, Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(opened, std::vector<std::string>{"/x/first.ini"});
  EXPECT_EQ(w.dialogs.configurationStarts, std::vector<std::string>{w.dir.string()});
  auto* action = f.ContextMenu()->findChild<QAction*>("openConfiguration");
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->text(), QString::fromUtf8("Open configuration\u2026"));
  EXPECT_EQ(action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
  action->trigger();
  EXPECT_EQ(opened, (std::vector<std::string>{"/x/first.ini", "/x/second.ini"}));
  // A right click on the information box, which says how to open a file, offers it too.
  emit f.txtInfo->customContextMenuRequested(QPoint(5, 5));
  auto* infoMenu = f.txtInfo->findChild<QMenu*>("infoMenu");
  ASSERT_NE(infoMenu, nullptr);
  EXPECT_NE(infoMenu->findChild<QAction*>("openConfiguration"), nullptr);
  infoMenu->close();
}

// What assistive technology is handed: the toolkit's accessible tree (the same the desktop's
// accessibility bus serves, which tests/e2e/accessibility.sh reads as a screen reader does).
std::map<QString, QString> AccessibleChildren(TForm1& f) {
  std::map<QString, QString> names;  // object name -> accessible name
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&f);
  for (int k = 0; k < window->childCount(); ++k) {
    QAccessibleInterface* child = window->child(k);
    EXPECT_EQ(window->indexOfChild(child), k);
    names[child->object()->objectName()] = child->text(QAccessible::Name);
  }
  return names;
}

TEST(Accessibility, ShownRowsAreNamedByTheirLabelsAndHiddenOnesAreLeftOut) {
  WindowFixture w;
  TForm1& f = *w.form;
  w.Load(w.Write("a.ini",
                 "/bin/echo;;Named\nFind\ninfo\n1;;Text;Name & more;x\n"
                 "2;;List;Level;-1=Fast\n3;;File;Input file;/etc/hostname\n"));
  std::map<QString, QString> names = AccessibleChildren(f);
  EXPECT_EQ(names["Edit1"], "Name & more");
  EXPECT_EQ(names["Edit3"], "Input file");
  EXPECT_EQ(names["Button3"], "Find: Input file");
  EXPECT_EQ(names["Label1"], "Name & more");
  EXPECT_EQ(names["txtCommand"], "Command line");
  ASSERT_EQ(names.count("ComboBox2"), 1u);
  for (const char* hidden : {"Edit2", "ComboBox1", "Button1", "Button2", "Label4", "Edit10",
                             "Button10", "batchProgress"})
    EXPECT_EQ(names.count(hidden), 0u) << hidden;
  // The drop-down is labelled by its row's label.
  QAccessibleInterface* combo = QAccessible::queryAccessibleInterface(f.RowCombos[2]);
  const auto labels = combo->relations(QAccessible::Label);
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels[0].first->text(QAccessible::Name), "Level");
  // A control shown later is listed from then on.
  f.ShowProgress("1 of 3", 1, 3);
  names = AccessibleChildren(f);
  EXPECT_EQ(names.count("batchProgress"), 1u);
  EXPECT_EQ(names.count("Label11"), 0u);
}

}  // namespace
