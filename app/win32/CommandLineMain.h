#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/cli/CommandLine.h"

namespace quillrun {

// quillrun.exe's command line, the options and exit statuses of Linux: the arguments as
// CommandLineToArgvW splits them, in UTF-8. Everything but the window runs here, its text
// written to the console Quillrun was started from. Returns the exit status then; nullopt when
// the window is to open on commandLine's configuration. store: the remembered values for
// --remembered; null where there is none.
std::optional<int> RunCommandLine(const std::vector<std::wstring>& args, CommandLine& commandLine,
                                  IValueStore* store);

}  // namespace quillrun
