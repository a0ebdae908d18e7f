#!/bin/bash
# A new user's long batch: 40 files over a slow program. The window stays laid out while it is
# moved and resized during the batch, Stop ends the running command and starts no further file,
# nothing is left running, and the FileList row holds its FileList string again (a second Run
# starts over at the first file).
. "$(dirname "$0")/lib.sh"

mkdir -p "$T/terminals" "$T/start" "$T/tree"
export QUILLRUN_PATH="$T/terminals"  # no terminal: the recorder runs straight
export QUILLRUN_RECORD="$T/record"
export QUILLRUN_RECORD_SLEEP_MS=400
for n in $(seq -w 1 40); do echo x >"$T/tree/file $n.txt"; done

cat >"$T/stop.ini" <<INI
$RECORDER;;Quillrun e2e stop;361;434;40;30
Search;Update Command;Exit after run;Get Command;Run
Runs a slow program once per file.
1;SpaceAfterParam;Const;Mode;--slow
2;SpaceAfterParam;Text;Note;a b
3;;FileList;Files;$T/tree;;*.txt
INI

start_xvfb
start_quillrun "$T/stop.ini" "$T/start"
wait_window "Quillrun e2e stop"

started_count_at_least() {
  [ "$(records | grep -c '^S ')" -ge "$1" ]
}
title_is() {
  [ "$(xdotool getwindowname "$WINDOW")" = "$1" ]
}

run_button_centre 361 434 3
click_in_window "$RUN_X" "$RUN_Y"
wait_until 30 "the batch to start" started_count_at_least 1
wait_until 10 "the title to count" sh -c "xdotool getwindowname $WINDOW | grep -q ' of 40\$'"
screenshot batch-progress

# Moved and resized while a command runs: the window answers and lays itself out again, so
# Stop sits where the layout puts it for the new size.
xdotool windowmove "$WINDOW" 120 80
xdotool windowsize "$WINDOW" 481 560
wait_until 10 "the new size" sh -c "xdotool getwindowgeometry $WINDOW | grep -q 'Geometry: 481x560'"
wait_until 30 "a few files" started_count_at_least 3
screenshot batch-resized
run_button_centre 481 560 3
click_in_window "$RUN_X" "$RUN_Y"
wait_until 15 "the batch to stop" title_is "Quillrun e2e stop"
sleep 1
screenshot batch-stopped

started=$(records | grep -c '^S ')
[ "$started" -lt 40 ] || fail "all 40 files ran; Stop did nothing"
while read -r pid; do
  [ -e "/proc/$pid" ] && [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ] &&
    fail "command $pid still runs after Stop"
done < <(records | awk '/^S /{print $2}')
ls "$T/state/quillrun/"batch-*/batch.log >/dev/null 2>&1 || fail "the batch wrote no log"
grep -q "stopped at" "$T/state/quillrun/"batch-*/batch.log || fail "the log does not say it stopped"

# The row holds the FileList string again: the next Run starts over at the first file.
first=$(records | awk '/^S /{print; exit}' | sed 's/^S [0-9]* [0-9]* //')
rm -f "$QUILLRUN_RECORD"
click_in_window "$RUN_X" "$RUN_Y"
wait_until 30 "the second batch" started_count_at_least 1
[ "$(starts | head -n 1)" = "$first" ] || fail "the second Run started $(starts | head -n 1)"
click_in_window "$RUN_X" "$RUN_Y"
wait_until 15 "the second batch to stop" title_is "Quillrun e2e stop"
kill -0 "$QUILLRUN_PID" 2>/dev/null || fail "quillrun ended"
check_sanitizers
echo "PASS: stopped after $started of 40 files, window moved and resized during the batch"
