#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillrun {

// The configuration file's integer syntax: blanks before the number, then decimal digits with
// an optional sign, or hexadecimal digits after "$" or "0x"; nothing may follow; 32-bit range.
std::optional<int32_t> ParseInt32(std::string_view text);

// The value, or the default for anything that is not such a number.
int32_t StrToIntDef(std::string_view text, int32_t fallback);

// The value; throws QuillrunError "'<text>' is not a valid integer value" otherwise.
int32_t StrToInt(std::string_view text);

}  // namespace quillrun
