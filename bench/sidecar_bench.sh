#!/usr/bin/env bash
# Wall time of sidecar commands as the app runs them (interpreter start included):
# analyze on a 10 s loop, extract_melody on 30 s, separate on 60 s of stereo.
# Inputs are generated here. Usage: bench/sidecar_bench.sh [runs per command, default 3]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
PY=/usr/bin/python3
BRAIN="$ROOT/sidecar/brain.py"
RUNS="${1:-3}"
WORK="$(mktemp -d -t tessik_bench.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT

"$PY" - "$ROOT/sidecar/tests" "$WORK" <<'PYEOF'
import sys
import numpy as np
import soundfile as sf
sys.path.insert(0, sys.argv[1])
import synth
work = sys.argv[2]
sr = 44100
loop = synth.drum_loop(128, 10, sr) + 0.5 * synth.bass_line(128, 10, sr=sr)
sf.write(work + "/loop10.wav", np.stack([loop, loop], 1) * 0.6, sr, subtype="PCM_16")
rng = np.random.default_rng(1)
notes, t = [], 0.1
while t < 29.5:
    d = float(rng.choice([0.15, 0.25, 0.4]))
    notes.append((t, d, int(rng.choice([57, 60, 62, 64, 67, 69, 72]))))
    t += d + 0.05
sf.write(work + "/melody30.wav", synth.melody(notes, total=30.0, sr=sr), sr, subtype="PCM_16")
d = synth.drum_loop(126, 60, sr)
b = synth.bass_line(126, 60, sr=sr)
c = np.tile(synth.chord_progression("F", "minor", sr=sr), 11)[:len(d)]
mix = np.stack([d + b + 0.6 * c, d + b + 0.3 * c], 1) * 0.4
sf.write(work + "/song60.wav", mix, sr, subtype="PCM_16")
PYEOF

run() {  # name, request json, target seconds or "-"
  local name="$1" req="$2" target="$3" times=() out
  printf '%s\n' "$req" > "$WORK/req.json"
  for _ in $(seq "$RUNS"); do
    local t0 t1
    t0=$(date +%s.%N)
    out=$("$PY" "$BRAIN" < "$WORK/req.json" 2>/dev/null | tail -n 1)
    t1=$(date +%s.%N)
    case "$out" in *'"ok": true'*) ;; *) echo "$name failed: $out" >&2; exit 1 ;; esac
    times+=("$(echo "$t1 - $t0" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v n="$name" -v tg="$target" '
    { v[NR] = $1 } END {
      med = v[int((NR + 1) / 2)]
      printf "%-16s best %6.3f s  median %6.3f s  (%d runs)%s\n", n, v[1], med, NR,
             (tg == "-" ? "" : sprintf("  target < %s s: %s", tg, (med < tg ? "met" : "MISSED"))) }'
}

run analyze "{\"id\":1,\"cmd\":\"analyze\",\"args\":{\"file\":\"$WORK/loop10.wav\"}}" 1.5
run extract_melody "{\"id\":2,\"cmd\":\"extract_melody\",\"args\":{\"file\":\"$WORK/melody30.wav\",\"offset_sec\":0,\"length_sec\":0}}" 3
run separate "{\"id\":3,\"cmd\":\"separate\",\"args\":{\"file\":\"$WORK/song60.wav\",\"out_dir\":\"$WORK/stems\"}}" -
