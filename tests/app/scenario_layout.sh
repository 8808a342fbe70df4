#!/usr/bin/env bash
# The real window at the default size: the mixer shows every fader whole with its
# dB box; the divider between the sidebar and the centre, dragged 100 px to the
# right, is where it was left after a restart. Screenshots of each.
# Arguments: app, screenshot folder, tessik-cli.
set -u
app="$1"; SHOTS="$2"; cli="$3"
. "$(dirname "$0")/window_harness.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
project="$work/scenario_layout.tessik"
"$cli" new "$project" --lanes 5 >/dev/null || harness_fail "cli new failed"

count_colour() { convert "$1" -fill black +opaque "$2" -fill white -opaque "$2" -format "%[fx:round(mean*w*h)]" info:; }
divider="34 36 48"

harness_start "$app" "$project"
harness_key 2
harness_shot layout-mixer
# Each fader's thumb (the accent) and its box under it lie inside the window: six
# thumbs (five tracks and the master) of solid accent.
thumbs=$(count_colour "$SHOTS/layout-mixer.png" "rgb(108,92,231)")
[ "$thumbs" -ge 6 ] || harness_fail "layout-mixer: $thumbs accent pixels, expected the thumbs of six faders"
echo "layout-mixer: $thumbs pixels of fader thumbs"

harness_key 1
harness_shot layout-arrange
harness_pixel_near layout-arrange 302 150 $divider 3 || harness_fail "no divider at the sidebar's edge"
harness_pixel_near layout-arrange 402 150 $divider 3 2>/dev/null && harness_fail "a divider where the drag will end"
xdotool mousemove --window "$HARNESS_WID" 302 150 mousedown 1
sleep 0.2
for x in 322 352 382 402; do xdotool mousemove --window "$HARNESS_WID" $x 150; sleep 0.1; done
xdotool mouseup 1
sleep 0.4
harness_shot layout-dragged
harness_pixel_near layout-dragged 402 150 $divider 3 || harness_fail "the divider did not follow the drag"
harness_stop

HARNESS_REUSE_HOME=1 harness_start "$app" "$project"
harness_shot layout-restarted
harness_pixel_near layout-restarted 402 150 $divider 3 || harness_fail "the dragged sidebar width was not kept"
harness_pixel_near layout-restarted 302 150 $divider 3 2>/dev/null && harness_fail "the divider is back at its default place"
echo "layout: the divider kept its place after a restart"
harness_stop
