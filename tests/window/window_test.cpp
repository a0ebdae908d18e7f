// Start-up, the window template, the configuration loader and the row set-up, on a real window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QWindow>
#include <map>

#include "Fakes.h"
#include "config/RowKind.h"
#include "form/Placement.h"

using namespace quillrun;
using enum RowKind;
using namespace quillrun::testing;

namespace {

// Reads the text of whichever control it is given. QAbstractButton covers push buttons and check
// boxes alike. Anything else, a combo box or a null pointer included, gives an empty string, so
// the tests read drop-downs through currentText().
QString Text(QWidget* w) {
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* p = qobject_cast<QPlainTextEdit*>(w)) return p->toPlainText();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  return {};
}

// The background colour of an edit box, which tells the two states apart: the tests expect clWhite
// for an enabled one and clMenu for a disabled one.
QColor Base(QWidget* w) { return w->palette().color(QPalette::Base); }

// What the information box says when no configuration file could be read.
QString NoConfigurationInfo() {
  return "No configuration file is loaded.\nOpen one with Ctrl+O or the menu (right click).\n"
         "To write one, " +
         QString::fromUtf8(ConfigurationHelp()) + ".";
}

// info: the information box's text (a file that could not be read: NoConfigurationInfo()).
void ExpectTemplateState(TForm1& f, const QString& info = "") {
  EXPECT_EQ(f.windowTitle(), "Form1");
  EXPECT_EQ(f.x(), 242);
  EXPECT_EQ(f.y(), 66);
  EXPECT_EQ(f.OuterWidth(), 361);
  EXPECT_EQ(f.OuterHeight(), 630);
  EXPECT_EQ(Text(f.txtInfo), info);
  EXPECT_EQ(Text(f.txtCommand), "");
  EXPECT_TRUE(f.cbxUpdateCmd->isChecked());
  EXPECT_TRUE(f.cbxExitAfterRun->isChecked());
  EXPECT_EQ(Text(f.btnGetCmd), "Get Command");
  EXPECT_EQ(Text(f.btnRun), "Run");
  EXPECT_EQ(Text(f.cbxUpdateCmd), "Update Command");
  EXPECT_EQ(Text(f.cbxExitAfterRun), "Exit after run");
  // The row arrays are indexed by row number, 1 to 10. isHidden() is asked because it tells of the
  // control's own hiding; isVisible() would be false for every control while the window itself is
  // not shown.
  for (int k = 1; k <= 10; ++k) {
    EXPECT_TRUE(f.RowLabels[k]->isHidden()) << k;
    EXPECT_EQ(Text(f.RowLabels[k]), "") << k;
    EXPECT_TRUE(f.RowEdits[k]->isHidden());
    EXPECT_FALSE(f.RowEdits[k]->isEnabled());
    EXPECT_EQ(Text(f.RowEdits[k]), "");
    EXPECT_EQ(Base(f.RowEdits[k]), clMenu);
    EXPECT_TRUE(f.RowCombos[k]->isHidden());
    EXPECT_EQ(f.RowCombos[k]->count(), 0);
    EXPECT_EQ(f.RowCombos[k]->currentText(), "");
    EXPECT_TRUE(f.RowButtons[k]->isHidden());
    EXPECT_EQ(f.KindOf(k), rkNone);
  }
  EXPECT_EQ(f.RowCount(), 0);
}

// Where the header asks the window to be, the screen's defaults filled in.
WindowPlace Place(const TForm1& f) { return ResolvePlace(*f.Config().header, 800, 600); }

TEST(Template, ControlsPlacesAndTabOrder) {
  // Neither Load nor Create is called, so the form is seen as it was built, before any row set-up.
  WindowFixture w;
  TForm1& f = *w.form;
  // Rows 1 and 10 stand for the ten. Their tops differ by 216, which is nine steps of 24: labels
  // from 108 to 324, edits from 104 to 320, buttons from 106 to 322. Edit1 and ComboBox1 share one
  // rectangle, since a row shows one or the other.
  const struct {
    const char* name;
    int left, top, width, height;
  } controls[] = {
      {"txtInfo", 8, 4, 329, 93},     {"Label1", 8, 108, 48, 20},    {"Edit1", 96, 104, 161, 28},
      {"ComboBox1", 96, 104, 161, 28}, {"Button1", 264, 106, 75, 25}, {"Label10", 8, 324, 57, 20},
      {"Edit10", 96, 320, 161, 28},   {"Button10", 264, 322, 75, 25}, {"cbxUpdateCmd", 8, 364, 161, 17},
      {"cbxExitAfterRun", 176, 364, 161, 17}, {"btnGetCmd", 8, 384, 161, 65},
      {"btnRun", 176, 384, 162, 65},  {"txtCommand", 8, 456, 330, 105},
  };
  for (const auto& c : controls) {
    auto* widget = f.findChild<QWidget*>(c.name);
    ASSERT_NE(widget, nullptr) << c.name;
    EXPECT_EQ(widget->geometry(), QRect(c.left, c.top, c.width, c.height)) << c.name;
  }
  EXPECT_EQ(f.Label11->geometry().topLeft(), QPoint(8, 564));
  EXPECT_EQ(f.findChild<QLabel*>("Label3")->text(), "Label3");  // until InitRows empties it
  EXPECT_EQ(f.findChild<QPushButton*>("Button4")->text(), "Search");
  EXPECT_EQ(f.txtInfo->font().pixelSize(), 16);
  EXPECT_EQ(f.txtInfo->font().styleHint(), QFont::TypeWriter);
  EXPECT_EQ(f.font().styleHint(), QFont::SansSerif);
  EXPECT_TRUE(f.Label11->font().underline());
  EXPECT_EQ(f.Label11->palette().color(QPalette::WindowText), clBlue);
  EXPECT_EQ(f.palette().color(QPalette::Window), clBtnFace);
  EXPECT_FALSE(f.windowIcon().isNull());
  const QImage icon(":/quillrun/quillrun.xpm");
  EXPECT_EQ(icon.size(), QSize(32, 32));
  EXPECT_LE(icon.colorCount(), 16);
  // Both images are brought to one pixel format first, because QImage's comparison is about
  // content and the pixmap may come back in another format than the file.
  EXPECT_EQ(f.windowIcon().pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32),
            icon.convertToFormat(QImage::Format_ARGB32));

  // Following the tab chain from Edit1 visits the template's order.
  QStringList chain;
  QWidget* w0 = f.findChild<QWidget*>("Edit1");
  // The focus chain is a ring without an end, so the loop stops by count. 36 is ten edits, ten
  // drop-downs and ten buttons, plus the two buttons, two check boxes and two text boxes of the
  // form. With fewer matches it would go round again and repeat names.
  for (QWidget* cur = w0; chain.size() < 36; cur = cur->nextInFocusChain()) {
    // The parent test leaves out widgets inside other controls, such as a drop-down's own edit
    // box; the focus policy leaves out the labels. The & binds tighter than the &&, so it is the
    // policy alone that is masked.
    if (cur->parentWidget() == &f && cur->focusPolicy() & Qt::TabFocus) chain << cur->objectName();
  }
  EXPECT_EQ(chain.mid(0, 6), (QStringList{"Edit1", "Button1", "Edit2", "Edit3", "ComboBox1", "Edit4"}));
  // mid(24, 3) takes positions 24 to 26 counted from 0, and mid(30) below takes the last six of
  // the 36.
  EXPECT_EQ(chain.mid(24, 3), (QStringList{"Button10", "btnRun", "txtInfo"}));
  EXPECT_EQ(chain.mid(30), (QStringList{"ComboBox9", "ComboBox10", "txtCommand", "btnGetCmd",
                                         "cbxUpdateCmd", "cbxExitAfterRun"}));
}

TEST(StartUp, NoArgumentAndNoDefaultFileOpensTheTemplate) {
  WindowFixture w;
  // The current directory is the fixture's own, where no Quillrun.ini has been written, so the
  // default name finds nothing.
  InDirectory in(w.dir);
  w.Create({});
  // The template, but for the information box, which says how to get a configuration.
  ExpectTemplateState(*w.form, NoConfigurationInfo());
  EXPECT_EQ(w.form->Config().FileListRow(), 0);
  EXPECT_EQ(w.form->Config().CurrDirRow(), 0);
  EXPECT_TRUE(w.errors.shown.empty());
  w.form->btnGetCmd->click();
  EXPECT_EQ(Text(w.form->txtCommand), "");
}

TEST(StartUp, DefaultNameAndRelativeArgumentAreTakenAgainstTheCurrentDirectory) {
  WindowFixture w;
  InDirectory in(w.dir);
  // The file has to be there before Create, which looks for it by its default name when it gets no
  // argument.
  w.Write("Quillrun.ini", "prog;;Default file\n");
  w.Create({});
  EXPECT_EQ(w.form->windowTitle(), "Default file");
  EXPECT_EQ(w.form->Config().ProgramPath(), w.dir.string() + "/prog");

  WindowFixture w2;
  InDirectory in2(w2.dir);
  std::filesystem::create_directory(w2.dir / "conf");
  w2.Write("conf/a b.ini", "prog;;Relative\n");
  // Only the first argument counts. ignored.ini does not exist, and the title shows that the file
  // named first was loaded.
  w2.Create({"conf/a b.ini", "ignored.ini"});
  EXPECT_EQ(w2.form->windowTitle(), "Relative");
}

TEST(Loader, EmptyAndCommentOnlyFilesKeepTheTemplate) {
  for (const char* name : {"empty.ini", "comments_only.ini"}) {
    WindowFixture w;
    w.Load(WindowFixture::Data(name));
    // No information text is passed: a file that was read but holds nothing leaves the box empty,
    // unlike one that could not be read, which brings up the hint.
    ExpectTemplateState(*w.form);
    EXPECT_EQ(w.form->Config().ProgramPath(), "");
    EXPECT_EQ(w.form->Config().FileListRow(), 0) << name;
  }
}

TEST(Loader, HeaderOnly) {
  WindowFixture w;
  InDirectory in(w.dir);
  w.Load(WindowFixture::Data("header_only.ini"));
  TForm1& f = *w.form;
  EXPECT_EQ(f.windowTitle(), "Header only");
  EXPECT_EQ(f.Config().ProgramPath(), w.dir.string() + "/prog");
  EXPECT_TRUE(f.cbxExitAfterRun->isChecked());
  EXPECT_EQ(f.OuterWidth(), 400);
  EXPECT_EQ(f.OuterHeight(), 300);
  // 200 and 150 are the centred place on an 800 by 600 screen: (800 - 400) / 2 and (600 - 300) /
  // 2.
  EXPECT_EQ(f.x(), 200);
  EXPECT_EQ(f.y(), 150);
  EXPECT_EQ(Text(f.btnRun), "Run");
  EXPECT_EQ(f.RowCount(), 0);
  EXPECT_EQ(f.Config().FileListRow(), 0);
}

TEST(Loader, ExtremeHeaderNumbersAreKeptButNotOverflowed) {
  WindowFixture w;
  // The fields after the third semicolon are width, height, left and top. Place() gives what the
  // header asks for, before the window is fitted to the screen, so the extremes are expected back
  // unchanged.
  w.Load(w.Write("x.ini", "p;;;2147483647;2147483647;-2147483648;-2147483648\n"));
  TForm1& f = *w.form;
  EXPECT_EQ(Place(f).width, INT32_MAX);
  EXPECT_EQ(Place(f).left, INT32_MIN);
  EXPECT_TRUE(w.errors.shown.empty());
  WindowFixture defaults;  // the centring defaults of a huge window
  defaults.Load(defaults.Write("d.ini", "p;;;2147483647;-2147483648\n"));
  EXPECT_EQ(Place(*defaults.form).left, (800 - 2147483647) / 2);
  // 600 + 2147483648 is 2147484248, more than a 32-bit int holds, while half of it, 1073742124,
  // fits again. The subtraction therefore has to be done in a wider type, and only the result
  // narrowed.
  EXPECT_EQ(Place(*defaults.form).top, 1073742124);  // (600 + 2^31) / 2, past the 32-bit difference
}

TEST(Loader, AllRowKinds) {
  // Taken before the form is made, to show at the end that making it did not change the
  // application's font.
  const QFont applicationFont = QGuiApplication::font();
  WindowFixture w;
  w.Load(WindowFixture::Data("all_kinds.ini"));
  TForm1& f = *w.form;
  // The message after << is evaluated only when the check fails, so front() is not called on an
  // empty list.
  ASSERT_TRUE(w.errors.shown.empty()) << w.errors.shown.front();
  EXPECT_EQ(f.windowTitle(), "Every kind");
  EXPECT_EQ(f.Config().ProgramPath(), "/usr/bin/printf");
  EXPECT_EQ(QRect(f.x(), f.y(), f.OuterWidth(), f.OuterHeight()), QRect(10, 20, 420, 520));
  EXPECT_EQ(Text(f.RowButtons[1]), "Find");
  EXPECT_EQ(Text(f.RowButtons[10]), "Find");
  EXPECT_EQ(Text(f.cbxUpdateCmd), "Rebuild");
  EXPECT_EQ(Text(f.cbxExitAfterRun), "Quit after run");
  EXPECT_EQ(Text(f.btnGetCmd), "Show");
  EXPECT_EQ(Text(f.btnRun), "Go");
  EXPECT_EQ(Text(f.txtInfo), "Line one\nLine two\n\nLine four");
  EXPECT_EQ(f.RowCount(), 9);

  // One entry for each row of the file, in order. A Const row shows its edit box but disabled; a
  // List row shows the drop-down in its place; an Output row can be edited but has no search
  // button. The row of unknown kind is rkNone and still works like a Text row.
  const struct {
    RowKind kind;
    const char* label;
    const char* text;  // the edit's text (List: the drop-down's shown text)
    bool editShown, editEnabled, comboShown, searchShown;
  } rows[] = {
      {rkConst, "Format", "%s\\n", true, false, false, false},
      {rkText, "Free text", "hello world", true, true, false, false},
      {rkDir, "Folder", "/tmp", true, true, false, true},
      {rkFile, "A file", "/etc/hostname", true, true, false, true},
      {rkList, "Level", "Fast", false, false, true, false},
      {rkFileList, "Files", "/tmp;subdirs;*.txt;*.log", true, true, false, true},
      {rkCurrDir, "Work in", "/tmp", true, true, false, true},
      {rkNone, "Unknown kind", "typed", true, true, false, false},
      {rkOutput, "Converted", "/t/{subdir}/{stem}.png", true, true, false, false},
  };
  // k is the row number, counted from 1, while the table counts from 0.
  for (int k = 1; k <= 9; ++k) {
    const auto& r = rows[k - 1];
    SCOPED_TRACE(k);
    EXPECT_EQ(f.Config().Row(k)->position, k);
    // In this file the first six rows ask for a space after the parameter and the last three do
    // not.
    EXPECT_EQ(f.Config().Row(k)->spaceAfter, k <= 6);
    EXPECT_EQ(f.KindOf(k), r.kind);
    // isVisibleTo(&f) tells whether the control would be seen if the form were shown. The form is
    // not shown here, so isVisible() would be false throughout.
    EXPECT_TRUE(f.RowLabels[k]->isVisibleTo(&f));
    EXPECT_EQ(Text(f.RowLabels[k]), r.label);
    EXPECT_EQ(f.RowEdits[k]->isVisibleTo(&f), r.editShown);
    EXPECT_EQ(f.RowEdits[k]->isEnabled(), r.editEnabled);
    EXPECT_EQ(Base(f.RowEdits[k]), r.editEnabled ? clWhite : clMenu);
    EXPECT_EQ(f.RowCombos[k]->isVisibleTo(&f), r.comboShown);
    EXPECT_EQ(f.RowButtons[k]->isVisibleTo(&f), r.searchShown);
    EXPECT_EQ(r.comboShown ? f.RowCombos[k]->currentText() : Text(f.RowEdits[k]), r.text);
  }
  EXPECT_EQ(Text(f.RowEdits[5]), "");
  QComboBox* list = f.RowCombos[5];
  EXPECT_TRUE(list->isEditable());  // the user can type into a List row's drop-down
  // The form is made in its own fonts; the toolkit's default, which dialogs use, is unchanged.
  EXPECT_EQ(list->lineEdit()->font().toString(), f.font().toString());
  EXPECT_EQ(list->view()->font().toString(), f.font().toString());
  EXPECT_EQ(QGuiApplication::font().toString(), applicationFont.toString());
  EXPECT_EQ(list->count(), 3);
  EXPECT_EQ(list->itemText(2), "Default");
  // The drop-down shows "Fast" as text in its edit box with no item selected, so code that needs
  // the chosen item cannot go by the index alone.
  EXPECT_EQ(list->currentIndex(), -1);
  // Each item's value is followed by a semicolon: "-1;" and "-9;", then a lone ";" for the third
  // item, whose value is empty.
  EXPECT_EQ(f.Config().Row(5)->list.ListValues(), "-1;-9;;");
  // RowDialogs is indexed by row number too. Row 4 holds /etc/hostname, and its dialog starts in
  // the directory of that file.
  EXPECT_EQ(f.Controller().RowDialogs[4].InitialDir, "/etc");
  EXPECT_EQ(f.Config().FileListRow(), 6);
  EXPECT_EQ(f.Config().CurrDirRow(), 7);
  EXPECT_FALSE(f.RowLabels[10]->isVisibleTo(&f));
}

TEST(Loader, BundledExample) {
  WindowFixture w;
  w.Load(QUILLRUN_SOURCE_DIR "/examples/Quillrun.ini");
  EXPECT_TRUE(w.errors.shown.empty());
  EXPECT_EQ(w.form->RowCount(), 6);
  // Expected is the program without quotes and each argument in double quotes. In the last one the
  // second field, which holds "subdirs" in the file list of the test above, is empty.
  w.form->btnGetCmd->click();
  // The command line test expects the same text from --print.
  EXPECT_EQ(Text(w.form->txtCommand),
            "/usr/bin/ls \"-l\" \"-1\" \"--human-readable\" \"/etc/apt\" "
            "\"/etc/hostname\" \"/etc;;host*;*-release\"");
}

TEST(Loader, BadPositionNumberStopsLoadingAndIsReported) {
  WindowFixture w;
  w.Load(WindowFixture::Data("bad_position.ini"));
  TForm1& f = *w.form;
  // An ASSERT, since the next check reads element 0.
  ASSERT_EQ(w.errors.shown.size(), 1u);
  EXPECT_EQ(w.errors.shown[0],
            WindowFixture::Data("bad_position.ini") + ", line 6: 'x' is not a valid integer value.");
  EXPECT_TRUE(f.RowEdits[1]->isVisibleTo(&f));
  EXPECT_EQ(Text(f.RowEdits[2]), "b");
  EXPECT_FALSE(f.RowLabels[3]->isVisibleTo(&f));
  EXPECT_FALSE(f.RowLabels[4]->isVisibleTo(&f));
  // The rows on screen are the loaded rows: the command takes exactly what the user sees.
  EXPECT_EQ(f.RowCount(), 2);
  f.btnGetCmd->click();
  EXPECT_EQ(Text(f.txtCommand), R"(/bin/echo "a" "b")");
  EXPECT_EQ(f.Config().FileListRow(), 0);
  EXPECT_EQ(f.windowTitle(), "Bad position");
  EXPECT_EQ(Text(f.txtInfo), "Two rows load, the third stops the loader.");
}

TEST(Loader, UnreadableFileReportsTheRunTimeMessage) {
  WindowFixture w;
  // The file has a title of its own, so the check for "Form1" below shows that nothing of it
  // reached the window.
  std::string path = w.Write("locked.ini", "p;;Locked\n");
  std::string reason = "File access denied.";
  if (::geteuid() == 0) {
    // Permissions do not stop root; a file that fails on its first read shows the read path.
    path = "/proc/self/mem";
    reason = "I/O error 5: Input/output error.";
  } else {
    // Without any permission even the owner cannot open the file, so the failure comes at opening
    // and has another message than the failed read that root gets.
    std::filesystem::permissions(path, std::filesystem::perms::none);
  }
  w.Load(path);
  ASSERT_EQ(w.errors.shown.size(), 1u);
  EXPECT_EQ(w.errors.shown[0], path + ": " + reason);
  EXPECT_EQ(w.form->windowTitle(), "Form1");
  EXPECT_EQ(w.form->RowCount(), 0);
}

TEST(Loader, LinesAfterTheTenthAreReportedOnce) {
  std::string text = "p\nc\ni\n";
  // Rows 11 and 12 are both too many, yet a single message is expected for the two.
  for (int k = 1; k <= 12; ++k) text += std::to_string(k) + ";;Text;Row " + std::to_string(k) + ";v\n";
  WindowFixture w;
  w.Load(w.Write("many.ini", text));
  EXPECT_EQ(w.form->RowCount(), 10);
  EXPECT_EQ(Text(w.form->RowLabels[10]), "Row 10");
  ASSERT_EQ(w.errors.shown.size(), 1u);
  EXPECT_NE(w.errors.shown[0].find("after the tenth"), std::string::npos);
}

TEST(Loader, TextsAreShownAsWritten) {
  // Longer than the 32767 characters a QLineEdit takes by default, so the value would be cut if
  // the edit boxes kept that limit.
  const std::string longValue(40000, 'x');
  WindowFixture w;
  w.Load(w.Write("t.ini", "p;;Files [*] here\nc\ni\n1;;Text;<b>Bold</b> <i>x;v\n2;;Const;Long;" +
                              longValue + "\n"));
  TForm1& f = *w.form;
  EXPECT_EQ(Text(f.RowLabels[1]), "<b>Bold</b> <i>x");
  // text() returns the raw string in any format, so the format is checked as well: QLabel's
  // default would guess from the tags that this is rich text and draw it bold.
  EXPECT_EQ(f.RowLabels[1]->textFormat(), Qt::PlainText);
  EXPECT_EQ(FromQ(Text(f.RowEdits[2])), longValue);
  // Asking for winId() makes the native window; before that, windowHandle() is null.
  f.winId();
  // Qt treats "[*]" in a window title as the place of its mark for unsaved changes and drops it
  // from the native title. The native title is therefore the one compared.
  EXPECT_EQ(f.windowHandle()->title(), "Files [*] here");

  // Tab moves on from the text boxes instead of typing into them.
  f.txtCommand->setPlainText("cmd");
  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t");
  QApplication::sendEvent(f.txtCommand, &tab);
  EXPECT_EQ(Text(f.txtCommand), "cmd");
}

TEST(Loader, WhatIsNoConfigurationFileIsNamedInTheErrorBox) {
  WindowFixture w;
  const std::string fifo = (w.dir / "fifo.ini").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string loop = (w.dir / "loop.ini").string();
  // A link that points to itself can never be resolved, so the system refuses it with "Too many
  // levels of symbolic links".
  ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {fifo, "this is a pipe, a socket or a device, not a regular file."},  // would block if opened
      {"/dev/zero", "this is a pipe, a socket or a device, not a regular file."},
      {w.dir.string(), "this is a directory, not a configuration file."},
      {(w.dir / "missing.ini").string(), "the file does not exist."},
      {loop, "Too many levels of symbolic links."},
  };
  for (const auto& c : cases) {
    // One fixture serves every case, so the messages of the case before have to go first.
    w.errors.shown.clear();
    w.Load(c.path);
    ExpectTemplateState(*w.form, NoConfigurationInfo());
    EXPECT_EQ(w.errors.shown, std::vector<std::string>{c.path + ": " + c.message});
  }
}

TEST(Loader, OversizedTitleAndInformationAreCutWithAMarker) {
  std::string info;
  // Each semicolon starts a new line in the information box, so this makes about a million lines
  // out of one line of the file.
  for (int k = 0; k < 1'000'000; ++k) info += "i;";
  WindowFixture w;
  w.Load(w.Write("big.ini", "p;;" + std::string(100'000, 'T') + "\nc\n" + info + "\n"));
  TForm1& f = *w.form;
  EXPECT_TRUE(w.errors.shown.empty());
  const QString title = QString(kMaxCaptionBytes, 'T') + ToQ(std::string(kCutMarker));
  EXPECT_EQ(f.windowTitle(), title);
  f.winId();
  EXPECT_EQ(f.windowHandle()->title(), title);
  // The kept lines plus one more, which holds the marker.
  EXPECT_EQ(f.txtInfo->document()->blockCount(), static_cast<int>(kMaxInfoLines) + 1);
  EXPECT_EQ(f.txtInfo->document()->lastBlock().text(), ToQ(std::string(kCutMarker)));
}

// Whatever the header asks for, the window opens no smaller than the smallest useful window,
// no larger than the screen's available area and inside it, and is laid out for that size.
TEST(Loader, WindowOpensOnTheScreenWithinSensibleBounds) {
  // A ScreenSize is width and height, then optionally the left and top of the available area.
  const ScreenSize screen{800, 600};
  const ScreenSize highDpi{640, 512};           // 1280 by 1024 at a scale of 2
  const ScreenSize panel{1000, 700, 100, 24};  // below a top panel
  const int w = kMinWindowWidth, h = kMinWindowHeight;
  // Centring uses the size asked for, before it is bounded. A width of 0 puts the left edge at
  // (800 - 0) / 2 = 400, though the window opens w wide. 560 by 680 on 640 by 512 gives a left of
  // 40; the height is cut to 512, and the top, (512 - 680) / 2 = -84, is moved to 0. On the panel
  // screen 0,0 lies outside the area and becomes 100,24.
  const struct {
    std::string header;
    ScreenSize area;
    QRect outer;  // left, top, width, height of the outer frame
  } cases[] = {
      {"p;;;400;300;10;20", screen, {10, 20, 400, 300}},
      {"p;;;0;500", screen, {(800 - 0) / 2, 50, w, 500}},
      {"p;;;0;0;5;5", screen, {5, 5, w, h}},
      {"p;;;-7;-9;5;5", screen, {5, 5, w, h}},
      {"p;;;-2147483648;-2147483648;5;5", screen, {5, 5, w, h}},
      {"p;;;1;1;5;5", screen, {5, 5, w, h}},
      {"p;;;1000000;1000000", screen, {0, 0, 800, 600}},
      {"p;;;2147483647;2147483647;-2147483648;-2147483648", screen, {0, 0, 800, 600}},
      {"p;;;560;680", highDpi, {40, 0, 560, 512}},  // the bundled example's size, centred
      {"p;;;400;300;0;0", panel, {100, 24, 400, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    WindowFixture fixture(c.area);
    fixture.Load(fixture.Write("size.ini", c.header + "\nc\ni\n1;;Text;Row;v\n"));
    TForm1& f = *fixture.form;
    EXPECT_EQ(QRect(f.x(), f.y(), f.OuterWidth(), f.OuterHeight()), c.outer);
    // The template has the same distance: an outer height of 630 with the label at 564 leaves 66.
    EXPECT_EQ(f.Label11->y(), f.OuterHeight() - 66);  // laid out for the size it opened at
  }
}

TEST(Keys, EnterPressesTheFocusedButtonButNoDefaultFromAnEditBox) {
  WindowFixture w;
  w.Load(WindowFixture::Data("all_kinds.ini"));
  TForm1& f = *w.form;
  // Only the key handling is under test: each button counts its clicks instead of acting.
  std::map<QPushButton*, int> clicks;
  const auto buttons = f.findChildren<QPushButton*>();
  for (QPushButton* button : buttons) {
    // With nullptr as the slot, every connection from this button's clicked signal to the form is
    // removed, so no program is launched and no dialog opens.
    QObject::disconnect(button, &QPushButton::clicked, &f, nullptr);
    QObject::connect(button, &QPushButton::clicked, [&clicks, button] { ++clicks[button]; });
  }
  // The event goes straight to the target, so the test needs neither a shown window nor real
  // keyboard focus.
  auto press = [](QWidget* target, int key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, "\r");
    QApplication::sendEvent(target, &event);
  };
  for (QPushButton* button : {f.btnRun, f.btnGetCmd, f.RowButtons[3], f.RowButtons[4],
                              f.RowButtons[6], f.RowButtons[7]}) {
    SCOPED_TRACE(button->objectName().toStdString());
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) press(button, key);
    // One click for Return and one for the keypad's Enter.
    EXPECT_EQ(clicks[button], 2);
    // A default button would be pressed by Enter from elsewhere in a dialog, which is what the
    // second half of the test rules out.
    EXPECT_FALSE(button->isDefault());
  }
  // The counts start afresh, so any entry from here on comes from a key sent to an edit box or
  // drop-down.
  clicks.clear();
  // A plain edit box, a drop-down and an edit box with a search button beside it. The list type is
  // spelled out because the pointers are of different classes.
  for (QWidget* edit : std::initializer_list<QWidget*>{f.RowEdits[2], f.RowCombos[5], f.RowEdits[3]})
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) press(edit, key);
  EXPECT_TRUE(clicks.empty());
}

TEST(Loader, RowsShownBeforeABadLineStayAboveTheButtons) {
  WindowFixture w;
  w.Load(WindowFixture::Data("bad_position.ini"));
  TForm1& f = *w.form;
  EXPECT_EQ(f.RowCount(), 2);
  // The layout has to count the rows loaded before the error. bottom() is the last pixel row of
  // the edit box, so a greater y means the check box starts below it.
  EXPECT_GT(f.cbxUpdateCmd->y(), f.RowEdits[2]->geometry().bottom());
}

TEST(Website, LabelOpensTheAddress) {
  WindowFixture w;
  TForm1& f = *w.form;
  EXPECT_TRUE(Text(f.Label11).startsWith("Website : "));
  const QPointF inside(5, 5);
  QMouseEvent press(QEvent::MouseButtonPress, inside, f.Label11->mapToGlobal(inside),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, inside, f.Label11->mapToGlobal(inside),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  // Press and release together make the click; the label has to open the address exactly once for
  // the pair.
  QApplication::sendEvent(f.Label11, &press);
  QApplication::sendEvent(f.Label11, &release);
  ASSERT_EQ(w.shell.opened.size(), 1u);
  // Emptied so that the direct call of the handler is counted on its own.
  w.shell.opened.clear();
  f.Label11Click();
  ASSERT_EQ(w.shell.opened.size(), 1u);
  // The address that is opened must be the very one the label shows after its prefix, so changing
  // one without the other fails here.
  EXPECT_EQ("Website : " + ToQ(w.shell.opened[0]), Text(f.Label11));
}

}  // namespace
