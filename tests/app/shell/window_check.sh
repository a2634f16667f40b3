#!/bin/sh
# Under xvfb-run: starts the program given, waits (bounded) for its window
# "Halo Meter", takes a screenshot, ends it with SIGTERM (or the signal named
# third) and records what happened in the output folder: window (found or
# missing), screen.png, exit (the program's exit status), stderr.
program=$1
out=$2
signal=${3:-TERM}
"$program" 2>"$out/stderr" &
pid=$!
found=missing
i=0
while [ $i -lt 200 ]; do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Halo Meter"'; then
    found=found
    break
  fi
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.1
  i=$((i + 1))
done
echo "$found" >"$out/window"
if [ "$found" = found ]; then import -window root "$out/screen.png" 2>/dev/null; fi
kill -"$signal" "$pid" 2>/dev/null
wait "$pid"
echo $? >"$out/exit"
