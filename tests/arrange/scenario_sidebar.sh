#!/usr/bin/env bash
# The sidebar in the real window: a project with samples in several buckets (and
# clips using them), the library in "Project" and "All Samples" mode, and the tag
# editor opened by a double-click on a library row.
# Arguments: app, screenshot folder, tessik-cli.
set -u
APP="$1"
SHOTS="$2"
CLI="$3"
export SHOTS
source "$(dirname "$0")/../app/window_harness.sh"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
# No analysis: the buckets come from the file names alone, the same on every run.
export PLINTHMOOR_BRAIN=/nonexistent/tessik-scenario/brain.py

tone() { sox -q -n -r 44100 -c 2 "$1" synth "$2" sine "$3" fade 0 "$2" 0.2 || harness_fail "sox could not write $1"; }
tone "$WORK/kick_128bpm.wav" 0.5 55
tone "$WORK/hat_open_128.wav" 0.25 8000
tone "$WORK/bass_Am_124.wav" 1.9 110
tone "$WORK/pad_Fmin_124.wav" 3.8 349
tone "$WORK/vocal_hook_Cmaj.wav" 1.9 523
tone "$WORK/noise_riser.wav" 3.8 2000

"$CLI" new "$WORK/song.tessik" --bpm 128 --lanes 4 >/dev/null || harness_fail "tessik-cli new failed"
"$CLI" import "$WORK/song.tessik" "$WORK"/kick_128bpm.wav "$WORK"/hat_open_128.wav "$WORK"/bass_Am_124.wav \
    "$WORK"/pad_Fmin_124.wav "$WORK"/vocal_hook_Cmaj.wav "$WORK"/noise_riser.wav >/dev/null 2>&1 \
    || harness_fail "tessik-cli import failed"
cat > "$WORK/plan.json" <<'JSON'
[{"cmd": "add_clip", "args": {"track_id": 1, "sample_id": 1, "start_beats": 0, "len_beats": 16}},
 {"cmd": "add_clip", "args": {"track_id": 2, "sample_id": 3, "start_beats": 0, "len_beats": 16}},
 {"cmd": "add_clip", "args": {"track_id": 3, "sample_id": 4, "start_beats": 8}},
 {"cmd": "add_clip", "args": {"track_id": 4, "sample_id": 5, "start_beats": 4}}]
JSON
"$CLI" apply "$WORK/song.tessik" "$WORK/plan.json" >/dev/null 2>&1 || harness_fail "tessik-cli apply failed"

# The samples folder of "All Samples": one file of the project and one more, in
# different buckets so their rows do not depend on the order of the listing.
export TESSIK_SAMPLES_DIR="$WORK/folder"
mkdir -p "$TESSIK_SAMPLES_DIR/pack"
cp "$WORK/bass_Am_124.wav" "$TESSIK_SAMPLES_DIR/pack/"
tone "$TESSIK_SAMPLES_DIR/snare_roll_130.wav" 0.5 300

harness_start "$APP" "$WORK/song.tessik"
harness_log_has "Opened song.tessik" || harness_fail "the project did not open"
harness_shot sidebar_library_project

# Mode box (top of the sidebar, under the 84-pixel toolbar): open it, take the second item.
harness_click 180 95
harness_key Down Return
sleep 1.5   # the folder scan runs in the background
harness_shot sidebar_library_all_samples

# A double-click on a folder row imports the file and goes back to "Project".
# The list starts at y 176 with 24-pixel rows: the Drums header, then snare_roll_130.
xdotool mousemove --window "$HARNESS_WID" 120 212 click --repeat 2 --delay 80 1
harness_wait_log "Imported snare_roll_130" || harness_fail "the double-click did not import the folder file"
sleep 1   # the list goes back to "Project"

# A double-click on a project row (kick_128bpm) opens the tag editor with its tempo
# field focused; "fast" is no tempo, and Save says so.
xdotool mousemove --window "$HARNESS_WID" 120 212 click --repeat 2 --delay 80 1
sleep 1
xdotool type --delay 50 "fast"
sleep 0.3
harness_shot sidebar_tag_editor
harness_key Return
harness_wait_log "is not a tempo" || harness_fail "the tag editor did not save"

harness_stop
echo "scenario sidebar: ok"
