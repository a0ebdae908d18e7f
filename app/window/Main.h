#pragma once
#include <QLabel>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "command/BuildCommand.h"
#include "config/Fields.h"
#include "platform/Platform.h"

class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class QLineEdit;
class QPushButton;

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

// The main window: the template's controls, the state the configuration fills, the handlers.
class TForm1 : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRows = 10;

  explicit TForm1(quillrun::WindowServices services, QWidget* parent = nullptr);
  ~TForm1() override;

  // Event handlers.
  void FormCreate(const std::vector<std::string>& args);
  void FormResize();
  void BrowseRow(int row);
  void btnGetCmdClick();
  void btnRunClick();
  void Label11Click();

  // Operations the handlers use.
  void InitRows();
  void LoadConfig(const std::string& path);
  void SetupRow(int row, int count, const quillrun::FieldArray& fields);
  std::string BuildCommand();
  // What to launch: the command box's text, and the command Run put there (if any) with what
  // the box showed for it and the batch's file row.
  struct BoxCommand {
    const quillrun::SegmentedCommand* built = nullptr;
    QString shown;
    int fileRow = 0;
  };
  void LaunchCommand(const BoxCommand& box, bool exitFlag);
  void LaunchCommandAndWait(const BoxCommand& box, bool exitFlag);

  quillrun::WindowServices& Services() { return services_; }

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

  // State the configuration fills; tables are indexed by the row number 1..10 (entry 0 unused).
  int FormWidth = 0;
  int FormHeight = 0;
  int FormLeft = 0;
  int FormTop = 0;
  std::string ProgramPath;
  int RowCount = 0;
  std::array<int, kRows + 1> RowPosition{};
  std::array<int, kRows + 1> RowSpaceAfter{};
  std::array<int, kRows + 1> RowKind{};
  int HasFileListRow = 0;
  int FileListRow = 0;
  int HasCurrDirRow = 0;
  int CurrDirRow = 0;
  std::array<QLabel*, kRows + 1> RowLabels{};
  std::array<QLineEdit*, kRows + 1> RowEdits{};
  std::array<QComboBox*, kRows + 1> RowCombos{};
  std::array<std::string, kRows + 1> RowListValues;
  std::array<QPushButton*, kRows + 1> RowButtons{};
  std::array<quillrun::TOpenDialog*, kRows + 1> RowDialogs{};

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void BuildTemplate();
  quillrun::ScreenSize Screen() const;
  QSize FrameExtra() const;
  void ResizeClient(int width, int height);
  // The rows as the command assembly reads them; fileRow's text replaced by fileName when set.
  quillrun::CommandInputs CommandSnapshot(int fileRow, const std::string& fileName) const;
  void Launch(const BoxCommand& box, bool wait, bool exitFlag);
  QString ShowCommand(const quillrun::SegmentedCommand& built);
  std::vector<std::string> CommandArguments(const BoxCommand& box) const;

  quillrun::WindowServices services_;
  QSize intendedOuter_{361, 630};  // the outer size the template or the configuration asked for
  QSize knownFrame_{0, 0};         // the frame the window manager reported last
  bool frameApplied_ = false;      // the outer size has been fitted to a reported frame
};

// The one main window.
extern TForm1* Form1;

// Widget text <-> the program's byte strings (UTF-8).
QString ToQ(const std::string& text);
std::string FromQ(const QString& text);
