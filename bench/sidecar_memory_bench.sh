#!/usr/bin/env bash
# Peak memory (resident set of the sidecar process) and wall time of "segment" and
# "separate" (signal-processing split) on a long song, run as the app runs them.
# The song is generated here: MINUTES of 44.1 kHz stereo as WAV, and the same as
# M4A for the compressed path (decoded through ffmpeg in blocks).
# Usage: bench/sidecar_memory_bench.sh [minutes, default 10]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
PY=/usr/bin/python3
BRAIN="$ROOT/sidecar/brain.py"
MINUTES="${1:-10}"
WORK="$(mktemp -d -t tessik_membench.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT

# One minute of material, written again and again so the generator stays small.
"$PY" - "$ROOT/sidecar/tests" "$WORK/song.wav" "$MINUTES" <<'PYEOF'
import sys
import numpy as np
import soundfile as sf
sys.path.insert(0, sys.argv[1])
import synth
sr, minutes = 44100, float(sys.argv[3])
d = synth.drum_loop(126, 60, sr)
b = synth.bass_line(126, 60, sr=sr)
c = np.tile(synth.chord_progression("F", "minor", sr=sr), 11)[:len(d)]
v = np.zeros(len(d), np.float32)
for start in range(0, 60, 8):   # sung-like phrases with gaps, so segment finds some
    synth.place(v, synth.melody([(i * 0.4, 0.35, 60 + [0, 3, 7, 5][i % 4]) for i in range(10)]), start + 1, sr)
minute = np.stack([d + b + 0.6 * c + v, d + b + 0.3 * c + v], 1) * 0.3
with sf.SoundFile(sys.argv[2], "w", sr, 2, "PCM_16") as f:
    left = minutes * 60
    while left > 0:
        f.write(minute[:int(min(60, left) * sr)])
        left -= 60
PYEOF

if command -v ffmpeg >/dev/null; then
  ffmpeg -nostdin -v error -y -i "$WORK/song.wav" -c:a aac -b:a 192k "$WORK/song.m4a"
fi

measure() {  # name, request json
  printf '%s\n' "$2" > "$WORK/req.json"
  "$PY" - "$PY" "$BRAIN" "$WORK/req.json" "$1" <<'PYEOF'
import json, os, resource, subprocess, sys, time
py, brain, req, name = sys.argv[1:5]
env = dict(os.environ, TESSIK_SEPARATOR="dsp", TESSIK_TIME_LIMIT_SEC="3600")
t0 = time.monotonic()
with open(req, "rb") as f:
    out = subprocess.run([py, brain], stdin=f, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env).stdout
wall = time.monotonic() - t0
peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0
reply = json.loads(out.decode().strip().splitlines()[-1])
if not reply.get("ok"):
    sys.exit("%s failed: %s" % (name, reply))
print("%-22s peak %7.1f MB   wall %7.1f s" % (name, peak_mb, wall))
PYEOF
}

echo "sidecar memory on ${MINUTES} minutes of 44.1 kHz stereo"
measure "segment wav" "{\"id\":1,\"cmd\":\"segment\",\"args\":{\"file\":\"$WORK/song.wav\"}}"
measure "separate wav" "{\"id\":2,\"cmd\":\"separate\",\"args\":{\"file\":\"$WORK/song.wav\",\"out_dir\":\"$WORK/wav_stems\"}}"
if [ -f "$WORK/song.m4a" ]; then
  rm -rf "$WORK/wav_stems"
  measure "segment m4a" "{\"id\":3,\"cmd\":\"segment\",\"args\":{\"file\":\"$WORK/song.m4a\"}}"
  measure "separate m4a" "{\"id\":4,\"cmd\":\"separate\",\"args\":{\"file\":\"$WORK/song.m4a\",\"out_dir\":\"$WORK/m4a_stems\"}}"
fi
