"""The "plan" and "suggest_moves" commands: an OpenAI-compatible chat API over
the standard library's HTTP client.

Settings come from the environment the app sets: OPENAI_API_KEY, OPENAI_MODEL,
OPENAI_REASONING_EFFORT, and optionally OPENAI_BASE_URL for any compatible
server (a local one included). The key is only ever put in the Authorization
header; everything that leaves the process is scrubbed of it by the protocol.
"""
import ipaddress
import json
import os
import re
import socket
import time
import urllib.error
import urllib.parse
import urllib.request

from . import budget
from .args import get_float, get_int, get_str
from .errors import SidecarError

DEFAULT_MODEL = "gpt-5.4-mini"
DEFAULT_BASE_URL = "https://api.openai.com/v1"
EFFORTS = ("minimal", "low", "medium", "high")
NO_KEY = "No OpenAI API key: add one in Settings"
# Each network read may wait for what is left of the request's time (the app's
# limit for the command less a margin), so a slow first token is not a failure.
MIN_READ_TIMEOUT_SEC = 5.0
PARTIAL_INTERVAL_SEC = 0.05
# request fields some compatible servers refuse; dropped and retried when named in a 400
OPTIONAL_FIELDS = ("reasoning_effort", "response_format", "stream_options")

# The action vocabulary the app can apply: (name, arguments, what it does).
ACTIONS = [
    ("rename_track", "track_id, name", "rename a track"),
    ("set_track_gain_db", "track_id, db (0)", "track volume in dB; -60 or lower is silent"),
    ("set_track_pan", "track_id, pan (-1 left .. 1 right)", "track pan"),
    ("set_track_mute", "track_id, on (bool)", "mute or unmute a track"),
    ("set_track_solo", "track_id, on (bool)", "solo or unsolo a track"),
    ("add_track", "name", "add an empty track (lane)"),
    ("remove_track", "track_id", "delete a track and its clips"),
    ("add_clip", "track_id, sample_id, start_beats (0), len_beats (0 = whole sample)",
     "place a library sample on a track"),
    ("move_clip", "clip_id, track_id (optional, keeps the current track), start_beats",
     "move a clip in time or to another track"),
    ("set_clip_gain_db", "clip_id, db", "clip gain in dB"),
    ("set_clip_fades", "clip_id, in_beats, out_beats", "fade-in and fade-out lengths"),
    ("set_clip_loop", "clip_id, on", "loop the sample to fill the clip"),
    ("set_clip_length", "clip_id, len_beats", "clip length"),
    ("set_clip_reverse", "clip_id, on", "play the clip backwards"),
    ("normalize_clip", "clip_id", "normalise the clip's level"),
    ("set_clip_warp", "clip_id, mode (\"off\", \"stretch\" or \"repitch\"), clip_bpm",
     "warp mode of a clip; clip_bpm is the sample's own tempo"),
    ("warp_to_tempo", "clip_id, clip_bpm", "time-stretch a clip to the project tempo"),
    ("follow_tempo", "track_id or clip_id, on (true)", "make a track's or clip's loops follow the project tempo"),
    ("set_clip_transpose", "clip_id, semitones (integer)", "transpose a clip"),
    ("set_track_eq", "track_id, band (\"low\", \"mid\" or \"high\"), gain_db, freq (mid band only, Hz)",
     "three-band EQ"),
    ("add_fx", "track_id (negative = master), type (\"filter\", \"delay\", \"reverb\" or \"comp\"), p0, p1, p2",
     "append an effect; filter: p0 cutoff Hz, p1 resonance, p2 1 = high-pass; delay: p0 time ms, p1 feedback, "
     "p2 mix; reverb: p0 room size, p1 damping, p2 wet; comp: p0 threshold dB, p1 ratio, p2 make-up dB"),
    ("remove_fx", "track_id, index", "remove the effect at that chain position"),
    ("set_fx_param", "track_id, index, param (0..2), value; or track_id (0 = master), unit (from 1), "
     "param (a plugin parameter's name or index, or p0..p2), value",
     "change one effect parameter"),
    ("add_plugin", "track_id (0 = master), plugin (name as listed)", "append a scanned plugin to a chain"),
    ("set_fx_bypass", "track_id, index, on", "bypass an effect"),
    ("apply_fx_preset", "track_id, preset (\"Clean\", \"Big Room\", \"Dub Echo\", \"Lo-Fi\", \"Sweep Up\", "
     "\"Tight\" or \"Wide Space\")", "replace a track's effect chain with a preset"),
    ("apply_techno_template", "bars (128)", "replace the markers with techno sections "
     "(Intro, Build, Peak, Breakdown, Build 2, Peak 2, Outro)"),
    ("arrange_techno", "bars (128)", "lay out every track's material over the techno sections"),
    ("remove_clip", "clip_id", "delete a clip"),
    ("duplicate_clip", "clip_id", "copy a clip right after itself"),
    ("split_clip", "clip_id, beat (project beat)", "cut a clip in two"),
    ("trim_to_vocal", "clip_id", "trim a vocal clip to where the voice is"),
    ("split_at_vocal", "clip_id", "cut a vocal clip in the silences between phrases"),
    ("transcribe_vocal", "clip_id", "transcribe the lyrics and chop the clip into labelled phrases"),
    ("spread_vocal_to_lanes", "clip_id, lanes (3)", "deal a vocal's phrases across new lanes"),
    ("spread_track_to_lanes", "track_id, lanes (3)", "deal a track's clips across new lanes"),
    ("extract_melody", "clip_id", "transcribe a clip's melody into notes"),
    ("pull_samples", "pack, bpm, bucket (\"Drums\", \"Bass\", \"Synths\", \"Vocals\" or \"Other\"), count (8)",
     "import matching files from the user's samples folder"),
    ("synth_from_melody", "clip_id, preset (\"acid\" ...)", "render a clip's extracted melody on a new synth track"),
    ("synth_stack_from_melody", "clip_id, preset", "render the melody as lead plus a bass an octave lower"),
    ("clear_melody", "clip_id", "delete a clip's extracted melody"),
    ("add_marker", "name, beat", "add a timeline marker"),
    ("rename_marker", "marker_id, name", "rename a marker"),
    ("move_marker", "marker_id, beat", "move a marker"),
    ("remove_marker", "marker_id", "delete a marker"),
    ("set_bpm", "bpm (40..220)", "project tempo"),
    ("suggest", "query", "look up library samples matching a description"),
    ("automate", "track_id, target (\"gain\" 0..1.5, \"pan\" -1..1, \"eqLow\", \"eqMid\" or \"eqHigh\" -18..18 dB), "
     "points [{\"beat\", \"value\"}, ...]", "replace a track's automation lane with these points"),
]
ACTION_NAMES = {name for name, _, _ in ACTIONS}

CONTEXT_GUIDE = """The project context is JSON:
- "bpm", "beats_per_bar" (4), "sec_per_beat", "length_beats", "selected_clip_id" (-1 = none).
- "tracks": each {"id", "name", "gain_db", "pan", "mute", "solo", "eq_low_db", "eq_mid_db", "eq_high_db",
  "fx": [{"index", "type", "bypass"}], "clips": [{"id", "sample", "role", "start_beats", "len_beats", "end_beats",
  "gain_db", "reverse", "loop", "warp", "src_bpm", "edited"}], "automation": [{"target", "points"}]}.
- "markers": [{"id", "name", "beat"}].
- "library": samples that can be placed, [{"id", "name", "role", "bpm", "key", "energy", "moods", "tags"}].
All positions are project beats (a bar is 4 beats). Use only ids that appear in the context."""


def action_guide():
    return "\n".join("- %s(%s): %s" % (name, args, what) for name, args, what in ACTIONS)


def system_prompt(kind):
    base = ("You are Brain, the arrangement assistant inside Tessik, a techno production app. "
            "You read the user's project and change it only through the actions listed below.\n\n"
            + CONTEXT_GUIDE + "\n\nActions, written as {\"cmd\": name, \"args\": {...}} with these argument "
            "names (defaults in brackets; decibels as dB numbers, booleans as true/false):\n" + action_guide())
    if kind == "plan":
        return base + """

Reply with one JSON object and nothing else, keys in this order:
{"reasoning": "a short, friendly explanation of what you will do and why (plain text)",
 "actions": [{"cmd": "...", "args": {...}}, ...],
 "suggestions": ["up to three short follow-up requests the user might send next"]}
When the user only asks a question or wants ideas, answer in "reasoning" and leave "actions" empty."""
    return base + """

Suggest small, self-contained moves, each touching one region of the arrangement.
Reply with one JSON object and nothing else:
{"moves": [{"title": "a few words", "why": "one sentence", "start_beat": number, "end_beat": number,
  "track_ids": [ids of the tracks it touches], "actions": [{"cmd": "...", "args": {...}}, ...]}, ...]}"""


# ---------------------------------------------------------------- settings and transport

class Settings:
    def __init__(self, args):
        self.key = os.environ.get("OPENAI_API_KEY", "").strip()
        if not self.key:
            raise SidecarError(NO_KEY)
        self.model = os.environ.get("OPENAI_MODEL", "").strip() or DEFAULT_MODEL
        effort = get_str(args, "effort").strip().lower()
        if effort not in EFFORTS:
            effort = os.environ.get("OPENAI_REASONING_EFFORT", "").strip().lower()
        self.effort = effort if effort in EFFORTS else "low"
        base = os.environ.get("OPENAI_BASE_URL", "").strip() or DEFAULT_BASE_URL
        base = base.rstrip("/")
        self.url = base if base.endswith("/chat/completions") else base + "/chat/completions"
        check_key_destination(self.url)


def is_local_host(host):
    host = (host or "").strip("[]").lower()
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def origin(url):
    parts = urllib.parse.urlsplit(url)
    return (parts.scheme.lower(), (parts.hostname or "").lower(), parts.port)


def check_key_destination(url):
    """The key travels only over https, or over plain http to this machine."""
    parts = urllib.parse.urlsplit(url)
    scheme = parts.scheme.lower()
    if scheme == "https" and parts.hostname:
        return
    if scheme == "http" and is_local_host(parts.hostname):
        return
    if scheme == "http":
        raise SidecarError("Refusing to send the API key over plain http to %s: use an https address"
                           % (parts.hostname or "?"))
    raise SidecarError("The assistant service address must be an https link: %s" % url)


class SameOriginRedirects(urllib.request.HTTPRedirectHandler):
    """Follows a redirect only to the same scheme, host and port: the request
    carries the key, which must never reach another host."""

    def redirect_request(self, req, fp, code, msg, headers, newurl):
        target = urllib.parse.urljoin(req.full_url, newurl)
        if origin(target) != origin(req.full_url):
            raise SidecarError("The assistant service redirected to %s; the key was not sent there"
                               % (urllib.parse.urlsplit(target).hostname or target))
        return super().redirect_request(req, fp, code, msg, headers, newurl)


def opener_for(url):
    handlers = [SameOriginRedirects()]
    if is_local_host(urllib.parse.urlsplit(url).hostname):
        handlers.append(urllib.request.ProxyHandler({}))  # a proxy would see plain http
    return urllib.request.build_opener(*handlers)


def read_timeout():
    return budget.timeout(at_least=MIN_READ_TIMEOUT_SEC)


def _error_message(body):
    try:
        obj = json.loads(body)
        err = obj.get("error") if isinstance(obj, dict) else None
        if isinstance(err, dict) and err.get("message"):
            return str(err["message"])
        if isinstance(err, str):
            return err
    except ValueError:
        pass
    text = body.strip()
    return text[:300] if text else "no details"


def open_request(settings, body):
    """POSTs the body; returns the open response. Refused optional fields are dropped and retried."""
    body = dict(body)
    opener = opener_for(settings.url)
    for _ in range(len(OPTIONAL_FIELDS) + 1):
        req = urllib.request.Request(settings.url, data=json.dumps(body).encode("utf-8"), method="POST",
                                     headers={"Content-Type": "application/json",
                                              "Accept": "application/json, text/event-stream",
                                              "Authorization": "Bearer " + settings.key})
        try:
            return opener.open(req, timeout=read_timeout())
        except urllib.error.HTTPError as e:
            try:
                detail = _error_message(e.read().decode("utf-8", "replace"))
            except Exception:
                detail = e.reason or "no details"
            refused = [f for f in OPTIONAL_FIELDS if f in body and f in detail]
            if e.code == 400 and refused:
                for f in refused:
                    body.pop(f, None)
                continue
            raise SidecarError("Assistant service error (HTTP %d): %s" % (e.code, detail))
        except urllib.error.URLError as e:
            raise SidecarError("Cannot reach the assistant service: %s" % (e.reason,))
        except (socket.timeout, TimeoutError):
            raise SidecarError("The assistant service did not answer in time")
        except (OSError, ValueError) as e:
            raise SidecarError("Cannot reach the assistant service: %s" % (e,))
    raise SidecarError("Assistant service refused the request")


def usage_of(obj):
    u = obj.get("usage") if isinstance(obj, dict) else None
    if not isinstance(u, dict):
        return None
    def num(name):
        try:
            return int(u.get(name) or 0)
        except (TypeError, ValueError):
            return 0
    return {"prompt": num("prompt_tokens"), "completion": num("completion_tokens")}


def read_stream(resp, on_text):
    """Server-sent events -> (text, usage). on_text gets the whole text so far."""
    text = ""
    usage = {"prompt": 0, "completion": 0}
    try:
        for raw in resp:
            line = raw.decode("utf-8", "replace").strip()
            if not line.startswith("data:"):
                continue
            data = line[5:].strip()
            if data == "[DONE]":
                break
            try:
                obj = json.loads(data)
            except ValueError:
                continue
            if not isinstance(obj, dict):
                continue
            if obj.get("error"):
                raise SidecarError("Assistant service error: %s" % _error_message(json.dumps(obj)))
            u = usage_of(obj)
            if u:
                usage = u
            for choice in obj.get("choices") or []:
                delta = choice.get("delta") if isinstance(choice, dict) else None
                piece = delta.get("content") if isinstance(delta, dict) else None
                if isinstance(piece, str) and piece:
                    text += piece
                    on_text(text)
    except (socket.timeout, TimeoutError):
        raise SidecarError("The assistant service stopped answering")
    except OSError as e:
        raise SidecarError("Connection to the assistant service broke: %s" % (e,))
    return text, usage


def read_whole(resp):
    """A non-streamed completion -> (text, usage)."""
    try:
        obj = json.loads(resp.read().decode("utf-8", "replace"))
    except ValueError:
        raise SidecarError("The assistant service sent an unreadable reply")
    except (socket.timeout, TimeoutError):
        raise SidecarError("The assistant service stopped answering")
    try:
        text = obj["choices"][0]["message"]["content"] or ""
    except (KeyError, IndexError, TypeError):
        raise SidecarError("The assistant service sent a reply without a message")
    return str(text), usage_of(obj) or {"prompt": 0, "completion": 0}


def chat(settings, messages, stream, on_text=None):
    body = {"model": settings.model, "messages": messages, "reasoning_effort": settings.effort,
            "response_format": {"type": "json_object"}}
    if stream:
        body["stream"] = True
        body["stream_options"] = {"include_usage": True}
    resp = open_request(settings, body)
    with resp:
        ctype = resp.headers.get("Content-Type", "")
        if stream and "text/event-stream" in ctype:
            return read_stream(resp, on_text or (lambda t: None))
        text, usage = read_whole(resp)  # a server that ignored "stream"
        if on_text and text:
            on_text(text)
        return text, usage


# ---------------------------------------------------------------- checking replies

def parse_json_object(text):
    """The JSON object in a model reply (code fences and stray prose tolerated), or None."""
    t = text.strip()
    fence = re.match(r"^```[a-zA-Z]*\s*(.*?)\s*```$", t, re.S)
    if fence:
        t = fence.group(1)
    for candidate in (t, t[t.find("{"):t.rfind("}") + 1] if "{" in t and "}" in t else ""):
        if not candidate:
            continue
        try:
            obj = json.loads(candidate)
        except ValueError:
            continue
        if isinstance(obj, dict):
            return obj
    return None


def check_action(a):
    """{"cmd", "args"} with a string name and an object of arguments, or None."""
    if not isinstance(a, dict):
        return None
    cmd = a.get("cmd")
    if not isinstance(cmd, str) or not cmd.strip():
        return None
    args = a.get("args")
    if not isinstance(args, dict):
        # models sometimes flatten the arguments next to "cmd"
        args = {k: v for k, v in a.items() if k not in ("cmd", "args")}
    return {"cmd": cmd.strip(), "args": args}


def check_actions(value):
    if not isinstance(value, list):
        return []
    return [c for c in (check_action(a) for a in value) if c is not None]


def check_plan(obj):
    reasoning = obj.get("reasoning")
    if not isinstance(reasoning, str):
        reasoning = "" if reasoning is None else json.dumps(reasoning)
    suggestions = obj.get("suggestions")
    suggestions = [str(s).strip() for s in suggestions if isinstance(s, (str, int, float)) and str(s).strip()] \
        if isinstance(suggestions, list) else []
    return {"reasoning": reasoning.strip(), "actions": check_actions(obj.get("actions")),
            "suggestions": suggestions}


def check_move(m):
    if not isinstance(m, dict):
        return None
    actions = check_actions(m.get("actions"))
    if not actions:
        return None  # nothing to apply
    start = max(0.0, get_float(m, "start_beat"))
    end = max(start, get_float(m, "end_beat", start))
    ids = []
    for t in m.get("track_ids") if isinstance(m.get("track_ids"), list) else []:
        try:
            ids.append(int(float(t)))
        except (TypeError, ValueError, OverflowError):  # infinite ids overflow int()
            continue
    return {"title": str(m.get("title") or "").strip(), "why": str(m.get("why") or "").strip(),
            "start_beat": start, "end_beat": end, "track_ids": ids, "actions": actions}


# ---------------------------------------------------------------- commands

def context_message(args):
    context = args.get("context")
    return "Project context:\n" + json.dumps(context if context is not None else {}, separators=(",", ":"))


def plan_messages(args):
    messages = [{"role": "system", "content": system_prompt("plan")}]
    history = args.get("history")
    for item in history if isinstance(history, list) else []:
        if isinstance(item, dict) and item.get("role") in ("user", "assistant") \
                and isinstance(item.get("content"), str):
            messages.append({"role": item["role"], "content": item["content"]})
    prompt = get_str(args, "prompt").strip() or "What would improve this track?"
    messages.append({"role": "user", "content": context_message(args) + "\n\nRequest: " + prompt})
    return messages


def moves_messages(args, count):
    scope = args.get("scope")
    request = "Suggest %d different moves." % count
    prompt = get_str(args, "prompt").strip()
    if prompt:
        request += " " + prompt
    if isinstance(scope, list) and scope:
        request += " Only touch the tracks with ids %s." % ", ".join(str(s) for s in scope)
    return [{"role": "system", "content": system_prompt("moves")},
            {"role": "user", "content": context_message(args) + "\n\n" + request}]


class PartialThrottle:
    """Sends the whole text so far, at most every PARTIAL_INTERVAL_SEC; flush() sends the rest."""

    def __init__(self, emitter):
        self.emitter = emitter
        self.sent = ""
        self.last = 0.0

    def __call__(self, text):
        now = time.monotonic()
        if now - self.last >= PARTIAL_INTERVAL_SEC:
            self.emitter.partial(text)
            self.sent, self.last = text, now

    def flush(self, text):
        if text and text != self.sent:
            self.emitter.partial(text)
            self.sent = text


def cmd_plan(args, emitter):
    settings = Settings(args)
    partials = PartialThrottle(emitter)
    text, usage = chat(settings, plan_messages(args), stream=True, on_text=partials)
    partials.flush(text)
    if not text.strip():
        raise SidecarError("The assistant sent an empty reply")
    obj = parse_json_object(text)
    if obj is None:
        if text.lstrip().startswith(("{", "```")):
            raise SidecarError("The assistant's reply was not valid JSON (cut off?)")
        obj = {"reasoning": text}  # plain prose: an answer without actions
    reply = {"ok": True}
    reply.update(check_plan(obj))
    reply["usage"] = usage
    return reply


def cmd_suggest_moves(args, emitter):
    settings = Settings(args)
    count = get_int(args, "count", 6)
    count = count if 0 < count <= 20 else 6
    text, usage = chat(settings, moves_messages(args, count), stream=False)
    obj = parse_json_object(text)
    if obj is None:
        raise SidecarError("The assistant's reply was not valid JSON")
    moves = obj.get("moves")
    if not isinstance(moves, list):
        raise SidecarError("The assistant's reply had no \"moves\" list")
    checked = [c for c in (check_move(m) for m in moves) if c is not None][:count]
    return {"ok": True, "moves": checked, "usage": usage}
