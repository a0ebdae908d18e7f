#!/bin/bash
# A user with a desktop: Run starts the program in a terminal window (xterm), and with
# "Exit after run" checked quillrun closes by itself once the program has been started.
. "$(dirname "$0")/lib.sh"

command -v xterm >/dev/null || skip "xterm is not installed"
# The only terminal quillrun can find is xterm, whatever else the machine has installed.
mkdir -p "$T/terminals" "$T/start"
ln -s "$(command -v xterm)" "$T/terminals/xterm"
export QUILLRUN_PATH="$T/terminals"
export QUILLRUN_RECORD="$T/record"
# Long enough to look at the program's parent while it runs, and to see quillrun end first.
export QUILLRUN_RECORD_SLEEP_MS=5000

cat >"$T/terminal.ini" <<INI
# Exit after run is on; the window is 361 x 406 at 40,30 with two rows.
$RECORDER;ExitAfterStart;Quillrun e2e terminal;361;406;40;30
Search;Update Command;Exit after run;Get Command;Run
Starts the recorder in a terminal window.
1;SpaceAfterParam;Const;Mode;--once
2;;Text;Words;two words
INI

start_xvfb
start_quillrun "$T/terminal.ini" "$T/start"
wait_window "Quillrun e2e terminal"
screenshot terminal-window
run_button_centre 361 406 2
click_in_window "$RUN_X" "$RUN_Y"

wait_until 30 "the recorder to start" test -s "$QUILLRUN_RECORD"
expected="cwd=$(q "$RECORDER_DIR") argv=$(q "$RECORDER") $(q --once) $(q "two words")"
[ "$(starts)" = "$expected" ] || fail "recorded start: $(starts); expected: $expected"
# It runs inside the terminal: under the small shell that keeps the window open afterwards,
# in the xterm quillrun started.
parent=$(records | awk '/^S /{print $3; exit}')
terminal=$(awk '{print $4}' "/proc/$parent/stat" 2>/dev/null)
[ "$(cat "/proc/$parent/comm" 2>/dev/null)" = sh ] &&
  [ "$(cat "/proc/$terminal/comm" 2>/dev/null)" = xterm ] ||
  fail "the recorder's parent $parent ($(cat "/proc/$parent/comm" 2>/dev/null)) is not a shell in xterm"
screenshot terminal-running

# Exit after run: quillrun ends by itself, successfully, while the program still runs.
wait_until 30 "quillrun to exit by itself" sh -c "! kill -0 $QUILLRUN_PID 2>/dev/null"
wait "$QUILLRUN_PID"
status=$?
QUILLRUN_PID=
[ "$status" -eq 0 ] || fail "quillrun exited with status $status"
ended_count_at_least 1 && fail "quillrun waited for the program to end"

wait_until 30 "the recorder to end" ended_count_at_least 1
# The terminal stays open for the user to read the output, until Enter.
sleep 0.5
[ "$(cat "/proc/$terminal/comm" 2>/dev/null)" = xterm ] || fail "the terminal closed with the program"
screenshot terminal-after
check_one_after_another
check_sanitizers
echo "PASS: started in xterm and quillrun exited after the start"
