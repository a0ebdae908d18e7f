#include "app/window/Main.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <limits>
#include <optional>

#include "command/CollectFiles.h"
#include "config/Error.h"
#include "config/RowKind.h"
#include "form/Layout.h"
#include "form/Placement.h"
#include "form/Template.h"

#ifndef QUILLRUN_WEBSITE
#define QUILLRUN_WEBSITE "https://example.org/quillrun"
#endif

using namespace quillrun;

namespace xpm {
#include "resources/quillrun.xpm"
}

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

// The template's fonts, "MS Sans Serif" and "Courier New", by the metric-compatible families
// that stand in for them, so the captions fit as drawn. Named directly: asking for the
// template's names sends every start through fontconfig's fallback search. Without those
// families the style hint still finds a font of the same kind.
QFont FontByName(const char* family, QFont::StyleHint hint) {
  QFont font(QString::fromLatin1(family));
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

// Enter presses a focused button, as Space does. Outside a dialog this makes no button a
// default that Enter in an edit box would press.
QPushButton* NewButton(const QString& caption, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setAutoDefault(true);
  return button;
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
  const WindowSpec& window = WindowTemplate();
  setObjectName("Form1");
  setWindowTitle(ToQ(window.caption));
  // Built from the compiled-in image: loading it through the image plugins would open several
  // of them (and their libraries) for one small picture.
  setWindowIcon(QIcon(QPixmap(xpm::quillrun)));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, clBtnFace);
  setPalette(palette);
  setAutoFillBackground(true);
  const QFont windowFont = FontByName("Liberation Sans", QFont::SansSerif);
  const QFont fixedFont = FontByName("Liberation Mono", QFont::TypeWriter);
  QFont linkFont = windowFont;
  linkFont.setUnderline(true);
  setFont(windowFont);
  move(window.left, window.top);
  intendedOuter_ = QSize(window.width, window.height);
  resize(intendedOuter_);

  for (const ControlSpec& spec : TemplateControls()) {
    const QString caption = ToQ(spec.caption);
    QWidget* widget = nullptr;
    switch (spec.kind) {
      case ControlClass::InfoBox: {
        auto* box = new QPlainTextEdit(this);
        box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        box->setTabChangesFocus(true);
        SetBaseColour(box, clMenu);
        (spec.name == "txtInfo" ? txtInfo : txtCommand) = box;
        widget = box;
        break;
      }
      case ControlClass::RowLabel: {
        auto* label = new QLabel(caption, this);
        label->setTextFormat(Qt::PlainText);
        widget = label;
        break;
      }
      case ControlClass::RowEdit: {
        auto* edit = new QLineEdit(this);
        edit->setMaxLength(std::numeric_limits<int>::max());  // values have no length limit
        widget = edit;
        break;
      }
      case ControlClass::RowCombo: {
        // Made editable when a List row shows it (SetupRow): each editable box builds a line
        // edit of its own, which hidden rows need not pay for.
        widget = new QComboBox(this);
        break;
      }
      case ControlClass::RowButton: {
        auto* button = NewButton(caption, this);
        const int k = spec.row;
        connect(button, &QPushButton::clicked, this, [this, k] { Guarded([this, k] { BrowseRow(k); }); });
        widget = button;
        break;
      }
      case ControlClass::RowDialog: {
        auto* dialog = new TOpenDialog(this);
        dialog->setObjectName(ToQ(spec.name));
        continue;  // not a widget: no place, no font
      }
      case ControlClass::Button: {
        auto* button = NewButton(caption, this);
        (spec.name == "btnRun" ? btnRun : btnGetCmd) = button;
        widget = button;
        break;
      }
      case ControlClass::CheckBox: {
        auto* box = new QCheckBox(caption, this);
        box->setChecked(true);
        (spec.name == "cbxUpdateCmd" ? cbxUpdateCmd : cbxExitAfterRun) = box;
        widget = box;
        break;
      }
      case ControlClass::LinkLabel: {
        Label11 = new TClickLabel(ToQ(std::string("Website : ") + QUILLRUN_WEBSITE), this);
        Label11->setTextFormat(Qt::PlainText);
        QPalette linkPalette = Label11->palette();
        linkPalette.setColor(QPalette::WindowText, clBlue);
        Label11->setPalette(linkPalette);
        Label11->setCursor(Qt::PointingHandCursor);
        widget = Label11;
        break;
      }
    }
    widget->setObjectName(ToQ(spec.name));
    widget->setGeometry(spec.left, spec.top, spec.width, spec.height);
    if (spec.font == TemplateFont::Fixed) widget->setFont(fixedFont);
    if (spec.font == TemplateFont::Link) {
      widget->setFont(linkFont);
      widget->adjustSize();  // the link sizes itself to its caption
    }
  }

  batchProgress = new QProgressBar(this);
  batchProgress->setObjectName("batchProgress");
  batchProgress->setTextVisible(true);
  batchProgress->setAlignment(Qt::AlignCenter);
  batchProgress->hide();
  pollTimer_ = new QTimer(this);
  pollTimer_->setInterval(20);
  connect(pollTimer_, &QTimer::timeout, this, [this] { Guarded([this] { CommandEnded(); }); });
  killTimer_ = new QTimer(this);
  killTimer_->setSingleShot(true);
  killTimer_->setInterval(2000);  // Stop's grace period before SIGKILL
  connect(killTimer_, &QTimer::timeout, this, [this] {
    if (running_) running_->Kill();
  });
  refreshTimer_ = new QTimer(this);
  refreshTimer_->setSingleShot(true);
  connect(refreshTimer_, &QTimer::timeout, this, [this] { RefreshBatchView(); });
  stopShortcut_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  stopShortcut_->setEnabled(false);
  connect(stopShortcut_, &QShortcut::activated, this, [this] { Guarded([this] { StopBatch(); }); });

  contextMenu_ = new QMenu(this);
  contextMenu_->setObjectName("contextMenu");
  for (const QKeySequence& keys : {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
    auto* shortcut = new QShortcut(keys, this);
    connect(shortcut, &QShortcut::activated, this, [this] {
      QWidget* at = focusWidget() != nullptr ? focusWidget() : this;
      ContextMenu()->popup(at->mapToGlobal(QPoint(0, at->height())));
    });
  }

  connect(btnGetCmd, &QPushButton::clicked, this, [this] { Guarded([this] { btnGetCmdClick(); }); });
  connect(btnRun, &QPushButton::clicked, this, [this] { Guarded([this] { btnRunClick(); }); });
  connect(Label11, &TClickLabel::clicked, this, [this] { Guarded([this] { Label11Click(); }); });

  QWidget* previous = nullptr;
  for (const std::string& name : TemplateTabOrder()) {
    auto* widget = findChild<QWidget*>(ToQ(name), Qt::FindDirectChildrenOnly);
    if (previous != nullptr) setTabOrder(previous, widget);
    previous = widget;
  }
}

void TForm1::Guarded(const std::function<void()>& handler) {
  const std::optional<std::string> error = RunHandler(handler);
  if (error && services_.errorBox != nullptr) services_.errorBox->Show(*error);
}

ScreenSize TForm1::Screen() const {
  if (services_.screen) return *services_.screen;
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return {};
  const QRect area = screen->availableGeometry();
  return {area.width(), area.height(), area.x(), area.y()};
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
  LoadConfig(ExpandPath(path), !args.empty());
}

void TForm1::RestoreRemembered() {
  if (services_.values == nullptr || config_.problem != FileProblem::Ok) return;
  FormValues values = Values();
  quillrun::RestoreRemembered(config_, services_.values->Load(config_.path), values);
  SetValues(values);
}

void TForm1::RememberValues() {
  if (services_.values == nullptr || config_.problem != FileProblem::Ok || config_.rows.empty())
    return;
  FormValues values = Values();
  // During a batch the FileList row shows a file; what the user set is the FileList string.
  if (batch_)
    values[static_cast<size_t>(config_.FileListRow())].text = FromQ(specificationBeforeBatch_);
  services_.values->Save(config_.path, ValuesToRemember(config_, values));
}

void TForm1::UseConfigurationValues() {
  SetValues(InitialValues(config_));
  if (services_.values != nullptr && config_.problem == FileProblem::Ok)
    services_.values->Forget(config_.path);
}

QMenu* TForm1::ContextMenu() {
  contextMenu_->clear();
  QAction* reset = contextMenu_->addAction("Use the configuration's values");
  reset->setObjectName("useConfigurationValues");
  reset->setEnabled(!batch_ && RowCount > 0);
  connect(reset, &QAction::triggered, this, [this] { Guarded([this] { UseConfigurationValues(); }); });
  QMenu* recent = contextMenu_->addMenu("Recent configurations");
  recent->setObjectName("recentConfigurations");
  const std::vector<std::string> files =
      services_.values != nullptr ? services_.values->RecentConfigurations() : std::vector<std::string>{};
  for (const std::string& file : files) {
    QAction* open = recent->addAction(ToQ(file));
    connect(open, &QAction::triggered, this, [this, file] {
      if (services_.openConfiguration) services_.openConfiguration(file);
    });
  }
  recent->setEnabled(!files.empty() && services_.openConfiguration != nullptr);
  return contextMenu_;
}

void TForm1::contextMenuEvent(QContextMenuEvent* event) {
  ContextMenu()->popup(event->globalPos());
  event->accept();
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

void TForm1::LoadConfig(const std::string& path, bool named) {
  // Whatever happens, the rows loaded so far are laid out before the window is seen.
  struct Relayout {
    TForm1* form;
    ~Relayout() { form->FormResize(); }
  } relayout{this};

  const ScreenSize screen = Screen();
  InitRows();
  config_ = ReadFormConfig(path, CurrentDirectory());
  if (config_.problem == FileProblem::Missing && !named) return;

  if (const auto& header = config_.header) {
    cbxExitAfterRun->setChecked(header->exitAfterStart);
    // "[*]" is the toolkit's placeholder for a modified mark; doubled it shows as written.
    setWindowTitle(ToQ(header->caption).replace("[*]", "[*][*]"));
    const WindowPlace place = ResolvePlace(*header, screen.width, screen.height);
    // The Form fields keep what the file asked for; the window opens where the screen shows it.
    const WindowPlace shown = FitToScreen(place, screen);
    SetOuterWidth(shown.width);
    SetOuterHeight(shown.height);
    move(shown.left, y());
    move(x(), shown.top);
  }
  if (const auto& captions = config_.captions) {
    for (int k = 1; k <= kRows; ++k) RowButtons[k]->setText(ToQ(captions->search));
    if (captions->updateCommand) cbxUpdateCmd->setText(ToQ(*captions->updateCommand));
    if (captions->exitAfterRun) cbxExitAfterRun->setText(ToQ(*captions->exitAfterRun));
    if (captions->getCommand) btnGetCmd->setText(ToQ(*captions->getCommand));
    if (captions->run) btnRun->setText(ToQ(*captions->run));
  }
  txtInfo->clear();
  if (config_.info) {
    QStringList lines;
    for (const std::string& line : *config_.info) lines << ToQ(line);
    txtInfo->setPlainText(lines.join('\n'));
  }
  int row = 0;
  for (const RowSpec& spec : config_.rows) SetupRow(++row, spec);
  RowCount = row;
  if (config_.problem == FileProblem::Ok && services_.values != nullptr)
    services_.values->AddRecent(config_.path);
  if (config_.error) throw QuillrunError(config_.error->Text());
}

void TForm1::SetupRow(int row, const RowSpec& spec) {
  SetLabelCaption(RowLabels[row], ToQ(spec.label));
  RowLabels[row]->setVisible(true);

  if (spec.kind == RowKind::rkList) {
    QComboBox* combo = RowCombos[row];
    combo->setEditable(true);  // the user may type into it, as into the template's drop-downs
    combo->setInsertPolicy(QComboBox::NoInsert);
    for (const ListItem& item : spec.list.items) combo->addItem(ToQ(item.display));
    combo->setCurrentIndex(-1);
    combo->setEditText(ToQ(spec.list.firstDisplay));
    combo->setVisible(true);
    return;
  }
  QLineEdit* edit = RowEdits[row];
  edit->setText(ToQ(spec.value));
  if (spec.kind == RowKind::rkFile)
    RowDialogs[row]->InitialDir = FileRowInitialDir(spec.value, PathSeparator(NativePathRules()));
  ShowRowEdit(edit, spec.kind != RowKind::rkConst);
  RowButtons[row]->setVisible(spec.HasSearch());
}

FormValues TForm1::Values() const {
  FormValues values;
  for (int k = 1; k <= kRows; ++k) {
    RowValue& value = values[static_cast<size_t>(k)];
    if (KindOf(k) == RowKind::rkList) {
      value.text = FromQ(RowCombos[k]->currentText());
      value.itemIndex = RowCombos[k]->currentIndex();
    } else {
      value.text = FromQ(RowEdits[k]->text());
    }
  }
  return values;
}

void TForm1::SetValues(const FormValues& values) {
  for (int k = 1; k <= RowCount; ++k) {
    const RowValue& value = values[static_cast<size_t>(k)];
    if (KindOf(k) == RowKind::rkList) {
      RowCombos[k]->setCurrentIndex(value.itemIndex);
      if (value.itemIndex < 0) RowCombos[k]->setEditText(ToQ(value.text));
    } else if (KindOf(k) != RowKind::rkConst) {
      RowEdits[k]->setText(ToQ(value.text));
    }
  }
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
  input.rowCount = RowCount;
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
  // The batch's progress takes the website link's line, across the window.
  if (batchProgress != nullptr)
    batchProgress->setGeometry(Label11->x(), Label11->y(), std::max(txtCommand->width(), 100),
                               Label11->height());
}

void TForm1::BrowseRow(int row) {
  QLineEdit* edit = RowEdits[row];
  IDialogs& dialogs = *services_.dialogs;
  // Cancel leaves the row as it was, whatever its kind.
  switch (KindOf(row)) {
    case RowKind::rkDir:
    case RowKind::rkCurrDir: {
      const auto chosen = dialogs.SelectDirectory(FromQ(edit->text()));
      if (chosen) edit->setText(ToQ(*chosen));
      break;
    }
    case RowKind::rkFile: {
      TOpenDialog* dialog = RowDialogs[row];
      dialog->Execute(dialogs);
      if (!dialog->Files.empty()) edit->setText(ToQ(dialog->Files.front()));
      break;
    }
    case RowKind::rkFileList: {
      const std::string specification = FromQ(edit->text());
      FieldArray fields;
      const int n = SplitFields(specification, fields, ";");
      const auto chosen = dialogs.SelectDirectory(std::string(FieldOf(fields, n, 1)));
      if (chosen) edit->setText(ToQ(FileListWithDirectory(specification, *chosen)));
      break;
    }
    default:
      break;
  }
}

RowKind TForm1::KindOf(int row) const {
  const RowSpec* spec = config_.Row(row);
  return spec != nullptr ? spec->kind : RowKind::rkNone;
}
