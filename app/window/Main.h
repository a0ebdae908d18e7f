#pragma once
#include <QLabel>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "form/FormController.h"
#include "form/FormView.h"
#include "platform/qt/QtEventLoop.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QPlainTextEdit;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QShortcut;
class QTimer;

namespace quillrun {

class TOutputView;

// Colours the window uses by name.
extern const QColor clBtnFace;
extern const QColor clMenu;
extern const QColor clWhite;
extern const QColor clBlue;

// The platform pieces the window talks to; main() hands in the real ones, tests their fakes.
struct WindowServices : FormServices {
  std::optional<ScreenSize> screen;  // the primary screen's available size when unset
};

// A label that reports clicks (the website link).
class TClickLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace quillrun

// The main window: the controls of the template table, shown and read for the form controller,
// which decides what every handler does. TForm1, its handlers and its controls keep the names
// the window template gives them.
class TForm1 : public QWidget, public quillrun::IFormView {
  Q_OBJECT
 public:
  static constexpr int kRows = quillrun::FormController::kRows;

  explicit TForm1(quillrun::WindowServices services, QWidget* parent = nullptr);
  ~TForm1() override;

  // Event handlers; the controller decides what they do.
  void FormCreate(const std::vector<std::string>& args);
  void FormResize();
  void BrowseRow(int row);
  void btnGetCmdClick();
  void btnRunClick();
  void Label11Click();
  // The template's rows cleared and hidden.
  void InitRows();
  // Closes the window and ends the program, a running batch stopped first (SIGTERM, SIGHUP,
  // Ctrl-C).
  void StopAndClose();
  // The window's menu (a right click on its background or a row's label, the Menu key or
  // Shift+F10), as the controller lists it.
  QMenu* ContextMenu();

  quillrun::FormController& Controller() { return controller_; }
  const quillrun::FormConfig& Config() const { return controller_.Config(); }
  int RowCount() const { return controller_.RowCount(); }
  quillrun::RowKind KindOf(int row) const { return controller_.KindOf(row); }
  bool BatchRunning() const { return controller_.BatchRunning(); }
  void Guarded(const std::function<void()>& handler) { controller_.Guarded(handler); }

  // The window's outer frame (title bar and border included when the window manager reports
  // them; the client area alone before that).
  int OuterWidth() const;
  int OuterHeight() const;
  void SetOuterWidth(int width);
  void SetOuterHeight(int height);

  // Controls, under their template names.
  QPlainTextEdit* txtInfo = nullptr;
  QPlainTextEdit* txtCommand = nullptr;
  QPushButton* btnRun = nullptr;
  QPushButton* btnGetCmd = nullptr;
  QCheckBox* cbxUpdateCmd = nullptr;
  QCheckBox* cbxExitAfterRun = nullptr;
  quillrun::TClickLabel* Label11 = nullptr;
  // In the website link's place while a batch runs: its progress, and the summary afterwards.
  QProgressBar* batchProgress = nullptr;
  // The problems the checks found in the configuration, beside the window (not modal); made
  // when they are first shown.
  QDialog* notesBox = nullptr;

  // The row controls, bound by InitRows; indexed by the row number 1..10 (entry 0 unused).
  std::array<QLabel*, kRows + 1> RowLabels{};
  std::array<QLineEdit*, kRows + 1> RowEdits{};
  std::array<QComboBox*, kRows + 1> RowCombos{};
  std::array<QPushButton*, kRows + 1> RowButtons{};

  // IFormView: widget calls for the controller.
  void ClearRows() override;
  void SetupRow(int row, const quillrun::RowSpec& spec) override;
  void SetTitle(const std::string& title) override;
  quillrun::ScreenSize Screen() const override;
  void PlaceWindow(const quillrun::WindowPlace& place) override;
  void SetCaptions(const quillrun::CaptionsSpec& captions) override;
  void SetRunCaption(const std::string& caption) override;
  void SetInfo(const std::vector<std::string>& lines) override;
  void Relayout() override;
  void ShowNotes(const std::vector<std::string>& lines) override;
  quillrun::RowValue Row(int row, quillrun::RowKind kind) const override;
  void SetRow(int row, quillrun::RowKind kind, const quillrun::RowValue& value) override;
  std::string Command() const override;
  void SetCommand(const std::string& text) override;
  bool UpdateCommand() const override;
  void SetUpdateCommand(bool checked) override;
  bool ExitAfterRun() const override;
  void SetExitAfterRun(bool checked) override;
  void LockForBatch(bool locked) override;
  void ShowProgress(const std::string& text, size_t value, size_t maximum) override;
  void HideProgress() override;
  void ShowBatchOutput(bool failedOnly, const std::string& title) override;
  void BatchOutputChanged() override;
  // The batch's output view, once it has been opened.
  quillrun::TOutputView* OutputView() const { return outputView_; }
  bool IsActiveWindow() const override;
  void RaiseWindow() override;
  void Quit() override;
  void CloseWindow() override;
 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  // Files and folders dragged onto a row's edit box (or a List row's drop-down, which takes
  // none) go to the controller; a click on the progress line opens the batch's output.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildTemplate();
  QSize FrameExtra() const;
  // Moves a window of the form's (notes, the batch's output) of this outer size beside the form.
  void MoveBesideForm(QWidget* window, QSize size) const;
  // The output view placed beside the form, or over its rows, never over its Run button and
  // progress line, and sized to the screen.
  void PlaceOutputView();
  void ResizeClient(int width, int height);
  void AddMenuEntries(QMenu* menu, const std::vector<quillrun::MenuEntry>& entries);
  // The menu entry with this id chosen by its keys, when the menu offers it now.
  void ChooseByShortcut(const std::string& id);
  // Each row control's name for assistive technology, from the row's label.
  void NameRowControls(int row);
  // The notes box shown, beside the window where there is room.
  void ShowNotesBox();
  // A control was shown or hidden: assistive technology lists the shown ones.
  void ControlsShownChanged();
  // One of the form's windows became the active one.
  void TellDesktopRaised();
  // The row whose edit box (or drop-down's edit field) this is; 0 for none.
  int RowOfEditor(const QObject* object) const;

  std::optional<quillrun::ScreenSize> screen_;
  // The event loop comes before the controller, which still unwatches and cancels as it goes.
  quillrun::QtEventLoop loop_;
  quillrun::FormController controller_;
  QShortcut* stopShortcut_ = nullptr;
  QMenu* contextMenu_ = nullptr;
  quillrun::TOutputView* outputView_ = nullptr;
  QSize intendedOuter_{361, 630};  // the outer size the template or the configuration asked for
  QSize knownFrame_{0, 0};         // the frame the window manager reported last
  bool frameApplied_ = false;      // the outer size has been fitted to a reported frame
  // The command box's text as last seen, and whether the controller is setting it: only the
  // user's own edits are edits.
  QString commandText_;
  bool settingCommand_ = false;
  QStringList notes_;          // the lines the notes box shows
  bool notesPending_ = false;  // notes given before the window was shown
  bool accessibleReorderPending_ = false;
};

// The one main window.
extern TForm1* Form1;

// Widget text <-> the program's byte strings (UTF-8).
QString ToQ(const std::string& text);
std::string FromQ(const QString& text);
