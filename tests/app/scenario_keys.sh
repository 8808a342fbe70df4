#!/usr/bin/env bash
# The real window under Xvfb: type a tempo into the BPM box and press Return;
# with no click in between, Space then plays and Ctrl+Z takes the tempo back.
# The tempo is read from the slider's thumb in screenshots, the transport from
# the window title (its face turns to the playing face).
# Arguments (from ctest): app, screenshot folder, cli.
set -u
app="$1"; export SHOTS="${2:-$PWD/screenshots}"
here="$(cd "$(dirname "$0")" && pwd)"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
source "$here/window_harness.sh"

# Window coordinates: the BPM field right of its slider, the row through the
# slider's thumb above its track, and the Arrange button.
bpm_field_x=434; bpm_field_y=21
thumb_row=17; slider_left=308; slider_right=410
accent="108 92 231"; arrange_x=908; button_y=21

# The thumb's centre column in screenshot NAME (pixels of the accent colour in the thumb's row).
thumb_x() {
  local name="$1" ox oy
  read -r ox oy < <(harness_origin)
  convert "$SHOTS/$name.png" -crop "$((slider_right - slider_left))x1+$((ox + slider_left))+$((oy + thumb_row))" txt:- \
    | sed -n 's/^\([0-9]*\),0: (\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3 \4/p' \
    | awk -v left="$slider_left" '$2 > 90 && $2 < 130 && $3 > 70 && $3 < 115 && $4 > 200 { sum += $1 + left; n++ }
                                  END { if (n > 0) printf "%d\n", sum / n; else print "none" }'
}

window_title() { xdotool getwindowname "$HARNESS_WID"; }

harness_start "$app"

harness_shot keys-start
start_x=$(thumb_x keys-start)
[ "$start_x" != none ] || harness_fail "no tempo thumb found at start"
idle_title=$(window_title)

harness_click $bpm_field_x $bpm_field_y
harness_key ctrl+a 1 3 3
harness_shot keys-typing
harness_pixel_near keys-typing $arrange_x $button_y $accent || harness_fail "1 and 3 typed into the field switched the view"
harness_key Return
harness_shot keys-typed
typed_x=$(thumb_x keys-typed)
[ "$typed_x" != none ] && [ $((typed_x - start_x)) -ge 5 ] \
  || harness_fail "the typed tempo did not apply (thumb at $start_x, then $typed_x)"

# The tempo edit put the unsaved mark in the title: the idle title from here on.
idle_title=$(window_title)

# No click: the next keys go straight to the commands.
harness_key space
playing_title=$(window_title)
[ "$playing_title" != "$idle_title" ] || harness_fail "Space after Return did not play (title \"$playing_title\")"
harness_key space
[ "$(window_title)" = "$idle_title" ] || harness_fail "the second Space did not pause"

harness_key ctrl+z
harness_shot keys-undone
undone_x=$(thumb_x keys-undone)
[ "$undone_x" != none ] && [ "${undone_x}" -ge $((start_x - 1)) ] && [ "${undone_x}" -le $((start_x + 1)) ] \
  || harness_fail "Ctrl+Z did not take the tempo back (thumb at $start_x, typed $typed_x, after undo $undone_x)"

harness_log_has "Tessik ready" || harness_fail "no start-up line"
harness_stop
echo "scenario keys: passed"
