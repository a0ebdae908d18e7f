#include "platform/qtcore/SettingsStore.h"

#include <QCryptographicHash>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/system/System.h"

namespace quillrun {

namespace {

constexpr int kRecentCount = 10;

QString Q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string S(const QString& text) { return text.toUtf8().toStdString(); }

// One group per configuration file, named by its path's hash: a path holds characters
// (slashes among them) that keys cannot.
QString GroupOf(const std::string& path) {
  // The name keeps 32 of the 64 hex digits, so Load and LoadChoices compare the stored path as
  // well. The path is hashed as given: two spellings of one file get two groups.
  return "config-" + QString::fromLatin1(
                         QCryptographicHash::hash(QByteArray::fromStdString(path),
                                                  QCryptographicHash::Sha256)
                             .toHex()
                             .left(32));
}

}  // namespace

// Only the user may read what is kept. A link in the directory's place or the file's would send
// the writes, and the mode set on them, to whatever it names: it is refused.
bool SettingsStore::Writable(const std::string& file) {
  if (!MakePrivateDirectory(directory_, lastError_)) return false;
  if (IsSymbolicLink(file)) {
    lastError_ = file + " is a symbolic link; Quillrun does not write through one";
    return false;
  }
  // Made here, for the user alone, when missing: the settings writer keeps an existing file's
  // mode, where a new one would be readable by others until its mode is set.
  int err = 0;
  // The file is only created here and closed at once, still empty. EEXIST is the usual case from
  // the second save on and counts as success.
  if (std::FILE* made = CreateNewFile(file, err)) {
    std::fclose(made);
  } else if (err != EEXIST) {
    lastError_ = "cannot write " + file + ": " + ErrorText(err);
    return false;
  }
  return true;
}

bool SettingsStore::Finish(QSettings& settings, const std::string& file) {
  // Without an explicit sync the write could wait until the QSettings object is destroyed, too
  // late for its status to be reported.
  settings.sync();
  if (settings.status() != QSettings::NoError) {
    lastError_ = "cannot write " + file;
    return false;
  }
  // An existing file keeps its mode through the write, so one that others could read is narrowed
  // here.
  MakeFilePrivate(file);
  return true;
}

SettingsStore::SettingsStore(std::string directory) : directory_(std::move(directory)) {
  if (directory_.empty()) {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // With no base the directory stays empty, and every load and save tests for that before
    // touching a file.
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
    // Tells a row saved without an item from one whose item is the empty string; Save writes the
    // key only when hasItem is set.
    row.hasItem = settings.contains("item");
    row.itemValue = S(settings.value("item").toString());
    rows.push_back(std::move(row));
  }
  settings.endArray();
  return rows;
}

bool SettingsStore::Save(const std::string& path, const std::vector<RememberedRow>& rows) {
  const std::string file = directory_ + "/remembered.ini";
  // The empty test must come first: without a directory, file would be "/remembered.ini", at the
  // root of the file system.
  if (directory_.empty() || !Writable(file)) return false;
  QSettings settings(Q(file), QSettings::IniFormat);
  // Old entries would otherwise survive. Saving two rows over five would leave the last three in
  // the file, and a leftover "item" key would make a row without one load with hasItem set.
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
  return Finish(settings, file);
}

void SettingsStore::Forget(const std::string& path) {
  const std::string file = directory_ + "/remembered.ini";
  if (directory_.empty() || !Writable(file)) return;
  QSettings settings(Q(file), QSettings::IniFormat);
  // Only the rows go; the choices of the same path have a group of their own and stay.
  settings.remove(GroupOf(path));
  Finish(settings, file);
}

std::map<std::string, std::string> SettingsStore::LoadChoices(const std::string& path) {
  std::map<std::string, std::string> choices;
  if (directory_.empty()) return choices;
  QSettings settings(Q(directory_ + "/remembered.ini"), QSettings::IniFormat);
  settings.beginGroup("choices-" + GroupOf(path));
  if (settings.value("path").toString() != Q(path)) return choices;
  // The "path" key identifies the group's owner and is not a choice.
  for (const QString& key : settings.childKeys())
    if (key != "path") choices[S(key)] = S(settings.value(key).toString());
  return choices;
}

bool SettingsStore::SaveChoices(const std::string& path,
                                const std::map<std::string, std::string>& choices) {
  const std::string file = directory_ + "/remembered.ini";
  if (directory_.empty() || !Writable(file)) return false;
  QSettings settings(Q(file), QSettings::IniFormat);
  // The map replaces what was stored: a name missing from it is forgotten, not kept from the last
  // save.
  settings.remove("choices-" + GroupOf(path));
  settings.beginGroup("choices-" + GroupOf(path));
  settings.setValue("path", Q(path));
  for (const auto& [name, value] : choices) settings.setValue(Q(name), Q(value));
  settings.endGroup();
  return Finish(settings, file);
}

std::vector<std::string> SettingsStore::RecentConfigurations() {
  std::vector<std::string> recent;
  if (directory_.empty()) return recent;
  QSettings settings(Q(directory_ + "/quillrun.ini"), QSettings::IniFormat);
  for (const QString& path : settings.value("recent").toStringList()) recent.push_back(S(path));
  return recent;
}

void SettingsStore::AddRecent(const std::string& path) {
  const std::string file = directory_ + "/quillrun.ini";
  if (directory_.empty() || !Writable(file)) return;
  QSettings settings(Q(file), QSettings::IniFormat);
  QStringList recent = settings.value("recent").toStringList();
  // Opened again as the newest: nothing to write, which would hold up the window's start.
  if (!recent.isEmpty() && recent.front() == Q(path)) return;
  recent.removeAll(Q(path));
  recent.prepend(Q(path));
  while (recent.size() > kRecentCount) recent.removeLast();
  settings.setValue("recent", recent);
  Finish(settings, file);
}

}  // namespace quillrun
