#pragma once
// What a form's controller and its batches talk to besides the view: the platform's pieces,
// which tests replace with recording ones.
#include <functional>
#include <memory>
#include <string>

#include "command/EventLoop.h"
#include "command/FolderWatcher.h"
#include "command/Launcher.h"
#include "command/RememberedValues.h"
#include "config/Check.h"
#include "form/Services.h"

namespace quillrun {

// The platform pieces the controller talks to besides the view.
struct FormServices {
  IDialogs* dialogs = nullptr;
  IErrorBox* errorBox = nullptr;
  IShell* shell = nullptr;
  ILauncher* launcher = nullptr;
  // The window's event loop: the controller's timers, and the batch's news, come on it.
  IEventLoop* loop = nullptr;
  IValueStore* values = nullptr;  // remembered values and recent files; none: nothing is kept
  // Opens a configuration file in a window of its own (Recent configurations, Open
  // configuration...).
  std::function<void(const std::string&)> openConfiguration;
  // Finds a program as Run would, for the checks when a file is loaded; none: programs are not
  // looked for.
  ProgramFinder findProgram;
  // The notices and the dock's progress; none: nothing is said beyond the window.
  IDesktop* desktop = nullptr;
  // A loop for each batch on a thread of its own; none: batches run on the window's loop.
  std::function<std::unique_ptr<IThreadLoop>()> batchLoop;
  // The watcher of a batch that watches its folder; none: no batch watches.
  std::function<std::unique_ptr<IFolderWatcher>()> folderWatcher;
};

}  // namespace quillrun
