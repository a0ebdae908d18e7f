#include "platform/qt/QtServices.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QFile>
#include <QUrl>

namespace quillrun {

QtErrorBox::QtErrorBox(QWidget* parent) : parent_(parent) {}

void QtErrorBox::Show(const std::string& text) { ShowWithDetails(text, {}); }

void QtErrorBox::ShowWithDetails(const std::string& text, const std::string& details) {
  ShowWithActions(text, details, {});
}

int QtErrorBox::ShowWithActions(const std::string& text, const std::string& details,
                                const std::vector<std::string>& actions) {
  // The parent may be destroyed while exec runs its nested event loop, taking the box with it. The
  // QPointer then reads null, so the box is neither asked for its button nor deleted twice.
  QPointer<QMessageBox> box(new QMessageBox(QMessageBox::Critical, QStringLiteral("Quillrun"),
                                            QString::fromUtf8(text), QMessageBox::Ok, parent_));
  // Messages carry paths and user text; never let "<...>" in them be read as markup.
  box->setTextFormat(Qt::PlainText);
  if (!details.empty()) box->setDetailedText(QString::fromUtf8(details));
  std::vector<QAbstractButton*> buttons;
  for (const std::string& action : actions)
    buttons.push_back(box->addButton(QString::fromUtf8(action), QMessageBox::ActionRole));
  box->setDefaultButton(QMessageBox::Ok);
  box->exec();
  int pressed = -1;
  if (box) {
    for (size_t i = 0; i < buttons.size(); ++i)
      if (box->clickedButton() == buttons[i]) pressed = static_cast<int>(i);
    delete box.data();
  }
  return pressed;
}

void QtShell::OpenUrl(const std::string& address) {
  const QUrl url(QString::fromUtf8(address), QUrl::StrictMode);
  // An address without a scheme counts as relative: "docs/page.html" stops here and never reaches
  // the desktop.
  if (!url.isValid() || url.isRelative()) return;
  QDesktopServices::openUrl(url);
}

void QtShell::OpenPath(const std::string& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(path.c_str())));
}

}  // namespace quillrun
