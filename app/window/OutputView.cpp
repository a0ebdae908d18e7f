/*
 * Shows a batch's files in a list above the chosen or running file's output, with progress and
 * buttons on top. A table model turns the listing's rows into cells on demand, and the window
 * reads everything else from the controller and its batch output. Opening rebuilds the list; after
 * that, news and a one-second timer lead to a refresh, which updates rows, then controls, then
 * text. The file chosen and the file and version last shown are remembered between refreshes, so a
 * choice survives a rebuilt list and unchanged text is left alone. Button actions go through the
 * controller's guard.
 */
#include "app/window/OutputView.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "form/FormController.h"

namespace quillrun {

namespace {

// The size is passed along, so the conversion does not stop at a zero byte in a program's output.
QString Q(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Qt counts columns as plain ints from 0, so the enum's values serve as the column positions;
// headerData and CellText cast them back.
constexpr int kNumber = static_cast<int>(BatchOutput::Column::Number);
constexpr int kStatus = static_cast<int>(BatchOutput::Column::Status);
constexpr int kTime = static_cast<int>(BatchOutput::Column::Time);
constexpr int kFile = static_cast<int>(BatchOutput::Column::File);
constexpr int kColumns = BatchOutput::kColumns;

// A label that may be narrower than its text (a long path, a long summary): the window's
// smallest width is never set by it.
QLabel* NarrowLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  // A path or output line that happens to look like markup is shown as it is, not rendered as rich
  // text.
  label->setTextFormat(Qt::PlainText);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  label->setMinimumWidth(1);
  return label;
}

}  // namespace

// The files of the batch, all or those a retry runs, as rows of number, status, time, path and
// last line. Rows are asked for only as the list shows them, and a refresh names only the rows
// that changed, so a batch of a million files costs the window what its changes cost.
class OutputFilesModel : public QAbstractTableModel {
 public:
  // Keeps a reference to the output, not a copy, so the output must outlive the model. The listing
  // starts empty until the first Rebuild.
  OutputFilesModel(const BatchOutput& output, QObject* parent)
      : QAbstractTableModel(parent), output_(output) {}

  // The listing may change only between the begin and end calls, since views drop their indexes
  // and row counts there. The view's current row goes with them, without a currentRowChanged
  // signal.
  void Rebuild(bool failedOnly) {
    beginResetModel();
    listing_.Rebuild(output_, failedOnly);
    endResetModel();
  }
  void Refresh() {
    // Another generation means the listing's rows no longer match the output, so single-row
    // updates would not do: everything is listed anew under the same filter.
    if (listing_.Generation() != output_.Generation()) {
      Rebuild(listing_.FailedOnly());
      return;
    }
    const OutputListing::Update update = listing_.Refresh(output_);
    for (const size_t file : update.added) {
      // Each row is worked out just before its own insertion, because an earlier insertion may
      // have moved it. Qt must hear the position before the listing grows, hence RowFor first and
      // Insert between the begin and end calls.
      const int row = static_cast<int>(listing_.RowFor(file));
      beginInsertRows({}, row, row);
      listing_.Insert(file);
      endInsertRows();
    }
    // Worked out after the insertions, so that the ranges count the new rows too. Neighbouring
    // changes go out as one signal across all columns.
    for (const OutputListing::Range& range : listing_.Ranges(update.changed))
      emit dataChanged(index(static_cast<int>(range.first), 0),
                       index(static_cast<int>(range.last), kColumns - 1));
  }
  size_t FileAt(int row) const { return listing_.FileAt(static_cast<size_t>(row)); }
  std::optional<int> RowOf(size_t file) const {
    const auto row = listing_.RowOf(file);
    return row ? std::optional<int>(static_cast<int>(*row)) : std::nullopt;
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    // A flat table: the tree view asks for children of rows as well, and no row has any.
    if (parent.isValid()) return 0;
    // Qt counts rows in int, so a larger listing is cut at INT_MAX instead of wrapping to a
    // negative count.
    return static_cast<int>(std::min<size_t>(listing_.Rows(), INT_MAX));
  }
  int columnCount(const QModelIndex& = {}) const override { return kColumns; }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return QString::fromLatin1(BatchOutput::ColumnTitle(static_cast<BatchOutput::Column>(section)));
  }
  QVariant data(const QModelIndex& index, int role) const override {
    // FileAt is reached only with a row the listing holds.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const size_t file = FileAt(index.row());
    using State = BatchOutput::State;
    const State state = output_.StateOf(file);
    if (role == Qt::ForegroundRole) {
      if (state == State::Failed) return QColor(176, 0, 0);
      if (state == State::Stopped || state == State::NotReached) return QColor(96, 96, 96);
      return {};
    }
    if (role == Qt::ToolTipRole) return Q(output_.Heading(file));
    if (role == Qt::TextAlignmentRole && (index.column() == kNumber || index.column() == kTime))
      return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    // Screen readers get the same text as the cell shows; roles not handled above get an empty
    // value, which leaves the view its default.
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    return Q(CellText(file, index.column()));
  }
  std::string CellText(size_t file, int column) const {
    return output_.Cell(file, static_cast<BatchOutput::Column>(column));
  }

 private:
  const BatchOutput& output_;
  OutputListing listing_;
};

// Qt::Window makes this a window of its own although it has a parent, which still owns it. The
// controller and its output are held by reference and must outlive the view's use of them.
TOutputView::TOutputView(FormController& controller, QWidget* owner)
    : QWidget(owner, Qt::Window), controller_(controller), output_(controller.Output()) {
  setObjectName("outputView");
  resize(760, 520);

  // The batch: how far it has come, Pause and Stop; at its end the summary and Run them again.
  progress_ = NarrowLabel(this);
  progress_->setObjectName("outputProgress");
  progress_->setWordWrap(true);
  bar_ = new QProgressBar(this);
  bar_->setObjectName("outputBar");
  bar_->setTextVisible(false);
  bar_->setMaximumHeight(8);
  pause_ = new QPushButton(QStringLiteral("Pause"), this);
  pause_->setObjectName("outputPause");
  stop_ = new QPushButton(QStringLiteral("Stop"), this);
  stop_->setObjectName("outputStop");
  stop_->setToolTip(QStringLiteral("Stop the batch (Escape)"));
  again_ = new QPushButton(QStringLiteral("Run them again"), this);
  again_->setObjectName("outputRunAgain");
  again_->setToolTip(QStringLiteral("Run the files that failed, were stopped or not reached"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(progress_, 1);
  buttons->addWidget(again_);
  buttons->addWidget(pause_);
  buttons->addWidget(stop_);

  record_ = NarrowLabel(this);
  record_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  failedOnly_ = new QCheckBox(QStringLiteral("Failed files only"), this);
  failedOnly_->setObjectName("failedOnly");
  failedOnly_->setToolTip(QStringLiteral("The files that failed, were stopped or not reached"));
  auto* listLine = new QHBoxLayout;
  listLine->addWidget(failedOnly_);
  listLine->addWidget(record_, 1);

  model_ = new OutputFilesModel(output_, this);
  files_ = new QTreeView(this);
  files_->setObjectName("outputFiles");
  // Comes before the column widths and the selection signal below: the header has no sections to
  // size without a model, and setModel gives the view a new selection model.
  files_->setModel(model_);
  files_->setRootIsDecorated(false);
  files_->setUniformRowHeights(true);  // a million rows stay quick to scroll
  files_->setTextElideMode(Qt::ElideMiddle);  // a long path keeps its file's name in sight
  files_->setSelectionMode(QAbstractItemView::SingleSelection);
  files_->setContextMenuPolicy(Qt::CustomContextMenu);
  files_->header()->setStretchLastSection(true);
  files_->setAccessibleName(QStringLiteral("The batch's files"));
  // The status column is as wide as the widest status, so that none is ever cut.
  const QFontMetrics metrics = files_->fontMetrics();
  int statusWidth = metrics.horizontalAdvance(QStringLiteral("Status"));
  for (const std::string& status : BatchOutput::WidestStatuses())
    statusWidth = std::max(statusWidth, metrics.horizontalAdvance(Q(status)));
  // The room around a cell's text, scaled with the font. If "MM" measures 20 pixels, the number
  // column gets 10 beyond its six digits, the status and time columns 20 beyond their widest text.
  const int pad = metrics.horizontalAdvance(QStringLiteral("MM"));
  files_->setColumnWidth(kNumber, metrics.horizontalAdvance(QStringLiteral("000000")) + pad / 2);
  files_->setColumnWidth(kStatus, statusWidth + pad);
  files_->setColumnWidth(kTime, metrics.horizontalAdvance(QStringLiteral("00:00:00")) + pad);
  // A starting width only; long paths are elided in the middle, and the last column takes the
  // width that is left.
  files_->setColumnWidth(kFile, 22 * metrics.averageCharWidth());

  heading_ = NarrowLabel(this);
  heading_->setObjectName("outputHeading");
  text_ = new QPlainTextEdit(this);
  text_->setObjectName("outputText");
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->setAccessibleName(QStringLiteral("Output"));
  QFont fixed(QStringLiteral("Liberation Mono"));
  fixed.setStyleHint(QFont::TypeWriter);
  text_->setFont(fixed);
  auto* pane = new QWidget(this);
  auto* paneLayout = new QVBoxLayout(pane);
  paneLayout->setContentsMargins(0, 0, 0, 0);
  paneLayout->addWidget(heading_);
  paneLayout->addWidget(text_, 1);

  auto* split = new QSplitter(Qt::Vertical, this);
  split->addWidget(files_);
  split->addWidget(pane);
  // Extra height goes to the output pane (index 1), as the list keeps the factor 0.
  split->setStretchFactor(1, 2);
  split->setChildrenCollapsible(false);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(bar_);
  layout->addLayout(listLine);
  layout->addWidget(split, 1);
  // Small enough for any screen the form fits on; the placement sizes it.
  setMinimumSize(240, 200);

  rowMenu_ = new QMenu(this);
  rowMenu_->setObjectName("outputRowMenu");
  ticker_ = new QTimer(this);
  ticker_->setInterval(1000);

  // Wraps an action so that a click runs it through the controller's Guarded. The action is
  // captured by value because the connection outlives this constructor.
  const auto guarded = [this](auto action) {
    return [this, action] { controller_.Guarded(action); };
  };
  connect(stop_, &QPushButton::clicked, this, guarded([this] { controller_.StopBatch(); }));
  connect(pause_, &QPushButton::clicked, this, guarded([this] {
            if (controller_.BatchPaused())
              controller_.ResumeBatch();
            else
              controller_.PauseBatch();
            // The caption changes to Resume or Pause at once, not at the next tick.
            ShowControls();
          }));
  connect(again_, &QPushButton::clicked, this, guarded([this] { controller_.RunFailedAgain(); }));
  // Escape stops the batch, as on the form; with nothing running it closes the view.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, [this] {
    if (controller_.BatchRunning())
      controller_.Guarded([this] { controller_.StopBatch(); });
    else
      hide();
  });
  connect(ticker_, &QTimer::timeout, this, [this] { Refresh(); });
  // Also fires when Open changes the box from code, not just on a click.
  connect(failedOnly_, &QCheckBox::toggled, this, [this] { Rebuild(); });
  connect(files_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            // The file's index is kept, not its row: rows shift as files are inserted or the
            // filter changes. Losing the current row leaves the choice as it was. Rows made
            // current from code, by Choose or Rebuild, come through here too.
            if (current.isValid()) chosen_ = model_->FileAt(current.row());
            ShowText();
          });
  connect(files_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    const QModelIndex index = files_->indexAt(at);
    if (!index.isValid()) return;
    // The position is in the viewport's coordinates, not the tree's, so it is the viewport that
    // maps it to the screen.
    RowMenu(index.row())->popup(files_->viewport()->mapToGlobal(at));
  });
}

TOutputView::~TOutputView() = default;

void TOutputView::Open(bool failedOnly, const QString& title) {
  setWindowTitle(title);
  // Forgotten before the check box is set, since a toggle runs Rebuild, which would select the
  // earlier choice again.
  chosen_.reset();
  failedOnly_->setChecked(failedOnly);
  // Needed even after setChecked, which signals nothing when the box already had that state.
  Rebuild();
  // Making the first row current sets chosen_ and shows its output, by the same path as a user's
  // click.
  if (failedOnly && model_->rowCount() > 0) Choose(0);
  show();
  raise();
  activateWindow();
}

// Lists the files afresh under the check box's filter and refills the rest. It does not ask
// whether the window is visible, so Open can fill the view before showing it.
void TOutputView::Rebuild() {
  model_->Rebuild(failedOnly_->isChecked());
  const std::string& folder = output_.RecordFolder();
  record_->setText(folder.empty() ? QStringLiteral("This batch is not recorded.")
                                  : QStringLiteral("Record: ") + Q(folder));
  record_->setToolTip(record_->text());
  if (chosen_) {
    // The model's reset dropped the current row, so it is set again from the file. A file the
    // filter leaves out has no row; chosen_ still holds it, and clearing the filter selects it
    // again.
    if (const auto row = model_->RowOf(*chosen_)) files_->setCurrentIndex(model_->index(*row, 0));
  }
  ShowControls();
  ShowText();
}

void TOutputView::Refresh() {
  // Nothing is lost by skipping the work while hidden, because Open rebuilds it all.
  if (!isVisible()) return;
  model_->Refresh();
  ShowControls();
  ShowText();
}

void TOutputView::ShowControls() {
  const BatchSession* session = controller_.Session();
  const bool running = controller_.BatchRunning();
  const bool paused = running && controller_.BatchPaused();
  QString line;
  // Tested first, as the later branches use the session.
  if (session == nullptr || output_.Empty()) {
    line = QStringLiteral("No batch has run yet.");
  } else if (session->CurrentPhase() == BatchSession::Phase::Collecting) {
    line = QStringLiteral("Collecting files\u2026");
  } else if (running) {
    line = Q(output_.ProgressLine(session->TimeLeft(), paused));
  } else {
    line = Q(session->SummaryWithRecord());
  }
  // Runs on every refresh, so the label is touched only when its words differ.
  if (progress_->text() != line) {
    progress_->setText(line);
    progress_->setToolTip(line);
  }
  const size_t finished = output_.Finished();
  // The maximum is at least 1, because Qt shows a range of 0 to 0 as a busy indicator. With no
  // files the bar is 0 of 1, so empty; counts beyond int are capped.
  bar_->setRange(0, static_cast<int>(std::min<size_t>(std::max<size_t>(output_.Size(), 1), INT_MAX)));
  bar_->setValue(static_cast<int>(std::min<size_t>(finished, INT_MAX)));
  pause_->setVisible(running);
  pause_->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
  stop_->setVisible(running);
  again_->setVisible(!running && output_.ToRetry() > 0);
  // Starting a running timer would begin its second again, and refreshes arriving faster than that
  // would keep it from ever firing.
  if (running && !ticker_->isActive()) ticker_->start();
  if (!running) ticker_->stop();
}

// Shows the output of the file that ToShow picks from the user's choice and the file on show. An
// index at or past Size() stands for no file.
void TOutputView::ShowText() {
  const size_t shown = output_.ToShow(chosen_, showing_);
  const std::optional<size_t> file =
      shown < output_.Size() ? std::optional<size_t>(shown) : std::nullopt;
  if (!file) {
    text_->clear();
    heading_->clear();
    // The next file then counts as new, even if it is the one shown before.
    showing_.reset();
    return;
  }
  const QString heading = Q(output_.Heading(*file));
  if (heading_->text() != heading) heading_->setText(heading);
  // When following, the list scrolls once per new file, so the user can scroll it in between. It
  // is not made the current row, as that would set chosen_ and end the following.
  if (!chosen_ && showing_ != file) {
    if (const auto row = model_->RowOf(*file)) files_->scrollTo(model_->index(*row, 0));
  }
  const std::uint64_t version = output_.OutputVersion(*file);
  // Spares converting and comparing a long output when nothing is new. The file is compared as
  // well, since two files can have the same version number.
  if (showing_ == file && version == shownVersion_) return;
  const QString text = Q(output_.Output(*file));
  QScrollBar* bar = text_->verticalScrollBar();
  // Kept at the end while it is there, as a terminal follows its output; else where it was.
  const bool atEnd = showing_ != file || bar->value() == bar->maximum();
  const int at = bar->value();
  // Setting the text drops the user's selection, so equal text is not set again.
  if (showing_ != file || text != text_->toPlainText()) {
    text_->setPlainText(text);
    // The maximum is read after the new text is in. A bar at 40 of 40 goes to 55 when the text
    // grows to that; one at 12 stays at 12. A newly shown file opens at its end.
    bar->setValue(atEnd ? bar->maximum() : at);
  }
  showing_ = file;
  shownVersion_ = version;
}

QMenu* TOutputView::RowMenu(int row) {
  // One menu is reused: clearing it deletes the old actions and their connections. A row out of
  // range gets the empty menu.
  rowMenu_->clear();
  if (row < 0 || row >= model_->rowCount()) return rowMenu_;
  // The controller takes file numbers from 1. In a filtered list, row 0 may be file index 6, so
  // number 7.
  const size_t number = model_->FileAt(row) + 1;
  for (const FormController::OutputRowEntry& entry : controller_.OutputRowMenu(number)) {
    QAction* action = rowMenu_->addAction(Q(entry.text));
    action->setObjectName(Q(entry.id));
    action->setEnabled(entry.enabled);
    // Number and action are copied, because the menu is used after this loop ends and the row may
    // by then hold another file.
    connect(action, &QAction::triggered, this, [this, number, what = entry.action] {
      controller_.Guarded([&] {
        const std::string copied = controller_.OutputRowChosen(number, what);
        // An empty result means there is nothing to copy, and the clipboard keeps what it had.
        if (!copied.empty()) QGuiApplication::clipboard()->setText(Q(copied));
      });
    });
  }
  return rowMenu_;
}

int TOutputView::Rows() const { return model_->rowCount(); }
QString TOutputView::Cell(int row, int column) const {
  // A row outside the list gives an empty string; the column is not checked.
  if (row < 0 || row >= model_->rowCount()) return {};
  return Q(model_->CellText(model_->FileAt(row), column));
}
QString TOutputView::Shown() const { return text_->toPlainText(); }
void TOutputView::Choose(int row) { files_->setCurrentIndex(model_->index(row, 0)); }

}  // namespace quillrun
