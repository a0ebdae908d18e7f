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
start_window_manager

start_quillrun "$E2E_DIR/../../examples/Quillrun.ini" "$T/start"
wait_window "Quillrun example: list files"

# The outer frame in screen pixels: left, top, right and bottom edges.
frame_on_screen() {
  frame_extents && client_geometry || return 1
  local left=$((X - FRAME_L)) top=$((Y - FRAME_T))
  local right=$((X + WIDTH + FRAME_R)) bottom=$((Y + HEIGHT + FRAME_B))
  FRAME="$left,$top to $right,$bottom"
  [ "$FRAME_T" -gt 0 ] && [ "$left" -ge 0 ] && [ "$top" -ge 0 ] && [ "$right" -le 1280 ] &&
    [ "$bottom" -le 1024 ]
}
FRAME=unknown
wait_until 15 "the frame within 0,0 to 1280,1024" frame_on_screen
screenshot high-dpi
check_sanitizers
echo "PASS: frame $FRAME"
