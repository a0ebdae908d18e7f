#include "app/window/Main.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <optional>

#include "app/layout/Layout.h"
#include "command/BuildCommand.h"
#include "command/CollectFiles.h"
#include "command/Tokenizer.h"
#include "config/Error.h"
#include "config/IntConv.h"
#include "config/LineReader.h"
#include "rows/RowKind.h"

#ifndef QUILLRUN_WEBSITE
#define QUILLRUN_WEBSITE "https://example.org/quillrun"
#endif

using namespace quillrun;

TForm1* Form1 = nullptr;

namespace quillrun {

const QColor clBtnFace(240, 240, 240);
const QColor clMenu(240, 240, 240);
const QColor clWhite(255, 255, 255);
const QColor clBlue(0, 0, 255);

bool TOpenDialog::Execute(IDialogs& dialogs) {
  Files.clear();
  if (auto chosen = dialogs.OpenFile(InitialDir, FileName)) {
    FileName = *chosen;
    Files.push_back(*chosen);
  }
  return !Files.empty();
}

void TClickLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    emit clicked();
  }
  QLabel::mouseReleaseEvent(event);
}

}  // namespace quillrun

QString ToQ(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQ(const QString& text) { return text.toUtf8().toStdString(); }

namespace {

// The template's fonts by name, with metric-compatible stand-ins so the captions fit as drawn.
QFont TemplateFont(const char* family, QFont::StyleHint hint) {
  static const bool substituted = [] {
    QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "Arial", "DejaVu Sans"});
    QFont::insertSubstitutions("Courier New", {"Liberation Mono", "DejaVu Sans Mono"});
    return true;
  }();
  (void)substituted;
  QFont font(family);
  font.setStyleHint(hint);
  font.setPixelSize(16);
  return font;
}

void SetBaseColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Base, colour);
  widget->setPalette(palette);
}

void ShowRowEdit(QLineEdit* edit, bool editable) {
  edit->setVisible(true);
  edit->setEnabled(editable);
  SetBaseColour(edit, editable ? clWhite : clMenu);
  // A Const row's value is part of the command: keep it readable while greyed out.
  QPalette palette = edit->palette();
  palette.setColor(QPalette::Disabled, QPalette::Text, QColor(96, 96, 96));
  edit->setPalette(palette);
}

// A label sizes itself to its caption; the template's height stays.
void SetLabelCaption(QLabel* label, const QString& caption) {
  const int height = label->height();
  label->setText(caption);
  label->adjustSize();
  label->resize(caption.isEmpty() ? 0 : label->width(), height);
}

}  // namespace

TForm1::TForm1(WindowServices services, QWidget* parent)
    : QWidget(parent), services_(services) {
  // The icon lives in a static library's resources, which the linker would otherwise drop.
  Q_INIT_RESOURCE(quillrun);
  Form1 = this;
  BuildTemplate();
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::BuildTemplate() {
  setObjectName("Form1");
  setWindowTitle("Form1");
  setWindowIcon(QIcon(":/quillrun/quillrun.xpm"));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, clBtnFace);
  setPalette(palette);
  setAutoFillBackground(true);
  const QFont windowFont = TemplateFont("MS Sans Serif", QFont::SansSerif);
  const QFont fixedFont = TemplateFont("Courier New", QFont::TypeWriter);
  setFont(windowFont);
  move(242, 66);
  resize(intendedOuter_);

  auto place = [](QWidget* w, const char* name, int left, int top, int width, int height) {
    w->setObjectName(name);
    w->setGeometry(left, top, width, height);
  };
  auto textBox = [&](const char* name, int top, int width, int height) {
    auto* box = new QPlainTextEdit(this);
    place(box, name, 8, top, width, height);
    box->setFont(fixedFont);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box->setTabChangesFocus(true);
    SetBaseColour(box, clMenu);
    return box;
  };

  txtInfo = textBox("txtInfo", 4, 329, 93);
  for (int k = 1; k <= kRows; ++k) {
    const int step = 24 * (k - 1);
    auto* label = new QLabel(QString("Label%1").arg(k), this);
    label->setTextFormat(Qt::PlainText);
    place(label, qPrintable(QString("Label%1").arg(k)), 8, 108 + step, k == 10 ? 57 : 48, 20);
    auto* edit = new QLineEdit(this);
    edit->setMaxLength(std::numeric_limits<int>::max());  // values have no length limit
    place(edit, qPrintable(QString("Edit%1").arg(k)), 96, 104 + step, 161, 28);
    auto* combo = new QComboBox(this);
    place(combo, qPrintable(QString("ComboBox%1").arg(k)), 96, 104 + step, 161, 28);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    auto* button = new QPushButton("Search", this);
    place(button, qPrintable(QString("Button%1").arg(k)), 264, 106 + step, 75, 25);
    connect(button, &QPushButton::clicked, this, [this, k] { Guarded([this, k] { BrowseRow(k); }); });
    auto* dialog = new TOpenDialog(this);
    dialog->setObjectName(QString("OpenDialog%1").arg(k));
  }
  btnRun = new QPushButton("Run", this);
  place(btnRun, "btnRun", 176, 384, 162, 65);
  btnRun->setFont(fixedFont);
  btnGetCmd = new QPushButton("Get Command", this);
  place(btnGetCmd, "btnGetCmd", 8, 384, 161, 65);
  btnGetCmd->setFont(fixedFont);
  txtCommand = textBox("txtCommand", 456, 330, 105);
  cbxUpdateCmd = new QCheckBox("Update Command", this);
  place(cbxUpdateCmd, "cbxUpdateCmd", 8, 364, 161, 17);
  cbxUpdateCmd->setChecked(true);
  cbxExitAfterRun = new QCheckBox("Exit after run", this);
  place(cbxExitAfterRun, "cbxExitAfterRun", 176, 364, 161, 17);
  cbxExitAfterRun->setChecked(true);
  Label11 = new TClickLabel(ToQ(std::string("Website : ") + QUILLRUN_WEBSITE), this);
  Label11->setTextFormat(Qt::PlainText);
  place(Label11, "Label11", 8, 564, 289, 20);
  QFont linkFont = windowFont;
  linkFont.setUnderline(true);
  Label11->setFont(linkFont);
  QPalette linkPalette = Label11->palette();
  linkPalette.setColor(QPalette::WindowText, clBlue);
  Label11->setPalette(linkPalette);
  Label11->setCursor(Qt::PointingHandCursor);
  Label11->adjustSize();

  connect(btnGetCmd, &QPushButton::clicked, this, [this] { Guarded([this] { btnGetCmdClick(); }); });
  connect(btnRun, &QPushButton::clicked, this, [this] { Guarded([this] { btnRunClick(); }); });
  connect(Label11, &TClickLabel::clicked, this, [this] { Guarded([this] { Label11Click(); }); });

  // Tab order, first to last.
  QStringList order = {"Edit1", "Button1", "Edit2", "Edit3", "ComboBox1"};
  for (int k = 4; k <= 10; ++k) order << QString("Edit%1").arg(k);
  for (int k = 2; k <= 5; ++k) order << QString("ComboBox%1").arg(k);
  for (int k = 2; k <= 10; ++k) order << QString("Button%1").arg(k);
  order << "btnRun" << "txtInfo";
  for (int k = 6; k <= 10; ++k) order << QString("ComboBox%1").arg(k);
  order << "txtCommand" << "btnGetCmd" << "cbxUpdateCmd" << "cbxExitAfterRun";
  QWidget* previous = nullptr;
  for (const QString& name : order) {
    auto* widget = findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
    if (previous != nullptr) setTabOrder(previous, widget);
    previous = widget;
  }
}

void TForm1::Guarded(const std::function<void()>& handler) {
  std::string message;
  try {
    handler();
    return;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown error";
  }
  if (services_.errorBox != nullptr) services_.errorBox->Show(ErrorBoxText(message));
}

ScreenSize TForm1::Screen() const {
  if (services_.screen) return *services_.screen;
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return {};
  const QRect area = screen->availableGeometry();
  return {area.width(), area.height()};
}

QSize TForm1::FrameExtra() const {
  const QRect frame = frameGeometry();
  const QRect client = geometry();
  return {frame.width() - client.width(), frame.height() - client.height()};
}

int TForm1::OuterWidth() const { return width() + FrameExtra().width(); }
int TForm1::OuterHeight() const { return height() + FrameExtra().height(); }
void TForm1::SetOuterWidth(int w) {
  intendedOuter_.setWidth(w);
  ResizeClient(w - FrameExtra().width(), height());
}

void TForm1::SetOuterHeight(int h) {
  intendedOuter_.setHeight(h);
  ResizeClient(width(), h - FrameExtra().height());
}

bool TForm1::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // The window manager reports its frame only after the window is shown. The first time it
  // reports one, the client area shrinks so the outer size is the one asked for; any later
  // change of the frame (maximised, restored) lays the controls out again for the new size.
  const QEvent::Type type = event->type();
  if ((type == QEvent::Move || type == QEvent::Show || type == QEvent::Resize) && isVisible()) {
    const QSize frame = FrameExtra();
    if (frame != knownFrame_) {
      knownFrame_ = frame;
      if (!frameApplied_ && (frame.width() > 0 || frame.height() > 0)) {
        frameApplied_ = true;
        resize(intendedOuter_ - frame);
      }
      FormResize();
    }
  }
  return handled;
}

void TForm1::ResizeClient(int w, int h) {
  resize(w, h);
  // A hidden window gets its resize event only when shown; the layout follows every change now.
  if (!isVisible()) FormResize();
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FormResize();
}

void TForm1::FormCreate(const std::vector<std::string>& args) {
  const std::string path = args.empty() ? std::string("Quillrun.ini") : args.front();
  LoadConfig(ExpandPath(path));
}

void TForm1::InitRows() {
  for (int k = 1; k <= kRows; ++k) {
    const QString n = QString::number(k);
    RowLabels[k] = findChild<QLabel*>("Label" + n, Qt::FindDirectChildrenOnly);
    RowEdits[k] = findChild<QLineEdit*>("Edit" + n, Qt::FindDirectChildrenOnly);
    RowCombos[k] = findChild<QComboBox*>("ComboBox" + n, Qt::FindDirectChildrenOnly);
    RowButtons[k] = findChild<QPushButton*>("Button" + n, Qt::FindDirectChildrenOnly);
    RowDialogs[k] = findChild<TOpenDialog*>("OpenDialog" + n, Qt::FindDirectChildrenOnly);
  }
  for (int k = 1; k <= kRows; ++k) {
    SetLabelCaption(RowLabels[k], QString());
    RowLabels[k]->setVisible(false);
    RowEdits[k]->setText(QString());
    RowEdits[k]->setEnabled(false);
    SetBaseColour(RowEdits[k], clMenu);
    RowEdits[k]->setVisible(false);
    RowCombos[k]->clear();
    RowCombos[k]->clearEditText();
    RowCombos[k]->setVisible(false);
    RowButtons[k]->setVisible(false);
  }
}

void TForm1::LoadConfig(const std::string& path) {
  // Whatever happens, the rows loaded so far are laid out before the window is seen.
  struct Relayout {
    TForm1* form;
    ~Relayout() { form->FormResize(); }
  } relayout{this};

  const ScreenSize screen = Screen();
  InitRows();
  if (!FileExists(path)) return;

  LineReader reader(path);
  FieldArray fields;
  std::string line;
  auto field = [&fields](int count, int k) { return std::string(FieldOf(fields, count, k)); };
  // Header numbers beyond the 32-bit range make the defaults' arithmetic overflow; clamp.
  auto half = [](int64_t a, int64_t b) {
    return static_cast<int32_t>(std::clamp<int64_t>((a - b) / 2, INT32_MIN, INT32_MAX));
  };

  if (reader.ReadUsedLine(line)) {
    const int n = SplitFields(line, fields, ";");
    ProgramPath = ExpandPath(field(n, 1));
    cbxExitAfterRun->setChecked(field(n, 2) == "ExitAfterStart");
    // "[*]" is the toolkit's placeholder for a modified mark; doubled it shows as written.
    setWindowTitle(ToQ(field(n, 3)).replace("[*]", "[*][*]"));
    FormWidth = StrToIntDef(field(n, 4), screen.width);
    FormHeight = StrToIntDef(field(n, 5), screen.height - 28);
    FormLeft = StrToIntDef(field(n, 6), half(screen.width, FormWidth));
    FormTop = StrToIntDef(field(n, 7), half(screen.height, FormHeight));
    // Values far off any screen would overflow the toolkit's rectangle arithmetic.
    auto onScreenRange = [](int v) { return std::clamp(v, -1'000'000, 1'000'000); };
    SetOuterWidth(onScreenRange(FormWidth));
    SetOuterHeight(onScreenRange(FormHeight));
    move(onScreenRange(FormLeft), y());
    move(x(), onScreenRange(FormTop));
  }

  if (reader.ReadUsedLine(line)) {
    const int n = SplitFields(line, fields, ";");
    // A field the line lacks keeps that control's template caption.
    for (int k = 1; k <= kRows; ++k) RowButtons[k]->setText(ToQ(field(n, 1)));
    if (n >= 2) cbxUpdateCmd->setText(ToQ(field(n, 2)));
    if (n >= 3) cbxExitAfterRun->setText(ToQ(field(n, 3)));
    if (n >= 4) btnGetCmd->setText(ToQ(field(n, 4)));
    if (n >= 5) btnRun->setText(ToQ(field(n, 5)));
  }

  txtInfo->clear();
  if (reader.ReadUsedLine(line)) {
    const int n = SplitFields(line, fields, ";");
    QStringList lines;
    for (int k = 1; k <= n; ++k) lines << ToQ(field(n, k));
    txtInfo->setPlainText(lines.join('\n'));
  }

  HasCurrDirRow = 2;
  HasFileListRow = 2;

  int row = 0;
  bool tooMany = false;
  while (reader.ReadUsedLine(line)) {
    if (row == kRows) {
      tooMany = true;
      break;
    }
    ++row;
    const int n = SplitFields(line, fields, ";");
    SetupRow(row, n, fields);
  }
  RowCount = row;
  if (tooMany) {
    throw QuillrunError("The window has ten rows: the parameter lines after the tenth were not loaded");
  }
}

void TForm1::SetupRow(int row, int count, const FieldArray& fields) {
  auto field = [&](int k) { return std::string(FieldOf(fields, count, k)); };
  RowPosition[row] = StrToInt(field(1));
  RowSpaceAfter[row] = field(2) == "SpaceAfterParam" ? 1 : 2;
  RowKind[row] = RowKindFromKeyword(field(3));

  SetLabelCaption(RowLabels[row], ToQ(field(4)));
  RowLabels[row]->setVisible(true);

  QLineEdit* edit = RowEdits[row];
  const int kind = RowKind[row];
  switch (kind) {
    case rkList: {
      std::vector<std::string_view> items;
      for (int k = 5; k <= count; ++k) items.push_back(FieldOf(fields, count, k));
      const ListItems list = ParseListItems(items);
      RowListValues[row] = list.listValues;
      QComboBox* combo = RowCombos[row];
      for (const std::string& text : list.displayTexts) combo->addItem(ToQ(text));
      combo->setCurrentIndex(-1);
      combo->setEditText(ToQ(list.firstDisplay));
      combo->setVisible(true);
      return;
    }
    case rkFileList: {
      HasFileListRow = 1;
      FileListRow = row - 1;
      std::string text = field(5);
      for (int k = 6; k <= count; ++k) text += ";" + field(k);
      edit->setText(ToQ(text));
      break;
    }
    default:
      if (count >= 5) edit->setText(ToQ(field(5)));
      break;
  }
  if (kind == rkCurrDir) {
    HasCurrDirRow = 1;
    CurrDirRow = row - 1;
  }
  if (kind == rkFile) {
    RowDialogs[row]->InitialDir = FileRowInitialDir(FromQ(edit->text()), PathSeparator(NativePathRules()));
  }
  ShowRowEdit(edit, kind != rkConst);
  RowButtons[row]->setVisible(kind == rkDir || kind == rkFile || kind == rkFileList || kind == rkCurrDir);
}

void TForm1::Label11Click() {
  if (services_.shell != nullptr) services_.shell->OpenUrl(QUILLRUN_WEBSITE);
}

void TForm1::FormResize() {
  // The row tables are bound while loading; before that there is nothing to lay out.
  if (RowLabels[1] == nullptr) return;
  LayoutInput input;
  input.width = OuterWidth();
  input.height = OuterHeight();
  // Rows shown count even when loading stopped before RowCount was set, so that they do not
  // lie under the buttons.
  int shown = 0;
  for (int k = 1; k <= kRows; ++k) shown += RowLabels[k]->isHidden() ? 0 : 1;
  input.rowCount = std::max(RowCount, shown);
  for (int k = 1; k <= kRows; ++k) input.labelWidths[k - 1] = RowLabels[k]->width();
  input.label1Left = RowLabels[1]->x();
  for (const LayoutStep& step : LayoutSteps(ComputeLayout(input))) {
    QWidget* w = nullptr;
    switch (step.control) {
      case LayoutControl::txtInfo: w = txtInfo; break;
      case LayoutControl::txtCommand: w = txtCommand; break;
      case LayoutControl::RowLabel: w = RowLabels[step.row]; break;
      case LayoutControl::RowEdit: w = RowEdits[step.row]; break;
      case LayoutControl::RowCombo: w = RowCombos[step.row]; break;
      case LayoutControl::RowButton: w = RowButtons[step.row]; break;
      case LayoutControl::cbxUpdateCmd: w = cbxUpdateCmd; break;
      case LayoutControl::cbxExitAfterRun: w = cbxExitAfterRun; break;
      case LayoutControl::btnGetCmd: w = btnGetCmd; break;
      case LayoutControl::btnRun: w = btnRun; break;
      case LayoutControl::Label11: w = Label11; break;
    }
    switch (step.property) {
      case LayoutProperty::Left: w->move(step.value, w->y()); break;
      case LayoutProperty::Top: w->move(w->x(), step.value); break;
      case LayoutProperty::Width: w->resize(step.value, w->height()); break;
      case LayoutProperty::Height: w->resize(w->width(), step.value); break;
    }
  }
}

void TForm1::BrowseRow(int row) {
  QLineEdit* edit = RowEdits[row];
  IDialogs& dialogs = *services_.dialogs;
  switch (RowKind[row]) {
    case rkDir:
    case rkCurrDir: {
      const auto chosen = dialogs.SelectDirectory(FromQ(edit->text()));
      edit->setText(chosen ? ToQ(*chosen) : QString());
      break;
    }
    case rkFile: {
      TOpenDialog* dialog = RowDialogs[row];
      dialog->Execute(dialogs);
      if (!dialog->Files.empty()) edit->setText(ToQ(dialog->Files.front()));
      break;
    }
    case rkFileList: {
      FieldArray fields;
      const int n = SplitFields(FromQ(edit->text()), fields, ";");
      // The other fields pass through; each is written back followed by ";".
      std::string tail = ";";
      for (int k = 2; k <= n; ++k) tail += fields.Raw(k) + ";";
      const auto chosen = dialogs.SelectDirectory(fields.Raw(1));
      edit->setText(ToQ(chosen.value_or(std::string()) + tail));
      break;
    }
    default:
      break;
  }
}
CommandInputs TForm1::CommandSnapshot(int fileRow, const std::string& fileName) const {
  CommandInputs in;
  in.programPath = ProgramPath;
  in.rowCount = RowCount;
  in.position = RowPosition;
  in.spaceAfter = RowSpaceAfter;
  for (int k = 1; k <= kRows; ++k) {
    RowSnapshot& row = in.rows[k];
    row.kind = RowKind[k];
    // The batch's file name is taken as it came from the disk, not back from the widget.
    row.editText = k == fileRow ? fileName : FromQ(RowEdits[k]->text());
    row.itemIndex = RowCombos[k]->currentIndex();
    row.listValues = RowListValues[k];
  }
  return in;
}

std::string TForm1::BuildCommand() { return BuildCommandLine(CommandSnapshot(0, {})); }

void TForm1::btnGetCmdClick() { txtCommand->setPlainText(ToQ(BuildCommand())); }

QString TForm1::ShowCommand(const SegmentedCommand& built) {
  txtCommand->setPlainText(ToQ(built.Text()));
  return txtCommand->toPlainText();
}

std::vector<std::string> TForm1::CommandArguments(const BoxCommand& box) const {
  const QString text = txtCommand->toPlainText();
  // The box shows text, not bytes: it turns some characters into others. While it still shows
  // the command just built, that command decides, with paths from the disk (the program, Dir
  // and File rows, the batch's file) each kept whole whatever quotes or blanks they hold.
  if (box.built != nullptr && text == box.shown) {
    LiteralRows paths{};
    for (int k = 1; k <= kRows; ++k) paths[k] = RowKind[k] == rkDir || RowKind[k] == rkFile;
    if (box.fileRow >= 1 && box.fileRow <= kRows) paths[box.fileRow] = true;
    return TokenizeCommand(*box.built, paths);
  }
  return TokenizeCommandLine(FromQ(text));
}

void TForm1::LaunchCommand(const BoxCommand& box, bool exitFlag) { Launch(box, false, exitFlag); }

void TForm1::LaunchCommandAndWait(const BoxCommand& box, bool exitFlag) {
  Launch(box, true, exitFlag);
}

void TForm1::Launch(const BoxCommand& box, bool wait, bool exitFlag) {
  try {
    const std::vector<std::string> argv = CommandArguments(box);
    if (services_.launcher != nullptr) services_.launcher->Start(argv, wait);
  } catch (...) {
    std::fputs("Unknown error\n", stdout);
    std::fflush(stdout);
    txtCommand->setPlainText("Unknown error");
  }
  if (exitFlag) QCoreApplication::quit();
}

void TForm1::btnRunClick() {
  const std::string programDir = ExtractDir(ProgramPath);
  if (HasFileListRow != 1) {
    std::optional<SegmentedCommand> built;
    BoxCommand box;
    if (cbxUpdateCmd->isChecked()) {
      built = BuildCommandPieces(CommandSnapshot(0, {}));
      box = {&*built, ShowCommand(*built), 0};
    }
    SetCurrentDirectory(HasCurrDirRow == 1 ? FromQ(RowEdits[CurrDirRow + 1]->text()) : programDir);
    LaunchCommand(box, cbxExitAfterRun->isChecked());
    return;
  }

  const int fileRow = FileListRow + 1;
  QLineEdit* fileEdit = RowEdits[fileRow];
  const QString savedSpecification = fileEdit->text();
  const std::string savedDir = CurrentDirectory();
  auto restore = [&] {
    SetCurrentDirectory(savedDir);
    fileEdit->setText(savedSpecification);
  };
  try {
    if (cbxUpdateCmd->isChecked()) {
      std::vector<std::string> files;
      CollectFiles(FromQ(savedSpecification), files);
      for (const std::string& file : files) {
        fileEdit->setText(ToQ(file));
        const SegmentedCommand built = BuildCommandPieces(CommandSnapshot(fileRow, file));
        const BoxCommand box{&built, ShowCommand(built), fileRow};
        QCoreApplication::processEvents();
        SetCurrentDirectory(programDir);
        LaunchCommandAndWait(box, false);
      }
    } else {
      SetCurrentDirectory(programDir);
      SetCurrentDirectory(HasCurrDirRow == 1 ? FromQ(RowEdits[CurrDirRow + 1]->text()) : programDir);
      LaunchCommand(BoxCommand{}, cbxExitAfterRun->isChecked());
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  if (cbxExitAfterRun->isChecked()) QCoreApplication::quit();
}
