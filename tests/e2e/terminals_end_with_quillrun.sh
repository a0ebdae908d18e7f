#!/bin/bash
# Quillrun killed outright during a batch in terminal windows: the terminals, the wrappers in
# them and the commands, which ignore SIGTERM and SIGHUP, are all gone within five seconds.
. "$(dirname "$0")/lib.sh"

command -v xterm >/dev/null || skip "xterm is not installed"
[ -x "$(dirname "$QUILLRUN")/quillrun-wrap" ] || skip "quillrun-wrap is not built"
mkdir -p "$T/terminals" "$T/start" "$T/tree"
ln -s "$(command -v xterm)" "$T/terminals/xterm"
export QUILLRUN_PATH="$T/terminals"  # the only PATH Quillrun has
export QUILLRUN_RECORD="$T/record"
export QUILLRUN_RECORD_SLEEP_MS=60000
for n in 1 2 3 4; do echo x >"$T/tree/file $n.txt"; done
cat >"$T/step.sh" <<SH
#!/bin/sh
trap '' TERM HUP INT
exec "$RECORDER" "\$@"
SH
chmod +x "$T/step.sh"
cat >"$T/kill.ini" <<INI
#quillrun: output=terminal jobs=2
$T/step.sh;;Quillrun e2e kill;361;378;40;30
Search;Update Command;Exit after run;Get Command;Run
Runs a long command per file in terminal windows.
1;;FileList;Files;$T/tree;;*.txt
INI

start_xvfb
start_quillrun "$T/kill.ini" "$T/start"
wait_window "Quillrun e2e kill"
run_button_centre 361 378 1
click_in_window "$RUN_X" "$RUN_Y"
two_started() { [ "$(records | grep -c '^S ')" -ge 2 ]; }
wait_until 30 "two commands to start" two_started
screenshot terminals-running

terminals=$(pgrep -d' ' -f "xterm -e .*/quillrun-wrap .*$T")
wrappers=$(pgrep -d' ' -f "^[^ ]*/quillrun-wrap .*$T")
commands=$(records | awk '/^S /{print $2}')
[ -n "$terminals" ] && [ -n "$wrappers" ] || fail "no terminal or wrapper found"
kill -9 "$QUILLRUN_PID"
wait "$QUILLRUN_PID" 2>/dev/null
QUILLRUN_PID=

all_gone() {
  for pid in $terminals $wrappers $commands; do
    [ -e "/proc/$pid" ] && [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ] && return 1
  done
  return 0
}
wait_until 5 "the terminals, wrappers and commands to end" all_gone
