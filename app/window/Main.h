#pragma once
#include <QElapsedTimer>
#include <QLabel>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command/BatchRecord.h"
#include "command/BatchRun.h"
#include "command/Launcher.h"
#include "command/RememberedValues.h"
#include "command/RunPlan.h"
#include "config/FormConfig.h"
#include "form/Services.h"

class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QShortcut;
class QSocketNotifier;
class QTimer;

namespace quillrun {

// Colours the window uses by name.
extern const QColor clBtnFace;
extern const QColor clMenu;
extern const QColor clWhite;
extern const QColor clBlue;

// The platform pieces the window talks to; main() hands in the real ones, tests their fakes.
struct WindowServices {
  IDialogs* dialogs = nullptr;
  IErrorBox* errorBox = nullptr;
  IShell* shell = nullptr;
  ILauncher* launcher = nullptr;
  IValueStore* values = nullptr;  // remembered values and recent files; none: nothing is kept
  // Opens a configuration file in a window of its own (Recent configurations).
  std::function<void(const std::string&)> openConfiguration;
  std::optional<ScreenSize> screen;  // the primary screen's available size when unset
};

// A row's file-open dialog: keeps its start directory and the last chosen file between uses.
class TOpenDialog : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  std::string InitialDir;
  std::string FileName;            // the last chosen file, shown again on the next opening
  std::vector<std::string> Files;  // emptied by Execute; the chosen file after OK
  bool Execute(IDialogs& dialogs);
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

// The main window. It builds its controls from the template table, applies the form model that
// the configuration file was read into, hands the rows' values to the Run plan and carries the
// plan out. TForm1, its handlers and its state keep the names the window template gives them.
class TForm1 : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRows = 10;
  // The rows the configuration set up (the window template's name for it).
  int RowCount = 0;
  // The kind of row row (1..10); RowKind::rkNone for a row the configuration did not set up.
  quillrun::RowKind KindOf(int row) const;

  explicit TForm1(quillrun::WindowServices services, QWidget* parent = nullptr);
  ~TForm1() override;

  // Event handlers.
  // Loads the first argument, or Quillrun.ini from the current directory; a missing default
  // file is no error, a named file that cannot be read is.
  void FormCreate(const std::vector<std::string>& args);
  void FormResize();
  void BrowseRow(int row);
  void btnGetCmdClick();
  void btnRunClick();
  void Label11Click();

  // Operations the handlers use.
  void InitRows();
  // Reads the file into the form model and applies it. Errors (a file that cannot be read, a
  // bad line) are thrown after everything read before them has been applied; a file that does
  // not exist is an error only when named is set.
  void LoadConfig(const std::string& path, bool named = true);
  void SetupRow(int row, const quillrun::RowSpec& spec);
  std::string BuildCommand();
  // What to launch: the command box's text and the directory it starts in, with what Run
  // planned and showed in the box (none when the box is started as the user left it).
  struct BoxCommand {
    std::optional<quillrun::PlannedStart> planned;
    QString shown;
    std::string directory;
  };
  // Starts the command and returns; false (after saying why in the error box) when it could
  // not be started. Exit after run is honoured only when it was.
  bool LaunchCommand(const BoxCommand& box, bool exitFlag);
  // Starts one file's command of the batch and returns at once: the event loop watches it, and
  // the batch goes on when it has ended.
  void LaunchCommandAndWait(const quillrun::PlannedStart& start);

  // The batch: whether one runs, and Stop (the Run button and Escape during a batch): the
  // running command and everything it started get SIGTERM, SIGKILL after a grace period, and no
  // further file starts.
  bool BatchRunning() const { return batch_ != nullptr; }
  void StopBatch();
  // Closes the window, once a running batch has stopped (for SIGTERM, SIGHUP and Ctrl-C).
  void StopAndClose();
  // How often a batch repaints the FileList row, the command box and the progress; 0 repaints
  // after every file.
  void SetBatchRefreshInterval(int milliseconds) { refreshIntervalMs_ = milliseconds; }

  // The form model as loaded, and the values the user has in the rows now.
  const quillrun::FormConfig& Config() const { return config_; }
  quillrun::FormValues Values() const;
  // Puts values into the rows (row k's List takes item itemIndex).
  void SetValues(const quillrun::FormValues& values);

  quillrun::WindowServices& Services() { return services_; }

  // Remembered values: the rows take those stored for the loaded file, where they still fit.
  void RestoreRemembered();
  // Stores the rows' values for the loaded file (at each Run and when the window closes);
  // a write that fails changes nothing else.
  void RememberValues();
  // Every row back to the configuration file's values; the remembered ones are forgotten.
  void UseConfigurationValues();
  // The window's menu (a right click on its background or a row's label, the Menu key or
  // Shift+F10): "Use the configuration's values" and "Recent configurations".
  QMenu* ContextMenu();

  // Runs a handler; an error leaving it is shown in the error box and the program goes on.
  void Guarded(const std::function<void()>& handler);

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
  // In the website link's place while a batch runs: "k of n" in a progress bar, and the summary
  // afterwards.
  QProgressBar* batchProgress = nullptr;

  // The row controls, bound by InitRows; indexed by the row number 1..10 (entry 0 unused). The
  // rows the configuration describes are in Config().
  std::array<QLabel*, kRows + 1> RowLabels{};
  std::array<QLineEdit*, kRows + 1> RowEdits{};
  std::array<QComboBox*, kRows + 1> RowCombos{};
  std::array<QPushButton*, kRows + 1> RowButtons{};
  std::array<quillrun::TOpenDialog*, kRows + 1> RowDialogs{};

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void BuildTemplate();
  quillrun::ScreenSize Screen() const;
  QSize FrameExtra() const;
  void ResizeClient(int width, int height);
  BoxCommand ShowCommand(quillrun::PlannedStart planned);
  std::vector<std::string> CommandArguments(const BoxCommand& box) const;
  bool CheckDirectory(const std::string& directory);

  // The batch, driven by the event loop.
  void StartBatch(const quillrun::FormValues& values);
  void StartNextFile();
  void CommandEnded();
  void FinishBatch();
  void SetBatchMode(bool running);
  void RefreshBatchView();
  void ScheduleBatchRefresh();

  quillrun::WindowServices services_;
  quillrun::FormConfig config_;

  std::unique_ptr<quillrun::BatchRun> batch_;
  std::unique_ptr<quillrun::IRunningProgram> running_;
  std::unique_ptr<QSocketNotifier> endedNotifier_;
  std::optional<quillrun::BatchRecord> batchLog_;
  QTimer* pollTimer_ = nullptr;     // for a program without an end descriptor
  QTimer* killTimer_ = nullptr;     // SIGKILL once Stop's grace period is over
  QTimer* refreshTimer_ = nullptr;  // the next repaint of the batch's progress
  QShortcut* stopShortcut_ = nullptr;
  QElapsedTimer sinceRefresh_;
  QElapsedTimer commandClock_;
  int refreshIntervalMs_ = 40;
  QString titleBeforeBatch_;
  QString currentCommand_;  // the running file's command line
  QString specificationBeforeBatch_;
  bool batchStartFailed_ = false;  // a program or directory made the batch stop
  bool closeWhenStopped_ = false;
  QMenu* contextMenu_ = nullptr;
  QSize intendedOuter_{361, 630};  // the outer size the template or the configuration asked for
  QSize knownFrame_{0, 0};         // the frame the window manager reported last
  bool frameApplied_ = false;      // the outer size has been fitted to a reported frame
};

// The one main window.
extern TForm1* Form1;

// Widget text <-> the program's byte strings (UTF-8).
QString ToQ(const std::string& text);
std::string FromQ(const QString& text);
