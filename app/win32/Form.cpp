#include "app/win32/Form.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "command/CollectFiles.h"
#include "command/Tokenizer.h"
#include "config/Error.h"
#include "config/RowKind.h"
#include "form/Layout.h"
#include "form/Placement.h"
#include "form/Template.h"
#include "platform/win32/ProcessLauncher.h"

#ifndef QUILLRUN_WEBSITE
#define QUILLRUN_WEBSITE "https://example.org/quillrun"
#endif

using namespace quillrun;
using win32::Narrow;
using win32::Widen;

TForm1* Form1 = nullptr;

namespace {

constexpr wchar_t kClassName[] = L"QuillrunForm";
constexpr int kFirstControlId = 100;

// Edit controls want CR LF between lines; the program's strings have LF alone.
std::wstring ToEditText(const std::string& text) {
  std::wstring wide = Widen(text);
  std::wstring out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    if (wide[i] == L'\n' && (i == 0 || wide[i - 1] != L'\r')) out += L'\r';
    out += wide[i];
  }
  return out;
}

std::string Text(HWND control) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  std::string narrow = Narrow(text);
  narrow.erase(std::remove(narrow.begin(), narrow.end(), '\r'), narrow.end());
  return narrow;
}

void SetText(HWND control, const std::string& text) {
  SetWindowTextW(control, ToEditText(text).c_str());
}

bool Checked(HWND box) { return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }

RECT Bounds(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

HFONT MakeFont(const wchar_t* family, bool underline) {
  return CreateFontW(-16, 0, 0, 0, FW_NORMAL, FALSE, underline, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, family);
}

}  // namespace

TForm1::TForm1(WindowServices services) : services_(services) {
  Form1 = this;
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, 0));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);
  windowFont_ = MakeFont(L"MS Sans Serif", false);
  fixedFont_ = MakeFont(L"Courier New", false);
  linkFont_ = MakeFont(L"MS Sans Serif", true);
  menuBrush_ = GetSysColorBrush(COLOR_MENU);
  whiteBrush_ = GetSysColorBrush(COLOR_WINDOW);
  BuildTemplate();
}

TForm1::~TForm1() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  for (HFONT font : {windowFont_, fixedFont_, linkFont_}) DeleteObject(font);
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::BuildTemplate() {
  const WindowSpec& window = WindowTemplate();
  caption_ = window.caption;
  hwnd_ = CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, Widen(window.caption).c_str(),
                          WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, window.left, window.top,
                          window.width, window.height, nullptr, nullptr, GetModuleHandleW(nullptr),
                          this);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  int id = kFirstControlId;
  for (const ControlSpec& spec : TemplateControls()) {
    const wchar_t* cls = L"STATIC";
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD exStyle = 0;
    std::string caption = spec.caption;
    int height = spec.height;
    switch (spec.kind) {
      case ControlClass::InfoBox:
        cls = L"EDIT";
        // A horizontal scroll bar would turn word wrap off in an edit control: wrap wins.
        style |= WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_WANTRETURN | ES_NOHIDESEL;
        exStyle = WS_EX_CLIENTEDGE;
        break;
      case ControlClass::RowLabel:
        style |= SS_LEFT | SS_NOPREFIX;
        break;
      case ControlClass::RowEdit:
        cls = L"EDIT";
        style |= WS_TABSTOP | ES_AUTOHSCROLL;
        exStyle = WS_EX_CLIENTEDGE;
        break;
      case ControlClass::RowCombo:
        cls = L"COMBOBOX";
        style |= WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL;
        height += 8 * 20;  // a combo box's height includes its drop-down list
        break;
      case ControlClass::RowButton:
      case ControlClass::Button:
        cls = L"BUTTON";
        style |= WS_TABSTOP | BS_PUSHBUTTON;
        break;
      case ControlClass::CheckBox:
        cls = L"BUTTON";
        style |= WS_TABSTOP | BS_AUTOCHECKBOX;
        break;
      case ControlClass::LinkLabel:
        style |= SS_LEFT | SS_NOPREFIX | SS_NOTIFY;
        caption = std::string("Website : ") + QUILLRUN_WEBSITE;
        break;
      case ControlClass::RowDialog:
        controls_.push_back(nullptr);  // not a window
        ++id;
        continue;
    }
    const HWND control =
        CreateWindowExW(exStyle, cls, Widen(caption).c_str(), style, spec.left, spec.top, spec.width,
                        height, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id++)), instance,
                        nullptr);
    const HFONT font = spec.font == TemplateFont::Fixed  ? fixedFont_
                       : spec.font == TemplateFont::Link ? linkFont_
                                                         : windowFont_;
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (spec.kind == ControlClass::CheckBox) SendMessageW(control, BM_SETCHECK, BST_CHECKED, 0);
    if (spec.kind == ControlClass::InfoBox) SendMessageW(control, EM_SETLIMITTEXT, 0, 0);
    if (spec.kind == ControlClass::RowEdit) SendMessageW(control, EM_SETLIMITTEXT, 0, 0);
    controls_.push_back(control);
  }
  txtInfo = Control("txtInfo");
  txtCommand = Control("txtCommand");
  btnRun = Control("btnRun");
  btnGetCmd = Control("btnGetCmd");
  cbxUpdateCmd = Control("cbxUpdateCmd");
  cbxExitAfterRun = Control("cbxExitAfterRun");
  Label11 = Control("Label11");
  SetLabelCaption(Label11, Text(Label11));  // the link sizes itself to its caption
  batchProgress_ = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | PBS_SMOOTH, 0, 0, 0, 0, hwnd_,
                                   nullptr, instance, nullptr);

  // Tab visits the controls in the order of the windows' Z order: put them in the template's.
  HWND previous = HWND_TOP;
  for (const std::string& name : TemplateTabOrder()) {
    const HWND control = Control(name);
    SetWindowPos(control, previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    previous = control;
  }
}

HWND TForm1::Control(const std::string& name) const {
  const std::vector<ControlSpec>& specs = TemplateControls();
  for (size_t i = 0; i < specs.size(); ++i)
    if (specs[i].name == name) return controls_[i];
  return nullptr;
}

LRESULT CALLBACK TForm1::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    form->hwnd_ = hwnd;
  }
  auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (form == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  return form->Handle(message, wParam, lParam);
}

LRESULT TForm1::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      FormResize();
      return 0;
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC: {
      const auto control = reinterpret_cast<HWND>(lParam);
      const HDC dc = reinterpret_cast<HDC>(wParam);
      if (control == Label11) {
        SetTextColor(dc, RGB(0, 0, 255));
        SetBkMode(dc, TRANSPARENT);
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      // The text boxes and the rows that cannot be typed into are in the menu colour.
      wchar_t kind[16] = {};
      GetClassNameW(control, kind, 16);
      const bool edit = lstrcmpiW(kind, L"Edit") == 0;
      if (control == txtInfo || control == txtCommand || (edit && !IsWindowEnabled(control))) {
        SetBkColor(dc, GetSysColor(COLOR_MENU));
        return reinterpret_cast<LRESULT>(menuBrush_);
      }
      if (edit) {
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(whiteBrush_);
      }
      // Labels and check boxes lie on the window's face.
      SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_SETCURSOR:
      if (reinterpret_cast<HWND>(wParam) == Label11) {
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
      }
      break;
    case WM_CLOSE:
      // The window stays while a batch runs: a command must not run on unseen.
      if (batch_) {
        if (closeWhenStopped_) return 0;
        const std::string question =
            "A batch is running (" + batch_->run->Progress() + "). Stop it and close the window?";
        if (services_.dialogs != nullptr && services_.dialogs->AskYesNo(question)) {
          closeWhenStopped_ = true;
          StopBatch();
        }
        return 0;
      }
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      hwnd_ = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

void TForm1::OnCommand(int id, int code) {
  // Escape (the dialog manager's Cancel) stops a batch, as Run does then.
  if (id == IDCANCEL && batch_) {
    Guarded([this] { StopBatch(); });
    return;
  }
  const size_t index = static_cast<size_t>(id - kFirstControlId);
  const std::vector<ControlSpec>& specs = TemplateControls();
  if (index >= specs.size()) return;
  const ControlSpec& spec = specs[index];
  if (spec.kind == ControlClass::LinkLabel && code == STN_CLICKED) {
    Guarded([this] { Label11Click(); });
  } else if (code == BN_CLICKED && spec.kind == ControlClass::RowButton) {
    const int row = spec.row;
    Guarded([this, row] { BrowseRow(row); });
  } else if (code == BN_CLICKED && spec.name == "btnGetCmd") {
    Guarded([this] { btnGetCmdClick(); });
  } else if (code == BN_CLICKED && spec.name == "btnRun") {
    Guarded([this] { btnRunClick(); });
  }
}

bool TForm1::PressFocusedButton() {
  const HWND focus = GetFocus();
  if (focus == nullptr || GetParent(focus) != hwnd_) return false;
  wchar_t cls[16] = {};
  GetClassNameW(focus, cls, 16);
  const LONG_PTR type = GetWindowLongPtrW(focus, GWL_STYLE) & BS_TYPEMASK;
  if (_wcsicmp(cls, L"Button") != 0 || type > BS_DEFPUSHBUTTON) return false;
  SendMessageW(focus, BM_CLICK, 0, 0);
  return true;
}

void TForm1::Guarded(const std::function<void()>& handler) {
  const std::optional<std::string> error = RunHandler(handler);
  if (error && services_.errorBox != nullptr) services_.errorBox->Show(*error);
}

void TForm1::FormCreate(const std::vector<std::string>& args) {
  const std::string path = args.empty() ? std::string("Quillrun.ini") : args.front();
  LoadConfig(ExpandPath(path), !args.empty());
}

// A label sizes itself to its caption; the template's height stays.
void TForm1::SetLabelCaption(HWND label, const std::string& caption) {
  const std::wstring text = Widen(caption);
  SetWindowTextW(label, text.c_str());
  SIZE size{};
  const HDC dc = GetDC(label);
  const auto old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(label, dc);
  const RECT r = Bounds(label);
  SetWindowPos(label, nullptr, 0, 0, caption.empty() ? 0 : size.cx, r.bottom - r.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm1::ShowRowEdit(HWND edit, bool editable) {
  EnableWindow(edit, editable);
  ShowWindow(edit, SW_SHOW);
  InvalidateRect(edit, nullptr, TRUE);
}

void TForm1::InitRows() {
  for (int k = 1; k <= kRows; ++k) {
    const std::string n = std::to_string(k);
    RowLabels[k] = Control("Label" + n);
    RowEdits[k] = Control("Edit" + n);
    RowCombos[k] = Control("ComboBox" + n);
    RowButtons[k] = Control("Button" + n);
  }
  for (int k = 1; k <= kRows; ++k) {
    SetLabelCaption(RowLabels[k], {});
    ShowWindow(RowLabels[k], SW_HIDE);
    SetWindowTextW(RowEdits[k], L"");
    EnableWindow(RowEdits[k], FALSE);
    ShowWindow(RowEdits[k], SW_HIDE);
    SendMessageW(RowCombos[k], CB_RESETCONTENT, 0, 0);
    SetWindowTextW(RowCombos[k], L"");
    ShowWindow(RowCombos[k], SW_HIDE);
    ShowWindow(RowButtons[k], SW_HIDE);
  }
}

void TForm1::LoadConfig(const std::string& path, bool named) {
  // Whatever happens, the rows loaded so far are laid out before the window is seen.
  struct Relayout {
    TForm1* form;
    ~Relayout() { form->FormResize(); }
  } relayout{this};

  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const ScreenSize screen{work.right - work.left, work.bottom - work.top, work.left, work.top};
  InitRows();
  config_ = ReadFormConfig(path, CurrentDirectory());
  if (config_.problem == FileProblem::Missing && !named) return;

  if (const auto& header = config_.header) {
    SendMessageW(cbxExitAfterRun, BM_SETCHECK, header->exitAfterStart ? BST_CHECKED : BST_UNCHECKED, 0);
    caption_ = header->caption;
    SetWindowTextW(hwnd_, Widen(caption_).c_str());
    const WindowPlace place = ResolvePlace(*header, screen.width, screen.height);
    // The Form fields keep what the file asked for; the window opens where the screen shows it.
    const WindowPlace shown = FitToScreen(place, screen);
    SetWindowPos(hwnd_, nullptr, shown.left, shown.top, shown.width, shown.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (const auto& captions = config_.captions) {
    for (int k = 1; k <= kRows; ++k) SetWindowTextW(RowButtons[k], Widen(captions->search).c_str());
    if (captions->updateCommand) SetWindowTextW(cbxUpdateCmd, Widen(*captions->updateCommand).c_str());
    if (captions->exitAfterRun) SetWindowTextW(cbxExitAfterRun, Widen(*captions->exitAfterRun).c_str());
    if (captions->getCommand) SetWindowTextW(btnGetCmd, Widen(*captions->getCommand).c_str());
    if (captions->run) SetWindowTextW(btnRun, Widen(*captions->run).c_str());
  }
  SetWindowTextW(txtInfo, L"");
  if (config_.info) {
    std::string lines;
    for (const std::string& line : *config_.info) lines += (lines.empty() ? "" : "\n") + line;
    SetText(txtInfo, lines);
  }
  int row = 0;
  for (const RowSpec& spec : config_.rows) SetupRow(++row, spec);
  RowCount = row;
  if (config_.error) throw QuillrunError(config_.error->Text());
}

void TForm1::SetupRow(int row, const RowSpec& spec) {
  SetLabelCaption(RowLabels[row], spec.label);
  ShowWindow(RowLabels[row], SW_SHOW);

  if (spec.kind == RowKind::rkList) {
    const HWND combo = RowCombos[row];
    for (const ListItem& item : spec.list.items)
      SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(item.display).c_str()));
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    SetWindowTextW(combo, Widen(spec.list.firstDisplay).c_str());
    ShowWindow(combo, SW_SHOW);
    return;
  }
  SetText(RowEdits[row], spec.value);
  if (spec.kind == RowKind::rkFile)
    RowDialogs[row].InitialDir = FileRowInitialDir(spec.value, PathSeparator(NativePathRules()));
  ShowRowEdit(RowEdits[row], spec.kind != RowKind::rkConst);
  ShowWindow(RowButtons[row], spec.HasSearch() ? SW_SHOW : SW_HIDE);
}

FormValues TForm1::Values() const {
  FormValues values;
  for (int k = 1; k <= kRows; ++k) {
    RowValue& value = values[static_cast<size_t>(k)];
    if (KindOf(k) == RowKind::rkList) {
      value.text = Text(RowCombos[k]);
      const LRESULT selected = SendMessageW(RowCombos[k], CB_GETCURSEL, 0, 0);
      value.itemIndex = selected == CB_ERR ? -1 : static_cast<int>(selected);
    } else {
      value.text = Text(RowEdits[k]);
    }
  }
  return values;
}

void TForm1::Label11Click() {
  if (services_.shell != nullptr) services_.shell->OpenUrl(QUILLRUN_WEBSITE);
}

void TForm1::FormResize() {
  // The row tables are bound while loading; before that there is nothing to lay out.
  if (RowLabels[1] == nullptr || hwnd_ == nullptr) return;
  RECT outer;
  GetWindowRect(hwnd_, &outer);
  LayoutInput input;
  input.width = outer.right - outer.left;
  input.height = outer.bottom - outer.top;
  input.rowCount = RowCount;
  for (int k = 1; k <= kRows; ++k) {
    const RECT r = Bounds(RowLabels[k]);
    input.labelWidths[static_cast<size_t>(k - 1)] = r.right - r.left;
  }
  input.label1Left = Bounds(RowLabels[1]).left;
  for (const LayoutStep& step : LayoutSteps(ComputeLayout(input))) {
    const HWND w = Control(LayoutControlName(step.control, step.row));
    RECT r = Bounds(w);
    int left = r.left, top = r.top, width = r.right - r.left, height = r.bottom - r.top;
    // A combo box's window holds its drop-down list; the layout's height is its edit field's.
    switch (step.property) {
      case LayoutProperty::Left: left = step.value; break;
      case LayoutProperty::Top: top = step.value; break;
      case LayoutProperty::Width: width = step.value; break;
      case LayoutProperty::Height: height = step.value; break;
    }
    MoveWindow(w, left, top, std::max(width, 0), std::max(height, 0), TRUE);
  }
  // The batch's progress takes the website link's line, across the window.
  const RECT link = Bounds(Label11);
  MoveWindow(batchProgress_, link.left, link.top, std::max<int>(Bounds(txtCommand).right - link.left, 100),
             link.bottom - link.top, TRUE);
}

void TForm1::BrowseRow(int row) {
  const HWND edit = RowEdits[row];
  IDialogs& dialogs = *services_.dialogs;
  // Cancel leaves the row as it was, whatever its kind.
  switch (KindOf(row)) {
    case RowKind::rkDir:
    case RowKind::rkCurrDir: {
      if (const auto chosen = dialogs.SelectDirectory(Text(edit))) SetText(edit, *chosen);
      break;
    }
    case RowKind::rkFile: {
      TOpenDialog& dialog = RowDialogs[row];
      if (const auto chosen = dialogs.OpenFile(dialog.InitialDir, dialog.FileName)) {
        dialog.FileName = *chosen;
        SetText(edit, *chosen);
      }
      break;
    }
    case RowKind::rkFileList: {
      const std::string specification = Text(edit);
      FieldArray fields;
      SplitFields(specification, fields, ";");
      if (const auto chosen = dialogs.SelectDirectory(fields.Raw(1)))
        SetText(edit, FileListWithDirectory(specification, *chosen));
      break;
    }
    default:
      break;
  }
}

std::string TForm1::BuildCommand() { return BuildCommandLine(MakeCommandInputs(config_, Values())); }

void TForm1::btnGetCmdClick() { SetText(txtCommand, BuildCommand()); }

TForm1::BoxCommand TForm1::ShowCommand(PlannedStart planned) {
  SetText(txtCommand, planned.commandText);
  BoxCommand box;
  box.shown = Text(txtCommand);
  box.directory = planned.directory;
  box.planned = std::move(planned);
  return box;
}

std::vector<std::string> TForm1::CommandArguments(const BoxCommand& box) const {
  const std::string text = Text(txtCommand);
  // While the box still shows the command just planned, the plan decides, with paths from the
  // disk (the program, Dir and File rows, the batch's file) each kept whole.
  if (box.planned && text == box.shown) return box.planned->argv;
  return TokenizeCommandLine(text);
}

// Starts the box's command in a console of its own without waiting; a failure is reported.
bool TForm1::Launch(const BoxCommand& box) {
  if (services_.launcher == nullptr) return false;
  const std::vector<std::string> argv = CommandArguments(box);
  const StartResult result = services_.launcher->Start(StartRequest{argv, box.directory, false});
  if (result.Started()) return true;
  const std::string program = argv.empty() ? std::string() : argv.front();
  services_.errorBox->Show(ErrorBoxText(StartFailureText(result, program, box.directory)));
  return false;
}

bool TForm1::CheckDirectory(const std::string& directory) {
  if (directory.empty() || SetCurrentDirectory(directory)) return true;
  StartResult result;
  result.error = StartResult::Error::NoDirectory;
  result.reason = win32::SystemMessage(GetLastError());
  services_.errorBox->Show(ErrorBoxText(StartFailureText(result, {}, directory)));
  return false;
}

void TForm1::btnRunClick() {
  if (batch_) {
    StopBatch();  // Run reads "Stop" during a batch
    return;
  }
  ShowWindow(batchProgress_, SW_HIDE);
  ShowWindow(Label11, SW_SHOW);
  const FormValues values = Values();
  if (const auto refusal =
          RunRefusal(config_, values, config_.FileListRow() != 0 && Checked(cbxUpdateCmd))) {
    services_.errorBox->Show(ErrorBoxText(*refusal));
    return;
  }
  if (config_.FileListRow() == 0) {
    BoxCommand box;
    const PlannedStart planned = PlanSingleRun(config_, values, CurrentDirectory());
    if (Checked(cbxUpdateCmd)) box = ShowCommand(planned);
    // The directory change stays: later relative paths follow it.
    if (!CheckDirectory(planned.directory)) return;
    box.directory = planned.directory.empty() ? std::string() : CurrentDirectory();
    // Quitting as if the command ran when nothing started would hide the failure.
    if (Launch(box) && Checked(cbxExitAfterRun)) Close();
    return;
  }
  if (Checked(cbxUpdateCmd)) {
    StartBatch(values);
    return;
  }
  BoxCommand box;
  box.directory = FileListSingleDirectory(config_, values, CurrentDirectory());
  if (Launch(box) && Checked(cbxExitAfterRun)) Close();
}

void TForm1::StartBatch(const FormValues& values) {
  FileList files = BatchFiles(config_, values, CurrentDirectory());
  if (files.empty()) {
    if (Checked(cbxExitAfterRun)) Close();
    return;
  }
  Batch batch;
  batch.savedSpecification = Text(RowEdits[config_.FileListRow()]);
  std::string recordError;
  batch.log = BatchRecord::Open(BatchRecordDirectory(), config_.path, files, std::time(nullptr),
                                recordError);
  batch.run = std::make_unique<BatchRun>(config_, values, std::move(files));
  batch_ = std::move(batch);
  SetBatchMode(true);
  StartNextFile();
}

void TForm1::StartNextFile() {
  while (batch_) {
    std::optional<BatchRun::Start> next = batch_->run->Next();
    if (!next) {
      FinishBatch();
      return;
    }
    SetText(RowEdits[config_.FileListRow()], batch_->run->CurrentFile());
    batch_->number = next->number;
    const BoxCommand box = ShowCommand(std::move(next->start));
    ShowProgress();
    StartResult result = services_.launcher->Start(StartRequest{box.planned->argv, box.directory, true});
    if (result.program) {
      batch_->program = std::move(result.program);
      batch_->started = std::chrono::steady_clock::now();
      return;  // the message loop waits for it with the window's messages
    }
    const FileOutcome& outcome = batch_->run->StartFailed(batch_->number, result);
    if (batch_->log) batch_->log->Record(batch_->number, outcome);
    if (batch_->run->Stopped()) {
      // The program or its directory is unusable: every later file would fail alike.
      batch_->startFailed = true;
      const std::string program = box.planned->argv.empty() ? std::string() : box.planned->argv.front();
      FinishBatch();
      services_.errorBox->Show(ErrorBoxText(StartFailureText(result, program, box.directory)));
      return;
    }
  }
}

void TForm1::StopBatch() {
  if (!batch_) return;
  batch_->run->Stop();
  if (batch_->program) batch_->program->Terminate();
}

HANDLE TForm1::RunningHandle() const {
  if (!batch_ || !batch_->program) return nullptr;
  const auto* waitable = dynamic_cast<const IWaitableProgram*>(batch_->program.get());
  return waitable != nullptr ? static_cast<HANDLE>(waitable->EndedHandle()) : nullptr;
}

void TForm1::ProgramEnded() {
  if (!batch_ || !batch_->program) return;
  const ExitStatus status = batch_->program->Wait();
  batch_->program.reset();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - batch_->started).count();
  const FileOutcome& outcome = batch_->run->Ended(batch_->number, status, seconds);
  if (batch_->log) batch_->log->Record(batch_->number, outcome);
  Guarded([this] { StartNextFile(); });
}

void TForm1::ShowProgress() {
  SendMessageW(batchProgress_, PBM_SETPOS, batch_->run->Current(), 0);
  SetWindowTextW(hwnd_, Widen(caption_ + " \u2014 " + batch_->run->Progress()).c_str());
  UpdateWindow(hwnd_);
}

// While a batch runs only Stop (Run) and the window itself answer: the rows, Get Command and
// the check boxes wait, and the command box shows the running command.
void TForm1::SetBatchMode(bool running) {
  for (int k = 1; k <= kRows; ++k) {
    const bool editable = k <= RowCount && KindOf(k) != RowKind::rkConst;
    EnableWindow(RowEdits[k], !running && editable);
    EnableWindow(RowCombos[k], !running);
    EnableWindow(RowButtons[k], !running);
  }
  for (HWND control : {btnGetCmd, cbxUpdateCmd, cbxExitAfterRun}) EnableWindow(control, !running);
  SendMessageW(txtCommand, EM_SETREADONLY, running, 0);
  const std::string run = config_.captions && config_.captions->run ? *config_.captions->run : "Run";
  SetWindowTextW(btnRun, running ? L"Stop" : Widen(run).c_str());
  if (running) {
    SendMessageW(batchProgress_, PBM_SETRANGE32, 0,
                 static_cast<LPARAM>(std::min<size_t>(batch_->run->Total(), INT32_MAX)));
    SendMessageW(batchProgress_, PBM_SETPOS, 0, 0);
    ShowWindow(Label11, SW_HIDE);
    ShowWindow(batchProgress_, SW_SHOW);
  }
}

void TForm1::FinishBatch() {
  Batch batch = std::move(*batch_);
  batch_.reset();
  const BatchRun& run = *batch.run;
  SetText(RowEdits[config_.FileListRow()], batch.savedSpecification);
  SetWindowTextW(hwnd_, Widen(caption_).c_str());
  SetBatchMode(false);
  SendMessageW(batchProgress_, PBM_SETPOS, run.Current(), 0);  // where it ended, or stopped
  const std::string summary = run.Summary();
  if (batch.log) batch.log->Close(summary, std::time(nullptr));
  if (run.Failed() > 0 && !batch.startFailed)
    services_.errorBox->ShowWithDetails(BatchFailureText(run, batch.log ? &*batch.log : nullptr),
                                        run.FailureList());
  if (closeWhenStopped_) {
    closeWhenStopped_ = false;
    DestroyWindow(hwnd_);
    return;
  }
  if (Checked(cbxExitAfterRun) && !run.Stopped()) Close();
}

void TForm1::Close() {
  if (hwnd_ != nullptr) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

RowKind TForm1::KindOf(int row) const {
  const RowSpec* spec = config_.Row(row);
  return spec != nullptr ? spec->kind : RowKind::rkNone;
}
