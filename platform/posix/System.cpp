/*
 * Lower-cases through one C.UTF-8 locale, made on first use and kept; if making it fails,
 * characters come back unchanged.
 */
#include "platform/System.h"

#include <locale.h>

#include <cwctype>

namespace quillrun {

char32_t LowerCaseCharacter(char32_t c) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 == static_cast<locale_t>(nullptr)) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
}

}  // namespace quillrun
