/*
 * Shows error boxes, questions and file choosers, and opens web addresses, by turning narrow
 * strings into wide ones just before each system call and narrowing a chosen path on the way back.
 * The error box steps down when a richer form cannot be had: ShowWithActions falls back to
 * ShowWithDetails, which ends in Show. The choosers differ only in the Pick and the starting place
 * they hand to Win32Dialogs::Show, which does the COM work. The owner is read at each call, so
 * SetOwner takes effect from the next box on.
 */
#include "platform/win32/Services.h"

#include "platform/system/win32/WinApi.h"  // before the other system headers, which need it

#include <commctrl.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <algorithm>

#include "config/Fields.h"

namespace quillrun {

using win32::Narrow;
using win32::Widen;

void Win32ErrorBox::Show(const std::string& text) {
  // With a null owner MB_TASKMODAL still disables the thread's other top-level windows, so the box
  // is modal before the main window exists too.
  MessageBoxW(static_cast<HWND>(owner_), Widen(text).c_str(), L"Quillrun",
              MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

// Copies at most kMaxLines lines and counts the rest: 25 lines give 20 of them and "... and 5
// more". A newline at the very end of details adds no empty line.
void Win32ErrorBox::ShowWithDetails(const std::string& text, const std::string& details) {
  constexpr size_t kMaxLines = 20;
  std::string shown;
  size_t lines = 0, at = 0;
  for (; at < details.size() && lines < kMaxLines; ++lines) {
    // find gives npos for a last line without a newline, and min turns that into the end of the
    // text. Then at becomes size + 1, which ends this loop and the counting one.
    const size_t end = std::min(details.find('\n', at), details.size());
    shown.append(details, at, end - at).append("\n");
    at = end + 1;
  }
  size_t more = 0;
  for (; at < details.size(); at = std::min(details.find('\n', at), details.size()) + 1) ++more;
  if (more > 0) shown += "... and " + std::to_string(more) + " more\n";
  Show(text + "\n\n" + shown);
}

// Returns the index of the pressed action, or -1 for OK, for a cancelled dialog and whenever the
// simpler box was shown instead.
int Win32ErrorBox::ShowWithActions(const std::string& text, const std::string& details,
                                   const std::vector<std::string>& actions) {
  // The task dialog comes with the current common controls only (the manifest asks for them).
  using TaskDialogFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
  // Looks only at a library that is already loaded and takes no reference, so there is nothing to
  // free.
  const HMODULE controls = GetModuleHandleW(L"comctl32.dll");
  const auto taskDialog = controls == nullptr
                              ? nullptr
                              : reinterpret_cast<TaskDialogFn>(reinterpret_cast<void (*)()>(
                                    GetProcAddress(controls, "TaskDialogIndirect")));
  if (taskDialog == nullptr || actions.empty()) {
    ShowWithDetails(text, details);
    return -1;
  }
  // Action ids start well above IDOK (1) and IDCANCEL (2), so one number tells them apart. With
  // three actions the ids are 100 to 102.
  constexpr int kFirstAction = 100;
  const std::wstring content = Widen(text);
  const std::wstring more = Widen(details);
  // The buttons keep pointers into these strings, so labels is filled before the first button is
  // made and must not grow or go away until the dialog has closed. The same holds for content and
  // more.
  std::vector<std::wstring> labels;
  for (const std::string& action : actions) labels.push_back(Widen(action));
  std::vector<TASKDIALOG_BUTTON> buttons;
  for (size_t i = 0; i < labels.size(); ++i)
    buttons.push_back({kFirstAction + static_cast<int>(i), labels[i].c_str()});
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = static_cast<HWND>(owner_);
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_SIZE_TO_CONTENT;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Quillrun";
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = content.c_str();
  // The list of failed files unfolds under the text.
  if (!more.empty()) config.pszExpandedInformation = more.c_str();
  config.cButtons = static_cast<UINT>(buttons.size());
  config.pButtons = buttons.data();
  // Enter presses OK, so an action runs only when it is picked on purpose.
  config.nDefaultButton = IDOK;
  int pressed = IDOK;
  if (FAILED(taskDialog(&config, &pressed, nullptr, nullptr))) {
    ShowWithDetails(text, details);
    return -1;
  }
  // Pressing id 101 gives 1, the second action; IDOK gives -99 and so -1.
  const int index = pressed - kFirstAction;
  return index >= 0 && index < static_cast<int>(actions.size()) ? index : -1;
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
