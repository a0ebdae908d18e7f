// Captured output as UTF-8: a console code page's text decoded, UTF-8 passed through as it is
// until a byte that UTF-8 cannot be, and characters split between chunks anywhere.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/ConsoleText.h"

namespace quillrun {
namespace {

std::string Whole(unsigned codePage, const std::string& bytes) {
  ConsoleTextDecoder decoder(codePage);
  std::string text = decoder.Decode(bytes);
  return text + decoder.Finish();
}

TEST(ConsoleText, DecodesTheCodePageAndKeepsUtf8) {
  const struct {
    unsigned codePage;
    std::string bytes;
    std::string text;
  } cases[] = {
      {850, "caf\x82\r\n", "café\r\n"},                    // cmd's echo café in the OEM code page
      {437, "caf\x82 \x9c", "café £"},
      {1252, "caf\xe9", "café"},                           // cut off at the end: not UTF-8
      {932, "\x8a\xbf\x8e\x9a ok", "漢字 ok"},             // double-byte characters
      {850, "café 漢 ✓\n", "café 漢 ✓\n"},                 // a program that writes UTF-8
      {850, "été \x82t\x82", "été été"},                   // UTF-8 at first, then the code page
      {850, "\xed\xa0\x80", "ÝáÇ"},                        // a surrogate is no UTF-8
      {65001, "caf\x82", "caf\x82"},                       // a UTF-8 console: bytes as they are
      {850, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Whole(c.codePage, c.bytes), c.text) << c.codePage << " " << c.bytes;
    // In two chunks, split at each place, the same.
    for (size_t at = 1; at < c.bytes.size(); ++at) {
      ConsoleTextDecoder decoder(c.codePage);
      std::string text = decoder.Decode(c.bytes.substr(0, at));
      text += decoder.Decode(c.bytes.substr(at));
      text += decoder.Finish();
      EXPECT_EQ(text, c.text) << c.codePage << " " << c.bytes << " split at " << at;
    }
  }
}

}  // namespace
}  // namespace quillrun
