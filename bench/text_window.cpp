// A second reference for startup_bench: the least a Qt Widgets window does to show text, as any
// form does. It opens a window with the configuration's title and size, its information lines
// in one plain-text box and one label, and nothing else: the fonts, the text layout and the
// font database that drawing text needs, without any of Quillrun's own work.
//
//   text_window CONFIG

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStringList>
#include <QWidget>

#include "config/FormConfig.h"
#include "config/Fields.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) return 2;
  const quillrun::FormConfig config = quillrun::ReadFormConfig(argv[1], quillrun::CurrentDirectory());
  if (!config.header || !config.header->width || !config.header->height) return 2;
  QWidget window;
  window.setWindowTitle(QString::fromStdString(config.header->caption));
  window.resize(*config.header->width, *config.header->height);
  auto* info = new QPlainTextEdit(&window);
  info->setGeometry(8, 4, *config.header->width - 31, 93);
  QStringList lines;
  if (config.info)
    for (const std::string& line : *config.info) lines << QString::fromStdString(line);
  info->setPlainText(lines.join('\n'));
  auto* label = new QLabel("Website : https://example.org/quillrun", &window);
  label->move(8, *config.header->height - 66);
  label->adjustSize();
  window.show();
  return QApplication::exec();
}
