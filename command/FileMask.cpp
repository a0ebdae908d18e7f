#include "command/FileMask.h"

#include <algorithm>
#include <array>
#include <bit>

#include "platform/system/System.h"

namespace quillrun {

namespace {

constexpr std::array<char, 256> MakeLowerTable() {
  std::array<char, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[static_cast<size_t>(c)] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return table;
}
constexpr std::array<char, 256> kLower = MakeLowerTable();

inline char Lower(char c) { return kLower[static_cast<unsigned char>(c)]; }

// a (any case) equals lowerB, which is already lower-case.
bool EqualsFolded(std::string_view a, std::string_view lowerB) {
  if (a.size() != lowerB.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != lowerB[i]) return false;
  return true;
}

// Wildcard match of a lower-cased mask against a name: on a mismatch, back up to the last "*"
// and let it swallow one more character, which is linear in practice and never recursive.
// Both sides are compared folded: the mask is folded already, each name character on the way.
inline char FoldedAt(std::string_view name, size_t n) { return Lower(name[n]); }
inline char32_t FoldedAt(std::u32string_view name, size_t n) { return name[n]; }

template <typename View>
bool MatchGeneral(View mask, View name) {
  size_t m = 0, n = 0;
  size_t starMask = View::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && (mask[m] == '?' || mask[m] == FoldedAt(name, n))) {
      ++m;
      ++n;
    } else if (starMask != View::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char32_t FoldCase(char32_t c) {
  if (c < 0x80) return static_cast<char32_t>(Lower(static_cast<char>(c)));
  return LowerCaseCharacter(c);
}

// The UTF-8 character that starts at text[i], and its length in bytes; length 0 when the byte
// there starts no valid sequence (a stray or cut byte, an overlong form, a surrogate).
struct Decoded {
  char32_t c;
  size_t length;
};
Decoded DecodeAt(std::string_view text, size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  const size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
  bool valid = len != 0 && i + len <= text.size();
  for (size_t k = 1; valid && k < len; ++k) {
    const auto cont = static_cast<unsigned char>(text[i + k]);
    valid = (cont & 0xC0) == 0x80;
    c = (c << 6) | (cont & 0x3F);
  }
  const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  valid = valid && c >= smallest[len] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
  return valid ? Decoded{c, len} : Decoded{0, 0};
}

// UTF-8 as case-folded characters. A byte that starts no valid sequence stands for itself
// (0xDC80 + byte), so names that are not UTF-8 still match only themselves.
std::u32string FoldedCharacters(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const Decoded d = DecodeAt(text, i);
    out.push_back(d.length != 0
                      ? FoldCase(d.c)
                      : static_cast<char32_t>(0xDC00 + static_cast<unsigned char>(text[i])));
    i += d.length != 0 ? d.length : 1;
  }
  return out;
}

constexpr std::array<unsigned char, 128> MakeUpperTable() {
  std::array<unsigned char, 128> table{};
  for (int c = 0; c < 128; ++c)
    table[static_cast<size_t>(c)] =
        static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return table;
}
constexpr std::array<unsigned char, 128> kUpper = MakeUpperTable();

// Beyond every character: a byte that starts no valid UTF-8 sequence sorts here plus its value.
constexpr char32_t kStrayByte = 0x110000;

// What the character at text[i] sorts as, moving i past it.
char32_t OrderKey(std::string_view text, size_t& i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) {
    ++i;
    return kUpper[b];
  }
  const Decoded d = DecodeAt(text, i);
  if (d.length == 0) {
    ++i;
    return kStrayByte + b;
  }
  i += d.length;
  return UpperCaseCharacter(d.c);
}

}  // namespace

int CompareNames(std::string_view a, std::string_view b) {
  // ASCII, by far the most names, byte by byte. Up to the first byte beyond ASCII every byte
  // was a character of its own in both names, so both start a character there.
  const size_t common = std::min(a.size(), b.size());
  size_t i = 0;
  for (; i < common; ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if ((x | y) >= 0x80) break;
    if (kUpper[x] != kUpper[y]) return kUpper[x] < kUpper[y] ? -1 : 1;
  }
  size_t ia = i, ib = i;
  while (ia < a.size() && ib < b.size()) {
    const char32_t x = OrderKey(a, ia), y = OrderKey(b, ib);
    if (x != y) return x < y ? -1 : 1;
  }
  if (ia < a.size()) return 1;  // b is a's beginning
  if (ib < b.size()) return -1;
  return a.compare(b);
}

void NameSorter::Sort(std::vector<std::string_view>& names) {
  keyed_.clear();
  for (const std::string_view name : names) {
    Keyed k{0, 8, name};
    for (size_t i = 0; i < 8 && i < name.size(); ++i) {
      const auto c = static_cast<unsigned char>(name[i]);
      if (c >= 0x80) {
        k.decides = static_cast<uint32_t>(i);
        break;
      }
      k.key |= static_cast<uint64_t>(kUpper[c]) << (56 - 8 * i);
    }
    keyed_.push_back(k);
  }
  // Where two keys first differ, both names hold an ASCII character or have ended (a zero byte:
  // before every character), after the same upper-cased ASCII: that byte decides as
  // CompareNames would. Anything else goes to CompareNames.
  std::sort(keyed_.begin(), keyed_.end(), [](const Keyed& a, const Keyed& b) {
    if (a.key != b.key) {
      const auto at = static_cast<uint32_t>(std::countl_zero(a.key ^ b.key) / 8);
      if (at < a.decides && at < b.decides) return a.key < b.key;
    }
    return CompareNames(a.name, b.name) < 0;
  });
  for (size_t i = 0; i < names.size(); ++i) names[i] = keyed_[i].name;
}

FileMask::FileMask(std::string_view mask) {
  if (!IsAscii(mask)) {
    // Letters beyond ASCII fold with Unicode's rules and "?" takes one whole character.
    shape_ = Shape::Unicode;
    folded_ = FoldedCharacters(mask);
    return;
  }
  lower_.reserve(mask.size());
  for (char c : mask) lower_.push_back(Lower(c));
  const size_t stars = static_cast<size_t>(std::count(lower_.begin(), lower_.end(), '*'));
  const bool anyQuestion = lower_.find('?') != std::string::npos;
  if (lower_ == "*.*" || (!lower_.empty() && stars == lower_.size())) {
    shape_ = Shape::All;
  } else if (anyQuestion || stars > 1) {
    shape_ = Shape::General;
  } else if (stars == 0) {
    shape_ = Shape::Literal;
  } else if (lower_.front() == '*') {
    shape_ = Shape::Suffix;
    lower_.erase(0, 1);
  } else if (lower_.back() == '*') {
    shape_ = Shape::Prefix;
    lower_.pop_back();
  }
}

bool FileMask::Matches(std::string_view name) const {
  switch (shape_) {
    case Shape::All:
      return true;
    case Shape::Literal:
      return EqualsFolded(name, lower_);
    case Shape::Suffix:
      return name.size() >= lower_.size() &&
             EqualsFolded(name.substr(name.size() - lower_.size()), lower_);
    case Shape::Prefix:
      return name.size() >= lower_.size() && EqualsFolded(name.substr(0, lower_.size()), lower_);
    case Shape::General:
      // "?" is one character, which outside ASCII is more than one byte.
      if (!IsAscii(name)) {
        const std::u32string mask = FoldedCharacters(lower_);
        return MatchGeneral(std::u32string_view(mask), std::u32string_view(FoldedCharacters(name)));
      }
      break;
    case Shape::Unicode:
      return MatchGeneral(std::u32string_view(folded_), std::u32string_view(FoldedCharacters(name)));
  }
  return MatchGeneral(std::string_view(lower_), name);
}

}  // namespace quillrun
