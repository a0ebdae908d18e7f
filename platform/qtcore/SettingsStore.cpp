#include "platform/qtcore/SettingsStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace quillrun {

namespace {

constexpr int kRecentCount = 10;

QString Q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string S(const QString& text) { return text.toUtf8().toStdString(); }

// One group per configuration file, named by its path's hash: a path holds characters
// (slashes among them) that keys cannot.
QString GroupOf(const std::string& path) {
  return "config-" + QString::fromLatin1(
                         QCryptographicHash::hash(QByteArray::fromStdString(path),
                                                  QCryptographicHash::Sha256)
                             .toHex()
                             .left(32));
}

// Only the user may read what is kept: the directory first, then each file.
bool MakePrivateDirectory(const std::string& dir) {
  if (!QDir().mkpath(Q(dir))) return false;
  return QFile::setPermissions(Q(dir), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

bool Finish(QSettings& settings) {
  settings.sync();
  QFile::setPermissions(settings.fileName(), QFile::ReadOwner | QFile::WriteOwner);
  return settings.status() == QSettings::NoError;
}

}  // namespace

SettingsStore::SettingsStore(std::string directory) : directory_(std::move(directory)) {
  if (directory_.empty()) {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!base.isEmpty()) directory_ = S(base) + "/quillrun";
  }
}

std::vector<RememberedRow> SettingsStore::Load(const std::string& path) {
  std::vector<RememberedRow> rows;
  if (directory_.empty()) return rows;
  QSettings settings(Q(directory_ + "/remembered.ini"), QSettings::IniFormat);
  settings.beginGroup(GroupOf(path));
  // A hash collision, however unlikely, must not give one file another's values.
  if (settings.value("path").toString() != Q(path)) return rows;
  const int count = settings.beginReadArray("rows");
  for (int i = 0; i < count; ++i) {
    settings.setArrayIndex(i);
    RememberedRow row;
    row.row = settings.value("row").toInt();
    row.kind = static_cast<RowKind>(settings.value("kind").toInt());
    row.label = S(settings.value("label").toString());
    row.text = S(settings.value("text").toString());
    row.hasItem = settings.contains("item");
    row.itemValue = S(settings.value("item").toString());
    rows.push_back(std::move(row));
  }
  settings.endArray();
  return rows;
}

bool SettingsStore::Save(const std::string& path, const std::vector<RememberedRow>& rows) {
  if (directory_.empty() || !MakePrivateDirectory(directory_)) return false;
  QSettings settings(Q(directory_ + "/remembered.ini"), QSettings::IniFormat);
  settings.remove(GroupOf(path));
  settings.beginGroup(GroupOf(path));
  settings.setValue("path", Q(path));
  settings.beginWriteArray("rows", static_cast<int>(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) {
    settings.setArrayIndex(static_cast<int>(i));
    const RememberedRow& row = rows[i];
    settings.setValue("row", row.row);
    settings.setValue("kind", static_cast<int>(row.kind));
    settings.setValue("label", Q(row.label));
    settings.setValue("text", Q(row.text));
    if (row.hasItem) settings.setValue("item", Q(row.itemValue));
  }
  settings.endArray();
  settings.endGroup();
  return Finish(settings);
}

void SettingsStore::Forget(const std::string& path) {
  if (directory_.empty()) return;
  QSettings settings(Q(directory_ + "/remembered.ini"), QSettings::IniFormat);
  settings.remove(GroupOf(path));
  Finish(settings);
}

std::vector<std::string> SettingsStore::RecentConfigurations() {
  std::vector<std::string> recent;
  if (directory_.empty()) return recent;
  QSettings settings(Q(directory_ + "/quillrun.ini"), QSettings::IniFormat);
  for (const QString& path : settings.value("recent").toStringList()) recent.push_back(S(path));
  return recent;
}

void SettingsStore::AddRecent(const std::string& path) {
  if (directory_.empty() || !MakePrivateDirectory(directory_)) return;
  QSettings settings(Q(directory_ + "/quillrun.ini"), QSettings::IniFormat);
  QStringList recent = settings.value("recent").toStringList();
  recent.removeAll(Q(path));
  recent.prepend(Q(path));
  while (recent.size() > kRecentCount) recent.removeLast();
  settings.setValue("recent", recent);
  Finish(settings);
}

}  // namespace quillrun
