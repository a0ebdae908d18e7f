#!/bin/bash
# End to end on Windows (under wine): quillrun.exe opens a configuration, its window is found by
# its caption, Run is clicked where the layout puts it, and the recorder's records show what
# was started: a single Run with awkward arguments in its own console, then a batch over files
# whose names hold blanks and letters beyond ASCII, each command waited for in turn, ending in
# the failure box because every command fails. Screenshots go to the build folder.
#   e2e_window.sh QUILLRUN.EXE RECORDER.EXE        (DISPLAY and WINEPREFIX set by the runner)
set -euo pipefail
QUILLRUN=$1
RECORDER=$2
[ -n "${DISPLAY:-}" ] && command -v xdotool >/dev/null && command -v wine >/dev/null || exit 77
OUT=$(dirname "$QUILLRUN")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
E2E_NAME=e2e_window E2E_ANY_WINDOW=1
. "$(dirname "$0")/e2e_lib.sh"
export QUILLRUN_RECORD
QUILLRUN_RECORD=$(win "$WORK/record.txt")

# Clicks the middle of Run: the window is W by H outside with N rows, the X window is its client
# area, and the layout puts Run at (Hx + 176, B - A + 414), Hx + 162 wide and 65 high.
click_run() {
  local id=$1 w=$2 h=$3 n=$4
  local a=$(( (10 - n) * 28 )) hx=$(( (w - 360) / 2 ))
  local b=$(( (h - 630 + a) / 2 ))
  # A command's console opens on top, as on Windows; the click is for the window.
  xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowraise "$id"
  sleep 0.3
  xdotool mousemove --window "$id" $(( hx + 176 + (hx + 162) / 2 )) $(( b - a + 414 + 32 )) click 1
}

wait_records() {  # count of lines starting with $1 reaches $2
  for _ in $(seq 1 300); do
    local n
    n=$(grep -c "^$1 " "$WORK/record.txt" 2>/dev/null) || n=0
    [ "$n" -ge "$2" ] && return 0
    sleep 0.1
  done
  fail "expected $2 '$1' records, have: $(cat "$WORK/record.txt" 2>/dev/null)"
}

# --- A single Run: the arguments arrive whole, in the CurrDir row's directory. ---
mkdir -p "$WORK/work dir"
cat > "$WORK/single.ini" <<INI
$(win "$RECORDER");;Quillrun e2e single;480;640;20;20
Search;Update Command;Exit after run;Get Command;Run
Runs the recorder once.
1;SpaceAfterParam;Const;Mode;-l
2;;Dir;Folder;$(win "$WORK/work dir")\\
3;;CurrDir;Work in;$(win "$WORK/work dir")
INI
wine "$QUILLRUN" "$(win "$WORK/single.ini")" >/dev/null 2>&1 &
id=$(find_window "Quillrun e2e single")
sleep 1
click_run "$id" 480 640 3
wait_records E 1
import -window root "$OUT/e2e_window_single.png"
expected="3 $(printf '%s' "$(win "$RECORDER")" | wc -c):$(win "$RECORDER") 2:-l"
dirarg="$(win "$WORK/work dir")\\"
grep -qF "$expected $(printf '%s' "$dirarg" | wc -c):$dirarg" "$WORK/record.txt" ||
  fail "single Run's arguments: $(cat "$WORK/record.txt")"
grep -qF ":$(win "$WORK/work dir") 3 " "$WORK/record.txt" || fail "single Run's directory: $(cat "$WORK/record.txt")"
# The console stays open after the program has ended, saying how it ended, until Enter.
find_window "recorder.exe" >/dev/null
sleep 0.5
console=$(xdotool search --onlyvisible --name "recorder.exe" | head -1)
xdotool windowactivate --sync "$console" 2>/dev/null || true
xdotool key Return 2>/dev/null || true
for _ in $(seq 1 100); do
  xdotool search --onlyvisible --name "recorder.exe" >/dev/null 2>&1 || break
  sleep 0.1
done
xdotool search --onlyvisible --name "recorder.exe" >/dev/null 2>&1 && fail "the console did not close on Enter"
xdotool search --name "Quillrun e2e single" windowclose 2>/dev/null || true

# --- A batch: one command per file, each waited for, in the program's directory. ---
: > "$WORK/record.txt"
mkdir -p "$WORK/files"
for f in "a one.txt" "b été.txt" "c.txt" "skip.log"; do : > "$WORK/files/$f"; done
cat > "$WORK/batch.ini" <<INI
$(win "$RECORDER");;Quillrun e2e batch;480;640;40;40
Search;Update Command;Exit after run;Get Command;Run
Runs the recorder once per file.
1;SpaceAfterParam;FileList;Each file;$(win "$WORK/files");;*.txt
INI
export QUILLRUN_RECORD_EXIT=3 QUILLRUN_RECORD_SLEEP_MS=300 QUILLRUN_RECORD_PRINT=1
wine "$QUILLRUN" "$(win "$WORK/batch.ini")" >/dev/null 2>&1 &
id=$(find_window "Quillrun e2e batch")
sleep 1
click_run "$id" 480 640 1
sleep 0.5
import -window root "$OUT/e2e_window_batch_running.png"
wait_records E 3
box=$(find_window "^Quillrun$")
import -window root "$OUT/e2e_window_batch_failures.png"
[ "$(grep -c '^S ' "$WORK/record.txt")" -eq 3 ] || fail "batch starts: $(cat "$WORK/record.txt")"
# Strictly one after the other: each start follows the previous end.
grep -o '^[SE]' "$WORK/record.txt" | tr -d '\n' | grep -qx 'SESESE' || fail "batch order: $(cat "$WORK/record.txt")"
for f in "a one.txt" "b été.txt" "c.txt"; do
  p="$(win "$WORK/files")\\$f"
  grep -qF " $(printf '%s' "$p" | wc -c):$p" "$WORK/record.txt" || fail "batch file $f: $(cat "$WORK/record.txt")"
done
grep -q "skip.log" "$WORK/record.txt" && fail "a file the masks do not select was run"
# Each command's console output is in the batch's record. (The recorder writes its UTF-8 to a
# console in the OEM code page, so é reads there as the console shows it: only ASCII is compared.)
folder=$(ls -td "$WINEPREFIX"/drive_c/users/*/AppData/Local/Quillrun/batch-* | head -1)
for f in "1 a one.txt" "2 b été.txt" "3 c.txt"; do
  kept="$folder/$f.txt" name=${f#? }
  [ -f "$kept" ] && grep -qF "out 0 $(win "$WORK/files")\\${name%%é*}" "$kept" ||
    fail "the record keeps no output of $name: $(ls "$folder") $(cat "$kept" 2>/dev/null)"
done
unset QUILLRUN_RECORD_PRINT
[ -n "$box" ]  # the box and its window stay until the wine session ends

# --- Stop: Run reads Stop during a batch; the running command ends and no further one starts.
: > "$WORK/record.txt"
export QUILLRUN_RECORD_EXIT=0 QUILLRUN_RECORD_SLEEP_MS=30000
sed -i 's/Quillrun e2e batch/Quillrun e2e stop/' "$WORK/batch.ini"
wine "$QUILLRUN" "$(win "$WORK/batch.ini")" >/dev/null 2>&1 &
id=$(find_window "Quillrun e2e stop")
sleep 1
click_run "$id" 480 640 1
wait_records S 1
find_window "recorder.exe" >/dev/null  # its console has opened over the window
sleep 0.5
click_run "$id" 480 640 1
find_window "Quillrun e2e stop$" >/dev/null  # the progress has left the caption: the batch is over
sleep 1
import -window root "$OUT/e2e_window_stopped.png"
[ "$(grep -c '^S ' "$WORK/record.txt")" -eq 1 ] && ! grep -q '^E ' "$WORK/record.txt" ||
  fail "after Stop: $(cat "$WORK/record.txt")"
echo "e2e on Windows: single Run, batch and Stop passed"
