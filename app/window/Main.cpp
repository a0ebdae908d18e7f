#include "app/window/Main.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QShortcut>
#include <QStyleOptionProgressBar>
#include <QStylePainter>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <exception>
#include <limits>
#include <optional>

#include "app/window/OutputView.h"
#include "form/Layout.h"
#include "form/Placement.h"
#include "form/Template.h"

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

// A progress line whose text, the summary with the record's folder at the end, is cut in the
// middle where the bar is too narrow for it, rather than wrapped out of sight: its beginning
// and the folder's own name stay. What it says (text(), and so assistive technology) is whole.
class ProgressLine : public QProgressBar {
 public:
  using QProgressBar::QProgressBar;

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    option.text = fontMetrics().elidedText(option.text, Qt::ElideMiddle, width() - 8);
    painter.drawControl(QStyle::CE_ProgressBar, option);
  }
};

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

// A caption as assistive technology reads it: "&&" is an ampersand, a lone "&" marks the
// mnemonic and is not read.
QString WithoutMnemonic(QString caption) {
  caption.replace("&&", QChar(QChar::ObjectReplacementCharacter));
  caption.remove('&');
  return caption.replace(QChar(QChar::ObjectReplacementCharacter), "&");
}

// The window as assistive technology sees it: the controls shown, without the template's hidden
// rows, whose controls stay in place for the rows a configuration may set up.
class FormAccessible : public QAccessibleWidget {
 public:
  explicit FormAccessible(QWidget* form) : QAccessibleWidget(form, QAccessible::Window) {}
  int childCount() const override { return static_cast<int>(Shown().size()); }
  QAccessibleInterface* child(int index) const override {
    const QList<QWidget*> shown = Shown();
    if (index < 0 || index >= shown.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(shown[index]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (child == nullptr) return -1;
    return static_cast<int>(Shown().indexOf(qobject_cast<QWidget*>(child->object())));
  }

 private:
  // As the toolkit lists a window's controls (no windows of their own, no menus), the hidden
  // ones left out.
  QList<QWidget*> Shown() const {
    QList<QWidget*> shown;
    for (QObject* object : widget()->children()) {
      auto* control = qobject_cast<QWidget*>(object);
      if (control != nullptr && !control->isWindow() && !control->isHidden() &&
          qobject_cast<QMenu*>(control) == nullptr)
        shown.append(control);
    }
    return shown;
  }
};

QAccessibleInterface* FormAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("TForm1") && object != nullptr && object->isWidgetType())
    return new FormAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

// The local paths a drag carries, as the file system spells them; none when any of its
// addresses is not a local file (a web address is no path).
std::vector<std::string> LocalPaths(const QMimeData* mime) {
  std::vector<std::string> paths;
  for (const QUrl& url : mime->urls()) {
    if (!url.isLocalFile()) return {};
    // A folder's address may end in "/"; the row takes the folder's path without it.
    paths.push_back(QFile::encodeName(QDir::cleanPath(url.toLocalFile())).toStdString());
  }
  return paths;
}

// Qt lays out each new edit box's empty text in the application's font before the box takes
// the form's. Made while the application's font is the form's, the boxes load no face that the
// form never draws in (the application's is a family alias, which fontconfig resolves through
// its whole fallback list). Only the default font is swapped: the toolkit's fonts for kinds of
// control stay, and no widget is told of the change.
class DefaultFontAs {
 public:
  explicit DefaultFontAs(const QFont& font) : saved_(QGuiApplication::font()) {
    QGuiApplication::setFont(font);
  }
  ~DefaultFontAs() { QGuiApplication::setFont(saved_); }
  DefaultFontAs(const DefaultFontAs&) = delete;
  DefaultFontAs& operator=(const DefaultFontAs&) = delete;

 private:
  QFont saved_;
};

// A label sizes itself to its caption, up to the widest label column; a wider caption is cut
// with "…" and shown whole as its tool tip. The template's height stays. "&" shows as written.
void SetLabelCaption(QLabel* label, const QString& caption) {
  const int height = label->height();
  const QString shown =
      label->fontMetrics().elidedText(caption, Qt::ElideRight, kMaxLabelColumn);
  label->setText(QString(shown).replace('&', "&&"));
  label->setToolTip(shown == caption ? QString() : caption);
  label->setAccessibleName(shown == caption ? QString() : caption);
  label->adjustSize();
  label->resize(caption.isEmpty() ? 0 : shown != caption ? kMaxLabelColumn : label->width(),
                height);
}

}  // namespace

namespace {

// The window's services with its own event loop, unless a test gave one.
FormServices WithLoop(FormServices services, IEventLoop& loop) {
  if (services.loop == nullptr) services.loop = &loop;
  return services;
}

}  // namespace

TForm1::TForm1(WindowServices services, QWidget* parent)
    : QWidget(parent),
      screen_(services.screen),
      loop_([this](const std::function<void()>& fn) { controller_.Guarded(fn); }),
      controller_(*this, WithLoop(services, loop_)) {
  // The icon lives in a static library's resources, which the linker would otherwise drop.
  Q_INIT_RESOURCE(quillrun);
  static const bool accessibleInstalled = [] {
    QAccessible::installFactory(FormAccessibleFactory);
    return true;
  }();
  (void)accessibleInstalled;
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

  std::optional<DefaultFontAs> making(std::in_place, windowFont);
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
      case ControlClass::RowDialog:
        continue;  // the controller keeps each row's dialog state; not a widget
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
        Label11 = new TClickLabel(ToQ(std::string("Website : ") + WebsiteAddress()), this);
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
    widget->installEventFilter(this);  // shown and hidden for assistive technology, drops
    if (spec.font == TemplateFont::Fixed) widget->setFont(fixedFont);
    if (spec.font == TemplateFont::Link) {
      widget->setFont(linkFont);
      widget->adjustSize();  // the link sizes itself to its caption
    }
  }
  making.reset();

  // The two text boxes have no label on the window; assistive technology names them.
  txtInfo->setAccessibleName(QStringLiteral("Information"));
  txtCommand->setAccessibleName(QStringLiteral("Command line"));

  batchProgress = new ProgressLine(this);
  batchProgress->setObjectName("batchProgress");
  batchProgress->setAccessibleName(QStringLiteral("Batch progress"));
  batchProgress->setTextVisible(true);
  batchProgress->setAlignment(Qt::AlignCenter);
  batchProgress->hide();
  // A click on the progress line opens the batch's output.
  batchProgress->setCursor(Qt::PointingHandCursor);
  batchProgress->setToolTip(QStringLiteral("Show the batch's output"));
  batchProgress->installEventFilter(this);
  stopShortcut_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  stopShortcut_->setEnabled(false);
  connect(stopShortcut_, &QShortcut::activated, this,
          [this] { Guarded([this] { controller_.StopBatch(); }); });

  contextMenu_ = new QMenu(this);
  contextMenu_->setObjectName("contextMenu");
  // The information box is where a window without a configuration says how to open one: its
  // own menu (Copy, Select All) ends with the window's.
  txtInfo->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(txtInfo, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu* menu = txtInfo->createStandardContextMenu();
    menu->setObjectName("infoMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    AddMenuEntries(menu, controller_.Menu());
    menu->popup(txtInfo->viewport()->mapToGlobal(at));
  });
  for (const QKeySequence& keys : {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
    auto* shortcut = new QShortcut(keys, this);
    connect(shortcut, &QShortcut::activated, this, [this] {
      QWidget* at = focusWidget() != nullptr ? focusWidget() : this;
      ContextMenu()->popup(at->mapToGlobal(QPoint(0, at->height())));
    });
  }

  // The menu's keys work without the menu open (Ctrl+O).
  for (const MenuEntry& entry : controller_.Menu()) {
    if (entry.shortcut.empty()) continue;
    auto* shortcut = new QShortcut(QKeySequence(ToQ(entry.shortcut)), this);
    const std::string id = entry.id;
    connect(shortcut, &QShortcut::activated, this, [this, id] { ChooseByShortcut(id); });
  }

  // The user's edits of the command box untick Update Command; the controller's are no edits.
  connect(txtCommand, &QPlainTextEdit::textChanged, this, [this] {
    const QString text = txtCommand->toPlainText();
    if (settingCommand_ || text == commandText_) return;  // set, or only its format changed
    commandText_ = text;
    Guarded([this] { controller_.CommandEdited(); });
  });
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

// --- Handlers, forwarded -------------------------------------------------------------------

void TForm1::FormCreate(const std::vector<std::string>& args) { controller_.FormCreate(args); }
void TForm1::BrowseRow(int row) { controller_.BrowseRow(row); }
void TForm1::btnGetCmdClick() { controller_.btnGetCmdClick(); }
void TForm1::btnRunClick() { controller_.btnRunClick(); }
void TForm1::Label11Click() { controller_.Label11Click(); }
void TForm1::StopAndClose() {
  // A box still open waits for an answer nobody will give now; and one that only its own
  // buttons close (the failure box) would keep quitting from closing the windows.
  while (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) box->reject();
  controller_.StopAndClose();
}

void TForm1::closeEvent(QCloseEvent* event) {
  bool close = false;
  Guarded([&] { close = controller_.FormCloseQuery(); });
  if (close)
    QWidget::closeEvent(event);
  else
    event->ignore();
}

QMenu* TForm1::ContextMenu() {
  contextMenu_->clear();
  AddMenuEntries(contextMenu_, controller_.Menu());
  return contextMenu_;
}

void TForm1::AddMenuEntries(QMenu* menu, const std::vector<MenuEntry>& entries) {
  for (const MenuEntry& entry : entries) {
    if (entry.id == "-") {
      menu->addSeparator();
      continue;
    }
    if (!entry.entries.empty() || entry.id == "recentConfigurations") {
      QMenu* sub = menu->addMenu(ToQ(entry.text));
      sub->setObjectName(ToQ(entry.id));
      sub->setEnabled(entry.enabled);
      AddMenuEntries(sub, entry.entries);
      continue;
    }
    QAction* action = menu->addAction(ToQ(entry.text));
    action->setObjectName(ToQ(entry.id));
    // Shown beside the entry; the window's own shortcut chooses it.
    if (!entry.shortcut.empty()) {
      action->setShortcut(QKeySequence(ToQ(entry.shortcut)));
      action->setShortcutContext(Qt::WidgetShortcut);
    }
    action->setEnabled(entry.enabled);
    action->setCheckable(entry.checkable);
    action->setChecked(entry.checked);
    const std::string id = entry.id;
    connect(action, &QAction::triggered, this,
            [this, id] { Guarded([this, id] { controller_.MenuChosen(id); }); });
  }
}

void TForm1::ChooseByShortcut(const std::string& id) {
  for (const MenuEntry& entry : controller_.Menu()) {
    if (entry.id == id && entry.enabled) Guarded([this, &id] { controller_.MenuChosen(id); });
  }
}

void TForm1::contextMenuEvent(QContextMenuEvent* event) {
  ContextMenu()->popup(event->globalPos());
  event->accept();
}

// --- The window's size and place -----------------------------------------------------------

ScreenSize TForm1::Screen() const {
  if (screen_) return *screen_;
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return {};
  const QRect area = screen->availableGeometry();
  return {area.width(), area.height(), area.x(), area.y()};
}

void TForm1::MoveBesideForm(QWidget* window, QSize size) const {
  const auto place = [](const QRect& r) {
    return WindowPlace{r.width(), r.height(), r.left(), r.top()};
  };
  // The form's other windows in sight keep their places.
  std::vector<WindowPlace> taken;
  for (const QWidget* other : {static_cast<QWidget*>(notesBox), static_cast<QWidget*>(outputView_)})
    if (other != nullptr && other != window && other->isVisible())
      taken.push_back(place(other->frameGeometry()));
  const Point at =
      PlaceBeside(place(frameGeometry()), size.width(), size.height(), Screen(), 8, taken);
  window->move(at.x, at.y);
}

void TForm1::PlaceOutputView() {
  const auto place = [](const QRect& r) {
    return WindowPlace{r.width(), r.height(), r.left(), r.top()};
  };
  std::vector<WindowPlace> taken;
  if (notesBox != nullptr && notesBox->isVisible()) taken.push_back(place(notesBox->frameGeometry()));
  // Its frame is taken to be the form's until the window manager has framed it.
  const QSize frame = FrameExtra();
  const QSize least = outputView_->minimumSize() + frame;
  const WindowPlace at = quillrun::PlaceOutputView(
      place(frameGeometry()), btnRun->mapToGlobal(QPoint(0, 0)).y(), {760, 520},
      {std::max(least.width(), 360), std::max(least.height(), 240)}, Screen(), 8, taken);
  outputView_->resize(std::max(at.width - frame.width(), 1), std::max(at.height - frame.height(), 1));
  outputView_->move(at.left, at.top);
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

void TForm1::PlaceWindow(const WindowPlace& place) {
  SetOuterWidth(place.width);
  SetOuterHeight(place.height);
  move(place.left, y());
  move(x(), place.top);
}

bool TForm1::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // The window manager reports its frame only after the window is shown. The first time it
  // reports one, the client area shrinks so the outer size is the one asked for; any later
  // change of the frame (maximised, restored) lays the controls out again for the new size.
  const QEvent::Type type = event->type();
  if (type == QEvent::WindowActivate) TellDesktopRaised();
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

void TForm1::Relayout() { FormResize(); }

void TForm1::FormResize() {
  // The row tables are bound while loading; before that there is nothing to lay out.
  if (RowLabels[1] == nullptr) return;
  LayoutInput input;
  input.width = OuterWidth();
  input.height = OuterHeight();
  input.rowCount = RowCount();
  for (int k = 1; k <= kRows; ++k) input.labelWidths[k - 1] = RowLabels[k]->width();
  input.label1Left = RowLabels[1]->x();
  for (const LayoutStep& step : LayoutSteps(ComputeLayout(input))) {
    QWidget* w = nullptr;
    switch (step.control) {
      case LayoutControl::txtInfo:
        w = txtInfo;
        break;
      case LayoutControl::txtCommand:
        w = txtCommand;
        break;
      case LayoutControl::RowLabel:
        w = RowLabels[step.row];
        break;
      case LayoutControl::RowEdit:
        w = RowEdits[step.row];
        break;
      case LayoutControl::RowCombo:
        w = RowCombos[step.row];
        break;
      case LayoutControl::RowButton:
        w = RowButtons[step.row];
        break;
      case LayoutControl::cbxUpdateCmd:
        w = cbxUpdateCmd;
        break;
      case LayoutControl::cbxExitAfterRun:
        w = cbxExitAfterRun;
        break;
      case LayoutControl::btnGetCmd:
        w = btnGetCmd;
        break;
      case LayoutControl::btnRun:
        w = btnRun;
        break;
      case LayoutControl::Label11:
        w = Label11;
        break;
    }
    switch (step.property) {
      case LayoutProperty::Left:
        w->move(step.value, w->y());
        break;
      case LayoutProperty::Top:
        w->move(w->x(), step.value);
        break;
      case LayoutProperty::Width:
        w->resize(step.value, w->height());
        break;
      case LayoutProperty::Height:
        w->resize(w->width(), step.value);
        break;
    }
  }
  // The batch's progress takes the website link's line, across the window.
  if (batchProgress != nullptr)
    batchProgress->setGeometry(Label11->x(), Label11->y(), std::max(txtCommand->width(), 100),
                               Label11->height());
}

// --- The form model onto the controls ------------------------------------------------------

void TForm1::InitRows() {
  for (int k = 1; k <= kRows; ++k) {
    const QString n = QString::number(k);
    RowLabels[k] = findChild<QLabel*>("Label" + n, Qt::FindDirectChildrenOnly);
    RowEdits[k] = findChild<QLineEdit*>("Edit" + n, Qt::FindDirectChildrenOnly);
    RowCombos[k] = findChild<QComboBox*>("ComboBox" + n, Qt::FindDirectChildrenOnly);
    RowButtons[k] = findChild<QPushButton*>("Button" + n, Qt::FindDirectChildrenOnly);
  }
  for (int k = 1; k <= kRows; ++k) {
    SetLabelCaption(RowLabels[k], QString());
    RowLabels[k]->setBuddy(nullptr);
    RowLabels[k]->setVisible(false);
    RowEdits[k]->setText(QString());
    RowEdits[k]->setEnabled(false);
    SetBaseColour(RowEdits[k], clMenu);
    RowEdits[k]->setVisible(false);
    RowCombos[k]->clear();
    RowCombos[k]->clearEditText();
    RowCombos[k]->setVisible(false);
    RowButtons[k]->setVisible(false);
    for (QWidget* control :
         {static_cast<QWidget*>(RowEdits[k]), static_cast<QWidget*>(RowCombos[k]),
          static_cast<QWidget*>(RowButtons[k])})
      control->setAccessibleName(QString());
  }
}

void TForm1::ClearRows() { InitRows(); }

void TForm1::SetupRow(int row, const RowSpec& spec) {
  // The label names the row's control for assistive technology (its buddy); a label with a
  // buddy would take "&" as a mnemonic mark, so each is doubled to show as written.
  SetLabelCaption(RowLabels[row], ToQ(spec.label));
  RowLabels[row]->setBuddy(spec.kind == RowKind::rkList ? static_cast<QWidget*>(RowCombos[row])
                                                        : static_cast<QWidget*>(RowEdits[row]));
  RowLabels[row]->setVisible(true);
  NameRowControls(row);

  if (spec.kind == RowKind::rkList) {
    QComboBox* combo = RowCombos[row];
    {
      const DefaultFontAs made(font());
      combo->setEditable(true);  // the user may type into it, as into the template's drop-downs
    }
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->lineEdit()->installEventFilter(this);  // a path dropped on it is refused, not typed
    for (const ListItem& item : spec.list.items) combo->addItem(ToQ(item.display));
    combo->setCurrentIndex(-1);
    combo->setEditText(ToQ(spec.list.firstDisplay));
    combo->setVisible(true);
    return;
  }
  ShowRowEdit(RowEdits[row], spec.kind != RowKind::rkConst);
  RowEdits[row]->setText(ToQ(spec.value));
  RowButtons[row]->setVisible(spec.HasSearch());
}

void TForm1::NameRowControls(int row) {
  // A row's controls are read out by the row's label, as a sighted user reads them; the
  // Search button by its caption and the label.
  const RowSpec* spec = Config().Row(row);
  const QString label = spec != nullptr ? ToQ(spec->label) : QString();
  RowEdits[row]->setAccessibleName(label);
  RowCombos[row]->setAccessibleName(label);
  const QString caption = WithoutMnemonic(RowButtons[row]->text());
  RowButtons[row]->setAccessibleName(label.isEmpty() ? caption : caption + ": " + label);
}

void TForm1::SetTitle(const std::string& title) {
  // "[*]" is the toolkit's placeholder for a modified mark; doubled it shows as written.
  setWindowTitle(ToQ(title).replace("[*]", "[*][*]"));
}

void TForm1::SetCaptions(const CaptionsSpec& captions) {
  for (int k = 1; k <= kRows; ++k) {
    RowButtons[k]->setText(ToQ(captions.search));
    if (k <= RowCount()) NameRowControls(k);
  }
  if (captions.updateCommand) cbxUpdateCmd->setText(ToQ(*captions.updateCommand));
  if (captions.exitAfterRun) cbxExitAfterRun->setText(ToQ(*captions.exitAfterRun));
  if (captions.getCommand) btnGetCmd->setText(ToQ(*captions.getCommand));
  if (captions.run) btnRun->setText(ToQ(*captions.run));
}

void TForm1::SetRunCaption(const std::string& caption) { btnRun->setText(ToQ(caption)); }

void TForm1::SetInfo(const std::vector<std::string>& lines) {
  QStringList text;
  for (const std::string& line : lines) text << ToQ(line);
  txtInfo->setPlainText(text.join('\n'));
}

void TForm1::ShowNotes(const std::vector<std::string>& lines) {
  notes_.clear();
  for (const std::string& line : lines) notes_ << ToQ(line);
  // Before the window is shown the box would open alone; it follows the window, and is built
  // only then, so that a start does not wait for it.
  if (isVisible())
    ShowNotesBox();
  else
    notesPending_ = true;
}

void TForm1::ShowNotesBox() {
  if (notesBox == nullptr) {
    notesBox = new QDialog(this);
    notesBox->setObjectName("notesBox");
    notesBox->setWindowTitle(QStringLiteral("Quillrun: the configuration's problems"));
    notesBox->setModal(false);
    auto* layout = new QVBoxLayout(notesBox);
    auto* text = new QPlainTextEdit(notesBox);
    text->setObjectName("notesText");
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setAccessibleName(QStringLiteral("Problems"));
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, notesBox);
    connect(buttons, &QDialogButtonBox::rejected, notesBox, &QDialog::reject);
    layout->addWidget(buttons);
    notesBox->resize(560, 240);
  }
  notesBox->findChild<QPlainTextEdit*>("notesText")->setPlainText(notes_.join('\n'));
  MoveBesideForm(notesBox, notesBox->frameGeometry().size());
  notesBox->show();
}

void TForm1::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (!notesPending_) return;
  notesPending_ = false;
  // Once the window is on the screen, so that the box finds its place beside it; and once it
  // has drawn itself, which it would otherwise do only after the box was built.
  QTimer::singleShot(0, this, [this] { ShowNotesBox(); });
}

// --- Values ---------------------------------------------------------------------------------

RowValue TForm1::Row(int row, RowKind kind) const {
  if (kind == RowKind::rkList)
    return {FromQ(RowCombos[row]->currentText()), RowCombos[row]->currentIndex()};
  return {FromQ(RowEdits[row]->text()), -1};
}

void TForm1::SetRow(int row, RowKind kind, const RowValue& value) {
  if (kind != RowKind::rkList) {
    RowEdits[row]->setText(ToQ(value.text));
    return;
  }
  QComboBox* combo = RowCombos[row];
  combo->setCurrentIndex(value.itemIndex);
  if (value.itemIndex < 0 || combo->currentText() != ToQ(value.text))
    combo->setEditText(ToQ(value.text));
}

std::string TForm1::Command() const { return FromQ(txtCommand->toPlainText()); }
void TForm1::SetCommand(const std::string& text) {
  const QScopedValueRollback<bool> setting(settingCommand_, true);
  txtCommand->setPlainText(ToQ(text));
  commandText_ = txtCommand->toPlainText();
}
bool TForm1::UpdateCommand() const { return cbxUpdateCmd->isChecked(); }
void TForm1::SetUpdateCommand(bool checked) { cbxUpdateCmd->setChecked(checked); }
bool TForm1::ExitAfterRun() const { return cbxExitAfterRun->isChecked(); }
void TForm1::SetExitAfterRun(bool checked) { cbxExitAfterRun->setChecked(checked); }

// --- Drops ----------------------------------------------------------------------------------

int TForm1::RowOfEditor(const QObject* object) const {
  for (int k = 1; k <= kRows; ++k) {
    if (RowEdits[k] == object) return k;
    if (RowCombos[k] != nullptr && RowCombos[k]->lineEdit() == object) return k;
  }
  return 0;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == outputView_ && type == QEvent::WindowActivate) TellDesktopRaised();
  // A click on the progress line opens the batch's output.
  if (watched == batchProgress && type == QEvent::MouseButtonRelease)
    Guarded([this] { controller_.ShowBatchOutput(false); });
  if ((type == QEvent::ShowToParent || type == QEvent::HideToParent) && watched->parent() == this)
    ControlsShownChanged();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
    return QWidget::eventFilter(watched, event);
  const int row = RowOfEditor(watched);
  // Dragged text is typed in as the edit box does it; files and folders are the controller's.
  auto* drop = static_cast<QDropEvent*>(event);
  if (row == 0 || drop->mimeData() == nullptr || !drop->mimeData()->hasUrls())
    return QWidget::eventFilter(watched, event);
  const std::vector<std::string> paths = LocalPaths(drop->mimeData());
  const bool taken = controller_.AcceptsDrop(row, paths);
  if (!taken) {
    drop->ignore();
    return true;
  }
  // The row only refers to the file: a drag offered as a move must not end with the file
  // manager deleting it.
  drop->setDropAction((drop->possibleActions() & Qt::LinkAction) ? Qt::LinkAction : Qt::CopyAction);
  drop->accept();
  if (type == QEvent::Drop) Guarded([&] { controller_.RowDropped(row, paths); });
  return true;
}

void TForm1::ControlsShownChanged() {
  // The controls assistive technology lists are the shown ones: it is told once the set has
  // changed, once for all the changes of one handler.
  if (!QAccessible::isActive() || accessibleReorderPending_) return;
  accessibleReorderPending_ = true;
  QTimer::singleShot(0, this, [this] {
    accessibleReorderPending_ = false;
    QAccessibleEvent reorder(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&reorder);
  });
}

// --- A batch --------------------------------------------------------------------------------

void TForm1::LockForBatch(bool locked) {
  for (int k = 1; k <= kRows; ++k) {
    const bool editable = k <= RowCount() && KindOf(k) != RowKind::rkConst;
    RowEdits[k]->setEnabled(!locked && editable);
    RowCombos[k]->setEnabled(!locked);
    RowButtons[k]->setEnabled(!locked);
  }
  btnGetCmd->setEnabled(!locked);
  cbxUpdateCmd->setEnabled(!locked);
  cbxExitAfterRun->setEnabled(!locked);
  txtCommand->setReadOnly(locked);
  stopShortcut_->setEnabled(locked);
}

void TForm1::ShowProgress(const std::string& text, size_t value, size_t maximum) {
  const int top = static_cast<int>(std::min<size_t>(maximum, INT_MAX));
  batchProgress->setRange(0, top);
  batchProgress->setValue(static_cast<int>(std::min<size_t>(value, INT_MAX)));
  batchProgress->setFormat(ToQ(text).replace('%', "%%"));
  if (!batchProgress->isVisible()) {
    Label11->hide();
    batchProgress->show();
    FormResize();
  }
}

void TForm1::HideProgress() {
  if (!batchProgress->isVisible()) return;
  batchProgress->hide();
  batchProgress->installEventFilter(this);
  Label11->show();
}

void TForm1::ShowBatchOutput(bool failedOnly, const std::string& title) {
  if (outputView_ == nullptr) {
    outputView_ = new TOutputView(controller_, this);
    outputView_->installEventFilter(this);
    PlaceOutputView();
  }
  outputView_->Open(failedOnly, ToQ(title));
}

void TForm1::BatchOutputChanged() {
  if (outputView_ != nullptr) outputView_->Refresh();
}

bool TForm1::IsActiveWindow() const {
  // The form or a window of its own (its output view, the notes, a box over it).
  for (const QWidget* w = QApplication::activeWindow(); w != nullptr; w = w->parentWidget())
    if (w == this) return true;
  return false;
}

void TForm1::TellDesktopRaised() {
  // The user is back at the form: a notice of the batch's end has done its work.
  if (IDesktop* desktop = controller_.Services().desktop) desktop->WindowRaised();
}

void TForm1::RaiseWindow() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
  // A box still open over the form (the one at the batch's end) is what takes the keys.
  if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != this) {
    modal->raise();
    modal->activateWindow();
  }
}

void TForm1::Quit() { QCoreApplication::quit(); }
void TForm1::CloseWindow() { close(); }
