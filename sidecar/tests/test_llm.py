"""plan and suggest_moves against a fake OpenAI-compatible server on 127.0.0.1."""
import json
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

from conftest import run_brain, request
from tessik_sidecar import budget, llm

KEY = "sk-test-SECRET-0123456789abcdef"

PLAN = {
    "reasoning": "Lifting the tempo and adding space to the lead.",
    "actions": [
        {"cmd": "set_bpm", "args": {"bpm": 130}},
        {"cmd": "add_fx", "args": {"track_id": 2, "type": "reverb", "p2": 0.4}},
        "not an action",
        {"args": {"bpm": 1}},
        {"cmd": "set_track_mute", "track_id": 3, "on": True},
    ],
    "suggestions": ["Add a breakdown", "Make the kick punchier", 7],
}

MOVES = {"moves": [
    {"title": "Filter the intro", "why": "Builds tension.", "start_beat": 0, "end_beat": 32,
     "track_ids": [1, "2"], "actions": [{"cmd": "add_fx", "args": {"track_id": 1, "type": "filter"}}]},
    {"title": "No actions", "why": "dropped", "start_beat": 4, "end_beat": 8, "track_ids": [], "actions": []},
    {"title": "Backwards span", "why": "", "start_beat": 64, "end_beat": 60, "track_ids": "x",
     "actions": [{"cmd": "remove_clip", "args": {"clip_id": 9}}]},
]}


class FakeAPI:
    """Speaks the chat completions API; each test sets what it answers."""

    def __init__(self, host="127.0.0.1"):
        self.requests = []
        self.redirect_to = None
        self.mode = "stream"
        self.content = json.dumps(PLAN)
        self.pieces = 40
        api = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
                api.requests.append({"path": self.path, "auth": self.headers.get("Authorization"),
                                     "body": body})
                api.answer(self, body)

            def do_GET(self):  # a redirected POST arrives as GET
                api.requests.append({"path": self.path, "auth": self.headers.get("Authorization"), "body": None})
                api.send_json(self, 405, {"error": {"message": "POST only"}})

        self.server = ThreadingHTTPServer((host, 0), Handler)
        self.url = "http://%s:%d/v1" % (host, self.server.server_address[1])
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def send_json(self, h, status, obj):
        data = json.dumps(obj).encode()
        h.send_response(status)
        h.send_header("Content-Type", "application/json")
        h.send_header("Content-Length", str(len(data)))
        h.end_headers()
        h.wfile.write(data)

    def answer(self, h, body):
        if self.redirect_to:
            h.send_response(302)
            h.send_header("Location", self.redirect_to)
            h.send_header("Content-Length", "0")
            h.end_headers()
            return
        if self.mode == "error":
            return self.send_json(h, 401, {"error": {"message": "Incorrect API key provided: %s." % KEY}})
        if self.mode == "refuse_effort" and "reasoning_effort" in body:
            return self.send_json(h, 400, {"error": {"message": "Unrecognized request argument supplied: "
                                                                "reasoning_effort"}})
        if not body.get("stream"):
            return self.send_json(h, 200, {"choices": [{"message": {"role": "assistant",
                                                                     "content": self.content}}],
                                           "usage": {"prompt_tokens": 321, "completion_tokens": 54}})
        h.send_response(200)
        h.send_header("Content-Type", "text/event-stream")
        h.end_headers()
        text = self.content
        size = max(1, len(text) // self.pieces + 1)
        for i in range(0, len(text), size):
            chunk = {"choices": [{"index": 0, "delta": {"content": text[i:i + size]}}]}
            h.wfile.write(("data: %s\n\n" % json.dumps(chunk)).encode())
            h.wfile.flush()
            if i // size % 10 == 0:
                time.sleep(0.06)  # spread in time so several partial lines go out
        h.wfile.write(b": keep-alive comment\n\n")
        h.wfile.write(("data: %s\n\n" % json.dumps({"choices": [], "usage": {
            "prompt_tokens": 1200, "completion_tokens": 85}})).encode())
        h.wfile.write(b"data: [DONE]\n\n")

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def api():
    fake = FakeAPI()
    yield fake
    fake.close()


def env_for(api, **extra):
    env = {"OPENAI_API_KEY": KEY, "OPENAI_BASE_URL": api.url, "OPENAI_MODEL": "test-model",
           "OPENAI_REASONING_EFFORT": "medium"}
    env.update(extra)
    return env


def plan_args(prompt="make it hit harder"):
    return {"prompt": prompt, "effort": "high",
            "context": {"bpm": 128, "beats_per_bar": 4, "tracks": [{"id": 2, "name": "Lead"}], "library": []},
            "history": [{"role": "user", "content": "earlier question"},
                        {"role": "assistant", "content": "earlier answer"}]}


def assert_key_hidden(r):
    assert KEY not in r.stdout and KEY not in r.stderr


def test_plan_streams_and_returns_checked_actions(api):
    r = run_brain(request("plan", plan_args()), env=env_for(api))
    assert_key_hidden(r)
    res = r.result
    assert res["ok"] is True, res
    assert res["reasoning"] == PLAN["reasoning"]
    assert [a["cmd"] for a in res["actions"]] == ["set_bpm", "add_fx", "set_track_mute"]
    assert res["actions"][2]["args"] == {"track_id": 3, "on": True}
    assert res["suggestions"] == ["Add a breakdown", "Make the kick punchier", "7"]
    assert res["usage"] == {"prompt": 1200, "completion": 85}
    # partial lines: each the whole text so far, growing, the last one complete
    assert len(r.partials) >= 2
    assert all(b.startswith(a) for a, b in zip(r.partials, r.partials[1:]))
    assert r.partials[-1] == api.content
    assert "partial" not in res


def test_plan_request_carries_settings_prompt_context_and_history(api):
    run_brain(request("plan", plan_args("darker please")), env=env_for(api))
    req = api.requests[-1]
    assert req["path"] == "/v1/chat/completions"
    assert req["auth"] == "Bearer " + KEY
    body = req["body"]
    assert body["model"] == "test-model" and body["stream"] is True
    assert body["reasoning_effort"] == "high"  # the panel's choice beats the default
    msgs = body["messages"]
    assert msgs[0]["role"] == "system"
    for name in llm.ACTION_NAMES:
        assert '- %s(' % name in msgs[0]["content"]
    assert [m["content"] for m in msgs[1:3]] == ["earlier question", "earlier answer"]
    assert "darker please" in msgs[-1]["content"] and '"bpm":128' in msgs[-1]["content"]


def test_effort_and_model_defaults(api):
    env = env_for(api)
    del env["OPENAI_MODEL"]
    args = plan_args()
    del args["effort"]
    run_brain(request("plan", args), env=env)
    body = api.requests[-1]["body"]
    assert body["model"] == llm.DEFAULT_MODEL and body["reasoning_effort"] == "medium"


@pytest.mark.parametrize("content, ok, expect", [
    ('```json\n{"reasoning": "fenced", "actions": []}\n```', True, "fenced"),
    ("Sure! I would add a clap on 2 and 4.", True, "Sure! I would add a clap on 2 and 4."),
    ('{"reasoning": "cut off", "actions": [{"cmd": "set_b', False, "not valid JSON"),
    ('{"reasoning": 5, "actions": "all of them", "suggestions": "x"}', True, "5"),
    ("", False, "empty reply"),
])
def test_plan_with_malformed_model_output(api, content, ok, expect):
    api.content = content
    r = run_brain(request("plan", plan_args()), env=env_for(api))
    assert r.result["ok"] is ok
    if ok:
        assert r.result["reasoning"] == expect
        assert r.result["actions"] == [] and isinstance(r.result["suggestions"], list)
    else:
        assert expect in r.result["error"]
    assert_key_hidden(r)


def test_http_error_is_reported_without_the_key(api):
    api.mode = "error"
    for cmd in ("plan", "suggest_moves"):
        r = run_brain(request(cmd, plan_args()), env=env_for(api))
        assert r.result["ok"] is False
        assert "HTTP 401" in r.result["error"] and "Incorrect API key" in r.result["error"]
        assert_key_hidden(r)


def test_refused_optional_field_is_dropped_and_retried(api):
    api.mode = "refuse_effort"
    r = run_brain(request("plan", plan_args()), env=env_for(api))
    assert r.result["ok"] is True
    assert "reasoning_effort" not in api.requests[-1]["body"]


def test_no_key_fails_without_calling_the_service(api):
    for cmd in ("plan", "suggest_moves"):
        r = run_brain(request(cmd, plan_args()), env={"OPENAI_BASE_URL": api.url})
        assert r.result == {"ok": False, "error": "No OpenAI API key: add one in Settings"}
    assert api.requests == []


def test_unreachable_service_is_a_clear_error():
    r = run_brain(request("plan", plan_args()),
                  env={"OPENAI_API_KEY": KEY, "OPENAI_BASE_URL": "http://127.0.0.1:9/v1"})
    assert r.result["ok"] is False and "Cannot reach the assistant service" in r.result["error"]
    assert_key_hidden(r)


def test_suggest_moves_checks_each_move(api):
    api.content = json.dumps(MOVES)
    args = {"prompt": "", "context": {"bpm": 128}, "count": 6, "effort": "low", "scope": [1, 2]}
    r = run_brain(request("suggest_moves", args), env=env_for(api))
    assert_key_hidden(r)
    res = r.result
    assert res["ok"] is True, res
    assert res["usage"] == {"prompt": 321, "completion": 54}
    assert [m["title"] for m in res["moves"]] == ["Filter the intro", "Backwards span"]
    first, second = res["moves"]
    assert first["track_ids"] == [1, 2] and (first["start_beat"], first["end_beat"]) == (0, 32)
    assert second["track_ids"] == [] and second["end_beat"] == second["start_beat"] == 64
    body = api.requests[-1]["body"]
    assert not body.get("stream")
    assert "Suggest 6" in body["messages"][-1]["content"] and "ids 1, 2" in body["messages"][-1]["content"]
    assert "moves" in body["messages"][0]["content"]


def test_unusable_track_ids_are_skipped_not_fatal():
    move = {"title": "t", "actions": [{"cmd": "add_fx", "args": {"track_id": 1, "type": "filter"}}],
            "track_ids": [float("inf"), float("-inf"), "nan", "x", None, 3, "4.0"]}
    assert llm.check_move(move)["track_ids"] == [3, 4]


@pytest.mark.parametrize("content", ["no json here", '{"ideas": []}'])
def test_suggest_moves_with_malformed_output(api, content):
    api.content = content
    r = run_brain(request("suggest_moves", {"context": {}}), env=env_for(api))
    assert r.result["ok"] is False
    assert "moves" in r.result["error"] or "JSON" in r.result["error"]


def test_count_caps_moves(api):
    move = MOVES["moves"][0]
    api.content = json.dumps({"moves": [move] * 9})
    r = run_brain(request("suggest_moves", {"context": {}, "count": 3}), env=env_for(api))
    assert len(r.result["moves"]) == 3


@pytest.mark.parametrize("url, allowed", [
    ("https://api.openai.com/v1/chat/completions", True),
    ("https://10.0.0.5:8443/v1/chat/completions", True),
    ("http://127.0.0.1:8080/v1/chat/completions", True),
    ("http://127.5.0.1/v1/chat/completions", True),
    ("http://localhost:11434/v1/chat/completions", True),
    ("http://[::1]:8080/v1/chat/completions", True),
    ("http://api.example.com/v1/chat/completions", False),
    ("http://192.168.1.20:8080/v1/chat/completions", False),
    ("http://localhost.example.com/v1/chat/completions", False),
    ("ftp://127.0.0.1/v1/chat/completions", False),
    ("file:///etc/passwd", False),
])
def test_the_key_goes_only_over_https_or_to_this_machine(url, allowed):
    if allowed:
        llm.check_key_destination(url)
    else:
        with pytest.raises(llm.SidecarError):
            llm.check_key_destination(url)


def test_plain_http_to_another_machine_is_refused_before_connecting():
    for cmd in ("plan", "suggest_moves"):
        r = run_brain(request(cmd, plan_args()), env={"OPENAI_API_KEY": KEY, "OPENAI_BASE_URL": "http://203.0.113.9/v1"})
        assert r.result == {"ok": False, "error": "Refusing to send the API key over plain http to 203.0.113.9: "
                                                   "use an https address"}
        assert_key_hidden(r)


def test_a_redirect_to_another_host_never_carries_the_key(api):
    other = FakeAPI(host="127.0.0.2")
    try:
        api.redirect_to = other.url + "/chat/completions"
        for cmd in ("plan", "suggest_moves"):
            r = run_brain(request(cmd, plan_args()), env=env_for(api))
            assert r.result["ok"] is False
            assert r.result["error"] == "The assistant service redirected to 127.0.0.2; the key was not sent there"
        assert other.requests == []
        assert len(api.requests) == 2
    finally:
        other.close()


@pytest.mark.parametrize("cmd, limit, low, high", [
    ("plan", None, 270, 290),            # the app's own limit for the command when it does not say
    ("suggest_moves", None, 270, 290),
    ("plan", "600", 570, 590),
    ("plan", "60", 50, 60),
])
def test_the_read_limit_follows_the_apps_limit_for_the_command(cmd, limit, low, high):
    budget.start(cmd, {} if limit is None else {budget.LIMIT_ENV: limit})
    assert low <= llm.read_timeout() <= high
