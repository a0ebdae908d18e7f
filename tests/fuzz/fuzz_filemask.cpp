// Fuzz target: file masks. The input is a mask and a name, split at the first NUL byte. Any
// mask without wildcards matches its own text and "*" matches every name; on ASCII text the
// matcher's shortcuts must agree with a plain reference matcher. The two texts also check the
// name order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "command/FileMask.h"

using namespace quillrun;

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "*" any run, "?" one character, ASCII letters in either case, "*.*" every name: each prefix
// of the mask against each prefix of the name.
bool ReferenceMatch(std::string_view mask, std::string_view name) {
  if (mask == "*.*") return true;
  std::vector<char> previous(name.size() + 1, 0), row(name.size() + 1, 0);
  previous[0] = 1;
  for (char m : mask) {
    row[0] = m == '*' && previous[0];
    for (size_t n = 1; n <= name.size(); ++n) {
      if (m == '*')
        row[n] = previous[n] || row[n - 1];
      else
        row[n] = previous[n - 1] && (m == '?' || Lower(m) == Lower(name[n - 1]));
    }
    previous.swap(row);
  }
  return previous[name.size()] != 0;
}

bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string_view mask = input.substr(0, split);
  const std::string_view name = split == std::string_view::npos ? mask : input.substr(split + 1);

  const bool matches = FileMask(mask).Matches(name);
  Check(FileMask("*").Matches(name));
  if (mask.find_first_of("*?") == std::string_view::npos) Check(FileMask(mask).Matches(mask));
  if (IsAscii(mask) && IsAscii(name) && mask.size() * name.size() <= 1'000'000)
    Check(matches == ReferenceMatch(mask, name));

  // The name order, on the same two texts: a total order, and the sorter's keys agree with it.
  const int forward = CompareNames(mask, name), backward = CompareNames(name, mask);
  Check((forward < 0) == (backward > 0) && (forward == 0) == (backward == 0));
  Check((forward == 0) == (mask == name));
  std::vector<std::string_view> names = {mask, name};
  NameSorter().Sort(names);
  Check(!NameBefore(names[1], names[0]));
  return 0;
}
