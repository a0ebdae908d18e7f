#include "platform/win32/Services.h"

#include "platform/system/win32/WinApi.h"  // before the other system headers, which need it

#include <commctrl.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <algorithm>

#include "config/Fields.h"
#include "platform/win32/Controls.h"

namespace quillrun {

using win32::Narrow;
using win32::Widen;

void Win32ErrorBox::Show(const std::string& text) {
  // With a null owner MB_TASKMODAL still disables the thread's other top-level windows, so the box
  // is modal before the main window exists too.
  MessageBoxW(static_cast<HWND>(owner_), Widen(text).c_str(), L"Quillrun",
              MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

namespace {

// The failure box: the text (an "&" in it shows as written), its details unfolded by a button
// into a box of their own that scrolls, and the actions beside OK. The box is never taller than
// the screen's work area, whatever the details hold; a message box or task dialog would grow
// with them.
class FailureBox {
 public:
  static constexpr int kDetails = 10, kToggle = 11, kText = 12, kFirstAction = 100;

  FailureBox(const std::string& text, const std::string& details,
             const std::vector<std::string>& actions)
      : text_(Widen(text)), details_(Widen(WithCrLf(details))) {
    for (const std::string& action : actions) actions_.push_back(Widen(action));
  }

  // The index of the action pressed; -1 for OK, Escape or the close box.
  int Run(HWND owner) {
    // An empty dialog template: the controls are made when it opens, sized for its DPI.
    struct alignas(4) {
      DLGTEMPLATE dialog;
      WORD menu = 0, windowClass = 0, title = 0;
    } empty{};
    empty.dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
    const INT_PTR result = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), &empty.dialog, owner,
                                                   Proc, reinterpret_cast<LPARAM>(this));
    return result >= kFirstAction && result < kFirstAction + static_cast<INT_PTR>(actions_.size())
               ? static_cast<int>(result - kFirstAction)
               : -1;
  }

 private:
  static std::string WithCrLf(const std::string& text) {
    std::string out;
    for (const char c : text) {
      if (c == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
      out += c;
    }
    return out;
  }

  static INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    auto* self = reinterpret_cast<FailureBox*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (self == nullptr) return FALSE;
    switch (message) {
      case WM_INITDIALOG:
        self->Build(dialog);
        return FALSE;  // the focus is set
      case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (id == kToggle) {
          self->unfolded_ = !self->unfolded_;
          self->Layout();
        } else if (id == IDOK || id == IDCANCEL || id >= kFirstAction) {
          EndDialog(dialog, id);
        }
        return TRUE;
      }
      case WM_CLOSE:
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      default:
        return FALSE;
    }
  }

  int Px(int value) const { return MulDiv(value, dpi_, 96); }

  HWND Make(const wchar_t* cls, const std::wstring& text, DWORD style, int id) {
    const HWND control =
        CreateWindowExW(cls == std::wstring(L"EDIT") ? WS_EX_CLIENTEDGE : 0, cls, text.c_str(),
                        WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, dialog_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                        GetModuleHandleW(nullptr), nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return control;
  }

  void Build(HWND dialog) {
    dialog_ = dialog;
    dpi_ = win32::WindowDpi(dialog);
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    metrics.lfMessageFont.lfHeight = -MulDiv(9, dpi_, 72);
    font_ = CreateFontIndirectW(&metrics.lfMessageFont);
    SetWindowTextW(dialog, L"Quillrun");
    icon_ = Make(L"STATIC", L"", SS_ICON, -1);
    SendMessageW(icon_, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_ERROR)), 0);
    text_box_ = Make(L"STATIC", text_, SS_LEFT | SS_NOPREFIX, kText);
    if (!details_.empty()) {
      toggle_ = Make(L"BUTTON", L"", BS_PUSHBUTTON | WS_TABSTOP, kToggle);
      details_box_ = Make(L"EDIT", details_,
                          ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP,
                          kDetails);
    }
    for (size_t i = 0; i < actions_.size(); ++i)
      buttons_.push_back(Make(L"BUTTON", actions_[i], BS_PUSHBUTTON | WS_TABSTOP,
                              kFirstAction + static_cast<int>(i)));
    buttons_.push_back(Make(L"BUTTON", L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK));
    Layout();
    SetFocus(buttons_.back());
  }

  SIZE TextSize(HWND control, const std::wstring& text, int width) const {
    const HDC dc = GetDC(control);
    const HGDIOBJ old = SelectObject(dc, font_);
    RECT r{0, 0, width, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              DT_CALCRECT | DT_NOPREFIX | (width > 0 ? DT_WORDBREAK : DT_SINGLELINE));
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return {r.right - r.left, r.bottom - r.top};
  }

  // A button as wide as its caption needs, whole.
  int ButtonWidth(HWND button) const {
    std::wstring caption(static_cast<size_t>(GetWindowTextLengthW(button)) + 1, L'\0');
    caption.resize(static_cast<size_t>(GetWindowTextW(button, caption.data(), static_cast<int>(caption.size()))));
    return std::max<int>(Px(80), TextSize(button, caption, 0).cx + Px(24));
  }

  void Layout() {
    if (toggle_ != nullptr)
      SetWindowTextW(toggle_, unfolded_ ? L"Hide details" : L"Show details");
    HMONITOR monitor = MonitorFromWindow(GetParent(dialog_) != nullptr ? GetParent(dialog_) : dialog_,
                                         MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(monitor, &info);
    const RECT work = info.rcWork;
    const int margin = Px(12), gap = Px(8), icon = Px(32), buttonHeight = Px(26);
    const int textWidth =
        std::min<int>(Px(480), (work.right - work.left) - 3 * margin - icon - Px(40));
    // The frame around the client area, for the window's size.
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(dialog_, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(dialog_, GWL_EXSTYLE)));
    const int frameHeight = frame.bottom - frame.top;
    const int available = (work.bottom - work.top) - frameHeight - 2 * margin;
    int textHeight = TextSize(text_box_, text_, textWidth).cy;
    const int fixed = buttonHeight + gap + (toggle_ != nullptr ? buttonHeight + gap : 0);
    textHeight = std::min(textHeight, std::max(Px(40), available - fixed - (unfolded_ ? Px(60) : 0)));
    const int width = 2 * margin + icon + gap + textWidth;
    int y = margin;
    MoveWindow(icon_, margin, y, icon, icon, TRUE);
    MoveWindow(text_box_, margin + icon + gap, y, textWidth, textHeight, TRUE);
    y += std::max(textHeight, icon) + gap;
    if (toggle_ != nullptr) {
      MoveWindow(toggle_, margin + icon + gap, y, ButtonWidth(toggle_), buttonHeight, TRUE);
      y += buttonHeight + gap;
      ShowWindow(details_box_, unfolded_ ? SW_SHOW : SW_HIDE);
      if (unfolded_) {
        const int lines = static_cast<int>(SendMessageW(details_box_, EM_GETLINECOUNT, 0, 0));
        const int wanted = (lines + 1) * TextSize(details_box_, L"X", 0).cy + Px(8);
        const int room = available - y - buttonHeight - gap;
        const int height = std::max(Px(40), std::min({wanted, room, Px(360)}));
        MoveWindow(details_box_, margin, y, width - 2 * margin, height, TRUE);
        y += height + gap;
      }
    }
    int x = width - margin;
    for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) {
      const int w = ButtonWidth(*it);
      x -= w;
      MoveWindow(*it, x, y, w, buttonHeight, TRUE);
      x -= gap;
    }
    y += buttonHeight + margin;
    RECT outer{0, 0, width, y};
    AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(dialog_, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(dialog_, GWL_EXSTYLE)));
    const int outerWidth = outer.right - outer.left;
    const int outerHeight = std::min<int>(outer.bottom - outer.top, work.bottom - work.top);
    RECT now{};
    GetWindowRect(dialog_, &now);
    // Centred at first; unfolding keeps its top, moved up only as far as the screen needs.
    int left = placed_ ? now.left : work.left + ((work.right - work.left) - outerWidth) / 2;
    int top = placed_ ? now.top : work.top + ((work.bottom - work.top) - outerHeight) / 2;
    left = std::max<int>(work.left, std::min<int>(left, work.right - outerWidth));
    top = std::max<int>(work.top, std::min<int>(top, work.bottom - outerHeight));
    SetWindowPos(dialog_, nullptr, left, top, outerWidth, outerHeight, SWP_NOZORDER);
    placed_ = true;
  }

  std::wstring text_, details_;
  std::vector<std::wstring> actions_;
  HWND dialog_ = nullptr, icon_ = nullptr, text_box_ = nullptr, toggle_ = nullptr,
       details_box_ = nullptr;
  std::vector<HWND> buttons_;
  HFONT font_ = nullptr;
  int dpi_ = 96;
  bool unfolded_ = false;
  bool placed_ = false;

 public:
  ~FailureBox() {
    if (font_ != nullptr) DeleteObject(font_);
  }
};

}  // namespace

void Win32ErrorBox::ShowWithDetails(const std::string& text, const std::string& details) {
  ShowWithActions(text, details, {});
}

int Win32ErrorBox::ShowWithActions(const std::string& text, const std::string& details,
                                   const std::vector<std::string>& actions) {
  return FailureBox(text, details, actions).Run(static_cast<HWND>(owner_));
}

void Win32Shell::OpenUrl(const std::string& address) {
  ShellExecuteW(nullptr, L"open", Widen(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

namespace {

// Releases a COM interface when it goes out of scope.
template <typename T>
struct Com {
  // Filled directly through IID_PPV_ARGS(&x.p); it stays null when creation fails, and then
  // nothing is released.
  T* p = nullptr;
  ~Com() {
    if (p != nullptr) p->Release();
  }
  T* operator->() const { return p; }
};

}  // namespace

// Returns nullopt when the user cancels, when the dialog cannot be created and when the choice has
// no file system path.
std::optional<std::string> Win32Dialogs::Show(Pick pick, const std::string& folder,
                                              const std::string& fileName) {
  // The window's thread has COM initialised; a second call here only counts up.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // Declared outside the inner block, which ends before CoUninitialize so that the interfaces are
  // released while COM is still up.
  std::optional<std::string> chosen;
  {
    // A file may be one still to be written (an archive): the save dialog takes a new name,
    // and without its overwrite question and save wording it only chooses, as the row needs.
    Com<IFileDialog> dialog;
    const HRESULT created = pick != Pick::NewOrExistingFile
                                ? CoCreateInstance(CLSID_FileOpenDialog, nullptr,
                                                   CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog.p))
                                : CoCreateInstance(CLSID_FileSaveDialog, nullptr,
                                                   CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog.p));
    if (SUCCEEDED(created)) {
      FILEOPENDIALOGOPTIONS options = 0;
      // The dialog's own defaults are read first, and flags are then added or taken away, so the
      // others stay as they were.
      dialog->GetOptions(&options);
      // The result is read as a file system path below, so other shell items are ruled out. The
      // current directory must stay put because relative paths are taken against it.
      options |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
      if (pick == Pick::Folder) {
        options |= FOS_PICKFOLDERS;
      } else if (pick == Pick::ConfigurationFile) {
        options |= FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST;
        static const COMDLG_FILTERSPEC kTypes[] = {{L"Configuration files (*.ini)", L"*.ini"},
                                                   {L"All files (*.*)", L"*.*"}};
        dialog->SetFileTypes(2, kTypes);
        dialog->SetTitle(L"Open Configuration");
      } else {
        options &= ~(FOS_OVERWRITEPROMPT | FOS_NOREADONLYRETURN | FOS_CREATEPROMPT);
        dialog->SetTitle(L"Choose a File");
        dialog->SetOkButtonLabel(L"&Choose");
      }
      dialog->SetOptions(options);
      // A relative start is taken against the current directory, as the path functions do.
      if (!folder.empty()) {
        Com<IShellItem> start;
        // The shell parses full paths only. If the folder does not exist, no item is made and the
        // dialog opens where it would by itself.
        const std::string absolute = ExpandPath(folder);
        if (SUCCEEDED(SHCreateItemFromParsingName(Widen(absolute).c_str(), nullptr,
                                                  IID_PPV_ARGS(&start.p))))
          dialog->SetFolder(start.p);
      }
      if (!fileName.empty()) {
        // Without a backslash npos + 1 wraps to 0 and the whole name is kept; D:\out\b.zip gives
        // b.zip.
        const std::string name = fileName.substr(fileName.find_last_of('\\') + 1);
        dialog->SetFileName(Widen(name).c_str());
      }
      Com<IShellItem> result;
      // Cancelling comes back as a failure code, so it needs no case of its own.
      if (SUCCEEDED(dialog->Show(static_cast<HWND>(owner_))) &&
          SUCCEEDED(dialog->GetResult(&result.p))) {
        wchar_t* path = nullptr;
        if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
          // The shell allocated the path; it is copied into chosen before it is freed.
          chosen = Narrow(path);
          CoTaskMemFree(path);
        }
      }
    }
  }
  // S_FALSE, for COM already initialised, counts as success and needs its matching call as well. A
  // failed initialisation must not be undone.
  if (SUCCEEDED(init)) CoUninitialize();
  return chosen;
}

// Anything but Yes is false, including a box that could not be shown.
bool Win32Dialogs::AskYesNo(const std::string& question) {
  return MessageBoxW(static_cast<HWND>(owner_), Widen(question).c_str(), L"Quillrun",
                     MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL) == IDYES;
}

std::optional<std::string> Win32Dialogs::SelectDirectory(const std::string& start) {
  return Show(Pick::Folder, start, {});
}

// With D:\out\b.zip as lastFile the dialog opens in D:\out with b.zip filled in. A bare name
// without a backslash keeps initialDir.
std::optional<std::string> Win32Dialogs::OpenFile(const std::string& initialDir,
                                                  const std::string& lastFile) {
  // The last chosen file's directory wins over the row's start directory, as it would in a
  // dialog that stayed open.
  std::string folder = initialDir;
  if (const size_t sep = lastFile.find_last_of('\\'); sep != std::string::npos)
    folder = lastFile.substr(0, sep);
  return Show(Pick::NewOrExistingFile, folder, lastFile);
}

std::optional<std::string> Win32Dialogs::OpenConfiguration(const std::string& startDir) {
  return Show(Pick::ConfigurationFile, startDir, {});
}

}  // namespace quillrun
