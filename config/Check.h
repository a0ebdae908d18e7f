#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/FormConfig.h"

namespace quillrun {

// The checker: every problem of a configuration file at once, with a hint where one helps, for
// `quillrun --check` and for the window when it loads a file. The loader reads a file as far as
// it can and stops at the first error; the checker reads it all and also names what loads
// without complaint but will not do what the writer meant (a kind written "Filelist", a missing
// captions line, a FileList mask with a blank before it).

struct Diagnostic {
  // An error: the form cannot do what the file says (a row is not loaded, a value never reaches
  // the command, the program cannot start). A warning: the form loads and runs, but likely not
  // as meant.
  enum class Severity { Warning, Error };

  std::string file;  // as the caller named it
  int line = 0;      // 0: about the file as a whole
  Severity severity = Severity::Warning;
  std::string text;  // starts in lower case, no full stop at the end

  // "FILE:LINE: error: TEXT", or "FILE: warning: TEXT" without a line, as compilers write them.
  std::string Formatted() const;
  bool operator==(const Diagnostic&) const = default;
};

// What a start would find for a program: the file it would execute, or nullopt and why not
// ("not found", "not executable"). Each platform's launcher has its own lookup.
struct ProgramFound {
  std::optional<std::string> path;
  std::string reason;
};
using ProgramFinder = std::function<ProgramFound(const std::string& program)>;

// Checks the configuration file at path (a relative one taken against currentDir, as is a
// relative program path in its header). findProgram finds the program as Run would. The
// problems in the order of their lines, those about the whole file first. Never throws.
std::vector<Diagnostic> CheckConfiguration(const std::string& path, std::string_view currentDir,
                                           const ProgramFinder& findProgram);

// Whether the diagnostic tells the loader's own error again (its line, in the loader's words,
// perhaps with a hint after them): the window has shown that one in its error box already.
bool RepeatsLoadError(const Diagnostic& diagnostic, const ConfigError& loadError);

// The worst severity among the diagnostics; nullopt when there are none.
std::optional<Diagnostic::Severity> WorstSeverity(const std::vector<Diagnostic>& diagnostics);

}  // namespace quillrun
