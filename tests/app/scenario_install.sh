#!/usr/bin/env bash
# cmake --install into a temporary prefix, then run what was installed: the
# CLI imports a sample and the installed sidecar analyses it (found beside bin/
# as share/tessik/sidecar), and the installed app starts and quits cleanly.
# Arguments (from ctest): app, screenshot folder, cli.
set -u
app="$1"; export SHOTS="${2:-$PWD/screenshots}"
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$(dirname "$app")" && pwd)"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
source "$here/window_harness.sh"

prefix="$(mktemp -d)"
work="$(mktemp -d)"
trap 'rm -rf "$prefix" "$work"' EXIT

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; harness_fail "cmake --install failed"; }

for f in bin/Tessik bin/tessik-cli share/tessik/sidecar/brain.py share/applications/tessik.desktop \
         share/icons/hicolor/256x256/apps/tessik.png share/mime/packages/tessik.xml; do
  [ -e "$prefix/$f" ] || harness_fail "not installed: $f"
done
[ -x "$prefix/bin/Tessik" ] && [ -x "$prefix/bin/tessik-cli" ] || harness_fail "installed binaries are not executable"
[ -d "$prefix/share/tessik/sidecar/tests" ] && harness_fail "the sidecar's tests were installed"

# The desktop entry and the MIME type agree, and the icon is a 256 x 256 PNG.
grep -q '^Exec=Tessik %f$' "$prefix/share/applications/tessik.desktop" || harness_fail "desktop entry: Exec"
grep -q 'MimeType=application/x-tessik-project;application/x-plinthmoor-project;' "$prefix/share/applications/tessik.desktop" \
  || harness_fail "desktop entry: MimeType"
grep -q '<glob pattern="\*.tessik"/>' "$prefix/share/mime/packages/tessik.xml" || harness_fail "MIME: *.tessik"
grep -q '<glob pattern="\*.plinthmoor"/>' "$prefix/share/mime/packages/tessik.xml" || harness_fail "MIME: *.plinthmoor"
[ "$(identify -format '%wx%h' "$prefix/share/icons/hicolor/256x256/apps/tessik.png")" = "256x256" ] || harness_fail "icon size"

# The installed CLI, away from the checkout, with the installed sidecar only.
unset PLINTHMOOR_BRAIN
export PLINTHMOOR_PYTHON=/usr/bin/python3
cd "$work"
sox -n -r 44100 -c 2 -b 16 kick_128bpm.wav synth 1 sine 60 >/dev/null 2>&1 || harness_fail "sox failed"
"$prefix/bin/tessik-cli" new song.tessik --bpm 128 --lanes 2 >/dev/null || harness_fail "installed tessik-cli new failed"
"$prefix/bin/tessik-cli" import song.tessik kick_128bpm.wav >"$work/import.log" 2>&1 || { cat "$work/import.log"; harness_fail "installed tessik-cli import failed"; }
grep -q 'analyzed="1"' song.tessik || { cat "$work/import.log"; harness_fail "the installed sidecar did not analyse the sample"; }

# The installed app opens that project.
harness_start "$prefix/bin/Tessik" "$work/song.tessik"
for _ in $(seq 1 50); do harness_log_has "Opened song.tessik" && break; sleep 0.1; done
harness_log_has "Opened song.tessik" || harness_fail "the installed app did not open the project"
harness_shot installed-app
harness_stop
echo "scenario install: passed"
