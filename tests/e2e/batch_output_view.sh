#!/bin/bash
# A batch whose configuration shows its output in the window: no terminal window opens, though
# one is there to be found; the output view opens beside the form as a window of its own and
# shows what the command prints while it still runs, line by line, read as a screen reader
# reads it; the batch's record keeps the whole output.
E2E_ACCESSIBILITY=1
. "$(dirname "$0")/lib.sh"

# Every terminal quillrun knows is on its PATH, each only noting that it was started.
mkdir -p "$T/terminals" "$T/start" "$T/tree"
for terminal in x-terminal-emulator gnome-terminal konsole xfce4-terminal xterm; do
  printf '#!/bin/sh\necho "$0 $*" >>"%s/terminal-started"\n' "$T" >"$T/terminals/$terminal"
  chmod +x "$T/terminals/$terminal"
done
export QUILLRUN_PATH="$T/terminals"
echo x >"$T/tree/only.txt"

# Says one line, sleeps, says another; notes its parent, and when it is about to say the second.
cat >"$T/talk.sh" <<SH
#!/bin/sh
echo \$PPID >"$T/parent"
echo "first line of \${1##*/}"
/bin/sleep 2
: >"$T/second"
echo "second line of \${1##*/}"
SH
chmod +x "$T/talk.sh"

cat >"$T/view.ini" <<INI
#quillrun: output=view
# The window is 361 x 378 at 40,30 with one row.
$T/talk.sh;;Quillrun e2e view;361;378;40;30
Search;Update Command;Exit after run;Get Command;Run
Shows the command's output as it comes.
1;;FileList;Files;$T/tree;;*.txt
INI

start_xvfb
start_accessibility
start_quillrun "$T/view.ini" "$T/start"
wait_window "Quillrun e2e view"
FORM=$WINDOW
run_button_centre 361 378 1
click_in_window "$RUN_X" "$RUN_Y"

# While the command sleeps, the view shows its first line and not yet the second.
VIEW_CAPTION="Batch output — Quillrun e2e view"
atspi text "$VIEW_CAPTION" Output "first line of only.txt" 30 >"$T/live" ||
  fail "the output view never showed the first line; it read: $(cat "$T/live")"
[ -e "$T/second" ] && fail "the command had slept already when the first line was read"
grep -q "second line" "$T/live" && fail "the second line is shown before it was printed"
screenshot output-view-live

wait_until 30 "the command to end" test -e "$T/second"
atspi text "$VIEW_CAPTION" Output "second line of only.txt" 20 >"$T/after" ||
  fail "the output view never showed the second line; it read: $(cat "$T/after")"
grep -q "first line of only.txt" "$T/after" || fail "the first line is gone: $(cat "$T/after")"
screenshot output-view-done

# A window of its own beside the form, not over it.
wait_window "$VIEW_CAPTION"
[ "$WINDOW" != "$FORM" ] || fail "the output is shown in the form's own window"
client_geometry
VIEW_X=$X
WINDOW=$FORM
client_geometry
[ "$VIEW_X" -ge $((X + WIDTH)) ] ||
  fail "the output view at x=$VIEW_X lies over the form ($X + $WIDTH)"

# Run straight by quillrun, with no terminal in between.
[ -e "$T/terminal-started" ] && fail "a terminal was started: $(cat "$T/terminal-started")"
[ "$(cat "$T/parent")" = "$QUILLRUN_PID" ] || fail "the command ran under $(cat "$T/parent")"

wait_until 20 "the batch to end" sh -c "xdotool getwindowname $FORM | grep -qx 'Quillrun e2e view'"
record=$(ls -d "$XDG_STATE_HOME"/quillrun/batch-*)
[ "$(printf '%s\n' "$record" | wc -l)" -eq 1 ] || fail "batch records: $record"
printf 'first line of only.txt\nsecond line of only.txt\n' >"$T/want"
tr -d '\r' <"$record/1 only.txt.txt" | cmp -s - "$T/want" ||
  fail "the record's output file holds: $(cat -A "$record/1 only.txt.txt")"
kill -0 "$QUILLRUN_PID" 2>/dev/null || fail "quillrun ended"
check_sanitizers
echo "PASS: the output view showed the command's lines as they came, with no terminal started"
