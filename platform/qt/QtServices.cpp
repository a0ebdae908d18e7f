#include "platform/qt/QtServices.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QUrl>

namespace quillrun {

QtErrorBox::QtErrorBox(QWidget* parent) : parent_(parent) {}

void QtErrorBox::Show(const std::string& text) { ShowWithDetails(text, {}); }

void QtErrorBox::ShowWithDetails(const std::string& text, const std::string& details) {
  QPointer<QMessageBox> box(new QMessageBox(QMessageBox::Critical, QStringLiteral("Quillrun"),
                                            QString::fromUtf8(text), QMessageBox::Ok, parent_));
  // Messages carry paths and user text; never let "<...>" in them be read as markup.
  box->setTextFormat(Qt::PlainText);
  if (!details.empty()) box->setDetailedText(QString::fromUtf8(details));
  box->exec();
  delete box.data();
}

void QtShell::OpenUrl(const std::string& address) {
  const QUrl url(QString::fromUtf8(address), QUrl::StrictMode);
  if (!url.isValid() || url.isRelative()) return;
  QDesktopServices::openUrl(url);
}

}  // namespace quillrun
