"""Request reading, reply writing and error shaping for the sidecar.

Standard output carries only our JSON lines: file descriptor 1 is pointed at
standard error while commands run, so chatter from C libraries (decoders,
speech models) can never corrupt the reply.
"""
import importlib
import json
import math
import os
import sys
import traceback

from . import budget
from .errors import SidecarError, DEPS_INSTALL


def secret_values():
    key = os.environ.get("OPENAI_API_KEY", "").strip()
    return [key] if len(key) >= 4 else []


def scrub(text):
    """Remove the API key from any text that may leave the process."""
    text = str(text)
    for secret in secret_values():
        text = text.replace(secret, "***")
    return text


def log(text):
    try:
        sys.stderr.write(scrub(text).rstrip("\n") + "\n")
        sys.stderr.flush()
    except Exception:
        pass


def json_safe(value):
    """Replace values JSON cannot carry (NaN, infinities, numpy scalars)."""
    if isinstance(value, dict):
        return {str(k): json_safe(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [json_safe(v) for v in value]
    if isinstance(value, bool) or value is None or isinstance(value, str):
        return value
    if isinstance(value, int):
        return value
    if isinstance(value, float):
        return value if math.isfinite(value) else 0.0
    if hasattr(value, "tolist"):  # numpy scalar or array
        return json_safe(value.tolist())
    try:
        f = float(value)
        return f if math.isfinite(f) else 0.0
    except (TypeError, ValueError):
        return str(value)


class Emitter:
    """Writes reply lines to the saved standard output descriptor."""

    def __init__(self, fd):
        self._out = os.fdopen(fd, "wb", buffering=0)
        self.result_written = False

    def _write(self, obj):
        line = json.dumps(json_safe(obj), ensure_ascii=True, allow_nan=False)
        self._out.write((scrub(line) + "\n").encode("utf-8"))

    def partial(self, text):
        self._write({"partial": text})

    def result(self, obj):
        self._write(obj)
        self.result_written = True


def failure(message, **extra):
    reply = {"ok": False, "error": scrub(message)}
    for k, v in extra.items():
        if v is not None:
            reply[k] = scrub(v) if isinstance(v, str) else v
    return reply


def parse_request(raw):
    """Returns (cmd, args) or raises SidecarError for a malformed request."""
    text = raw.decode("utf-8", errors="replace").lstrip("\ufeff").strip()
    if not text:
        raise SidecarError("Empty request")
    try:
        req = json.loads(text)
    except ValueError as e:
        raise SidecarError("Malformed request: %s" % e)
    if not isinstance(req, dict):
        raise SidecarError("Malformed request: not a JSON object")
    cmd = req.get("cmd")
    if not isinstance(cmd, str) or not cmd:
        raise SidecarError("Malformed request: missing \"cmd\"")
    args = req.get("args")
    if args is None:
        args = {}
    if not isinstance(args, dict):
        raise SidecarError("Malformed request: \"args\" must be an object")
    return cmd, args


def dispatch(commands, cmd, args, emitter):
    if cmd not in commands:
        raise SidecarError("Unknown command: %s" % cmd)
    module_name, func_name = commands[cmd]
    module = importlib.import_module("tessik_sidecar." + module_name)
    return getattr(module, func_name)(args, emitter)


def run(commands, stdin=None):
    out_fd = os.dup(1)
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    emitter = Emitter(out_fd)
    cmd = "?"
    try:
        raw = (stdin or sys.stdin.buffer).read()
        cmd, args = parse_request(raw)
        budget.start(cmd)
        budget.install_watchdog(cmd)
        try:
            reply = dispatch(commands, cmd, args, emitter)
        finally:
            budget.cancel_watchdog()
        if not isinstance(reply, dict):
            reply = {"ok": True}
        reply.setdefault("ok", True)
    except SidecarError as e:
        reply = failure(e.message, **e.extra)
    except ImportError as e:
        name = getattr(e, "name", None) or str(e)
        reply = failure("Missing Python module for %s: %s" % (cmd, name), install=DEPS_INSTALL)
    except MemoryError:
        reply = failure("%s ran out of memory" % cmd)
    except Exception as e:  # any fault ends as a reply, never a traceback on stdout
        log(traceback.format_exc())
        reply = failure("%s failed: %s: %s" % (cmd, type(e).__name__, e))
    try:
        emitter.result(reply)
    except Exception:
        log(traceback.format_exc())
        emitter.result(failure("%s failed: reply could not be encoded" % cmd))
    return 0 if reply.get("ok") else 1
