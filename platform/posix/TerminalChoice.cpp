/*
 * Picks the terminal emulator for a command's window and finds the wrapper that runs inside it.
 * ChooseTerminal lines up the known kinds, the system's preferred one first, and returns the first
 * that suits the display and is found in the search path. The table behind it also holds the
 * arguments each kind needs.
 */
#include "platform/posix/TerminalChoice.h"

#include <unistd.h>

#include <filesystem>

#include "platform/posix/ProgramLookup.h"

namespace quillrun {

namespace {

// Static, because ChosenTerminal keeps a pointer into this table; its order is the order of
// preference.
const std::vector<TerminalKind>& TerminalKinds() {
  static const std::vector<TerminalKind> kinds = {
      {"gnome-terminal", {"--wait", "--"}, {"gnome-terminal.wrapper"}, false},
      {"konsole", {"--nofork", "-e"}, {}, false},
      {"xfce4-terminal", {"--disable-server", "-x"}, {"xfce4-terminal.wrapper"}, false},
      {"xterm", {"-e"}, {"uxterm", "lxterm", "koi8rxterm"}, true},
  };
  return kinds;
}

}  // namespace

std::optional<ChosenTerminal> ChooseTerminal(const std::string& searchPath, bool x11) {
  std::vector<const TerminalKind*> order;
  if (const auto alternative = FindProgram("x-terminal-emulator", searchPath)) {
    std::error_code ec;
    // Follows the links to the real program; on an error the path is empty and matches no kind.
    const std::string target =
        std::filesystem::canonical(*alternative, ec).filename().string();
    for (const TerminalKind& kind : TerminalKinds()) {
      bool match = target == kind.program;
      for (const char* alias : kind.aliases) match = match || target == alias;
      if (match) order.push_back(&kind);
    }
  }
  // A matched kind comes up twice, which changes nothing: if it fails the first time, the others
  // still get their turn.
  for (const TerminalKind& kind : TerminalKinds()) order.push_back(&kind);

  for (const TerminalKind* kind : order) {
    if (kind->needsX11 && !x11) continue;
    if (auto path = FindProgram(kind->program, searchPath)) return ChosenTerminal{kind, *path};
  }
  return std::nullopt;
}

const char* const kHoldScript =
    "\"$0\" \"$@\"; status=$?; "
    "printf '\\n%s ended with exit code %d. Press Enter to close this window.' "
    "\"${0##*/}\" \"$status\"; read -r answer";

std::optional<std::string> FindTerminalWrapper(const std::string& exe) {
  const std::filesystem::path dir = std::filesystem::path(exe).parent_path();
  for (const std::filesystem::path& candidate :
       {dir / "quillrun-wrap", dir / ".." / "libexec" / "quillrun" / "quillrun-wrap"}) {
    if (access(candidate.c_str(), X_OK) == 0) return candidate.lexically_normal().string();
  }
  return std::nullopt;
}

}  // namespace quillrun
