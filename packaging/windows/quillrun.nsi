; The Windows installer: quillrun.exe, its console twin quillrun-cli.exe, the example configuration and the README in
; Program Files\Quillrun, a Start-menu shortcut that opens the example, and an entry in the
; system's list of installed programs whose uninstaller removes all of it again.
; Built by the Windows build's "installer" target, which defines:
;   VERSION (1.2.3), OUTFILE, EXE, CLI, INI, README, ICON, WEBSITE, LICENSE
; Silent use:  quillrun-<version>-windows-x64-setup.exe /S [/D=C:\Other\Folder]
;              "C:\Program Files\Quillrun\uninstall.exe" /S

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillrun"

Name "Quillrun ${VERSION}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$PROGRAMFILES64\Quillrun"
; A folder chosen in an earlier install is offered again.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Quillrun"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Quillrun ${VERSION} setup"
VIAddVersionKey "CompanyName" "The Quillrun developers"
VIAddVersionKey "LegalCopyright" "The Quillrun developers"

!include "MUI2.nsh"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\quillrun.exe"
!define MUI_FINISHPAGE_RUN_PARAMETERS "$\"$INSTDIR\Quillrun.ini$\""
!define MUI_FINISHPAGE_RUN_TEXT "Open Quillrun"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Quillrun"
  ; The shortcut is for every user of the machine, as the program is.
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "/oname=quillrun.exe" "${EXE}"
  File "/oname=quillrun-cli.exe" "${CLI}"
  File "/oname=Quillrun.ini" "${INI}"
  File "/oname=README.txt" "${README}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The working directory is the install folder (SetOutPath above); the example is named, so
  ; the shortcut opens it whatever folder it is started in.
  CreateShortcut "$SMPROGRAMS\Quillrun.lnk" "$INSTDIR\quillrun.exe" '"$INSTDIR\Quillrun.ini"' \
    "$INSTDIR\quillrun.exe" 0 SW_SHOWNORMAL "" "Quillrun: a form in front of a console program"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Quillrun"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The Quillrun developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${WEBSITE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quillrun.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; "Open with Quillrun" for configuration files, their default program left as it is.
  WriteRegStr HKLM "Software\Classes\Applications\quillrun.exe\shell\open\command" "" \
    '"$INSTDIR\quillrun.exe" "%1"'
  WriteRegStr HKLM "Software\Classes\Applications\quillrun.exe" "FriendlyAppName" "Quillrun"
  WriteRegStr HKLM "Software\Classes\.ini\OpenWithList\quillrun.exe" "" ""
  SectionGetSize 0 $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Removes exactly what the installer put there: a folder that holds files of the user's own
; (a configuration saved beside the example) stays with them in it.
Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Quillrun.lnk"
  Delete "$INSTDIR\quillrun.exe"
  Delete "$INSTDIR\quillrun-cli.exe"
  Delete "$INSTDIR\Quillrun.ini"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\Classes\Applications\quillrun.exe"
  DeleteRegKey HKLM "Software\Classes\.ini\OpenWithList\quillrun.exe"
SectionEnd
