#!/usr/bin/env bash
# Peak memory (maximum resident set, /usr/bin/time -v) and wall time of
# "tessik-cli render --mixdown" of a MINUTES-long project with TRACKS tracks,
# each a looped two-bar clip with a reverb, at 120 bpm.
# Usage: bench/export_memory_bench.sh [minutes, default 60] [tracks, default 16]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
CLI="${TESSIK_CLI:-$ROOT/build/tessik-cli}"
MINUTES="${1:-60}"
TRACKS="${2:-16}"
WORK="$(mktemp -d -t tessik_exportbench.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT
export PLINTHMOOR_BRAIN=/nonexistent/brain.py   # no analysis: only the render is measured

sox -n -r 44100 -c 2 -b 16 "$WORK/loop.wav" synth 4 sine 55:220 gain -6 >/dev/null 2>&1
"$CLI" new "$WORK/long.tessik" --bpm 120 --lanes "$TRACKS" >/dev/null
"$CLI" import "$WORK/long.tessik" "$WORK/loop.wav" >/dev/null 2>&1

beats=$((MINUTES * 120))
/usr/bin/python3 - "$WORK/plan.json" "$TRACKS" "$beats" <<'PYEOF'
import json, sys
path, tracks, beats = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
plan = []
for t in range(1, tracks + 1):
    plan.append({"cmd": "add_clip", "args": {"track_id": t, "sample_id": 1, "start_beats": 0, "len_beats": 8}})
    plan.append({"cmd": "set_clip_loop", "args": {"clip_id": t, "on": True}})
    plan.append({"cmd": "set_clip_length", "args": {"clip_id": t, "len_beats": beats}})
    plan.append({"cmd": "add_fx", "args": {"track_id": t, "type": "reverb"}})
json.dump(plan, open(path, "w"))
PYEOF
"$CLI" apply "$WORK/long.tessik" "$WORK/plan.json" >/dev/null

/usr/bin/time -v "$CLI" render "$WORK/long.tessik" --mixdown "$WORK/mix.wav" >/dev/null 2>"$WORK/time.txt"
size=$(stat -c %s "$WORK/mix.wav")
rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$WORK/time.txt")
wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$WORK/time.txt")
echo "mixdown of ${MINUTES} min x ${TRACKS} tracks: peak RSS $((rss / 1024)) MB, wall ${wall}, file $((size / 1048576)) MB"
