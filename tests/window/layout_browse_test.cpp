// The layout on a real window, and the Search buttons with a replacing dialog.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QCheckBox>

#include "Fakes.h"
#include "form/Layout.h"

using namespace quillrun;
using namespace quillrun::testing;

namespace {

const char* kThreeRows =
    "p;;Three;361;630;0;0\nc\ni\n"
    "1;SpaceAfterParam;Text;Name;a\n"
    "2;SpaceAfterParam;Dir;A longer label;/tmp\n"
    "3;SpaceAfterParam;List;Level;x=X\n";

// The template's 630 pixels fit only on a screen taller than the fixture's 800 by 600.
constexpr ScreenSize kTallScreen{1280, 1024, 0, 0};

TEST(WindowLayout, LoadedRowsAreLaidOutAtTheTemplateSize) {
  WindowFixture w(kTallScreen);
  w.Load(w.Write("three.ini", kThreeRows));
  TForm1& f = *w.form;
  ASSERT_EQ(f.RowCount(), 3);
  // 3 rows in 361 by 630: A = 196, B = 98, Hx = 0.
  EXPECT_EQ(f.txtInfo->geometry(), QRect(8, 4, 330, 191));
  EXPECT_EQ(f.RowLabels[1]->y(), 206);
  EXPECT_EQ(f.RowEdits[2]->y(), 230);
  EXPECT_EQ(f.RowButtons[3]->geometry().topLeft(), QPoint(265, 260));
  EXPECT_EQ(f.RowLabels[10]->y(), 458);
  EXPECT_EQ(f.cbxUpdateCmd->y(), 296);
  EXPECT_EQ(f.btnRun->geometry(), QRect(176, 316, 162, 65));
  EXPECT_EQ(f.txtCommand->geometry(), QRect(8, 388, 330, 173));
  EXPECT_EQ(f.Label11->y(), 564);
  // The label column is as wide as the widest caption.
  const int lw = f.RowLabels[2]->width();
  EXPECT_GT(lw, f.findChild<QLabel*>("Label1")->sizeHint().width() - 1);
  for (int k = 1; k <= 10; ++k) {
    EXPECT_EQ(f.RowLabels[k]->width(), lw);
    EXPECT_EQ(f.RowEdits[k]->x(), lw + 13);
    EXPECT_EQ(f.RowEdits[k]->geometry().right() + 1, 361 - 106);
    EXPECT_EQ(f.RowCombos[k]->width(), 122);
  }
}

TEST(WindowLayout, FollowsEveryResize) {
  WindowFixture w(kTallScreen);
  w.Load(w.Write("three.ini", kThreeRows));
  TForm1& f = *w.form;
  f.SetOuterWidth(481);
  f.SetOuterHeight(700);
  // 481 by 700: Hx = 60, B = 133.
  EXPECT_EQ(f.RowEdits[1]->geometry().right() + 1, 375);
  EXPECT_EQ(f.RowCombos[3]->width(), 242);
  EXPECT_EQ(f.RowButtons[1]->x(), 385);
  EXPECT_EQ(f.cbxExitAfterRun->x(), 236);
  EXPECT_EQ(f.btnRun->geometry(), QRect(236, 331 + 20, 222, 65));
  EXPECT_EQ(f.btnGetCmd->width(), 221);
  EXPECT_EQ(f.txtInfo->width(), 450);
  EXPECT_EQ(f.txtCommand->width(), 450);
  EXPECT_EQ(f.Label11->y(), 634);
  EXPECT_EQ(f.RowLabels[1]->y(), 241);

  // Narrower than the template: nothing is clamped.
  f.SetOuterWidth(350);
  f.SetOuterHeight(601);
  EXPECT_EQ(f.RowButtons[1]->x(), 254);
  EXPECT_EQ(f.txtInfo->width(), 319);
  EXPECT_EQ(f.Label11->y(), 535);
  EXPECT_EQ(f.btnRun->x(), 171);
}

// A label wider than the label column is cut with "…" and shows its whole text as a tool tip;
// the rows keep within the window.
TEST(WindowLayout, ALabelTooWideIsCutAndShownWholeAsAToolTip) {
  WindowFixture w(kTallScreen);
  const std::string label = "Compression level for every output file & more besides";
  w.Load(w.Write("wide.ini", "p;;Wide;540;420\nc\ni\n1;SpaceAfterParam;List;" + label +
                                 ";-6=Normal\n2;;Text;Name;a\n"));
  TForm1& f = *w.form;
  const QString whole = QString::fromStdString(label);
  EXPECT_TRUE(f.RowLabels[1]->text().endsWith(QChar(0x2026))) << f.RowLabels[1]->text().toStdString();
  EXPECT_EQ(f.RowLabels[1]->toolTip(), whole);
  EXPECT_EQ(f.RowLabels[1]->width(), kMaxLabelColumn);
  EXPECT_EQ(f.RowCombos[1]->geometry().right(), f.txtInfo->geometry().right());
  EXPECT_LT(f.RowEdits[2]->geometry().right(), f.RowButtons[2]->x());
  EXPECT_EQ(f.RowCombos[1]->accessibleName(), whole);
  // A label that fits is shown as written, without a tool tip; "&" stays a character.
  w.Load(w.Write("fits.ini", "p;;Fits;540;420\nc\ni\n1;;Text;Salt & pepper;a\n"));
  EXPECT_EQ(f.RowLabels[1]->text(), "Salt && pepper");
  EXPECT_EQ(f.RowLabels[1]->toolTip(), QString());
}

TEST(WindowLayout, NoConfiguration) {
  WindowFixture w;
  w.Load((w.dir / "missing.ini").string());
  TForm1& f = *w.form;
  EXPECT_EQ(f.txtInfo->height(), 233);
  EXPECT_EQ(f.RowLabels[1]->y(), 248);
  EXPECT_EQ(f.cbxUpdateCmd->y(), 254);
  EXPECT_EQ(f.btnGetCmd->y(), 274);
  EXPECT_EQ(f.txtCommand->geometry(), QRect(8, 346, 330, 215));
  EXPECT_EQ(f.RowEdits[1]->geometry(), QRect(43, 248 - 4, 212, 28));
}

// The Search buttons reach the controller, which fills the row from the dialog.
TEST(Browse, TheSearchButtonsFillTheirRows) {
  WindowFixture w;
  w.Load(w.Write("b.ini", "p\nc\ni\n1;;Text;T;v\n2;;Dir;D;/data\n3;;File;F;/data/in.txt\n"));
  w.dialogs.directoryAnswers.push_back(std::string("/work"));
  w.dialogs.fileAnswers.push_back(std::string("/picked/one.txt"));
  w.form->RowButtons[2]->click();
  w.form->RowButtons[3]->click();
  EXPECT_EQ(w.dialogs.directoryStarts, std::vector<std::string>{"/data"});
  EXPECT_EQ(FromQ(w.form->RowEdits[2]->text()), "/work");
  EXPECT_EQ(FromQ(w.form->RowEdits[3]->text()), "/picked/one.txt");
  EXPECT_FALSE(w.form->RowButtons[1]->isVisibleTo(w.form.get()));
}

}  // namespace
