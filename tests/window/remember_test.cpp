// Remembered values: stored at Run and on close for each configuration file, restored where the
// rows still fit, reset from the window's menu; and the recent configurations.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>

#include "Fakes.h"
#include "platform/qtcore/SettingsStore.h"

using namespace quillrun;
using namespace quillrun::testing;
namespace fs = std::filesystem;

namespace {

const char* kForm =
    "/bin/echo;;Remember\nc\ni\n"
    "1;SpaceAfterParam;Const;Fixed;-k\n"
    "2;SpaceAfterParam;Text;Name;default name\n"
    "3;SpaceAfterParam;List;Level;-1=Fast;-9=Best\n"
    "4;SpaceAfterParam;Dir;Folder;/tmp\n"
    "5;;CurrDir;Work in;/tmp\n";

// A window over a store in the fixture's own directory; the same store outlives the window.
struct StoreWindow : WindowFixture {
  explicit StoreWindow(std::string storeDir = {})
      : store(storeDir.empty() ? (dir / "config" / "quillrun").string() : storeDir) {
    form->Controller().Services().values = &store;
    form->Controller().Services().openConfiguration = [this](const std::string& path) {
      opened.push_back(path);
    };
  }
  // Loads path as the program starts up: the configuration, then the remembered values.
  void Start(const std::string& path) {
    Load(path);
    form->Controller().RestoreRemembered();
  }
  std::string Edit(int row) const { return FromQ(form->RowEdits[row]->text()); }
  SettingsStore store;
  std::vector<std::string> opened;
};

void Type(QLineEdit* edit, const std::string& text) { edit->setText(ToQ(text)); }

// What a user changes in the form: the name, the level and the folder.
void FillIn(StoreWindow& w) {
  Type(w.form->RowEdits[2], "typed name");
  w.form->RowCombos[3]->setCurrentIndex(1);
  Type(w.form->RowEdits[4], "/var");
}

TEST(Remember, RunAndCloseStoreTheRowsAndTheNextWindowShowsThem) {
  StoreWindow first;
  const std::string config = first.Write("r.ini", kForm);
  first.Start(config);
  FillIn(first);
  first.form->btnRun->click();  // stored at Run
  ASSERT_EQ(first.launcher.launches.size(), 1u);
  Type(first.form->RowEdits[5], "/etc");
  first.form->close();  // and again when the window closes

  StoreWindow second(first.store.Directory());
  second.Start(config);
  EXPECT_EQ(second.Edit(1), "-k");
  EXPECT_EQ(second.Edit(2), "typed name");
  EXPECT_EQ(second.form->RowCombos[3]->currentIndex(), 1);
  EXPECT_EQ(FromQ(second.form->RowCombos[3]->currentText()), "Best");
  EXPECT_EQ(second.Edit(4), "/var");
  EXPECT_EQ(second.Edit(5), "/etc");
  second.form->btnGetCmd->click();
  EXPECT_EQ(FromQ(second.form->txtCommand->toPlainText()),
            R"(/bin/echo "-k" "typed name" "-9" "/var" )");

  // Only the user reads what a Text row may hold.
  const fs::path dir = first.store.Directory();
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir / "remembered.ini").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Remember, AnEditedConfigurationGetsValuesOnlyWhereKindAndLabelStillMatch) {
  StoreWindow first;
  const std::string config = first.Write("r.ini", kForm);
  first.Start(config);
  FillIn(first);
  first.form->close();

  // Row 2 is renamed, row 4 turns into a Text row, and Level loses its chosen item.
  first.Write("r.ini",
              "/bin/echo;;Remember\nc\ni\n1;SpaceAfterParam;Const;Fixed;-k\n"
              "2;SpaceAfterParam;Text;Your name;default name\n3;SpaceAfterParam;List;Level;-1=Fast\n"
              "4;SpaceAfterParam;Text;Folder;/tmp\n5;;CurrDir;Work in;/tmp\n");
  StoreWindow second(first.store.Directory());
  second.Start(config);
  EXPECT_EQ(second.Edit(2), "default name");
  EXPECT_EQ(second.form->RowCombos[3]->currentIndex(), -1);
  EXPECT_EQ(FromQ(second.form->RowCombos[3]->currentText()), "Fast");
  EXPECT_EQ(second.Edit(4), "/tmp");
}

// A level typed over the chosen one is what the command gets, and what comes back next time.
TEST(Remember, ATextTypedIntoAListIsRunAndRememberedAsTyped) {
  StoreWindow first;
  const std::string config = first.Write("r.ini", kForm);
  first.Start(config);
  QComboBox* level = first.form->RowCombos[3];
  level->setCurrentIndex(1);
  level->lineEdit()->clear();
  QTest::keyClicks(level->lineEdit(), "-5");
  first.form->btnGetCmd->click();
  EXPECT_EQ(FromQ(first.form->txtCommand->toPlainText()),
            R"(/bin/echo "-k" "default name" "-5" "/tmp" )");
  first.form->close();

  StoreWindow second(first.store.Directory());
  second.Start(config);
  EXPECT_EQ(FromQ(second.form->RowCombos[3]->currentText()), "-5");
  second.form->btnGetCmd->click();
  EXPECT_EQ(FromQ(second.form->txtCommand->toPlainText()),
            R"(/bin/echo "-k" "default name" "-5" "/tmp" )");
}

TEST(Remember, TwoFilesKeepTheirOwnValues) {
  StoreWindow w;
  const std::string a = w.Write("a.ini", kForm);
  const std::string b = w.Write("b.ini", kForm);
  w.Start(a);
  Type(w.form->RowEdits[2], "for a");
  w.form->close();
  StoreWindow other(w.store.Directory());
  other.Start(b);
  EXPECT_EQ(other.Edit(2), "default name");
  StoreWindow again(w.store.Directory());
  again.Start(a);
  EXPECT_EQ(again.Edit(2), "for a");
}

TEST(Remember, TheMenuPutsBackTheConfigurationsValuesAndForgetsTheRemembered) {
  StoreWindow w;
  const std::string config = w.Write("r.ini", kForm);
  w.Start(config);
  Type(w.form->RowEdits[2], "typed");
  w.form->RowCombos[3]->setCurrentIndex(1);
  w.form->btnRun->click();
  // The menu opens on the window's background, on a row's label, and from the keyboard.
  w.form->show();
  w.form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.form.get()));
  QContextMenuEvent onLabel(QContextMenuEvent::Mouse, QPoint(2, 2),
                            w.form->RowLabels[2]->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(w.form->RowLabels[2], &onLabel);
  QMenu* menu = w.form->findChild<QMenu*>("contextMenu");
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  menu->hide();
  QTest::keyClick(w.form.get(), Qt::Key_F10, Qt::ShiftModifier);
  EXPECT_TRUE(menu->isVisible());
  menu->hide();
  const QPoint before = w.form->btnRun->pos();
  menu->findChild<QAction*>("useConfigurationValues")->trigger();
  EXPECT_EQ(w.form->btnRun->pos(), before);
  EXPECT_EQ(w.Edit(2), "default name");
  EXPECT_EQ(w.form->RowCombos[3]->currentIndex(), -1);
  EXPECT_EQ(FromQ(w.form->RowCombos[3]->currentText()), "Fast");
  EXPECT_TRUE(w.store.Load(config).empty());
}

TEST(Remember, RecentConfigurationsOpenTheirOwnWindow) {
  StoreWindow w;
  std::vector<std::string> files;
  for (int k = 0; k < 12; ++k) files.push_back(w.Write("f" + std::to_string(k) + ".ini", kForm));
  for (const std::string& f : files) w.Load(f);
  w.Load(files[3]);  // opened again: first once more
  // The list is written once the window's loop runs, in the order the files were opened.
  ASSERT_TRUE(Until([&] {
    const std::vector<std::string> list = w.store.RecentConfigurations();
    return !list.empty() && list.front() == files[3];
  }));
  QMenu* recent = w.form->ContextMenu()->findChild<QMenu*>("recentConfigurations");
  ASSERT_NE(recent, nullptr);
  const QList<QAction*> actions = recent->actions();
  ASSERT_EQ(actions.size(), 10);
  EXPECT_EQ(FromQ(actions[0]->text()), files[3]);
  EXPECT_EQ(FromQ(actions[1]->text()), files[11]);
  actions[1]->trigger();
  EXPECT_EQ(w.opened, std::vector<std::string>{files[11]});
}

TEST(Remember, AStoreThatCannotBeWrittenNeverStopsARun) {
  StoreWindow probe;
  // A directory that can never be made: a file stands where it would go.
  std::ofstream(probe.dir / "blocked") << "x";
  StoreWindow w((probe.dir / "blocked" / "quillrun").string());
  const std::string config = w.Write("r.ini", kForm);
  w.Start(config);
  Type(w.form->RowEdits[2], "typed");
  w.form->btnRun->click();
  ASSERT_EQ(w.launcher.launches.size(), 1u);
  EXPECT_TRUE(w.errors.shown.empty());
  w.form->close();
}

}  // namespace
