#include "platform/qt/QtDialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>

namespace quillrun {

namespace {

QString PathFromBytes(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

std::string PathToBytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Absolute and clean: no "." or ".." parts, no trailing "/" except for the root.
QString Absolute(const QString& path) {
  return QDir::cleanPath(QFileInfo(QDir::current(), path).absoluteFilePath());
}

// Where a dialog opens for a start text: the text taken against the current directory, or the
// current directory itself when the text is empty or names no directory.
QString StartDirectory(const std::string& start) {
  if (!start.empty()) {
    const QString dir = Absolute(PathFromBytes(start));
    if (QFileInfo(dir).isDir()) return dir;
  }
  return QDir::currentPath();
}

// Runs a dialog built on the heap: if its parent goes away while the nested event loop runs,
// the dialog goes with it and nothing is deleted twice.
std::optional<QString> RunForFirstSelection(QFileDialog* raw) {
  QPointer<QFileDialog> dialog(raw);
  const int result = dialog->exec();
  if (!dialog) return std::nullopt;
  const QStringList chosen = dialog->selectedFiles();
  delete dialog.data();
  if (result != QDialog::Accepted || chosen.isEmpty()) return std::nullopt;
  return chosen.first();
}

}  // namespace

QtDialogs::QtDialogs(QWidget* parent) : parent_(parent) {}

std::optional<std::string> QtDialogs::SelectDirectory(const std::string& start) {
  auto* dialog = new QFileDialog(parent_);
  // Qt's own dialog honours ReadOnly (no new folder, rename or delete); a desktop's native
  // folder chooser may not, so it is not used here.
  dialog->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly |
                     QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setDirectory(StartDirectory(start));
  const std::optional<QString> chosen = RunForFirstSelection(dialog);
  if (!chosen) return std::nullopt;
  return PathToBytes(Absolute(*chosen));
}

std::optional<std::string> QtDialogs::OpenFile(const std::string& initialDir,
                                               const std::string& lastFile) {
  auto* dialog = new QFileDialog(parent_);
  // A new name must be accepted too (an archive to be written). Qt's own dialog takes one in
  // open mode, but a desktop's native chooser does so only in save mode, which asks before it
  // "overwrites": nothing is written here, so that question is turned off and the save wording
  // with it.
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setOption(QFileDialog::DontConfirmOverwrite);
  dialog->setWindowTitle(QStringLiteral("Choose a File"));
  dialog->setLabelText(QFileDialog::Accept, QStringLiteral("&Choose"));
  bool placed = false;
  if (!lastFile.empty()) {
    const QFileInfo last(Absolute(PathFromBytes(lastFile)));
    if (QFileInfo(last.absolutePath()).isDir()) {
      dialog->setDirectory(last.absolutePath());
      dialog->selectFile(last.fileName());
      placed = true;
    }
  }
  if (!placed) dialog->setDirectory(StartDirectory(initialDir));
  const std::optional<QString> chosen = RunForFirstSelection(dialog);
  if (!chosen) return std::nullopt;
  return PathToBytes(Absolute(*chosen));
}

std::optional<std::string> QtDialogs::OpenConfiguration(const std::string& startDir) {
  auto* dialog = new QFileDialog(parent_);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setWindowTitle(QStringLiteral("Open Configuration"));
  dialog->setNameFilters(
      {QStringLiteral("Configuration files (*.ini)"), QStringLiteral("All files (*)")});
  dialog->setDirectory(StartDirectory(startDir));
  const std::optional<QString> chosen = RunForFirstSelection(dialog);
  if (!chosen) return std::nullopt;
  return PathToBytes(Absolute(*chosen));
}

bool QtDialogs::AskYesNo(const std::string& question) {
  QPointer<QMessageBox> box(new QMessageBox(QMessageBox::Question, QStringLiteral("Quillrun"),
                                            QString::fromUtf8(question),
                                            QMessageBox::Yes | QMessageBox::No, parent_));
  box->setTextFormat(Qt::PlainText);
  box->setDefaultButton(QMessageBox::No);
  const int answer = box->exec();
  if (!box) return false;
  delete box.data();
  return answer == QMessageBox::Yes;
}

}  // namespace quillrun
