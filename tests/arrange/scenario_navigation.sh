#!/usr/bin/env bash
# Finding your way in the real window: a 128-bar arrangement made with
# tessik-cli, opened in Tessik; "z" zooms to fit the whole song; an edit puts
# the unsaved mark in the title and a save takes it away.
# Arguments: the Tessik binary, the screenshot folder, the tessik-cli binary.
set -u
APP="$1"
SHOTS="$2"
CLI="$3"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../app/window_harness.sh"

harness_scratch
sox -n -r 44100 -c 1 "$work/kick_128bpm.wav" synth 0.46875 sine 50 fade q 0.001 0.46875 0.4 repeat 7 || harness_fail "sox"

project="$work/Warehouse_Tool.tessik"
"$CLI" new "$project" --bpm 128 --lanes 2 >/dev/null || harness_fail "tessik-cli new"
kick=$("$CLI" import "$project" "$work/kick_128bpm.wav" | awk -F'\t' '{print $1}') || harness_fail "tessik-cli import"
[ -n "$kick" ] || harness_fail "import gave no sample id"
# The first and the last four bars of a 128-bar form, both on lane 1.
cat > "$work/plan.json" <<JSON
[
 {"cmd": "add_clip", "args": {"track_id": 1, "sample_id": $kick, "start_beats": 0, "len_beats": 16}},
 {"cmd": "add_clip", "args": {"track_id": 1, "sample_id": $kick, "start_beats": 496, "len_beats": 16}}
]
JSON
"$CLI" apply "$project" "$work/plan.json" >"$work/apply.log" 2>&1 || { cat "$work/apply.log" >&2; harness_fail "tessik-cli apply"; }

harness_start "$APP" "$project"
# The title is UTF-8 (an em dash): read it in a UTF-8 locale.
title() { LC_ALL=C.UTF-8 xdotool getwindowname "$HARNESS_WID"; }
# The project opens after its samples decode: wait for its name in the title.
wait_title() {
  for _ in $(seq 1 150); do
    case "$(title)" in $1) return 0 ;; esac
    sleep 0.1
  done
  return 1
}
wait_title "Warehouse_Tool — Tessik*" || harness_fail "title of the opened project is '$(title)'"

# Hide the assistant panel (the face button, left of Undo) so the lanes reach the status bar.
harness_click 428 63

# The lanes start at x 435 (300 sidebar, 5 px divider, 130 headers), lane 1's middle is at
# y 84 + 28 + 33. At 24 px per beat x 740 of the lanes is beat 31: empty.
laneX=$((435 + 740))
laneY=$((84 + 28 + 33))
harness_shot navigation-before-fit
read -r r g b < <(harness_pixel navigation-before-fit "$laneX" "$laneY")
[ $((r + g + b)) -lt 120 ] || harness_fail "beat 31 of lane 1 is not empty before the fit ($r $g $b)"

# Click an empty spot of lane 2 (focus in the lanes), then zoom to fit: the
# last clip (beats 496..512) now sits near the right end of the lanes.
harness_click 600 $((84 + 28 + 66 + 33))
harness_key z
harness_shot navigation-zoom-to-fit
read -r r g b < <(harness_pixel navigation-zoom-to-fit "$laneX" "$laneY")
[ $((r + g + b)) -gt 150 ] || harness_fail "the last clip is not in view after zoom to fit ($r $g $b)"

# An edit: the title gets its star; Ctrl+S saves and takes it away.
harness_key ctrl+a
harness_key Delete
wait_title "Warehouse_Tool\* — Tessik*" || harness_fail "no unsaved mark after an edit: '$(title)'" 
harness_shot navigation-unsaved
harness_key ctrl+s
wait_title "Warehouse_Tool — Tessik*" || harness_fail "the unsaved mark stayed after saving: '$(title)'" 

harness_stop
echo "scenario navigation: ok"
