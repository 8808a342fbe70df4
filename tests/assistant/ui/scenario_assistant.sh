#!/usr/bin/env bash
# The assistant panel in the real window: a request typed into the docked panel
# goes through the real sidecar to the fake language-model service, the plan is
# listed and applied; then the panel is popped out into its own window and the
# application quits with it open. Arguments: app, screenshot folder, cli.
set -u
app="$1"
export SHOTS="${2:-$PWD/screenshots}"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../app/window_harness.sh"

work="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  [ -n "$HARNESS_PID" ] && kill -9 "$HARNESS_PID" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

cat > "$work/replies.json" <<'JSON'
["{\"reasoning\": \"Lifting the tempo a touch and muting Lane 2 so the kick breathes in the drop.\", \"actions\": [{\"cmd\": \"set_bpm\", \"args\": {\"bpm\": 130}}, {\"cmd\": \"set_track_mute\", \"args\": {\"track_id\": 2, \"on\": true}}, {\"cmd\": \"add_fx\", \"args\": {\"track_id\": 1, \"type\": \"comp\"}}], \"suggestions\": [\"Add a breakdown at bar 33\", \"Make the kick punchier\", \"Try a riser before the drop\"]}"]
JSON

/usr/bin/python3 "$here/fake_llm_server.py" "$work/replies.json" "$work/requests.jsonl" >"$work/url.txt" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 1 300); do [ -s "$work/url.txt" ] && break; sleep 0.1; done
url="$(head -n 1 "$work/url.txt")"
[ -n "$url" ] || { cat "$work/server.log" >&2; echo "the fake service did not start" >&2; exit 1; }

export OPENAI_BASE_URL="$url"
export PLINTHMOOR_PYTHON=/usr/bin/python3
export PLINTHMOOR_BRAIN="$(cd "$here/../../.." && pwd)/sidecar/brain.py"

harness_start "$app"

# Window layout at 1200 x 720: status bar 26 high at the bottom, the docked
# panel (248 high, no plan yet) above it; the prompt field in its bottom row.
harness_click 500 667
xdotool type --delay 30 "make the drop hit harder"
harness_key Return

for _ in $(seq 1 300); do [ -s "$work/requests.jsonl" ] && break; sleep 0.1; done
grep -q "make the drop hit harder" "$work/requests.jsonl" 2>/dev/null \
  || harness_fail "the request never reached the assistant service"
sleep 3
harness_shot assistant-window-plan

# With a plan and suggestions the panel is 320 high: its plan row holds Apply
# (84 wide, left of Discard) at y 577..603.
harness_click 1060 590
harness_wait_log "Brain: 3 actions applied" 5
harness_log_has "Brain: skipped" && harness_fail "an action of the plan was skipped"
harness_log_has "Brain: 3 actions applied" || harness_fail "Apply did not apply the plan's three actions"
harness_shot assistant-window-applied

# The pop-out button: third from the right in the panel's header; without the
# plan row the panel is 282 high (the suggestion chips stay), its top at y 412.
harness_click 1125 426
sleep 1
xdotool search --name '^Assistant$' >/dev/null || harness_fail "no Assistant window after pop-out"
harness_shot assistant-window-popout

harness_stop
HARNESS_PID=""
echo "scenario assistant: ok"
