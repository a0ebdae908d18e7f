#!/bin/bash
# End to end on Windows (under wine), with keys typed on the X display: when quillrun.exe opens,
# the focus is in the first row; what is typed there is in the row again at the next start;
# Tab from Get Command goes round the window, leaving both text boxes and never typing into the
# information; and after an error box Enter presses Run again. The window is read from outside
# with inspect.exe.
#   e2e_keys.sh QUILLRUN.EXE INSPECT.EXE        (DISPLAY and WINEPREFIX set by the runner)
set -euo pipefail
QUILLRUN=$1
INSPECT=$2
[ -n "${DISPLAY:-}" ] && command -v xdotool >/dev/null && command -v wine >/dev/null || exit 77
OUT=$(dirname "$QUILLRUN")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
E2E_NAME=e2e_keys
. "$(dirname "$0")/e2e_lib.sh"
# A command that fails ends the script: say which.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR

CAPTION="Quillrun e2e keys"
describe() { wine "$INSPECT" "$CAPTION" 2>/dev/null | tr -d '\r'; }
focus() { describe | sed -n 's/^focus //p'; }
# A control's text (the last field of its line: name, four numbers, three flags, the text).
text_of() { describe | sed -n "s/^$1 \([^ ]* \)\{7\}//p"; }
wait_focus() {  # the focus reaches control $1
  local now=""
  for _ in $(seq 1 50); do
    now=$(focus)
    [ "$now" = "$1" ] && return 0
    sleep 0.2
  done
  fail "the focus is on ${now:-nothing}, not on $1"
}

# The program does not exist: Run ends in an error box.
cat > "$WORK/keys.ini" <<INI
$(win "$WORK/no-such-program.exe");;$CAPTION;480;640;60;60
Search;Update Command;Exit after run;Get Command;Run
Tab must leave this line alone.
1;SpaceAfterParam;Text;Name;
2;;Dir;Folder;C:\\
INI
INFO="Tab must leave this line alone."

start() {
  wine "$QUILLRUN" "$(win "$WORK/keys.ini")" >/dev/null 2>&1 &
  id=$(find_window "$CAPTION")
  xdotool windowactivate --sync "$id" 2>/dev/null || true
}

# --- The focus is in the first row; what is typed there comes back at the next start. ---
start
wait_focus Edit1
xdotool type --delay 30 "typed value"
sleep 0.5
[ "$(text_of Edit1)" = "typed value" ] || fail "the first row holds '$(text_of Edit1)'"
close_window "$id"
gone "$CAPTION"
start
[ "$(text_of Edit1)" = "typed value" ] || fail "the next start shows '$(text_of Edit1)'"
wait_focus Edit1

# Where the layout puts the big buttons in a window of 480 by 640 with 2 rows: Get Command at
# (8, B - A + 414), Hx + 161 wide, and Run at Hx + 176, Hx + 162 wide, both 65 high.
a=$(( (10 - 2) * 28 )) hx=$(( (480 - 360) / 2 ))
b=$(( (640 - 630 + a) / 2 ))
middle_y=$(( b - a + 414 + 32 ))

# --- Tab from Get Command goes round; nothing typed after a Tab reaches the information. ---
xdotool mousemove --window "$id" $(( 8 + (hx + 161) / 2 )) $middle_y click 1
wait_focus btnGetCmd
visited=""
now=btnGetCmd
for _ in $(seq 1 14); do
  xdotool key Tab
  # A busy machine takes its time with the key: the focus is read once it has moved (or has
  # not moved for two seconds, which the checks below then tell).
  before=$now
  for _ in $(seq 1 10); do
    now=$(focus)
    [ "$now" != "$before" ] && break
    sleep 0.2
  done
  visited="$visited $now"
  xdotool key x
done
[ "$(text_of txtInfo)" = "$INFO" ] || fail "the information became '$(text_of txtInfo)'"
for box in txtInfo txtCommand btnGetCmd; do
  case " $visited " in
    *" $box $box "*) fail "Tab stayed in $box:$visited" ;;
    *" $box "*) ;;
    *) fail "Tab never reached $box:$visited" ;;
  esac
done
case "$(text_of txtCommand)" in *$'\t'*) fail "a Tab went into the command box" ;; esac

# --- Enter after an error box presses Run again: the focus is given back. ---
xdotool mousemove --window "$id" $(( hx + 176 + (hx + 162) / 2 )) $middle_y click 1
find_window "^Quillrun$" >/dev/null
import -window root "$OUT/e2e_keys_error_box.png"
dismiss "^Quillrun$"
wait_focus btnRun
xdotool key Return
find_window "^Quillrun$" >/dev/null
dismiss "^Quillrun$"
close_window "$id"
gone "$CAPTION"
echo "e2e keys on Windows: focus at start, remembered row, Tab and Enter after an error box passed"
