# What the Windows end-to-end scripts share: sourced after they set OUT (the build folder, where
# a failure's screenshot goes) and E2E_NAME (the screenshot's name).

# A path of this machine as wine's programs see it.
win() { printf 'Z:%s' "${1//\//\\}"; }

fail() {
  echo "FAIL: $*" >&2
  import -window root "$OUT/${E2E_NAME}_failed.png" 2>/dev/null || true
  exit 1
}

# Closes a window as its user would (Alt+F4): Quillrun is asked, and keeps what it remembers.
close_window() {
  xdotool windowactivate --sync "$1" 2>/dev/null || true
  xdotool key alt+F4
}

# Waits for a window whose caption matches, and prints its id. E2E_ANY_WINDOW=1 takes windows
# that are not mapped yet too.
find_window() {
  local id="" only=--onlyvisible
  [ "${E2E_ANY_WINDOW:-}" = 1 ] && only=""
  for _ in $(seq 1 200); do
    id=$(xdotool search $only --name "$1" 2>/dev/null | head -1) && [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || fail "no window named $1"
  echo "$id"
}

gone() {
  for _ in $(seq 1 100); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  fail "the window named $1 stayed"
}

# Enter on a box until it has gone: on a loaded machine the key can arrive before the box has
# the focus, and then goes nowhere.
dismiss() {
  local box
  for _ in 1 2 3 4 5; do
    box=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
    [ -n "$box" ] || return 0
    xdotool windowactivate --sync "$box" 2>/dev/null || true
    xdotool key Return
    for _ in $(seq 1 30); do
      xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
      sleep 0.1
    done
  done
  fail "the window named $1 stayed"
}
