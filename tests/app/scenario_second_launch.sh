#!/usr/bin/env bash
# A second "Tessik song.tessik" hands the file to the running window, which
# opens it, and quits at once itself.
# Arguments (from ctest): app, screenshot folder, cli.
set -u
app="$1"; export SHOTS="${2:-$PWD/screenshots}"; cli="$3"
here="$(cd "$(dirname "$0")" && pwd)"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
source "$here/window_harness.sh"

harness_start "$app"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$cli" new "$work/song.tessik" --bpm 131 --lanes 3 >/dev/null || harness_fail "tessik-cli new failed"

# Same user and home as the running window (harness_start exported them).
timeout 20 "$app" "$work/song.tessik" >"$work/second.log" 2>&1
rc=$?
[ "$rc" -eq 0 ] || { cat "$work/second.log"; harness_fail "the second launch exited with $rc"; }
grep -q "Tessik is already running: handed it $work/song.tessik" "$work/second.log" \
  || { cat "$work/second.log"; harness_fail "the second launch did not hand the file over"; }

for _ in $(seq 1 50); do harness_log_has "Opened song.tessik" && break; sleep 0.1; done
harness_log_has "Opened song.tessik" || harness_fail "the running window did not open the handed file"
harness_shot second-launch
harness_stop
echo "scenario second launch: passed"
