#!/bin/sh
# Runs the Windows tests of a build folder under wine: a wine prefix inside the build folder, one
# wineserver kept for the whole run (wineserver -p) and ended afterwards (wineserver -k), and a
# private Xvfb with a window manager as the desktop for the window and the consoles the tests
# open (a command's console opens over the window, and only a window manager lets the tests
# bring the window back to the front as a user would).
#   sh tests/win32/run-under-wine.sh BUILD-FOLDER
set -e
BUILD=$(cd "$1" && pwd)
export WINEPREFIX="$BUILD/wineprefix" WINEDEBUG=-all
# No .NET or HTML engine: a new prefix would ask to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="

n=90
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
XVFB=$!
export DISPLAY=":$n"
WM=""
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "$WM" ] && kill "$WM" 2>/dev/null
  kill "$XVFB" 2>/dev/null || true
}
trap cleanup EXIT INT TERM
i=0
until xdpyinfo >/dev/null 2>&1; do
  i=$((i + 1))
  [ $i -gt 100 ] && { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
openbox --sm-disable >/dev/null 2>&1 &
WM=$!
i=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
  i=$((i + 1))
  [ $i -gt 100 ] && { echo "openbox did not start" >&2; exit 1; }
  sleep 0.1
done

# A new prefix: made once, kept in the build folder for later runs. Its registry is on disk
# only once the server that wineboot started has ended.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
[ -f "$WINEPREFIX/system.reg" ] || { echo "wineboot could not make $WINEPREFIX" >&2; exit 1; }
wineserver -p >/dev/null 2>&1 </dev/null
# The prefix's own start-up (services, the desktop) once, before the tests: the first program
# of a session otherwise does it, and under a display it can then hang on its way out.
wineboot >/dev/null 2>&1 </dev/null || true
cd "$BUILD"
ctest --output-on-failure -j 2 ${CTEST_ARGS:-}
