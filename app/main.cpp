#include <QApplication>
#include <string>
#include <vector>

#include "app/window/Main.h"
#include "platform/posix/ProcessLauncher.h"
#include "platform/qt/QtDialogs.h"
#include "platform/qt/QtServices.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quillrun");

  // Errors while loading come before the window is shown, so the box has no parent.
  quillrun::QtErrorBox errorBox(nullptr);
  quillrun::QtShell shell;
  quillrun::ProcessLauncher launcher;
  quillrun::WindowServices services;
  services.errorBox = &errorBox;
  services.shell = &shell;
  services.launcher = &launcher;
  TForm1 form(services);
  // The Search dialogs belong to the window, so they open over it.
  quillrun::QtDialogs dialogs(&form);
  form.Services().dialogs = &dialogs;
  // The arguments as the bytes the shell gave; only the first is used.
  std::vector<std::string> args(argv + 1, argv + argc);
  form.Guarded([&] { form.FormCreate(args); });
  form.show();
  return QApplication::exec();
}
