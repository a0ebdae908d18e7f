#!/bin/bash
# Header lines no real configuration has: a caption of 16 MB, beyond what one request to the
# display may carry, and window sizes of 0 and of a million pixels. Each window is shown (mapped,
# found by its caption), no smaller than the smallest useful window and within the screen, and
# quillrun keeps running.
. "$(dirname "$0")/lib.sh"

mkdir -p "$T/terminals" "$T/start"
export QUILLRUN_PATH="$T/terminals"
start_xvfb

# Starts quillrun on the header line and waits for a shown window whose name matches the pattern.
open_window() {
  local header=$1 pattern=$2
  { printf '%s\n' "$header"; printf 'Search\ninfo\n1;;Text;Row;v\n'; } >"$T/hostile.ini"
  start_quillrun "$T/hostile.ini" "$T/start"
  WINDOW=$(timeout 30 xdotool search --sync --onlyvisible --name "$pattern" | head -n 1)
  [ -n "$WINDOW" ] || fail "no window matching \"$pattern\" within 30s"
  kill -0 "$QUILLRUN_PID" 2>/dev/null || fail "quillrun ended"
}

close_window() {
  check_sanitizers
  grep -q "Maximum allowed requested length" "$T/quillrun.err" && fail "the display refused a request"
  kill "$QUILLRUN_PID"
  wait "$QUILLRUN_PID" 2>/dev/null
  QUILLRUN_PID=
}

check_size() {
  client_geometry || fail "$1: no geometry"
  [ "$WIDTH" -ge 320 ] && [ "$HEIGHT" -ge 280 ] && [ "$WIDTH" -le 1280 ] && [ "$HEIGHT" -le 1024 ] &&
    [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le 1280 ] && [ $((Y + HEIGHT)) -le 1024 ] ||
    fail "$1: window of ${WIDTH}x${HEIGHT} at $X,$Y"
}

long=$(head -c $((16 * 1024 * 1024)) /dev/zero | tr '\0' x)
open_window "/bin/true;;Quillrun e2e long title $long" "^Quillrun e2e long title x"
name=$(xdotool getwindowname "$WINDOW")
[ "$(printf %s "$name" | wc -c)" -le 4100 ] || fail "a title of ${#name} characters"
[[ "$name" == *… ]] || fail "the cut title has no marker"
screenshot long-title
close_window
unset long

for size in "0;0" "-2147483648;1" "1000000;1000000"; do
  caption="Quillrun e2e size ${size//;/ by }"
  open_window "/bin/true;;$caption;$size" "^$caption\$"
  check_size "$size"
  screenshot "size-${size//;/x}"
  close_window
done
echo "PASS: a 16 MB caption is cut and shown; sizes 0, INT_MIN and 1000000 open on the screen"
