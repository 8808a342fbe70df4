#!/usr/bin/env bash
# Helpers for scenarios that drive the real Tessik window under Xvfb with
# xdotool. Source this file, then:
#   harness_start APP [PROJECT]   start with a fresh home (HARNESS_REUSE_HOME=1: the last one), wait for "Tessik ready"
#   harness_key KEY...            send keys to the window (xdotool key names)
#   harness_click X Y             click at window coordinates
#   harness_shot NAME             screenshot of the screen into $SHOTS/NAME.png
#   harness_log_has TEXT          the app logged a line containing TEXT
#   harness_wait_log TEXT [SECS]  waits until it has (default at most 20 s); false if it never does
#   harness_pixel NAME X Y        "R G B" of the last screenshot NAME at window coordinates
#   harness_pixel_near NAME X Y R G B [TOL]   that pixel is within TOL (default 12) per channel
#   harness_stop                  ask the app to quit; fails unless it exits with 0
# SHOTS defaults to ./screenshots.
set -u
SHOTS="${SHOTS:-$PWD/screenshots}"
HARNESS_PID=""
HARNESS_WID=""
HARNESS_OUT=""

# A scratch folder in $work, removed on exit, for scenarios that make their
# audio with sox; no sample analysis, so they stay fast and hermetic.
harness_scratch() {
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  export PLINTHMOOR_BRAIN=/nonexistent/brain.py
  command -v sox >/dev/null || harness_fail "sox is missing (scripts/setup installs it)"
}

harness_fail() { echo "harness: $*" >&2; [ -n "$HARNESS_OUT" ] && tail -n 30 "$HARNESS_OUT" >&2; exit 1; }

harness_start() {
  local app="$1" project="${2:-}"
  [ -n "${DISPLAY:-}" ] || harness_fail "no DISPLAY: run under xvfb-run"
  command -v xdotool >/dev/null || harness_fail "xdotool is missing (scripts/setup installs it)"
  mkdir -p "$SHOTS"
  # A fresh home, or with HARNESS_REUSE_HOME=1 the previous start's (settings kept).
  if [ "${HARNESS_REUSE_HOME:-0}" != 1 ] || [ -z "${HARNESS_HOME:-}" ]; then HARNESS_HOME="$(mktemp -d)"; fi
  export HOME="$HARNESS_HOME"
  export XDG_CONFIG_HOME="$HOME/.config"
  export XDG_DATA_HOME="$HOME/.local/share"   # crash recovery files stay in this home
  # A stored key keeps the first-start settings dialog from covering the window.
  mkdir -p "$XDG_CONFIG_HOME/Tessik"
  [ -f "$XDG_CONFIG_HOME/Tessik/Tessik.settings" ] || cat > "$XDG_CONFIG_HOME/Tessik/Tessik.settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="openai_api_key" val="sk-harness-not-a-key"/>
</PROPERTIES>
XML
  HARNESS_OUT="$SHOTS/harness-$$.log"
  TESSIK_LOG_STDERR=1 "$app" ${project:+"$project"} >"$HARNESS_OUT" 2>&1 &
  HARNESS_PID=$!
  for _ in $(seq 1 150); do
    grep -q "Tessik ready" "$HARNESS_OUT" 2>/dev/null && break
    kill -0 "$HARNESS_PID" 2>/dev/null || harness_fail "Tessik exited during start-up"
    sleep 0.1
  done
  grep -q "Tessik ready" "$HARNESS_OUT" || harness_fail "no \"Tessik ready\" within 15 s"
  for _ in $(seq 1 100); do
    HARNESS_WID=$(xdotool search --pid "$HARNESS_PID" --name ' Tessik' 2>/dev/null | head -n 1)
    [ -n "$HARNESS_WID" ] && break
    sleep 0.1
  done
  [ -n "$HARNESS_WID" ] || harness_fail "the Tessik window never appeared"
  # The window opens over the whole work area; the scenarios' coordinates are for
  # the default size (HARNESS_SIZE="W H" for another).
  # shellcheck disable=SC2086
  xdotool windowsize "$HARNESS_WID" ${HARNESS_SIZE:-1200 720}
  sleep 3   # the splash fades after about 2.8 s
  # Without a window manager the window takes key focus only after a click: an
  # empty spot of the toolbar band.
  xdotool mousemove --window "$HARNESS_WID" 700 20 click 1
  sleep 0.3
}

# Keys go to the focused window (xdotool's synthetic --window events are ignored).
harness_key() {
  xdotool key --clearmodifiers "$@"
  sleep 0.4
}

harness_click() {
  xdotool mousemove --window "$HARNESS_WID" "$1" "$2" click 1
  sleep 0.4
}

harness_shot() {
  local file="$SHOTS/$1.png"
  import -window root "$file" || harness_fail "screenshot failed"
  echo "screenshot: $file"
}

harness_log_has() { grep -qF -- "$1" "$HARNESS_OUT"; }

harness_wait_log() {
  local tries=$(( ${2:-20} * 10 ))
  for _ in $(seq 1 "$tries"); do
    harness_log_has "$1" && return 0
    sleep 0.1
  done
  return 1
}

# The window's top-left corner on the screen (screenshots cover the whole screen).
harness_origin() {
  xdotool getwindowgeometry "$HARNESS_WID" | awk '/Position:/ { split($2, p, ","); print p[1], p[2] }'
}

harness_pixel() {
  local name="$1" x="$2" y="$3" ox oy
  read -r ox oy < <(harness_origin)
  convert "$SHOTS/$name.png" -format "%[fx:int(255*p{$((ox + x)),$((oy + y))}.r)] %[fx:int(255*p{$((ox + x)),$((oy + y))}.g)] %[fx:int(255*p{$((ox + x)),$((oy + y))}.b)]" info:
}

harness_pixel_near() {
  local name="$1" x="$2" y="$3" r="$4" g="$5" b="$6" tol="${7:-12}" pr pg pb
  read -r pr pg pb < <(harness_pixel "$name" "$x" "$y")
  local d
  for d in $((pr - r)) $((pg - g)) $((pb - b)); do
    [ "${d#-}" -le "$tol" ] || { echo "pixel ($x,$y) of $name is $pr $pg $pb, expected about $r $g $b" >&2; return 1; }
  done
}

harness_stop() {
  kill -INT "$HARNESS_PID"
  for _ in $(seq 1 100); do kill -0 "$HARNESS_PID" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$HARNESS_PID" 2>/dev/null; then kill -9 "$HARNESS_PID"; harness_fail "Tessik did not quit within 10 s"; fi
  wait "$HARNESS_PID"; local rc=$?
  [ "$rc" -eq 0 ] || harness_fail "Tessik exited with status $rc"
}
