#!/usr/bin/env bash
# The real window under Xvfb: "2" shows the mixer, "1" the arrangement again.
# Arguments (from ctest): app, screenshot folder, cli.
set -u
app="$1"; export SHOTS="${2:-$PWD/screenshots}"
here="$(cd "$(dirname "$0")" && pwd)"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
source "$here/window_harness.sh"

# View buttons (window coordinates): a point inside each, away from its label.
accent="108 92 231"; face="31 34 48"
mix_x=977; arrange_x=908; button_y=21

harness_start "$app"

harness_key 2
harness_shot views-mixer
harness_pixel_near views-mixer $mix_x $button_y $accent || harness_fail "the Mix button is not on after 2"
harness_pixel_near views-mixer $arrange_x $button_y $face || harness_fail "the Arrange button is still on after 2"

harness_key 1
harness_shot views-arrange
harness_pixel_near views-arrange $arrange_x $button_y $accent || harness_fail "the Arrange button is not on after 1"
harness_pixel_near views-arrange $mix_x $button_y $face || harness_fail "the Mix button is still on after 1"

harness_log_has "Tessik ready" || harness_fail "no start-up line"
harness_stop
echo "scenario views: passed"
