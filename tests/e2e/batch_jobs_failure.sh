#!/bin/bash
# A batch of six one-second commands, two at a time, one of which fails with a message of its
# own: two run at once and never three, so the batch takes about three seconds; the failure
# box's details and the file's output in the batch record hold that message; "Run them again"
# in the box runs that one file again and no other.
E2E_ACCESSIBILITY=1
. "$(dirname "$0")/lib.sh"

# No terminal anywhere: the output is shown in the window. With E2E_TERMINAL=xterm the batch
# runs in terminal windows instead, xterm the one there, each command's output kept by the
# wrapper inside its terminal.
mkdir -p "$T/terminals" "$T/start" "$T/tree"
output=view
if [ "${E2E_TERMINAL:-}" = xterm ]; then
  command -v xterm >/dev/null || skip "xterm is not installed"
  [ -x "$(dirname "$QUILLRUN")/quillrun-wrap" ] || skip "quillrun-wrap is not built"
  ln -s "$(command -v xterm)" "$T/terminals/xterm"
  output=terminal
fi
export QUILLRUN_PATH="$T/terminals"
export QUILLRUN_RECORD="$T/record"
export QUILLRUN_RECORD_SLEEP_MS=1000
for n in 1 2 3 4 5 6; do echo x >"$T/tree/file $n.txt"; done

# The recorder notes each start and end and takes a second between them; file 4 then fails.
cat >"$T/step.sh" <<SH
#!/bin/sh
"$RECORDER" "\$@" || exit 3
case "\$1" in
  */"file 4.txt") echo "step: \${1##*/} has no header line" >&2; exit 1 ;;
esac
echo "step: \${1##*/} done"
SH
chmod +x "$T/step.sh"

cat >"$T/jobs.ini" <<INI
#quillrun: output=$output jobs=2
# The window is 361 x 378 at 40,30 with one row.
$T/step.sh;;Quillrun e2e jobs;361;378;40;30
Search;Update Command;Exit after run;Get Command;Run
Six files, two at a time.
1;;FileList;Files;$T/tree;;*.txt
INI

start_xvfb
start_accessibility
start_quillrun "$T/jobs.ini" "$T/start"
wait_window "Quillrun e2e jobs"
run_button_centre 361 378 1
click_in_window "$RUN_X" "$RUN_Y"

# The failure box opens once the batch has ended; its details unfold on "Show Details...".
atspi details Quillrun 60 >"$T/details" || fail "no failure box with details"
screenshot failure-details

# Two at a time, never three, all six: the starts and ends in the order of their times, with
# how long two ran together and how long all took.
"$RECORD_DUMP" --times "$QUILLRUN_RECORD" | sort -n -k3 >"$T/times"
[ "$(grep -c '^S ' "$T/times")" -eq 6 ] && [ "$(grep -c '^E ' "$T/times")" -eq 6 ] ||
  fail "not six runs: $(cat "$T/times")"
read -r most together span < <(awk '
  NR == 1 { first = $3 }
  { if (n == 2) together += $3 - last; last = $3 }
  /^S / { n++; if (n > most) most = n }
  /^E / { n-- }
  END { print most, int(together / 1000000), int((last - first) / 1000000) }' "$T/times")
[ "$most" -eq 2 ] || fail "$most commands ran at a time: $(cat "$T/times")"
# Three rounds of a second each; one at a time, nothing would overlap and all would take six.
[ "$together" -ge 1000 ] || fail "two ran together for only ${together} ms: $(cat "$T/times")"
# A terminal window's own start lies between the rounds; without one the batch is done in
# about three seconds.
[ "$output" = terminal ] || [ "$span" -lt 5500 ] ||
  fail "the six commands took ${span} ms, as if one ran at a time"

message="step: file 4.txt has no header line"
grep -qF "$T/tree/file 4.txt" "$T/details" && grep -qF "$message" "$T/details" ||
  fail "the failure box's details lack the file's message: $(cat "$T/details")"
grep -q "step: file [0-9].txt done" "$T/details" &&
  fail "the details show files that succeeded: $(cat "$T/details")"
record=$(ls -d "$XDG_STATE_HOME"/quillrun/batch-*)
[ "$(printf '%s\n' "$record" | wc -l)" -eq 1 ] || fail "batch records: $record"
grep -qF "$message" "$record/4 file 4.txt.txt" ||
  fail "the record's output of file 4 holds: $(cat "$record/4 file 4.txt.txt")"
grep -qF "step: file 3.txt done" "$record/3 file 3.txt.txt" ||
  fail "the record's output of file 3 holds: $(cat "$record/3 file 3.txt.txt")"

# Run them again: only file 4 runs, in a batch of its own, and fails as before.
atspi press Quillrun "Run them again" || fail "no Run them again button"
wait_until 30 "the second run of file 4" ended_count_at_least 7
atspi press Quillrun OK 30 || fail "no failure box after the second batch"
sleep 0.5
[ "$(records | grep -c '^S ')" -eq 7 ] || fail "more than the failed file ran again: $(starts)"
expected="cwd=$(q "$T") argv=$(q "$RECORDER") $(q "$T/tree/file 4.txt")"
[ "$(starts | tail -n 1)" = "$expected" ] || fail "ran again: $(starts | tail -n 1)"
newest=$(ls -d "$XDG_STATE_HOME"/quillrun/batch-* | tail -n 1)
[ "$newest" != "$record" ] || fail "the second batch left no record"
[ "$(cat "$newest/files.txt")" = "$T/tree/file 4.txt" ] ||
  fail "the second batch's files: $(cat "$newest/files.txt")"

# The Files row holds its FileList string again, not the file that ran last.
[ "$(atspi text "Quillrun e2e jobs" Files)" = "$T/tree;;*.txt" ] ||
  fail "the Files row reads $(atspi text "Quillrun e2e jobs" Files)"
[ "$(xdotool getwindowname "$WINDOW")" = "Quillrun e2e jobs" ] ||
  fail "the title still counts: $(xdotool getwindowname "$WINDOW")"
kill -0 "$QUILLRUN_PID" 2>/dev/null || fail "quillrun ended"
check_sanitizers
echo "PASS ($output): six commands two at a time (${together} of ${span} ms)," \
  "the failed file's message shown and recorded, only it ran again"
