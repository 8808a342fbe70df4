#!/usr/bin/env bash
# The window's idle and playing cost, measured on the real application under Xvfb
# (a benchmark, not a test: it prints figures and passes or fails nothing).
#   1. Transport stopped, splash gone: regions painted per second (should be 0).
#   2. Playing a 64-track x 64-clip project against a JACK dummy server: the
#      process's CPU time per second of wall time, in total, for the audio
#      callback thread, and for everything else.
# Usage: bench/ui/window_perf.sh [build folder]   (needs Tessik and tessik-cli built)
set -u
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$build"
fi
export SHOTS="$build/screenshots"
source "$root/tests/app/window_harness.sh"
work="$(mktemp -d)"
jack_pid=""
cleanup() { [ -n "$jack_pid" ] && kill "$jack_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

# A JACK dummy server paces the callbacks like a sound card.
if ! pgrep -x jackd >/dev/null; then
  jackd --no-realtime -d dummy -r 44100 -p 512 >"$work/jackd.log" 2>&1 &
  jack_pid=$!
  sleep 2
fi

# The project: 64 lanes, 8 one-second samples, 64 clips per lane, a filter and a delay per track.
cli="$build/tessik-cli"
cd "$work"
"$cli" new big.tessik --bpm 128 --lanes 64 >/dev/null
samples=()
for i in 0 1 2 3 4 5 6 7; do
  sox -n -r 44100 -c 2 -b 16 "s$i.wav" synth 1 sine $((110 * (i + 1))) >/dev/null 2>&1
  samples+=("s$i.wav")
done
PLINTHMOOR_BRAIN=/nonexistent "$cli" import big.tessik "${samples[@]}" >/dev/null
/usr/bin/python3 - "$work/big.tessik" > plan.json <<'PY'
import json, re, sys
text = open(sys.argv[1]).read()
tracks = [int(t) for t in re.findall(r'<TRACK [^>]*trackId="(\d+)"', text)]
samples = [int(s) for s in re.findall(r'<SAMPLE [^>]*sampleId="(\d+)"', text)]
plan = []
for n, t in enumerate(tracks):
    for c in range(64):
        plan.append({"cmd": "add_clip", "args": {"track_id": t, "sample_id": samples[(n + c) % len(samples)],
                                                 "start_beats": c * 4.0, "len_beats": 2.0}})
    plan.append({"cmd": "add_fx", "args": {"track_id": t, "type": "filter"}})
    plan.append({"cmd": "add_fx", "args": {"track_id": t, "type": "delay"}})
print(json.dumps(plan))
PY
PLINTHMOOR_BRAIN=/nonexistent "$cli" apply big.tessik plan.json | tail -n 1

export TESSIK_PAINT_STATS=1
harness_start "$build/Tessik" "$work/big.tessik"
for _ in $(seq 1 100); do harness_log_has "Opened big.tessik" && break; sleep 0.2; done
harness_log_has "Opened big.tessik" || harness_fail "the project did not open"
harness_log_has "Audio output: JACK" || echo "note: not playing through JACK" >&2

# 1. Idle: ten one-second counts after everything settled.
sleep 2
start=$(grep -c '^paints ' "$HARNESS_OUT")
sleep 10
idle=$(grep '^paints ' "$HARNESS_OUT" | awk -v skip="$start" 'NR > skip { s += $2; n++ } END { printf "%d regions in %d s", s, n }')
echo "stopped, after the splash: $idle"

# 2. Playing.
harness_key space
sleep 3
ticks=$(getconf CLK_TCK)
snapshot() {   # "tid cputicks" per thread
  for t in /proc/$HARNESS_PID/task/*; do
    awk -v tid="${t##*/}" '{ sub(/^[^)]*\) /, ""); print tid, $12 + $13 }' "$t/stat"
  done
}
snapshot > before.txt
t0=$(date +%s.%N)
sleep 10
snapshot > after.txt
t1=$(date +%s.%N)
playing_paints=$(grep '^paints ' "$HARNESS_OUT" | tail -n 10 | awk '{ s += $2; n++ } END { printf "%.1f", s / n }')
join before.txt after.txt | awk -v ticks="$ticks" -v wall="$(echo "$t1 - $t0" | bc)" -v pid="$HARNESS_PID" '
  { d = ($3 - $2) / ticks; total += d; if ($1 != pid && d > top) { top = d; toptid = $1 } if ($1 == pid) msg = d }
  END {
    printf "playing 64 tracks: whole process %.1f %% of one core\n", 100 * total / wall
    printf "  audio callback thread (tid %s, the busiest): %.1f %%\n", toptid, 100 * top / wall
    printf "  everything else: %.1f %% (message thread %.1f %%)\n", 100 * (total - top) / wall, 100 * msg / wall
  }'
echo "  regions painted per second while playing: $playing_paints"
harness_shot window-perf-playing
harness_key space
harness_stop
