/*
 * Keeps remembered rows, menu choices and recent paths in one text file, with no copy held in
 * memory between calls. Operations that change something read the whole file into a Contents, edit
 * that and hand it to Write, which formats it and swaps it in through a temporary file.
 * FormatValueFile and ParseValueFile must stay mirror images, with Escape and Unescape keeping a
 * value to its one line. While the directory is empty, reads give nothing and writes fail.
 */
#include "platform/win32/ValueStore.h"

#include "platform/system/win32/WinApi.h"  // before the other system headers, which need it

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/system/System.h"

namespace quillrun {

namespace {

constexpr size_t kRecentCount = 10;
constexpr int kLastKind = static_cast<int>(RowKind::rkOutput);
constexpr const char* kFileName = "remembered.ini";

// Line breaks become %0D and %0A, so a value cannot end its line early, and % itself becomes %25,
// so text that already looks like an escape comes back unchanged.
std::string Escape(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, because a plain char may be negative: a byte such as 0xC3 would then pass the <
    // 0x20 test and index kHex out of range.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '%') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits after the sign: "%41" gives 4 * 16 + 1 = 65, "A", while "%4"
    // at the end or "%zz" is kept as it stands.
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A whole non-negative number, or -1.
int Number(std::string_view text) {
  // At most four digits keeps n within 9999, so it cannot overflow; callers check their own
  // narrower ranges.
  if (text.empty() || text.size() > 4) return -1;
  int n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The reference points into the vector and holds only until another row is added, so the parser
// asks again for each line.
RememberedRow& RowNumbered(std::vector<RememberedRow>& rows, int number) {
  for (RememberedRow& row : rows)
    if (row.row == number) return row;
  rows.push_back({});
  rows.back().row = number;
  rows.back().kind = static_cast<RowKind>(-1);  // until the file names it
  return rows.back();
}

}  // namespace

std::string FormatValueFile(const Win32ValueStore::Contents& contents) {
  std::string text =
      "# Quillrun's remembered values: Quillrun rewrites this file whole at each change.\r\n";
  // Recent paths come before any section, because the parser takes recent lines only until the
  // first one.
  for (const std::string& path : contents.recent) text += "recent=" + Escape(path) + "\r\n";
  for (const auto& [path, form] : contents.forms) {
    if (form.rows.empty() && form.choices.empty()) continue;
    text += "\r\n[" + Escape(path) + "]\r\n";
    for (const RememberedRow& row : form.rows) {
      const std::string key = "row." + std::to_string(row.row) + ".";
      // Kinds are stored by number, so renumbering RowKind would change what existing files mean.
      text += key + "kind=" + std::to_string(static_cast<int>(row.kind)) + "\r\n";
      text += key + "label=" + Escape(row.label) + "\r\n";
      text += key + "text=" + Escape(row.text) + "\r\n";
      // Written even when the value is empty, since the line's presence is what sets hasItem on
      // reading.
      if (row.hasItem) text += key + "item=" + Escape(row.itemValue) + "\r\n";
    }
    for (const auto& [name, value] : form.choices)
      text += "choice." + Escape(name) + "=" + Escape(value) + "\r\n";
  }
  return text;
}

Win32ValueStore::Contents ParseValueFile(const std::string& text) {
  Win32ValueStore::Contents contents;
  Win32ValueStore::Form* form = nullptr;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      // A section that appears twice fills the same entry, and the pointer stays valid because
      // std::map does not move its elements when others are added.
      form = &contents.forms[Unescape(line.substr(1, line.size() - 2))];
      continue;
    }
    // The first = splits the line, so a value may hold more of them: a=b=c gives the value b=c.
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string value = Unescape(line.substr(equals + 1));
    if (form == nullptr) {
      if (key == "recent" && !value.empty() && contents.recent.size() < kRecentCount)
        contents.recent.push_back(value);
      continue;
    }
    if (key.rfind("choice.", 0) == 0) {
      form->choices[Unescape(key.substr(7))] = value;
      continue;
    }
    if (key.rfind("row.", 0) != 0) continue;
    // For row.2.kind the search starts at 4, just past "row.", and finds the dot at 5: the number
    // is "2", the field "kind".
    const size_t dot = key.find('.', 4);
    if (dot == std::string_view::npos) continue;
    const int number = Number(key.substr(4, dot - 4));
    if (number < 1 || number > FormConfig::kMaxRows) continue;
    const std::string_view field = key.substr(dot + 1);
    RememberedRow& row = RowNumbered(form->rows, number);
    if (field == "kind") {
      const int kind = Number(value);
      row.kind = static_cast<RowKind>(kind >= 0 && kind <= kLastKind ? kind : -1);
    } else if (field == "label") {
      row.label = value;
    } else if (field == "text") {
      row.text = value;
    } else if (field == "item") {
      row.hasItem = true;
      row.itemValue = value;
    }
  }
  // A row without a kind that makes sense fits no row of any form.
  for (auto& [path, entry] : contents.forms) {
    std::erase_if(entry.rows, [](const RememberedRow& row) {
      const int kind = static_cast<int>(row.kind);
      return kind < 0 || kind > kLastKind;
    });
    std::sort(entry.rows.begin(), entry.rows.end(),
              [](const RememberedRow& a, const RememberedRow& b) { return a.row < b.row; });
  }
  return contents;
}

Win32ValueStore::Win32ValueStore(std::string directory) : directory_(std::move(directory)) {
  if (directory_.empty()) {
    const wchar_t* roaming = _wgetenv(L"APPDATA");
    if (roaming != nullptr && *roaming != L'\0') directory_ = win32::Narrow(roaming) + "\\Quillrun";
  }
}

std::string Win32ValueStore::File() const {
  return directory_.empty() ? std::string() : directory_ + "\\" + kFileName;
}

// A file that cannot be opened counts as an empty store, and lastError_ is left alone.
Win32ValueStore::Contents Win32ValueStore::Read() const {
  if (directory_.empty()) return {};
  int err = 0;
  std::FILE* file = OpenRegularFile(File(), err);
  if (file == nullptr) return {};
  std::string text;
  char buffer[16384];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return ParseValueFile(text);
}

bool Win32ValueStore::Write(const Contents& contents) {
  if (directory_.empty()) {
    lastError_ = "no folder for Quillrun's settings (APPDATA is not set)";
    return false;
  }
  if (!MakePrivateDirectory(directory_, lastError_)) return false;
  const std::string file = File();
  // A name of its own: never an existing file, nor a link put there beforehand.
  const std::string fresh = file + ".new-" + std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(GetTickCount64());
  int err = 0;
  std::FILE* out = CreateNewFile(fresh, err);
  if (out == nullptr) {
    lastError_ = "cannot write " + fresh + ": " + ErrorText(err);
    return false;
  }
  const std::string text = FormatValueFile(contents);
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // Buffered bytes may fail to reach the file only at fclose, so its result counts too; it runs
  // even after a short write, as the file has to be closed before DeleteFileW below.
  const bool closed = std::fclose(out) == 0;
  const std::wstring freshW = win32::Widen(fresh);
  if (!written || !closed) {
    lastError_ = "cannot write " + fresh;
    DeleteFileW(freshW.c_str());
    return false;
  }
  // Source and target share a folder, so this is a rename rather than a copy; the flags let it
  // take the old file's place and wait until the move is on disk.
  if (!MoveFileExW(freshW.c_str(), win32::Widen(file).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    lastError_ = "cannot replace " + file + ": " + win32::SystemMessage(GetLastError());
    DeleteFileW(freshW.c_str());
    return false;
  }
  return true;
}

std::vector<RememberedRow> Win32ValueStore::Load(const std::string& path) {
  Contents contents = Read();
  const auto it = contents.forms.find(path);
  return it == contents.forms.end() ? std::vector<RememberedRow>{} : std::move(it->second.rows);
}

// Only this form's rows are replaced; its choices, the other forms and the recent list are carried
// over from what Read returned.
bool Win32ValueStore::Save(const std::string& path, const std::vector<RememberedRow>& rows) {
  Contents contents = Read();
  contents.forms[path].rows = rows;
  return Write(contents);
}

void Win32ValueStore::Forget(const std::string& path) {
  Contents contents = Read();
  const auto it = contents.forms.find(path);
  if (it == contents.forms.end() || it->second.rows.empty()) return;
  it->second.rows.clear();  // the menu's choices stay
  Write(contents);
}

std::map<std::string, std::string> Win32ValueStore::LoadChoices(const std::string& path) {
  Contents contents = Read();
  const auto it = contents.forms.find(path);
  return it == contents.forms.end() ? std::map<std::string, std::string>{}
                                    : std::move(it->second.choices);
}

bool Win32ValueStore::SaveChoices(const std::string& path,
                                  const std::map<std::string, std::string>& choices) {
  Contents contents = Read();
  contents.forms[path].choices = choices;
  return Write(contents);
}

std::vector<std::string> Win32ValueStore::RecentConfigurations() { return Read().recent; }

void Win32ValueStore::AddRecent(const std::string& path) {
  Contents contents = Read();
  std::vector<std::string>& recent = contents.recent;
  if (!recent.empty() && recent.front() == path) return;  // nothing to write
  // Removing the path first makes a repeat a move to the front: with A, B, C stored, adding C
  // gives C, A, B.
  std::erase(recent, path);
  recent.insert(recent.begin(), path);
  if (recent.size() > kRecentCount) recent.resize(kRecentCount);
  Write(contents);
}

}  // namespace quillrun
