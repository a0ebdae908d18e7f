#include <QApplication>
#include <gtest/gtest.h>

// Window suites need one QApplication for the whole run (offscreen platform under CTest).
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quillrun");
  return RUN_ALL_TESTS();
}
