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
# No .NET or HTML engine: a new prefix would ask to download them. No menu entries of the
# desktop for the shortcuts the installer test makes.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# Starting an X server and a window manager can take long on a loaded machine: each gets a
# minute, and gives up sooner when its process has ended.
WAIT_SECONDS=60
XLOG=$(mktemp)
XVFB=""
WM=""
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "$WM" ] && kill "$WM" 2>/dev/null
  [ -n "$XVFB" ] && kill "$XVFB" 2>/dev/null
  rm -f "$XLOG" "$XLOG.display"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
fail_start() {
  echo "$1" >&2
  [ -s "$XLOG" ] && tail -n 20 "$XLOG" >&2
  exit 1
}
# Polls "$@" until it succeeds; fails after WAIT_SECONDS or when process $1 has ended.
wait_for() {
  what=$1 pid=$2
  shift 2
  deadline=$(($(date +%s) + WAIT_SECONDS))
  until "$@"; do
    kill -0 "$pid" 2>/dev/null || fail_start "$what: the process has ended"
    [ "$(date +%s)" -lt "$deadline" ] || fail_start "$what: not within ${WAIT_SECONDS}s"
    sleep 0.1
  done
}

# Xvfb picks a free display itself and writes its number once it takes connections.
# -noreset: a server that resets as its last client goes turns away the next one while it does.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$XLOG.display" >"$XLOG" 2>&1 &
XVFB=$!
wait_for "Xvfb did not start" "$XVFB" test -s "$XLOG.display"
n=$(tr -dc 0-9 <"$XLOG.display")
export DISPLAY=":$n"
# The server that answers on the display is the one started here: every socket named for it
# (the file and the abstract one that clients try first) is open in this Xvfb. (With -displayfd
# it writes no lock file to compare.)
ours() {
  sockets=$(for fd in /proc/"$XVFB"/fd/*; do readlink "$fd"; done 2>/dev/null |
    sed -n 's/^socket:\[\([0-9]*\)\]$/\1/p' | tr '\n' ' ')
  awk -v path="/tmp/.X11-unix/X$n" -v mine=" $sockets " '
    $8 == path || $8 == "@" path { if (index(mine, " " $7 " ")) ours++; else theirs++ }
    END { exit !(ours > 0 && theirs == 0) }' /proc/net/unix &&
    xdpyinfo >/dev/null 2>&1
}
wait_for "Xvfb on $DISPLAY did not answer as the server started here" "$XVFB" ours
wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
# openbox has been seen to fail at once to open a display that had just answered: it gets three
# starts before the run gives up.
for start in 1 2 3; do
  openbox --sm-disable >>"$XLOG" 2>&1 &
  WM=$!
  if [ "$start" -lt 3 ]; then
    (wait_for "openbox did not start on $DISPLAY" "$WM" wm_up) 2>/dev/null && break
    kill "$WM" 2>/dev/null || true
    sleep 1
  else
    wait_for "openbox did not start on $DISPLAY" "$WM" wm_up
  fi
done
ours || fail_start "the X server on $DISPLAY is no longer the one started here"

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
