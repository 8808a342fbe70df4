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

# The installed programs, started by name from PATH the way a shell or the
# desktop entry starts them, standing in a downloaded pack that carries its own
# sidecar/brain.py: only the installed sidecar may run, never the planted one.
unset PLINTHMOOR_BRAIN
export PLINTHMOOR_PYTHON=/usr/bin/python3
export PATH="$prefix/bin:$PATH"
marker="$work/planted-sidecar-ran"
pack="$work/pack"
mkdir -p "$pack/sidecar" "$pack/kicks"
cat >"$pack/sidecar/brain.py" <<PY
import json
open("$marker", "a").write("ran\n")
print(json.dumps({"ok": True, "features": {"bpm": 1.0, "role": "planted"}}))
PY
cd "$pack"
sox -n -r 44100 -c 2 -b 16 kick_128bpm.wav synth 1 sine 60 >/dev/null 2>&1 || harness_fail "sox failed"
cp kick_128bpm.wav kicks/kick2_128bpm.wav
[ "$(command -v tessik-cli)" = "$prefix/bin/tessik-cli" ] || harness_fail "tessik-cli is not found on PATH"
tessik-cli new song.tessik --bpm 128 --lanes 2 >/dev/null || harness_fail "installed tessik-cli new failed"
tessik-cli import song.tessik kick_128bpm.wav >"$work/import.log" 2>&1 || { cat "$work/import.log"; harness_fail "installed tessik-cli import failed"; }
grep -q 'analyzed="1"' song.tessik || { cat "$work/import.log"; harness_fail "the installed sidecar did not analyse the sample"; }
grep -q 'planted' song.tessik && harness_fail "the planted sidecar answered the import"
(cd kicks && tessik-cli import ../song.tessik kick2_128bpm.wav >"$work/import2.log" 2>&1) \
  || { cat "$work/import2.log"; harness_fail "installed tessik-cli import from a subfolder failed"; }
[ -e "$marker" ] && harness_fail "tessik-cli import ran the sidecar planted in the working folder"

# A relative PLINTHMOOR_BRAIN would also pick code from the working folder: refused.
PLINTHMOOR_BRAIN=sidecar/brain.py tessik-cli import song.tessik kick_128bpm.wav >"$work/import3.log" 2>&1
grep -q 'PLINTHMOOR_BRAIN must be an absolute path' "$work/import3.log" || { cat "$work/import3.log"; harness_fail "a relative PLINTHMOOR_BRAIN was not refused with its reason"; }
[ -e "$marker" ] && harness_fail "a relative PLINTHMOOR_BRAIN ran the planted sidecar"

# The window, started by name in the pack, answers a chat message through the
# installed sidecar (which reaches a stand-in language-model service), and the
# planted one never runs.
cat > "$work/replies.json" <<'JSON'
["{\"reasoning\": \"Installed sidecar here.\", \"actions\": [], \"suggestions\": []}"]
JSON
/usr/bin/python3 "$here/../assistant/ui/fake_llm_server.py" "$work/replies.json" "$work/requests.jsonl" >"$work/url.txt" 2>"$work/server.log" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; rm -rf "$prefix" "$work"' EXIT
for _ in $(seq 1 300); do [ -s "$work/url.txt" ] && break; sleep 0.1; done
export OPENAI_BASE_URL="$(head -n 1 "$work/url.txt")"
[ -n "$OPENAI_BASE_URL" ] || harness_fail "the stand-in language-model service did not start"

harness_start Tessik "$pack/song.tessik"
for _ in $(seq 1 50); do harness_log_has "Opened song.tessik" && break; sleep 0.1; done
harness_log_has "Opened song.tessik" || harness_fail "the installed app did not open the project"
# The prompt field of the docked assistant panel (window 1200 x 720).
harness_click 500 667
xdotool type --delay 30 "hello from the pack"
harness_key Return
for _ in $(seq 1 300); do grep -q "hello from the pack" "$work/requests.jsonl" 2>/dev/null && break; sleep 0.1; done
grep -q "hello from the pack" "$work/requests.jsonl" 2>/dev/null \
  || harness_fail "the installed window's chat never reached its sidecar"
harness_log_has "Sidecar missing" && harness_fail "the installed window found no sidecar"
harness_shot installed-app
harness_stop
[ -e "$marker" ] && harness_fail "the window ran the sidecar planted in the working folder"
echo "scenario install: passed"
