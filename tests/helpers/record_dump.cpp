// Test helper: prints the recorder's file (tests/helpers/recorder.cpp) as lines a shell script
// can compare, one record a line in file order:
//   S <pid> <ppid> cwd=<string> argv=<string> <string>...
//   E <pid>
// With --times first, each record is only its kind, pid and CLOCK_MONOTONIC time:
//   S <pid> <ns>
//   E <pid> <ns>
// Every string is written in single quotes with \\, \' and control bytes (\n, \t, \xHH)
// escaped, so a name with a line break or a quote still reads as exactly one string.
#include <cstdio>
#include <string>

#include "RecordFile.h"

namespace {

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (const unsigned char c : s) {
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  const bool times = argc == 3 && std::string(argv[1]) == "--times";
  if (argc != 2 && !times) {
    std::fprintf(stderr, "usage: %s [--times] RECORD-FILE\n", argv[0]);
    return 2;
  }
  for (const quillrun::testing::Record& r : quillrun::testing::ReadRecords(argv[argc - 1])) {
    std::string line = std::string(1, r.type) + " " + std::to_string(r.pid);
    if (times) {
      line += " " + std::to_string(r.time);
    } else if (r.type == 'S') {
      line += " " + std::to_string(r.ppid) + " cwd=" + Quote(r.cwd) + " argv=";
      for (size_t i = 0; i < r.argv.size(); ++i) line += (i ? " " : "") + Quote(r.argv[i]);
    }
    std::printf("%s\n", line.c_str());
  }
  return 0;
}
