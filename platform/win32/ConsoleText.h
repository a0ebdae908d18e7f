#pragma once
#include <string>
#include <string_view>

namespace quillrun {

// A captured program's output as UTF-8. Console programs write to a pipe in their console's code
// page (cmd's "echo café" in the OEM code page, 850 or 437 say), while others write UTF-8 whatever
// the console says: output that is UTF-8 passes through as it is until the first byte that UTF-8
// cannot be, and from there on it is read in the code page. Output comes in chunks that may split
// a character anywhere; the start of one is held until the rest comes.
class ConsoleTextDecoder {
 public:
  // codePage: the console's (GetConsoleOutputCP), or the OEM code page for a new console.
  explicit ConsoleTextDecoder(unsigned codePage);

  // The chunk as UTF-8, but for a character it only begins.
  std::string Decode(std::string_view bytes);
  // What is held at the end of the output.
  std::string Finish();

 private:
  std::string FromCodePage(std::string_view bytes, bool last);

  unsigned codePage_;
  bool utf8_ = true;  // all so far was UTF-8
  std::string held_;
};

}  // namespace quillrun
