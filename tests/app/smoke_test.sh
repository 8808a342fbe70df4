#!/usr/bin/env bash
# Starts the built application on the current X display, waits for its window,
# takes a screenshot and checks that it shows the main window, asks it to quit (SIGINT is JUCE's quit request on Linux)
# and checks that it exited cleanly.
set -u
app="$1"; shots="${2:-.}"
mkdir -p "$shots"
if [ -z "${DISPLAY:-}" ]; then
  echo "no DISPLAY: run this under Xvfb (scripts/test does)"; exit 1
fi

export HOME="${TESSIK_SMOKE_HOME:-$(mktemp -d)}"   # a fresh user: empty folders
export XDG_CONFIG_HOME="$HOME/.config"
# A stored key, so no first-start settings dialog covers the main window (a
# home given through TESSIK_SMOKE_HOME keeps the settings it has).
mkdir -p "$XDG_CONFIG_HOME/Tessik"
[ -f "$XDG_CONFIG_HOME/Tessik/Tessik.settings" ] || cat > "$XDG_CONFIG_HOME/Tessik/Tessik.settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="openai_api_key" val="sk-smoke-not-a-key"/>
</PROPERTIES>
XML
"$app" > "$shots/app-stdout.txt" 2>&1 &
pid=$!

mapped=""
for _ in $(seq 1 100); do
  if xdotool search --pid "$pid" --name ' Tessik' >/dev/null 2>&1; then mapped=1; break; fi
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$mapped" ]; then
  echo "the Tessik window never appeared"; kill -9 "$pid" 2>/dev/null; cat "$shots/app-stdout.txt"; exit 1
fi

# What only the main window shows, in window coordinates: the Arrange view
# button lit (the accent), the Mix button beside it not, and the empty lane
# area in the middle, where the splash and the settings dialog would be.
pixel() {
  convert "$shot" -format "%[fx:int(255*p{$(($ox + $1)),$(($oy + $2))}.r)] %[fx:int(255*p{$(($ox + $1)),$(($oy + $2))}.g)] %[fx:int(255*p{$(($ox + $1)),$(($oy + $2))}.b)]" info:
}
near() {   # X Y R G B: the pixel is within 12 per channel
  local p d; read -r -a p < <(pixel "$1" "$2")
  for d in $((p[0] - $3)) $((p[1] - $4)) $((p[2] - $5)); do [ "${d#-}" -le 12 ] || return 1; done
}
main_window_shows() {
  near 908 21 108 92 231 && near 977 21 31 34 48 && near 700 300 14 15 19
}

wid=$(xdotool search --pid "$pid" --name ' Tessik' 2>/dev/null | head -n 1)
[ -n "$wid" ] || { echo "no Tessik window for the process"; kill -9 "$pid"; exit 1; }
# The window opens over the screen's work area: the pixels below are for 1200 x 720.
xdotool windowsize "$wid" 1200 720
sleep 0.5
read -r ox oy < <(xdotool getwindowgeometry "$wid" | awk '/Position:/ { split($2, p, ","); print p[1], p[2] }')
shot="$shots/tessik-window.png"
shown=""
for _ in $(seq 1 40); do   # the splash fades after about 2.8 s
  import -window root "$shot" || { echo "screenshot failed"; kill -9 "$pid"; exit 1; }
  if main_window_shows; then shown=1; break; fi
  sleep 0.25
done
echo "screenshot: $shot"
if [ -z "$shown" ]; then
  echo "the screenshot does not show the main window (Arrange button: $(pixel 908 21), lanes: $(pixel 700 300))"
  kill -9 "$pid"; exit 1
fi

kill -INT "$pid"
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  echo "Tessik did not quit within 10 s"; kill -9 "$pid"; exit 1
fi
wait "$pid"; rc=$?
echo "Tessik exited with status $rc"
[ "$rc" -eq 0 ]
