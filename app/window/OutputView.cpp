#include "app/window/OutputView.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

namespace quillrun {

namespace {

QString Q(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The files of the batch, all or the failed ones, as rows of number, status and path. Rows are
// asked for only as the list shows them, so a batch of a million files costs nothing here.
class OutputFilesModel : public QAbstractTableModel {
 public:
  explicit OutputFilesModel(const BatchOutput& output) : output_(output) {}

  void Rebuild(bool failedOnly) {
    beginResetModel();
    failedOnly_ = failedOnly;
    count_ = output_.Size();
    rows_.clear();
    if (failedOnly_) {
      for (size_t i = 0; i < output_.Size(); ++i)
        if (output_.Listed(i, true)) rows_.push_back(i);
    }
    endResetModel();
  }
  void Changed() {
    // A watched folder's files join the list as they come.
    if (!failedOnly_ && output_.Size() > count_) {
      beginInsertRows({}, static_cast<int>(count_), static_cast<int>(output_.Size() - 1));
      count_ = output_.Size();
      endInsertRows();
    }
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, 2));
  }
  size_t FileAt(int row) const {
    return failedOnly_ ? rows_[static_cast<size_t>(row)] : static_cast<size_t>(row);
  }
  std::optional<int> RowOf(size_t file) const {
    if (!failedOnly_) return static_cast<int>(file);
    for (size_t r = 0; r < rows_.size(); ++r)
      if (rows_[r] == file) return static_cast<int>(r);
    return std::nullopt;
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    if (parent.isValid()) return 0;
    return static_cast<int>(failedOnly_ ? rows_.size() : count_);
  }
  int columnCount(const QModelIndex& = {}) const override { return 3; }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == 0   ? QStringLiteral("#")
           : section == 1 ? QStringLiteral("Status")
                          : QStringLiteral("File");
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const size_t file = FileAt(index.row());
    if (role == Qt::ForegroundRole && output_.StateOf(file) == BatchOutput::State::Failed)
      return QColor(176, 0, 0);
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    switch (index.column()) {
      case 0:
        return QString::number(file + 1);
      case 1:
        return Q(output_.Status(file));
      default:
        return Q(output_.File(file));
    }
  }

 private:
  const BatchOutput& output_;
  bool failedOnly_ = false;
  size_t count_ = 0;  // the files the list shows, without failedOnly_
  std::vector<size_t> rows_;
};

TOutputView::TOutputView(const BatchOutput& output, QWidget* owner)
    : QWidget(owner, Qt::Window), output_(output) {
  setObjectName("outputView");
  resize(760, 520);
  record_ = new QLabel(this);
  record_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  record_->setTextFormat(Qt::PlainText);
  failedOnly_ = new QCheckBox(QStringLiteral("Failed files only"), this);
  failedOnly_->setObjectName("failedOnly");
  model_ = new OutputFilesModel(output_);
  files_ = new QTreeView(this);
  files_->setObjectName("outputFiles");
  files_->setModel(model_);
  files_->setRootIsDecorated(false);
  files_->setUniformRowHeights(true);  // a million rows stay quick to scroll
  files_->setSelectionMode(QAbstractItemView::SingleSelection);
  files_->header()->setStretchLastSection(true);
  files_->setColumnWidth(0, 56);
  files_->setColumnWidth(1, 150);
  files_->setAccessibleName(QStringLiteral("The batch's files"));
  text_ = new QPlainTextEdit(this);
  text_->setObjectName("outputText");
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->setAccessibleName(QStringLiteral("Output"));
  QFont fixed(QStringLiteral("Liberation Mono"));
  fixed.setStyleHint(QFont::TypeWriter);
  text_->setFont(fixed);
  auto* split = new QSplitter(Qt::Vertical, this);
  split->addWidget(files_);
  split->addWidget(text_);
  split->setStretchFactor(1, 2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(record_);
  layout->addWidget(failedOnly_);
  layout->addWidget(split, 1);

  connect(failedOnly_, &QCheckBox::toggled, this, [this] { Rebuild(); });
  connect(files_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            if (current.isValid()) chosen_ = model_->FileAt(current.row());
            ShowText();
          });
}

TOutputView::~TOutputView() = default;

void TOutputView::Open(bool failedOnly, const QString& title) {
  setWindowTitle(title);
  chosen_.reset();
  failedOnly_->setChecked(failedOnly);
  Rebuild();
  if (failedOnly && model_->rowCount() > 0) Choose(0);
  show();
  raise();
  activateWindow();
}

void TOutputView::Rebuild() {
  model_->Rebuild(failedOnly_->isChecked());
  seen_ = output_.Version();
  const std::string& folder = output_.RecordFolder();
  record_->setText(folder.empty() ? QStringLiteral("This batch is not recorded.")
                                  : QStringLiteral("Record: ") + Q(folder));
  if (chosen_) {
    if (const auto row = model_->RowOf(*chosen_)) files_->setCurrentIndex(model_->index(*row, 0));
  }
  ShowText();
}

void TOutputView::Refresh() {
  if (!isVisible() || output_.Version() == seen_) return;
  seen_ = output_.Version();
  // A new batch's list is built anew; a watch's grows in place.
  if (failedOnly_->isChecked() || model_->rowCount() > static_cast<int>(output_.Size()))
    Rebuild();
  else
    model_->Changed();
  ShowText();
}

void TOutputView::ShowText() {
  const size_t shown = output_.ToShow(chosen_, showing_);
  const std::optional<size_t> file =
      shown < output_.Size() ? std::optional<size_t>(shown) : std::nullopt;
  if (!file) {
    text_->clear();
    showing_.reset();
    return;
  }
  if (!chosen_) {
    if (const auto row = model_->RowOf(*file)) files_->scrollTo(model_->index(*row, 0));
  }
  const QString text = Q(output_.Output(*file));
  if (showing_ == file && text == text_->toPlainText()) return;
  QScrollBar* bar = text_->verticalScrollBar();
  const bool atEnd = showing_ != file || bar->value() == bar->maximum();
  const int at = bar->value();
  text_->setPlainText(text);
  bar->setValue(atEnd ? bar->maximum() : at);
  showing_ = file;
}

int TOutputView::Rows() const { return model_->rowCount(); }
QString TOutputView::Shown() const { return text_->toPlainText(); }
void TOutputView::Choose(int row) { files_->setCurrentIndex(model_->index(row, 0)); }

}  // namespace quillrun
