#!/usr/bin/env bash
# The arrangement in the real window: an 8-track project with clips, automation
# and markers made with tessik-cli, opened in Tessik; a loop dragged out on the
# ruler; screenshots in clip and automation mode.
# Arguments: the Tessik binary, the screenshot folder, the tessik-cli binary.
set -u
APP="$1"
SHOTS="$2"
CLI="$3"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../app/window_harness.sh"

harness_scratch
# Loops at 128 bpm: one beat is 0.46875 s.
sox -n -r 44100 -c 1 "$work/kick_128bpm.wav" synth 0.46875 sine 50 fade q 0.001 0.46875 0.4 repeat 7 || harness_fail "sox"
sox -n -r 44100 -c 1 "$work/hats_128bpm.wav" synth 0.234375 whitenoise fade q 0.001 0.234375 0.2 vol 0.3 repeat 15 || harness_fail "sox"
sox -n -r 44100 -c 1 "$work/bass_Am_128bpm.wav" synth 0.234375 sawtooth 55 fade q 0.001 0.234375 0.1 vol 0.5 repeat 31 || harness_fail "sox"
sox -n -r 44100 -c 1 "$work/pad_Am.wav" synth 7.5 sine 220 sine 330 fade q 1 7.5 2 vol 0.4 || harness_fail "sox"
sox -n -r 44100 -c 1 "$work/vocal_hook.wav" synth 1.875 sine 440 tremolo 3 80 vol 0.5 pad 1.875 0 || harness_fail "sox"

project="$work/arrangement.tessik"
"$CLI" new "$project" --bpm 128 --lanes 8 >/dev/null || harness_fail "tessik-cli new"
ids=$("$CLI" import "$project" "$work"/kick_128bpm.wav "$work"/hats_128bpm.wav "$work"/bass_Am_128bpm.wav \
      "$work"/pad_Am.wav "$work"/vocal_hook.wav) || harness_fail "tessik-cli import"
kick=$(echo "$ids" | awk -F'\t' '$2=="kick_128bpm"{print $1}')
hats=$(echo "$ids" | awk -F'\t' '$2=="hats_128bpm"{print $1}')
bass=$(echo "$ids" | awk -F'\t' '$2=="bass_Am_128bpm"{print $1}')
pad=$(echo "$ids" | awk -F'\t' '$2=="pad_Am"{print $1}')
vocal=$(echo "$ids" | awk -F'\t' '$2=="vocal_hook"{print $1}')
[ -n "$kick" ] && [ -n "$vocal" ] || harness_fail "import gave no sample ids: $ids"

# Tracks 1..8; clips numbered from 1 in the order they are added.
cat > "$work/plan.json" <<JSON
[
 {"cmd": "rename_track", "args": {"track_id": 1, "name": "Kick"}},
 {"cmd": "rename_track", "args": {"track_id": 2, "name": "Hats"}},
 {"cmd": "rename_track", "args": {"track_id": 3, "name": "Bass"}},
 {"cmd": "rename_track", "args": {"track_id": 4, "name": "Pad"}},
 {"cmd": "rename_track", "args": {"track_id": 5, "name": "Vocal"}},
 {"cmd": "rename_track", "args": {"track_id": 6, "name": "Perc"}},
 {"cmd": "rename_track", "args": {"track_id": 7, "name": "FX"}},
 {"cmd": "rename_track", "args": {"track_id": 8, "name": "Bass 2"}},
 {"cmd": "add_clip", "args": {"track_id": 1, "sample_id": $kick, "start_beats": 0, "len_beats": 32}},
 {"cmd": "add_clip", "args": {"track_id": 2, "sample_id": $hats, "start_beats": 8, "len_beats": 24}},
 {"cmd": "add_clip", "args": {"track_id": 3, "sample_id": $bass, "start_beats": 16, "len_beats": 16}},
 {"cmd": "add_clip", "args": {"track_id": 4, "sample_id": $pad, "start_beats": 0, "len_beats": 16}},
 {"cmd": "add_clip", "args": {"track_id": 5, "sample_id": $vocal, "start_beats": 12, "len_beats": 8}},
 {"cmd": "add_clip", "args": {"track_id": 6, "sample_id": $hats, "start_beats": 20, "len_beats": 4}},
 {"cmd": "add_clip", "args": {"track_id": 7, "sample_id": $kick, "start_beats": 15, "len_beats": 0.5}},
 {"cmd": "add_clip", "args": {"track_id": 8, "sample_id": $bass, "start_beats": 24, "len_beats": 8}},
 {"cmd": "set_clip_fades", "args": {"clip_id": 4, "in_beats": 4, "out_beats": 4}},
 {"cmd": "set_clip_fades", "args": {"clip_id": 5, "in_beats": 0.5, "out_beats": 1}},
 {"cmd": "automate", "args": {"track_id": 3, "target": "gain",
   "points": [{"beat": 16, "value": 0.3}, {"beat": 20, "value": 1.2}, {"beat": 24, "value": 0.6}, {"beat": 28, "value": 1.3}]}},
 {"cmd": "automate", "args": {"track_id": 4, "target": "gain", "points": [{"beat": 0, "value": 0.1}, {"beat": 12, "value": 1.0}]}},
 {"cmd": "add_marker", "args": {"name": "Intro", "beat": 0}},
 {"cmd": "add_marker", "args": {"name": "Build", "beat": 8}},
 {"cmd": "add_marker", "args": {"name": "Drop", "beat": 16}}
]
JSON
"$CLI" apply "$project" "$work/plan.json" >"$work/apply.log" 2>&1 || { cat "$work/apply.log" >&2; harness_fail "tessik-cli apply"; }
grep -q "applied 23 of 23" "$work/apply.log" || { cat "$work/apply.log" >&2; harness_fail "not every action applied"; }

harness_start "$APP" "$project"

# Hide the assistant panel (the face button, left of Undo) so the lanes reach the status bar.
harness_click 428 63

# Window geometry: where the timeline's ruler is on the screen. The window is
# 1200 x 720 with an 84-pixel toolbar and a 300-pixel sidebar; the ruler starts
# 130 pixels into the timeline. 24 pixels per beat.
eval "$(xdotool getwindowgeometry --shell "$HARNESS_WID")"
rulerX=$((300 + 130))
rulerY=$((84 + 8))   # above the marker labels, away from the playhead: a loop drag
beatX() { echo $((rulerX + $1 * 24)); }

# Drag a loop from beat 8 to beat 24.
xdotool mousemove --window "$HARNESS_WID" "$(beatX 8)" "$rulerY" mousedown 1
sleep 0.2
xdotool mousemove --window "$HARNESS_WID" "$(beatX 12)" "$rulerY"
sleep 0.1
xdotool mousemove --window "$HARNESS_WID" "$(beatX 24)" "$rulerY" mouseup 1
sleep 0.5

harness_shot arrangement-window

# The loop band in the ruler (y 0..12) between beats 8 and 24 is teal over the
# ruler's dark grey: read one pixel of the screenshot.
pixel=$(convert "$SHOTS/arrangement-window.png" -format "%[fx:int(255*p{$((X + $(beatX 16))),$((Y + 84 + 5))}.g)]" info:)
[ "${pixel:-0}" -gt 60 ] || harness_fail "no loop band in the ruler (green $pixel)"
# Outside the loop the ruler stays dark.
pixel=$(convert "$SHOTS/arrangement-window.png" -format "%[fx:int(255*p{$((X + $(beatX 28))),$((Y + 84 + 5))}.g)]" info:)
[ "${pixel:-255}" -lt 40 ] || harness_fail "the loop band runs past beat 24 (green $pixel)"

# Automation mode (A) shows the gain curves: the Bass lane's curve runs level at
# its first point's value before its clip (beat 16), where the lane was empty.
curve="660 293 1 193 155 20"
harness_pixel_near arrangement-window $curve 2>/dev/null && harness_fail "a gain curve shows before automation mode"
harness_key a
harness_shot arrangement-window-automation
harness_pixel_near arrangement-window-automation $curve || harness_fail "no gain curve in automation mode"
harness_log_has "Tessik ready" || harness_fail "no start-up line"

# The status bar's Log button opens the whole log above the bar, over the
# lower part of the sidebar too.
log_panel="260 580 12 13 18 6"
harness_pixel_near arrangement-window-automation $log_panel 2>/dev/null && harness_fail "the log shows before its button is clicked"
harness_click 27 707
harness_shot arrangement-window-log
harness_pixel_near arrangement-window-log $log_panel || harness_fail "the Log button did not open the log"

harness_stop
echo "scenario arrangement: ok"
