#pragma once
// The terminal emulator a program's window is: which one is installed and how each is asked to
// run a program and stay until it has ended; and quillrun-wrap, which runs a batch's command
// inside that window.
#include <optional>
#include <string>
#include <vector>

namespace quillrun {

// A terminal emulator and how to make it run a program and stay until that program has ended.
// Terminals that cannot be made to wait (clients of a terminal server) are not listed.
struct TerminalKind {
  const char* program;
  std::vector<const char*> runArgs;  // placed before the program and its arguments
  std::vector<const char*> aliases;  // names x-terminal-emulator may point at
  bool needsX11;
};

struct ChosenTerminal {
  const TerminalKind* kind;
  std::string path;
};

// The terminal to run programs in, searched in searchPath: the one x-terminal-emulator points at
// when it is one we know how to make wait, else the first of our list that is installed; the
// X-only ones only where x11.
std::optional<ChosenTerminal> ChooseTerminal(const std::string& searchPath, bool x11);

// A shell script that runs "$0" "$@" and then keeps the terminal window open until the user
// presses Enter.
extern const char* const kHoldScript;

// quillrun-wrap beside the program at exe, or in ../libexec/quillrun/ as installed; nullopt
// when neither exists.
std::optional<std::string> FindTerminalWrapper(const std::string& exe);

}  // namespace quillrun
