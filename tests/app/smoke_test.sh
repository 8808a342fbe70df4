#!/usr/bin/env bash
# Starts the built application on the current X display, waits for its window,
# takes a screenshot, asks it to quit (SIGINT is JUCE's quit request on Linux)
# and checks that it exited cleanly.
set -u
app="$1"; shots="${2:-.}"
mkdir -p "$shots"
if [ -z "${DISPLAY:-}" ]; then
  echo "no DISPLAY: run this under Xvfb (scripts/test does)"; exit 1
fi

export HOME="${TESSIK_SMOKE_HOME:-$(mktemp -d)}"   # a fresh user: no settings, empty folders
"$app" > "$shots/app-stdout.txt" 2>&1 &
pid=$!

mapped=""
for _ in $(seq 1 100); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Tessik'; then mapped=1; break; fi
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$mapped" ]; then
  echo "the Tessik window never appeared"; kill -9 "$pid" 2>/dev/null; cat "$shots/app-stdout.txt"; exit 1
fi
sleep 1.5
shot="$shots/tessik-window.png"
import -window root "$shot" && echo "screenshot: $shot"

kill -INT "$pid"
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  echo "Tessik did not quit within 10 s"; kill -9 "$pid"; exit 1
fi
wait "$pid"; rc=$?
echo "Tessik exited with status $rc"
[ "$rc" -eq 0 ]
