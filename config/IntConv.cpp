/*
 * Reads the integers of a configuration file. ParseInt32 does all of the parsing and reports any
 * failure as nullopt; the other two functions only decide what a failure becomes, a fallback value
 * or a QuillrunError.
 */
#include "config/IntConv.h"

#include <charconv>
#include <string>

#include "config/Error.h"

namespace quillrun {

std::optional<int32_t> ParseInt32(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  // The sign comes before the base prefix, so "-$10" gives -16.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  const std::string_view digits = text.substr(i);
  // from_chars would accept a second sign; only digits may follow here.
  if (digits.empty() || digits.front() == '-' || digits.front() == '+') return std::nullopt;
  // Held in 64 bits because the magnitude of "-2147483648" does not fit in 32. The range check
  // follows the sign, so "$FFFFFFFF" is refused instead of wrapping to -1.
  int64_t magnitude = 0;
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  const int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

int32_t StrToIntDef(std::string_view text, int32_t fallback) {
  return ParseInt32(text).value_or(fallback);
}

int32_t StrToInt(std::string_view text) {
  if (auto value = ParseInt32(text)) return *value;
  throw QuillrunError("'" + std::string(text) + "' is not a valid integer value");
}

}  // namespace quillrun
