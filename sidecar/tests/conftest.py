import json
import os
import subprocess
import sys

import numpy as np
import pytest
import soundfile as sf

HERE = os.path.dirname(os.path.abspath(__file__))
SIDECAR = os.path.dirname(HERE)
BRAIN = os.path.join(SIDECAR, "brain.py")
SYSTEM_PYTHON = "/usr/bin/python3"
sys.path.insert(0, SIDECAR)
sys.path.insert(0, HERE)


class Reply:
    def __init__(self, proc):
        self.returncode = proc.returncode
        self.stdout = proc.stdout.decode("utf-8")
        self.stderr = proc.stderr.decode("utf-8", "replace")
        self.lines = [l for l in self.stdout.splitlines() if l.strip()]
        self.objects = [json.loads(l) for l in self.lines]
        self.result = self.objects[-1] if self.objects else None
        self.partials = [o["partial"] for o in self.objects if "partial" in o]


def run_brain(request, env=None, python=SYSTEM_PYTHON, timeout=120, cwd=None):
    """Runs brain.py the way the app does: request on standard input."""
    data = request if isinstance(request, bytes) else (json.dumps(request) + "\r\n").encode()
    full_env = dict(os.environ)
    full_env.pop("OPENAI_API_KEY", None)
    full_env.pop("OPENAI_BASE_URL", None)
    full_env.update(env or {})
    proc = subprocess.run([python, BRAIN], input=data, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=full_env, timeout=timeout, cwd=cwd)
    reply = Reply(proc)
    # the protocol: every line on standard output is a JSON object
    assert all(isinstance(o, dict) for o in reply.objects), reply.stdout
    return reply


MISSING = "missing tool: "


def skip_missing(tool):
    """Skips a test that needs a tool this machine lacks; a failure under TESSIK_REQUIRE_ALL=1."""
    pytest.skip(MISSING + tool)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    # CI installs every tool (scripts/test sets TESSIK_REQUIRE_ALL=1): there a
    # skip for a missing one means the setup broke, so it fails instead.
    outcome = yield
    report = outcome.get_result()
    if report.skipped and os.environ.get("TESSIK_REQUIRE_ALL") == "1" and call.excinfo is not None:
        reason = str(call.excinfo.value)
        if reason.startswith(MISSING):
            report.outcome = "failed"
            report.longrepr = reason + " (TESSIK_REQUIRE_ALL=1 requires it)"


def request(cmd, args=None, rid=1):
    return {"id": rid, "cmd": cmd, "args": args if args is not None else {}}


@pytest.fixture
def brain():
    return run_brain


@pytest.fixture
def wav(tmp_path):
    """Writes a float array to a WAV file in the test folder and returns its path."""
    def write(name, data, sr=22050, subtype="PCM_16"):
        path = str(tmp_path / name)
        sf.write(path, np.asarray(data, dtype=np.float32), sr, subtype=subtype)
        return path
    return write


SPEECH_TEXT = "the quick brown fox jumps over the lazy dog"


@pytest.fixture(scope="session")
def speech_wav(tmp_path_factory):
    """A sentence spoken by espeak-ng (22050 Hz mono)."""
    import shutil
    if not shutil.which("espeak-ng"):
        skip_missing("espeak-ng")
    path = str(tmp_path_factory.mktemp("speech") / "sentence.wav")
    subprocess.run(["espeak-ng", "-w", path, SPEECH_TEXT], check=True)
    return path
