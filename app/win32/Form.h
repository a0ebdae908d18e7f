#pragma once
// The Windows main window: a Win32 front-end over the same form model, window template, layout
// function and Run plan as the Qt window (app/window/). TForm1, its handlers and its state keep
// the names the window template gives them; the controls are plain Win32 controls named by the
// template table.
#include <array>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command/BatchRecord.h"
#include "command/BatchRun.h"
#include "command/Launcher.h"
#include "command/RunPlan.h"
#include "config/FormConfig.h"
#include "form/Services.h"
#include "platform/system/win32/WinApi.h"

namespace quillrun {

struct WindowServices {
  IDialogs* dialogs = nullptr;
  IErrorBox* errorBox = nullptr;
  IShell* shell = nullptr;
  ILauncher* launcher = nullptr;
};

// A row's file-open dialog: keeps its start directory and the last chosen file between uses.
struct TOpenDialog {
  std::string InitialDir;
  std::string FileName;
};

}  // namespace quillrun

class TForm1 {
 public:
  static constexpr int kRows = 10;
  // The rows the configuration set up (the window template's name for it).
  int RowCount = 0;
  // The kind of row row (1..10); RowKind::rkNone for a row the configuration did not set up.
  quillrun::RowKind KindOf(int row) const;

  explicit TForm1(quillrun::WindowServices services);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  HWND Handle() const { return hwnd_; }

  // Event handlers.
  void FormCreate(const std::vector<std::string>& args);
  void FormResize();
  void BrowseRow(int row);
  void btnGetCmdClick();
  void btnRunClick();
  void Label11Click();

  // Operations the handlers use.
  void InitRows();
  void LoadConfig(const std::string& path, bool named = true);
  void SetupRow(int row, const quillrun::RowSpec& spec);
  std::string BuildCommand();
  quillrun::FormValues Values() const;

  // Runs a handler; an error leaving it is shown in the error box and the program goes on.
  void Guarded(const std::function<void()>& handler);

  // While a batch's command runs: the handle the message loop waits on with the window's
  // messages (null when nothing runs), and what it calls once the handle is signalled.
  HANDLE RunningHandle() const;
  void ProgramEnded();
  // Enter presses the focused button, as in the window template's toolkit; true when it did.
  bool PressFocusedButton();

  // The row controls, bound by InitRows; indexed by the row number 1..10 (entry 0 unused). The
  // rows the configuration describes are in Config().
  std::array<HWND, kRows + 1> RowLabels{};
  std::array<HWND, kRows + 1> RowEdits{};
  std::array<HWND, kRows + 1> RowCombos{};
  std::array<HWND, kRows + 1> RowButtons{};
  std::array<quillrun::TOpenDialog, kRows + 1> RowDialogs;

  HWND txtInfo = nullptr;
  HWND txtCommand = nullptr;
  HWND btnRun = nullptr;
  HWND btnGetCmd = nullptr;
  HWND cbxUpdateCmd = nullptr;
  HWND cbxExitAfterRun = nullptr;
  HWND Label11 = nullptr;

 private:
  struct BoxCommand {
    std::optional<quillrun::PlannedStart> planned;
    std::string shown;
    std::string directory;
  };
  struct Batch {
    std::unique_ptr<quillrun::BatchRun> run;
    std::optional<quillrun::BatchRecord> log;
    std::unique_ptr<quillrun::IRunningProgram> program;
    std::chrono::steady_clock::time_point started;
    std::string savedSpecification;
    size_t number = 0;         // the running file's
    bool startFailed = false;  // a start failed for good: its own box says so
  };

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void BuildTemplate();
  void OnCommand(int id, int code);
  HWND Control(const std::string& name) const;
  void SetLabelCaption(HWND label, const std::string& caption);
  void ShowRowEdit(HWND edit, bool editable);
  BoxCommand ShowCommand(quillrun::PlannedStart planned);
  std::vector<std::string> CommandArguments(const BoxCommand& box) const;
  bool Launch(const BoxCommand& box);
  bool CheckDirectory(const std::string& directory);
  void StartBatch(const quillrun::FormValues& values);
  void StartNextFile();
  void StopBatch();
  void FinishBatch();
  void SetBatchMode(bool running);
  void ShowProgress();
  void Close();

  quillrun::WindowServices services_;
  quillrun::FormConfig config_;
  HWND hwnd_ = nullptr;
  HFONT windowFont_ = nullptr;
  HFONT fixedFont_ = nullptr;
  HFONT linkFont_ = nullptr;
  HBRUSH menuBrush_ = nullptr;
  HBRUSH whiteBrush_ = nullptr;
  std::vector<HWND> controls_;  // by the template table's order
  std::string caption_;          // the window's caption without a batch's progress
  HWND batchProgress_ = nullptr;  // in the website link's place while a batch runs
  std::optional<Batch> batch_;
  bool closeWhenStopped_ = false;
};

// The one main window.
extern TForm1* Form1;
