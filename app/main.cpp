#include <QApplication>
#include <string>
#include <vector>

#include "app/window/Main.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quillrun");

  quillrun::WindowServices services;
  TForm1 form(services);
  // The arguments as the bytes the shell gave; only the first is used.
  std::vector<std::string> args(argv + 1, argv + argc);
  form.Guarded([&] { form.FormCreate(args); });
  form.show();
  return QApplication::exec();
}
