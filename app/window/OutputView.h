#pragma once
#include <QWidget>
#include <cstdint>
#include <optional>

#include "form/BatchOutput.h"

class QCheckBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeView;

namespace quillrun {

class FormController;
class OutputFilesModel;

// The batch's output view, the batch's control room: a window of its own beside the form (no
// control of the form moves) with the batch's progress, Pause and Stop (Escape), at the end its
// summary and Run them again; the batch's files with how each went, each running one's time
// and last line; and what the chosen one's terminal showed, following the running command
// live until the user chooses a file. A row's menu runs the file again, opens its output folder,
// copies its command line and shows its record. What every row and line says comes from the
// controller's BatchOutput, as in the Win32 view.
class TOutputView : public QWidget {
  Q_OBJECT
 public:
  TOutputView(FormController& controller, QWidget* owner);
  ~TOutputView() override;

  void Open(bool failedOnly, const QString& title);
  // What it shows has changed; a hidden view only notes it.
  void Refresh();

  // For tests: the rows listed, a row's cell, the text shown, the menu of a row.
  int Rows() const;
  QString Cell(int row, int column) const;
  QString Shown() const;
  void Choose(int row);
  QMenu* RowMenu(int row);
  QPushButton* StopButton() const { return stop_; }
  QPushButton* PauseButton() const { return pause_; }
  QPushButton* RunAgainButton() const { return again_; }
  QLabel* ProgressText() const { return progress_; }
  QLabel* Heading() const { return heading_; }

 private:
  void Rebuild();
  void ShowControls();
  void ShowText();

  FormController& controller_;
  const BatchOutput& output_;
  OutputFilesModel* model_ = nullptr;
  QLabel* progress_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QPushButton* pause_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* again_ = nullptr;
  QLabel* record_ = nullptr;
  QCheckBox* failedOnly_ = nullptr;
  QTreeView* files_ = nullptr;
  QLabel* heading_ = nullptr;
  QPlainTextEdit* text_ = nullptr;
  QMenu* rowMenu_ = nullptr;
  // While a batch runs, the running files' times move on without any news.
  QTimer* ticker_ = nullptr;
  std::optional<size_t> chosen_;  // the file the user chose; none: the running one
  std::optional<size_t> showing_;
  std::uint64_t shownVersion_ = 0;
};

}  // namespace quillrun
