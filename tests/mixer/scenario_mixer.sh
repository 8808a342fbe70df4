#!/usr/bin/env bash
# The real window: "2" shows the mixer (5 tracks and the master, all in view), "3" the effects
# rack (four units on the first track), "4" the notes view, where a click on the
# melody list's row opens the clip in the piano roll. Screenshots of each.
# Arguments: app, screenshot folder, tessik-cli.
set -u
app="$1"; SHOTS="$2"; cli="$3"
. "$(dirname "$0")/../app/window_harness.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
project="$work/scenario_mixer.tessik"

# Five lanes, a tone clip on the first with four effects, and a melody on the clip.
sox -n -r 44100 -c 1 "$work/tone.wav" synth 2 sine 220 vol 0.5 >/dev/null 2>&1 || harness_fail "sox failed"
"$cli" new "$project" --lanes 5 >/dev/null || harness_fail "cli new failed"
"$cli" import "$project" "$work/tone.wav" >/dev/null || harness_fail "cli import failed"
cat > "$work/plan.json" <<'JSON'
[ {"cmd": "add_clip", "args": {"track_id": 1, "sample_id": 1, "start_beats": 0, "len_beats": 4}},
  {"cmd": "add_fx", "args": {"track_id": 1, "type": "filter"}},
  {"cmd": "add_fx", "args": {"track_id": 1, "type": "delay"}},
  {"cmd": "add_fx", "args": {"track_id": 1, "type": "reverb"}},
  {"cmd": "add_fx", "args": {"track_id": 1, "type": "comp"}} ]
JSON
"$cli" apply "$project" "$work/plan.json" >/dev/null || harness_fail "cli apply failed"
/usr/bin/python3 - "$project" <<'PY' || harness_fail "could not add the melody"
import sys, time, xml.etree.ElementTree as ET
path = sys.argv[1]
tree = ET.parse(path)
clip = tree.getroot().find("./TRACKS/TRACK/CLIPS/CLIP")
clip.set("melodyKey", "A"); clip.set("melodyMode", "minor")
melody = ET.SubElement(clip, "MELODY", extractedAt=str(int(time.time() * 1000) - 90000))
for pitch, start, length in [(57, 0, 1), (60, 1, 0.5), (64, 1.5, 0.5), (69, 2, 1), (67, 3, 0.5), (64, 3.5, 0.5)]:
    ET.SubElement(melody, "NOTE", pitch=str(pitch), noteStart=str(start), noteLen=str(length))
tree.write(path, encoding="UTF-8", xml_declaration=True)
PY

# Pixels of one exact colour in a screenshot.
count_colour() { convert "$1" -fill black +opaque "$2" -fill white -opaque "$2" -format "%[fx:round(mean*w*h)]" info:; }
expect_colour() {
  local n; n=$(count_colour "$SHOTS/$1.png" "$2")
  [ "$n" -ge "$3" ] || harness_fail "$1: only $n pixels of $2 ($4)"
  echo "$1: $n pixels of $2 ($4)"
}

harness_start "$app" "$project"
harness_shot scenario_arrange

# Track strips found in a screenshot: each strip, 133 pixels apart, has its EQ
# display (near-black) and its fader knob at 0 dB (the accent) at fixed places
# that no other view paints so; the faders are whole at the default size.
strips_in() {
  local shot="$1" n=0 k
  for k in 0 1 2 3 4 5 6; do
    harness_pixel_near "$shot" $((372 + 133 * k)) 125 12 13 17 4 2>/dev/null \
      && harness_pixel_near "$shot" $((358 + 133 * k)) 329 108 92 231 8 2>/dev/null \
      && n=$((n + 1))
  done
  echo "$n"
}

harness_key 2
harness_shot scenario_mixer
expect_colour scenario_mixer "rgb(30,26,40)" 20000 "the master strip"
expect_colour scenario_mixer "rgb(23,25,34)" 150000 "five track strips and the toolbar"
n=$(strips_in scenario_mixer)
[ "$n" -eq 5 ] || harness_fail "scenario_mixer: $n track strips, expected 5"
n=$(strips_in scenario_arrange)
[ "$n" -eq 0 ] || harness_fail "scenario_arrange: $n track strips, expected none before the mixer shows"
echo "scenario_mixer: 5 track strips (the arrangement had none)"

harness_key 3
harness_shot scenario_fx_rack
expect_colour scenario_fx_rack "rgb(28,30,42)" 120000 "unit panels, the last ones scrolled out of view"
[ "$(strips_in scenario_fx_rack)" -eq 0 ] || harness_fail "scenario_fx_rack: the mixer's strips are still showing"
[ "$(count_colour "$SHOTS/scenario_fx_rack.png" "rgb(30,26,40)")" -lt 1000 ] || harness_fail "scenario_fx_rack: the master strip is still showing"

harness_key 4
harness_click 150 127   # the first row of the melody list, below its header
harness_shot scenario_notes
expect_colour scenario_notes "rgb(16,17,23)" 50000 "the piano roll's background"
expect_colour scenario_notes "rgb(0,210,168)" 1500 "notes"
[ "$(count_colour "$SHOTS/scenario_notes.png" "rgb(28,30,42)")" -lt 1000 ] || harness_fail "scenario_notes: the effect units are still showing"

harness_stop
