#!/bin/bash
# A desktop with a window manager: the window's outer frame (title bar and borders included)
# gets the size the header line gives, and the controls are laid out for that size, so Run is
# where the layout puts it.
. "$(dirname "$0")/lib.sh"

for tool in openbox xprop; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh installs it)"
done
mkdir -p "$T/terminals" "$T/start"
export QUILLRUN_PATH="$T/terminals"  # no terminal: the recorder runs straight
export QUILLRUN_RECORD="$T/record"

cat >"$T/frame.ini" <<INI
$RECORDER;;Quillrun e2e frame;361;630;40;30
Search;Update Command;Exit after run;Get Command;Run
Outer size 361 x 630 with three rows.
1;SpaceAfterParam;Const;Mode;--framed
2;SpaceAfterParam;Text;Name;a
3;;Dir;Folder;/tmp
INI

start_xvfb
start_window_manager

start_quillrun "$T/frame.ini" "$T/start"
wait_window "Quillrun e2e frame"

outer_size() {
  frame_extents || return 1
  local l=$FRAME_L r=$FRAME_R t=$FRAME_T b=$FRAME_B
  eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
  OUTER="$((WIDTH + l + r))x$((HEIGHT + t + b)) frame $l,$r,$t,$b"
  [ "$((t + b))" -gt 0 ] && [ "$((WIDTH + l + r))" -eq 361 ] && [ "$((HEIGHT + t + b))" -eq 630 ]
}
OUTER=unknown
wait_until 15 "an outer size of 361x630 (now $OUTER)" outer_size
screenshot frame-window

# The layout counts the frame: Run is where a 361 x 630 outer size with three rows puts it.
run_button_centre 361 630 3
click_in_window "$RUN_X" "$RUN_Y"
wait_until 30 "the recorder to run" ended_count_at_least 1
expected="cwd=$(q "$RECORDER_DIR") argv=$(q "$RECORDER") $(q --framed) $(q a) $(q /tmp)"
[ "$(starts)" = "$expected" ] || fail "recorded start: $(starts); expected: $expected"
check_sanitizers
echo "PASS: outer size $OUTER, Run where the layout puts it"
