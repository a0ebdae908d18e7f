#include "platform/qt/QtDialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <tuple>
#include <utility>

#include "platform/qt/QtServices.h"

namespace quillrun {
namespace {

// Hands the first modal dialog of type T that opens to act, from inside the dialog's own event
// loop. A watchdog rejects whatever modal dialogs are still open after a generous while, so a
// dialog the action fails to close makes the test fail instead of hanging.
template <class T>
class ModalDriver {
 public:
  explicit ModalDriver(std::function<void(T*)> act) : act_(std::move(act)) {
    poll_.setInterval(5);
    QObject::connect(&poll_, &QTimer::timeout, [this] {
      if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
        poll_.stop();
        seen_ = true;
        act_(dialog);
      }
    });
    poll_.start();
    // After the first expiry it keeps rejecting, so a warning box stacked on the dialog is
    // closed first and then the dialog itself.
    watchdog_.setInterval(20000);
    QObject::connect(&watchdog_, &QTimer::timeout, [this] {
      poll_.stop();
      watchdog_.setInterval(50);
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        abandoned_ = true;
        dialog->reject();
      }
    });
    watchdog_.start();
  }
  ~ModalDriver() {
    EXPECT_TRUE(seen_) << "no modal dialog of the expected type opened";
    EXPECT_FALSE(abandoned_) << "the dialog was left open";
  }

 private:
  std::function<void(T*)> act_;
  QTimer poll_;
  QTimer watchdog_;
  bool seen_ = false;
  bool abandoned_ = false;
};

// QFileDialog::accept is protected; through the base class it runs the dialog's own checks.
void Accept(QDialog* dialog) { dialog->accept(); }

std::string Bytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

class QtDialogsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    root_ = QDir(tmp_.path()).canonicalPath();
    ASSERT_TRUE(QDir(root_).mkpath("alpha"));
    ASSERT_TRUE(QDir(root_).mkpath("beta/inner"));
    ASSERT_TRUE(QDir(root_).mkpath(QString::fromUtf8("Grüße dir")));
    QFile note(root_ + "/beta/note.txt");
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("x");
    note.close();
    savedCwd_ = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(root_));
  }
  void TearDown() override { QDir::setCurrent(savedCwd_); }

  QString Path(const QString& rel) const { return root_ + "/" + rel; }

  QTemporaryDir tmp_;
  QString root_;
  QString savedCwd_;
  QWidget window_;
  QtDialogs dialogs_{&window_};
};

TEST_F(QtDialogsTest, DirectoryDialogOpensOnStartAndReturnsTheChoice) {
  std::optional<std::string> chosen;
  {
    ModalDriver<QFileDialog> driver([&](QFileDialog* d) {
      EXPECT_EQ(d->directory().absolutePath(), Path("alpha"));
      EXPECT_EQ(d->fileMode(), QFileDialog::Directory);
      EXPECT_TRUE(d->testOption(QFileDialog::ShowDirsOnly));
      // No way to create a directory from the dialog.
      EXPECT_TRUE(d->testOption(QFileDialog::ReadOnly));
      auto* newFolder = d->findChild<QToolButton*>("newFolderButton");
      ASSERT_NE(newFolder, nullptr);
      EXPECT_FALSE(newFolder->isEnabled());
      d->setDirectory(Path("beta/inner"));
      Accept(d);
    });
    chosen = dialogs_.SelectDirectory(Bytes(Path("alpha")));
  }
  EXPECT_EQ(chosen, Bytes(Path("beta/inner")));
  // The dialog leaves the process's current directory where it was.
  EXPECT_EQ(QDir::currentPath(), root_);
}

TEST_F(QtDialogsTest, DirectoryDialogStartPlaces) {
  // {start text, directory the dialog opens on (relative to the temporary root, "" = root)}
  const std::pair<std::string, QString> cases[] = {
      {"", ""},                       // empty: the current directory
      {"no-such-dir", ""},            // missing: the current directory
      {"beta/note.txt", ""},          // a file, not a directory
      {"alpha", "alpha"},             // relative: against the current directory
      {"beta/../alpha/", "alpha"},    // dot-dot and trailing separator
      {"./beta/inner", "beta/inner"},
  };
  for (const auto& [start, opensOn] : cases) {
    SCOPED_TRACE(start);
    const QString expected = opensOn.isEmpty() ? root_ : Path(opensOn);
    std::optional<std::string> chosen;
    {
      ModalDriver<QFileDialog> driver([&](QFileDialog* d) {
        EXPECT_EQ(d->directory().absolutePath(), expected);
        d->reject();
      });
      chosen = dialogs_.SelectDirectory(start);
    }
    EXPECT_EQ(chosen, std::nullopt);
  }
}

TEST_F(QtDialogsTest, DirectoryChoicesComeBackAbsoluteWithoutTrailingSeparator) {
  const std::pair<QString, std::string> cases[] = {
      {"/", "/"},
      {Path("alpha") + "/", Bytes(Path("alpha"))},
      {Path("beta/inner/.."), Bytes(Path("beta"))},
      {Path(QString::fromUtf8("Grüße dir")), Bytes(root_) + "/Grüße dir"},
  };
  for (const auto& [choose, expected] : cases) {
    SCOPED_TRACE(expected);
    std::optional<std::string> chosen;
    {
      ModalDriver<QFileDialog> driver([&](QFileDialog* d) {
        d->setDirectory(choose);
        Accept(d);
      });
      chosen = dialogs_.SelectDirectory(Bytes(Path("alpha")));
    }
    EXPECT_EQ(chosen, expected);
  }
}

TEST_F(QtDialogsTest, DirectoryTypedIntoTheNameBoxComesBackClean) {
  // {typed text, expected result}; the dialog opens on beta.
  const std::pair<QString, std::string> cases[] = {
      {"inner/", Bytes(Path("beta/inner"))},
      {"inner/../../alpha", Bytes(Path("alpha"))},
      {Path("alpha") + "//", Bytes(Path("alpha"))},
  };
  for (const auto& [typed, expected] : cases) {
    SCOPED_TRACE(typed.toStdString());
    std::optional<std::string> chosen;
    {
      ModalDriver<QFileDialog> driver([&](QFileDialog* d) {
        auto* name = d->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText(typed);
        Accept(d);
      });
      chosen = dialogs_.SelectDirectory(Bytes(Path("beta")));
    }
    EXPECT_EQ(chosen, expected);
  }
}

TEST_F(QtDialogsTest, FileDialogOpensInInitialDirAndReturnsFullPath) {
  std::optional<std::string> chosen;
  {
    ModalDriver<QFileDialog> driver([&](QFileDialog* d) {
      EXPECT_EQ(d->directory().absolutePath(), Path("beta"));
      EXPECT_EQ(d->fileMode(), QFileDialog::AnyFile);
      // No filter beyond the dialog's own "all files".
      const QStringList filters = d->nameFilters();
      ASSERT_LE(filters.size(), 1);
      const QString filter = filters.value(0);
      EXPECT_TRUE(filter.isEmpty() || filter == "*" || filter.endsWith("(*)")) << filter.toStdString();
      d->selectFile("note.txt");
      Accept(d);
    });
    chosen = dialogs_.OpenFile(Bytes(Path("beta")), "");
  }
  EXPECT_EQ(chosen, Bytes(Path("beta/note.txt")));
}

// A File row may name a file still to be written: a new name comes back as typed, and an
// existing file without a question about replacing it (the dialog only fills the row).
TEST_F(QtDialogsTest, FileDialogTakesANewNameOrAnExistingFileWithoutAsking) {
  const std::pair<QString, QString> cases[] = {
      {"new.tar.gz", "beta/new.tar.gz"},
      {"note.txt", "beta/note.txt"},
      {"../alpha/out.log", "alpha/out.log"},
  };
  for (const auto& [typed, expected] : cases) {
    SCOPED_TRACE(typed.toStdString());
    std::optional<std::string> chosen;
    {
      ModalDriver<QFileDialog> driver([&](QFileDialog* d) {
        auto* name = d->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText(typed);
        Accept(d);
        // A question box would have kept the dialog open.
        EXPECT_FALSE(d->isVisible());
      });
      chosen = dialogs_.OpenFile(Bytes(Path("beta")), "");
    }
    EXPECT_EQ(chosen, Bytes(Path(expected)));
  }
  // Choosing creates nothing and leaves the existing file alone.
  EXPECT_FALSE(QFileInfo::exists(Path("beta/new.tar.gz")));
  EXPECT_EQ(QFileInfo(Path("beta/note.txt")).size(), 1);
}

TEST_F(QtDialogsTest, FileDialogReopensOnTheLastChosenFile) {
  std::optional<std::string> chosen;
  {
    ModalDriver<QFileDialog> driver([&](QFileDialog* d) {
      EXPECT_EQ(d->directory().absolutePath(), Path("beta"));
      EXPECT_EQ(d->selectedFiles(), QStringList{Path("beta/note.txt")});
      Accept(d);
    });
    chosen = dialogs_.OpenFile(Bytes(Path("alpha")), Bytes(Path("beta/note.txt")));
  }
  EXPECT_EQ(chosen, Bytes(Path("beta/note.txt")));
}

TEST_F(QtDialogsTest, FileDialogCancelAndFallbacks) {
  // {initial dir, last file, directory the dialog opens on}
  const std::tuple<std::string, std::string, QString> cases[] = {
      {"", "", root_},
      {"no-such-dir", "", root_},
      {"alpha", "", Path("alpha")},
      {Bytes(Path("alpha")), Bytes(Path("gone/old.txt")), Path("alpha")},
  };
  for (const auto& [initialDir, lastFile, opensOn] : cases) {
    SCOPED_TRACE(initialDir + " | " + lastFile);
    std::optional<std::string> chosen;
    {
      ModalDriver<QFileDialog> driver([&](QFileDialog* d) {
        EXPECT_EQ(d->directory().absolutePath(), opensOn);
        d->reject();
      });
      chosen = dialogs_.OpenFile(initialDir, lastFile);
    }
    EXPECT_EQ(chosen, std::nullopt);
  }
}

TEST_F(QtDialogsTest, ConfigurationDialogOffersConfigurationFilesFirst) {
  QFile form(Path("beta/form.ini"));
  ASSERT_TRUE(form.open(QIODevice::WriteOnly));
  form.close();
  std::optional<std::string> chosen;
  {
    ModalDriver<QFileDialog> driver([&](QFileDialog* d) {
      EXPECT_EQ(d->directory().absolutePath(), Path("beta"));
      EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptOpen);
      EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFile);
      EXPECT_EQ(d->selectedNameFilter(), "Configuration files (*.ini)");
      EXPECT_EQ(d->nameFilters().size(), 2);
      d->selectFile("form.ini");
      Accept(d);
    });
    chosen = dialogs_.OpenConfiguration(Bytes(Path("beta")));
  }
  EXPECT_EQ(chosen, Bytes(Path("beta/form.ini")));
  {
    ModalDriver<QFileDialog> driver([&](QFileDialog* d) {
      EXPECT_EQ(d->directory().absolutePath(), root_);
      d->reject();
    });
    chosen = dialogs_.OpenConfiguration("");
  }
  EXPECT_EQ(chosen, std::nullopt);
}

TEST(QtErrorBoxTest, ShowsPlainTextInACriticalBoxTitledQuillrun) {
  QWidget window;
  QtErrorBox box(&window);
  {
    ModalDriver<QMessageBox> driver([](QMessageBox* m) {
      EXPECT_EQ(m->windowTitle(), "Quillrun");
      EXPECT_EQ(m->text(), QString::fromUtf8("File <b>ä</b> not found."));
      EXPECT_EQ(m->textFormat(), Qt::PlainText);
      EXPECT_EQ(m->icon(), QMessageBox::Critical);
      ASSERT_EQ(m->buttons().size(), 1);
      EXPECT_EQ(m->standardButton(m->buttons().first()), QMessageBox::Ok);
      m->buttons().first()->click();
    });
    box.Show("File <b>ä</b> not found.");
  }
}

}  // namespace
}  // namespace quillrun
