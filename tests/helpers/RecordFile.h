/*
 * Turns a recorder file back into Record values. ReadRecords loads the file whole and walks it
 * with one index, at, which Number and String take by reference and move to the next field, so
 * fields must be read in the order they were written. A number that does not parse yields 0 and
 * puts at at the end of the text, which ends the outer loop too.
 */
#pragma once
// Reads the file that the recorder helper (tests/helpers/recorder.cpp) appends to.
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quillrun::testing {

struct Record {
  char type = '?';  // 'S' start, 'E' end
  long long pid = 0;
  long long ppid = 0;
  long long sid = 0;
  unsigned long long ignoredSignals = 0;  // bit n-1 for signal n
  unsigned long long blockedSignals = 0;
  long long time = 0;  // CLOCK_MONOTONIC, nanoseconds
  std::string cwd;
  std::vector<int> fds;
  std::vector<std::string> argv;
};

namespace detail {

template <typename N = long long>
N Number(const std::string& s, size_t& at) {
  N n = 0;
  const auto [end, ec] = std::from_chars(s.data() + at, s.data() + s.size(), n);
  at = ec == std::errc() ? static_cast<size_t>(end - s.data()) : s.size();
  if (at < s.size() && s[at] == ' ') ++at;
  return n;
}

// For 3:a b the length parse stops at the colon and then three bytes are taken, so blanks and line
// breaks inside the text do not end it.
inline std::string String(const std::string& s, size_t& at) {
  const auto length = static_cast<size_t>(Number(s, at));
  if (at >= s.size() || s[at] != ':') {
    at = s.size();
    return {};
  }
  ++at;
  std::string text = s.substr(at, length);
  at += length;
  if (at < s.size() && s[at] == ' ') ++at;
  return text;
}

}  // namespace detail

// All records in file order; an unreadable or missing file gives none.
inline std::vector<Record> ReadRecords(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Record> records;
  size_t at = 0;
  while (at + 2 <= s.size()) {
    Record r;
    r.type = s[at];
    at += 2;
    r.pid = detail::Number(s, at);
    if (r.type == 'S') {
      r.ppid = detail::Number(s, at);
      r.sid = detail::Number(s, at);
      // Unsigned, because a mask with signal 64 set has bit 63, which is beyond long long and
      // would fail to parse.
      r.ignoredSignals = detail::Number<unsigned long long>(s, at);
      r.blockedSignals = detail::Number<unsigned long long>(s, at);
      r.time = detail::Number(s, at);
      r.cwd = detail::String(s, at);
      for (long long n = detail::Number(s, at); n > 0; --n)
        r.fds.push_back(static_cast<int>(detail::Number(s, at)));
      for (long long n = detail::Number(s, at); n > 0; --n) r.argv.push_back(detail::String(s, at));
    } else {
      r.time = detail::Number(s, at);
    }
    if (at < s.size() && s[at] == '\n') ++at;
    records.push_back(std::move(r));
  }
  return records;
}

}  // namespace quillrun::testing
