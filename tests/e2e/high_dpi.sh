#!/bin/bash
# The bundled example on a screen scaled by 2 (1280 x 1024 pixels, 640 x 512 for the program)
# under a window manager: the example asks for 680 of those 512 rows, so the window is shrunk to
# the screen and opens with its whole frame, title bar included, on the screen.
. "$(dirname "$0")/lib.sh"

for tool in openbox xprop xwininfo; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh installs it)"
done
mkdir -p "$T/terminals" "$T/start"
export QUILLRUN_PATH="$T/terminals"
export QT_SCALE_FACTOR=2

start_xvfb
openbox --sm-disable >"$T/openbox.log" 2>&1 &
WM_PID=$!
trap 'kill "$WM_PID" 2>/dev/null; cleanup' EXIT
wait_until 15 "the window manager" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

start_quillrun "$E2E_DIR/../../examples/Quillrun.ini" "$T/start"
wait_window "Quillrun example: list files"

# The outer frame in screen pixels: left, top, right and bottom edges.
frame_on_screen() {
  local l r t b
  IFS=', ' read -r l r t b < <(xprop -id "$WINDOW" _NET_FRAME_EXTENTS | sed -n 's/.*= //p')
  [ -n "${b:-}" ] || return 1
  client_geometry || return 1
  FRAME="$((X - l)),$((Y - t)) to $((X + WIDTH + r)),$((Y + HEIGHT + b))"
  [ "$t" -gt 0 ] && [ $((X - l)) -ge 0 ] && [ $((Y - t)) -ge 0 ] &&
    [ $((X + WIDTH + r)) -le 1280 ] && [ $((Y + HEIGHT + b)) -le 1024 ]
}
FRAME=unknown
wait_until 15 "the frame within 0,0 to 1280,1024" frame_on_screen
screenshot high-dpi
check_sanitizers
echo "PASS: frame $FRAME"
