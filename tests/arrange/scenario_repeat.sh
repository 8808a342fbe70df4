#!/usr/bin/env bash
# Everyday arrangement moves in the real window: a clap on beats 2 and 4 made
# into 32 bars in a handful of gestures (copy, paste, a selection rectangle,
# Repeat), and a short clip moved by its middle without being trimmed. The
# saved project is read back to check what the gestures did.
# Arguments: the Tessik binary, the screenshot folder, the tessik-cli binary.
set -u
APP="$1"
SHOTS="$2"
CLI="$3"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../app/window_harness.sh"

harness_scratch
sox -n -r 44100 -c 1 "$work/clap.wav" synth 0.2 pinknoise fade q 0.001 0.2 0.15 || harness_fail "sox"

project="$work/Clap_Pattern.tessik"
"$CLI" new "$project" --bpm 120 --lanes 3 >/dev/null || harness_fail "tessik-cli new"
clap=$("$CLI" import "$project" "$work/clap.wav" | awk -F'\t' '{print $1}') || harness_fail "tessik-cli import"
[ -n "$clap" ] || harness_fail "import gave no sample id"
# One clap on beat 2 of bar 1 (lane 1), and a short clip (half a beat) on lane 3 at beat 8.
cat > "$work/plan.json" <<JSON
[
 {"cmd": "add_clip", "args": {"track_id": 1, "sample_id": $clap, "start_beats": 1, "len_beats": 0.5}},
 {"cmd": "add_clip", "args": {"track_id": 3, "sample_id": $clap, "start_beats": 8, "len_beats": 0.5}}
]
JSON
"$CLI" apply "$project" "$work/plan.json" >"$work/apply.log" 2>&1 || { cat "$work/apply.log" >&2; harness_fail "tessik-cli apply"; }

harness_start "$APP" "$project"
# Hide the assistant panel (the face button, left of Undo) so the lanes reach the status bar.
harness_click 428 63

# Lanes start at x 435 (300 sidebar, a 5 px divider, 130 headers), y 112 (84
# toolbar + 28 ruler); 24 px per beat, 66 px per lane.
beatX() { echo $((435 + $1 * 24)); }
laneY() { echo $((112 + $1 * 66 + 40)); }

# 1: click the clap. 2: copy. 3: click lane 1 at beat 3. 4: paste.
harness_click $(( $(beatX 1) + 6 )) "$(laneY 0)"
harness_key ctrl+c
harness_click $(( $(beatX 3) + 2 )) "$(laneY 0)"
harness_key ctrl+v
# 5: a selection rectangle over both claps, from empty lane space left of the first.
xdotool mousemove --window "$HARNESS_WID" $(( $(beatX 0) + 8 )) $(( $(laneY 0) - 30 )) mousedown 1
sleep 0.2
xdotool mousemove --window "$HARNESS_WID" $(( $(beatX 2) )) $(( $(laneY 0) ))
sleep 0.1
xdotool mousemove --window "$HARNESS_WID" $(( $(beatX 4) - 4 )) $(( $(laneY 0) + 10 )) mouseup 1
sleep 0.4
harness_shot repeat-selected
# 6: Repeat (Ctrl+R), 7: 31 times, Return.
harness_key ctrl+r
sleep 0.5
harness_shot repeat-dialog
harness_key ctrl+a 3 1
harness_key Return
sleep 0.5

# The short clip on lane 3, pressed in its middle and dragged two beats on.
short_x=$(( $(beatX 8) + 6 ))
xdotool mousemove --window "$HARNESS_WID" "$short_x" "$(laneY 2)" mousedown 1
sleep 0.2
xdotool mousemove --window "$HARNESS_WID" $(( short_x + 24 )) "$(laneY 2)"
sleep 0.1
xdotool mousemove --window "$HARNESS_WID" $(( short_x + 48 )) "$(laneY 2)" mouseup 1
sleep 0.4
# The whole song in view for the screenshot.
harness_key z
harness_shot repeat-done

harness_key ctrl+s
sleep 1
harness_stop

/usr/bin/python3 - "$project" <<'PY' || harness_fail "the saved project does not show the gestures' result"
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
tracks = root.find("TRACKS").findall("TRACK")
lane1 = sorted(float(c.get("startBeats")) for c in tracks[0].find("CLIPS").findall("CLIP"))
want = sorted([bar * 4 + 1.0 for bar in range(32)] + [bar * 4 + 3.0 for bar in range(32)])
if lane1 != want:
    sys.exit("lane 1 holds %d claps at %s, expected beats 2 and 4 of 32 bars" % (len(lane1), lane1[:8]))
short = tracks[2].find("CLIPS").findall("CLIP")
if len(short) != 1:
    sys.exit("lane 3 holds %d clips" % len(short))
start, length = float(short[0].get("startBeats")), float(short[0].get("lenBeats"))
if (start, length) != (10.0, 0.5):
    sys.exit("the short clip is at %s for %s beats, expected 10 for 0.5 (moved, not trimmed)" % (start, length))
PY
echo "scenario repeat: ok"
