#!/bin/sh
# Runs one Windows test program under wine, its output passed on through a file: a program it
# leaves running (a console kept open on purpose) would otherwise hold the test's output pipe
# open, and the test would seem never to end.
log=$(mktemp)
wine "$@" >"$log" 2>&1 </dev/null
status=$?
cat "$log"
rm -f "$log"
exit $status
