# Shared pieces of the end-to-end tests: a private Xvfb, the built quillrun on a configuration
# file, the window found and clicked with xdotool, the recorder's file read back, and cleanup.
# Sourced by the tests; usage of a test: <test>.sh QUILLRUN RECORDER RECORD_DUMP
# With E2E_SCREENSHOTS=<dir> a test saves what the screen shows at its main moments there.

set -u

# A test that reads the windows through the accessibility bus sets E2E_ACCESSIBILITY=1 before
# sourcing this file: it runs again on a session bus of its own, so it neither needs nor
# disturbs the desktop's (see start_accessibility).
if [ -n "${E2E_ACCESSIBILITY:-}" ] && [ -z "${QUILLRUN_E2E_SESSION:-}" ]; then
  if ! command -v dbus-run-session >/dev/null; then
    echo "SKIP: dbus-run-session is not installed (package dbus-daemon)"
    exit 77
  fi
  QUILLRUN_E2E_SESSION=1 exec dbus-run-session -- bash "$0" "$@"
fi

QUILLRUN=$1
RECORDER=$2
RECORD_DUMP=$3
E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The directory quillrun starts the recorder in: its own, as the header line names it.
RECORDER_DIR=$(dirname "$RECORDER")

# Leaks that system libraries keep until exit are suppressed by the project's list; any other
# sanitizer report fails the test (see check_sanitizers).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$E2E_DIR/../lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
unset WAYLAND_DISPLAY

T=$(mktemp -d "${TMPDIR:-/tmp}/quillrun_e2e.XXXXXX")
# Batch logs and remembered values go to the test's own folder.
export XDG_STATE_HOME="$T/state" XDG_CONFIG_HOME="$T/config"
XVFB_PID=
QUILLRUN_PID=

cleanup() {
  if [ -n "$QUILLRUN_PID" ] && kill -0 "$QUILLRUN_PID" 2>/dev/null; then
    kill "$QUILLRUN_PID" 2>/dev/null
    for _ in $(seq 20); do kill -0 "$QUILLRUN_PID" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$QUILLRUN_PID" 2>/dev/null
  fi
  # A terminal still open on this display ends with the display.
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
  fi
  [ -n "${E2E_KEEP:-}" ] && echo "kept $T" || rm -rf "$T"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "FAIL: $*" >&2
  for f in "$T"/quillrun.err "$T"/xvfb.log; do
    [ -s "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
  done
  exit 1
}

skip() {
  echo "SKIP: $*"
  exit 77
}

for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh installs it)"
done

# Polls a command until it succeeds; fails the test after the given seconds.
wait_until() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "timed out after ${seconds}s waiting for $what"
    sleep 0.1
  done
}

# Starts Xvfb on a display number it picks itself (-displayfd), so parallel runs never meet.
start_xvfb() {
  # -noreset: a server that resets as its last client goes (the first xdotool) turns away the
  # next one while it does.
  Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x1024x24 3>"$T/display" >"$T/xvfb.log" 2>&1 &
  XVFB_PID=$!
  wait_until 15 "Xvfb to start" test -s "$T/display"
  export DISPLAY=:$(tr -d '\n' <"$T/display")
  wait_until 15 "the display $DISPLAY" display_answers
}

display_answers() {
  xdotool getmouselocation >/dev/null 2>&1
}

# Starts quillrun on a configuration file from the given directory, output kept for checks;
# QUILLRUN_PATH, when set, is its PATH (where it looks for terminals).
start_quillrun() {
  local config=$1 dir=$2
  (
    cd "$dir" || exit 1
    [ -n "${QUILLRUN_PATH:-}" ] && export PATH="$QUILLRUN_PATH"
    exec "$QUILLRUN" "$config"
  ) >"$T/quillrun.out" 2>"$T/quillrun.err" &
  QUILLRUN_PID=$!
}

# Waits until the window with exactly this caption is shown; sets WINDOW.
wait_window() {
  local caption=$1
  WINDOW=$(timeout 20 xdotool search --sync --onlyvisible --name "^${caption}\$" | head -n 1)
  [ -n "$WINDOW" ] || fail "no window \"$caption\" within 20s"
}

# Where btnRun's centre is in a window of outer size W x H with N rows and no frame around it
# (no window manager): the layout keeps the button 176 pixels in plus half the extra width, and
# moves it down by half the free height less the height of the unused rows.
run_button_centre() {
  local w=$1 h=$2 n=$3
  local a=$(((10 - n) * 28))
  local b=$(((h - 630 + a) / 2))
  local hx=$(((w - 360) / 2))
  RUN_X=$((hx + 176 + (hx + 162) / 2))
  RUN_Y=$((b - a + 414 + 65 / 2))
}

# Clicks at a place given relative to the window's top left corner.
click_in_window() {
  xdotool mousemove --window "$WINDOW" "$1" "$2" click 1
}

screenshot() {
  [ -n "${E2E_SCREENSHOTS:-}" ] || return 0
  mkdir -p "$E2E_SCREENSHOTS"
  import -window root "$E2E_SCREENSHOTS/$1.png"
}

# The recorder's file as text lines (tests/helpers/record_dump.cpp).
records() {
  "$RECORD_DUMP" "$QUILLRUN_RECORD"
}

ended_count_at_least() {
  [ "$(records | grep -c '^E ')" -ge "$1" ]
}

# Every start record is followed by the end record of the same process before the next start.
check_one_after_another() {
  records | awk '
    /^S / { if (open != "") bad = 1; open = $2 }
    /^E / { if ($2 != open) bad = 1; open = "" }
    END { exit bad || open != "" }' || fail "starts overlap: $(records)"
}

# The start records without pids, one a line: cwd=... argv=...
starts() {
  records | sed -n 's/^S [0-9]* [0-9]* //p'
}

check_sanitizers() {
  if grep -E "runtime error|AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer" "$T/quillrun.err"; then
    fail "sanitizer report from quillrun"
  fi
}

# A string as record_dump writes it.
q() {
  local s=$1
  s=${s//\\/\\\\}
  s=${s//\'/\\\'}
  s=${s//$'\n'/\\n}
  s=${s//$'\t'/\\t}
  printf "'%s'" "$s"
}

# The window's client area on the screen: sets X, Y, WIDTH and HEIGHT. xwininfo, because the
# position xdotool gives counts a window manager's frame twice.
client_geometry() {
  local info
  info=$(xwininfo -id "$WINDOW") || return 1
  X=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
  Y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
  WIDTH=$(sed -n 's/^ *Width: *//p' <<<"$info")
  HEIGHT=$(sed -n 's/^ *Height: *//p' <<<"$info")
}

# Starts openbox on the display and waits until it manages windows; it ends with the test.
# openbox has been seen to end at once on a display that had just answered, and to be slow on a
# loaded machine: it gets three starts and a minute in all.
start_window_manager() {
  trap 'kill "$WM_PID" 2>/dev/null; cleanup' EXIT
  local deadline=$((SECONDS + 60)) start
  for start in 1 2 3; do
    openbox --sm-disable >>"$T/openbox.log" 2>&1 &
    WM_PID=$!
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
      kill -0 "$WM_PID" 2>/dev/null || break
      [ "$SECONDS" -lt "$deadline" ] || fail "timed out after 60s waiting for the window manager"
      sleep 0.1
    done
    kill -0 "$WM_PID" 2>/dev/null && return 0
    sleep 1
  done
  fail "the window manager ended at each of three starts: $(tail -n 5 "$T/openbox.log")"
}

# The window manager's frame around WINDOW: sets FRAME_L, FRAME_R, FRAME_T and FRAME_B. Fails
# until the window manager has reported it.
frame_extents() {
  IFS=', ' read -r FRAME_L FRAME_R FRAME_T FRAME_B \
    < <(xprop -id "$WINDOW" _NET_FRAME_EXTENTS | sed -n 's/.*= //p')
  [ -n "${FRAME_B:-}" ]
}

# Starts the accessibility bus on the test's session bus, before quillrun, which then joins it
# as a desktop application does and offers its windows without waiting for a screen reader to
# ask. Sets PYTHON to a Python with pyatspi; skips (77) when the bus or its client is missing
# (scripts/install-deps.sh test installs them).
start_accessibility() {
  PYTHON=
  local candidate
  for candidate in /usr/bin/python3 python3; do
    if command -v "$candidate" >/dev/null && "$candidate" -c 'import pyatspi' 2>/dev/null; then
      PYTHON=$candidate
      break
    fi
  done
  [ -n "$PYTHON" ] || skip "no Python with pyatspi (package python3-pyatspi)"
  [ -e /usr/share/dbus-1/services/org.a11y.Bus.service ] ||
    skip "the accessibility bus is not installed (package at-spi2-core)"
  # The bus's socket goes to a runtime folder of the test's own: in the user's, tests running
  # side by side would take each other's.
  mkdir -m 700 "$T/runtime"
  export XDG_RUNTIME_DIR="$T/runtime"
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.UpdateActivationEnvironment \
    dict:string:string:XDG_RUNTIME_DIR,"$T/runtime" \
    >"$T/a11y-bus.log" 2>&1 || fail "the session bus: $(cat "$T/a11y-bus.log")"
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    >"$T/a11y-bus.log" 2>&1 || fail "the accessibility bus did not start: $(cat "$T/a11y-bus.log")"
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
}

# Reads or presses a window's controls through the accessibility bus (tests/e2e/atspi.py).
atspi() {
  "$PYTHON" "$E2E_DIR/atspi.py" "$@"
}
