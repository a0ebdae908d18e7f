// The reference startup_bench measures Quillrun against: the least a Qt Widgets program does to
// show one top-level window of a given size and title.
//
//   bare_window WIDTH HEIGHT TITLE

#include <QApplication>
#include <QWidget>
#include <cstdlib>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 4) return 2;
  QWidget window;
  window.setWindowTitle(QString::fromUtf8(argv[3]));
  window.resize(std::atoi(argv[1]), std::atoi(argv[2]));
  window.show();
  return QApplication::exec();
}
