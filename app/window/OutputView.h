#pragma once
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "form/BatchOutput.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QTreeView;

namespace quillrun {

class OutputFilesModel;

// The batch's output view: a window of its own beside the form (no control of the form moves)
// that lists the batch's files with how each went, and shows what the chosen one's terminal
// showed, following the running command live until the user chooses a file.
class TOutputView : public QWidget {
  Q_OBJECT
 public:
  TOutputView(const BatchOutput& output, QWidget* owner);
  ~TOutputView() override;

  void Open(bool failedOnly, const QString& title);
  // What it shows has changed; a hidden view only notes it.
  void Refresh();

  // For tests: the rows listed, and the text shown.
  int Rows() const;
  QString Shown() const;
  void Choose(int row);

 private:
  void Rebuild();
  void ShowText();

  const BatchOutput& output_;
  OutputFilesModel* model_ = nullptr;
  QLabel* record_ = nullptr;
  QCheckBox* failedOnly_ = nullptr;
  QTreeView* files_ = nullptr;
  QPlainTextEdit* text_ = nullptr;
  std::optional<size_t> chosen_;  // the file the user chose; none: the running one
  std::optional<size_t> showing_;
  std::uint64_t seen_ = 0;
};

}  // namespace quillrun
