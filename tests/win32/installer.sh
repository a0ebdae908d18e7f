#!/bin/bash
# The Windows installer under wine: a silent install puts the files in Program Files\Quillrun,
# the Start-menu shortcut and the uninstall entry in place; the shortcut opens the window on the
# bundled example (found on the display by the example's caption); a silent uninstall takes
# files, folder, shortcut and entry away again. Screenshots go to the build folder on failure.
#   installer.sh SETUP.EXE        (DISPLAY and WINEPREFIX set by the runner)
set -euo pipefail
SETUP=$1
# The version is in the installer's name: quillrun-VERSION-windows-x64-setup.exe.
VERSION=$(basename "$SETUP" | sed -n 's/^quillrun-\(.*\)-windows-x64-setup\.exe$/\1/p')
[ -n "${DISPLAY:-}" ] && [ -n "${WINEPREFIX:-}" ] && command -v xdotool >/dev/null &&
  command -v wine >/dev/null || exit 77
OUT=$(dirname "$SETUP")
# No menu entries of the desktop outside the prefix for the shortcut.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d"

fail() {
  echo "FAIL: $*" >&2
  import -window root "$OUT/installer_failed.png" 2>/dev/null || true
  exit 1
}

# Polls a command for up to 60 s (a loaded machine starts wine programs slowly).
within_60s() {
  for _ in $(seq 1 600); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillrun'
reg_value() {  # the data of value $1 of the uninstall entry
  wine reg query "$KEY" /v "$1" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
has_entry() { wine reg query "$KEY" >/dev/null 2>&1; }

DIR="$WINEPREFIX/drive_c/Program Files/Quillrun"
LINK="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quillrun.lnk"
FILES="quillrun.exe quillrun-cli.exe Quillrun.ini README.txt uninstall.exe"

# What a run that failed half-way left in the prefix (kept between runs) is removed first.
if [ -e "$DIR" ] || [ -e "$LINK" ] || has_entry; then
  wine reg delete "$KEY" /f >/dev/null 2>&1 || true
  rm -rf "$DIR" "$LINK"
fi
has_entry && fail "the uninstall entry of an earlier run cannot be removed"

# --- Silent install.
wine "$SETUP" /S >/dev/null 2>&1 || fail "the installer exited with $?"
for f in $FILES; do
  [ -f "$DIR/$f" ] || fail "the install lacks $f: $(ls -la "$DIR" 2>&1)"
done
[ -f "$LINK" ] || fail "no Start-menu shortcut at $LINK"
has_entry || fail "no uninstall entry $KEY"
[ "$(reg_value DisplayName)" = Quillrun ] || fail "DisplayName is '$(reg_value DisplayName)'"
[ "$(reg_value UninstallString)" = '"C:\Program Files\Quillrun\uninstall.exe"' ] ||
  fail "UninstallString is '$(reg_value UninstallString)'"
[ "$(reg_value InstallLocation)" = 'C:\Program Files\Quillrun' ] ||
  fail "InstallLocation is '$(reg_value InstallLocation)'"
[ "$(reg_value DisplayVersion)" = "$VERSION" ] || fail "DisplayVersion is '$(reg_value DisplayVersion)'"
[ -n "$(reg_value Publisher)" ] || fail "no Publisher"
[ "$(reg_value EstimatedSize | tr -d 0x)" != "" ] || fail "no EstimatedSize"
wine reg query 'HKLM\Software\Classes\.ini\OpenWithList\quillrun.exe' >/dev/null 2>&1 ||
  fail "no Open with entry for .ini"

# --- The shortcut opens the window on the example: its caption is the example's.
caption=$(grep -v '^#' "$DIR/Quillrun.ini" | head -1 | tr -d '\r' | cut -d';' -f3)
[ -n "$caption" ] || fail "the example has no caption"
# start.exe opens the link as Explorer would, and /wait keeps it until quillrun.exe ends.
wine start /wait 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Quillrun.lnk' \
  >/dev/null 2>&1 &
started=$!
window_up() { xdotool search --name "^$caption\$" >/dev/null 2>&1; }
within_60s window_up || fail "no window named '$caption' after starting the shortcut"
import -window root "$OUT/installer_shortcut.png" 2>/dev/null || true
# Closed as a user closes it (WM_CLOSE); it ends, and the shortcut's start with it.
wine taskkill /im quillrun.exe >/dev/null 2>&1 || true
window_gone() { ! window_up; }
within_60s window_gone || fail "the window did not close"
ended() { ! kill -0 "$started" 2>/dev/null; }
within_60s ended || fail "quillrun.exe did not end after its window closed"

# --- Silent uninstall. The uninstaller runs on from a copy of itself in the temporary folder
# and returns at once, so the end is awaited by what it removes.
wine "$DIR/uninstall.exe" /S >/dev/null 2>&1 || fail "the uninstaller exited with $?"
removed() {
  [ ! -e "$DIR" ] && [ ! -e "$LINK" ] && ! has_entry &&
    ! wine reg query 'HKLM\Software\Classes\.ini\OpenWithList\quillrun.exe' >/dev/null 2>&1
}
within_60s removed || fail "after the uninstall: folder $(ls -A "$DIR" 2>&1 | tr '\n' ' ');" \
  "shortcut $([ -e "$LINK" ] && echo present || echo gone);" \
  "entry $(has_entry && echo present || echo gone)"
echo "installer: silent install, shortcut to the example, silent uninstall passed"
