#!/bin/sh
# usage: bench/watch_idle.sh QUILLRUN DIRS
# Runs QUILLRUN --run --watch over a tree of about DIRS empty folders and prints how many are
# watched, the resident memory, and the CPU time used over ten idle seconds; then SIGTERM ends
# it (exit 0 expected).
Q=$1; N=$2; W=$(mktemp -d /tmp/quillrun-watch.XXXXXX)
i=0; while [ $i -lt $N ]; do mkdir -p "$W/t/d$((i / 100))/e$((i % 100))"; i=$((i + 1)); done
printf '/bin/true;;T\nc\ni\n1;;FileList;F;%s/t;subdirs;*.jpg\n' "$W" > "$W/f.ini"
XDG_STATE_HOME=$W/state "$Q" --run --watch "$W/f.ini" 2>"$W/err" &
P=$!
# The watches are set once the inotify descriptor lists them all.
want=$(find "$W/t" -type d | wc -l)
until [ "$(cat /proc/$P/fdinfo/* 2>/dev/null | grep -c '^inotify wd:')" -ge "$want" ]; do sleep 0.2; done
ticks() { awk '{print $14 + $15}' /proc/$P/stat; }
t0=$(ticks); sleep 10; t1=$(ticks)
echo "dirs=$want watches=$(cat /proc/$P/fdinfo/* | grep -c '^inotify wd:') $(grep VmRSS /proc/$P/status) cpu_ticks_in_10s=$((t1 - t0)) (1 tick = 1/$(getconf CLK_TCK) s)"
kill -TERM $P; wait $P; echo "exit=$?"; cat "$W/err"
rm -rf "$W"
