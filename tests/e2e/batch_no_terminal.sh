#!/bin/bash
# A batch on a machine where quillrun finds no terminal: the program runs straight, once per
# file of a real tree, each file name one argument however odd, one run after the other in the
# program's directory; the window stays open and puts its FileList row and directory back.
. "$(dirname "$0")/lib.sh"

# No terminal anywhere on quillrun's PATH; the program's path in the header is absolute.
# With E2E_TERMINAL=xterm, xterm is the one terminal there and each file runs in its window.
mkdir -p "$T/terminals" "$T/start" "$T/work"
if [ "${E2E_TERMINAL:-}" = xterm ]; then
  command -v xterm >/dev/null || skip "xterm is not installed"
  ln -s "$(command -v xterm)" "$T/terminals/xterm"
fi
export QUILLRUN_PATH="$T/terminals"
export QUILLRUN_RECORD="$T/record"
# Runs that overlapped would show up as interleaved records.
export QUILLRUN_RECORD_SLEEP_MS=200

tree="$T/tree"
for name in "a b.txt" 'q"uote.txt' $'new\nline.txt' other.log "sub dir/a b.txt" ".hidden/a b.txt"; do
  mkdir -p "$(dirname "$tree/$name")"
  echo x >"$tree/$name"
done

cat >"$T/batch.ini" <<INI
# Exit after run is off; the window is 361 x 434 at 40,30 with three rows.
$RECORDER;;Quillrun e2e batch;361;434;40;30
Search;Update Command;Exit after run;Get Command;Run
Starts the recorder once per file.
1;SpaceAfterParam;Const;Mode;--each
2;SpaceAfterParam;CurrDir;Work in;$T/work
3;;FileList;Files;$tree;subdirs;a b.txt;q"uote.txt;new?line.txt
INI

start_xvfb
start_quillrun "$T/batch.ini" "$T/start"
wait_window "Quillrun e2e batch"
screenshot batch-window
run_button_centre 361 434 3

# The masks fix the order: this directory mask by mask, then the subdirectory; the hidden
# directory is not entered and other.log matches no mask.
expected=
for name in "a b.txt" 'q"uote.txt' $'new\nline.txt' "sub dir/a b.txt"; do
  expected+="cwd=$(q "$RECORDER_DIR") argv=$(q "$RECORDER") $(q --each) $(q "$tree/$name")"$'\n'
done
expected=${expected%$'\n'}

in_start_directory() {
  [ "$(readlink "/proc/$QUILLRUN_PID/cwd")" = "$T/start" ]
}

for run in 1 2; do
  click_in_window "$RUN_X" "$RUN_Y"
  wait_until 60 "batch $run to end" ended_count_at_least $((4 * run))
  # Back in the directory it started from once the last run has ended.
  wait_until 30 "quillrun to return to its directory" in_start_directory
  check_one_after_another
  # The second Run finds the same files, so the FileList row holds its FileList string again.
  want=$expected
  [ "$run" -eq 2 ] && want+=$'\n'$expected
  [ "$(starts)" = "$want" ] || fail "batch $run started:"$'\n'"$(starts)"$'\n'"expected:"$'\n'"$want"
done
screenshot batch-done

# Started straight by quillrun, or by the terminal window each run had.
while read -r parent; do
  if [ -n "${E2E_TERMINAL:-}" ]; then
    [ "$parent" != "$QUILLRUN_PID" ] || fail "a file ran without a terminal"
  else
    [ "$parent" = "$QUILLRUN_PID" ] || fail "a file ran under $parent, not quillrun"
  fi
done < <(records | awk '/^S /{print $3}')

# The same batch from the command line with no display at all: the lines of --dry-run, run by
# bash, start exactly what the window started, and --list-files -0 gives the files' bytes.
rm -f "$QUILLRUN_RECORD"
(cd "$T/start" && env -u DISPLAY "$QUILLRUN" --dry-run "$T/batch.ini") >"$T/dry" 2>>"$T/quillrun.err" ||
  fail "--dry-run failed"
[ "$(wc -l <"$T/dry")" -eq 4 ] || fail "--dry-run printed:"$'\n'"$(cat "$T/dry")"
env -u DISPLAY bash -e "$T/dry" || fail "bash failed on the lines of --dry-run"
[ "$(starts)" = "$expected" ] || fail "--dry-run's lines started:"$'\n'"$(starts)"
(cd "$T/start" && env -u DISPLAY "$QUILLRUN" --list-files -0 "$T/batch.ini") >"$T/list" ||
  fail "--list-files failed"
printf '%s\0' "$tree/a b.txt" "$tree/q\"uote.txt" "$tree/new"$'\n'"line.txt" "$tree/sub dir/a b.txt" |
  cmp -s - "$T/list" || fail "--list-files -0 gave: $(od -c "$T/list" | head)"

# Exit after run is off: the window is still there.
kill -0 "$QUILLRUN_PID" 2>/dev/null || fail "quillrun ended"
[ -n "$(xdotool search --onlyvisible --name '^Quillrun e2e batch$')" ] || fail "the window is gone"
check_sanitizers
echo "PASS: batch over 4 files, twice, ${E2E_TERMINAL:-without a terminal}"
