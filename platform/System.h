#pragma once

namespace quillrun {

// Small services of the operating system that the core needs and that each platform provides
// its own way (platform/posix/System.cpp).

// The lower-case form of a character beyond ASCII by Unicode's rules, whatever the program's
// own locale is; the character itself when it has none.
char32_t LowerCaseCharacter(char32_t c);

}  // namespace quillrun
