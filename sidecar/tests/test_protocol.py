"""The process contract: one JSON result line, failures as ok false, never a traceback on stdout."""
import json
import os
import shutil
import subprocess

import numpy as np
import pytest

from conftest import run_brain, request, SYSTEM_PYTHON, BRAIN
import synth


@pytest.mark.parametrize("raw, expect", [
    (json.dumps(request("frobnicate")).encode(), "Unknown command: frobnicate"),
    (b"{not json", "Malformed request"),
    (b"", "Empty request"),
    (b"[1, 2, 3]", "Malformed request"),
    (json.dumps({"id": 1, "args": {}}).encode(), "Malformed request"),
    (json.dumps({"id": 1, "cmd": "analyze", "args": [1]}).encode(), "Malformed request"),
    (json.dumps(request("analyze", {"file": "/nonexistent/x.wav"})).encode(), "File not found"),
    (json.dumps(request("analyze", {})).encode(), "Missing \"file\""),
    (json.dumps(request("extract_melody", {"file": "/nonexistent/x.wav"})).encode(), "File not found"),
    (json.dumps(request("segment", {"file": "/nonexistent/x.wav"})).encode(), "File not found"),
    (json.dumps(request("transcribe", {"file": "/nonexistent/x.wav"})).encode(), "File not found"),
    (json.dumps(request("separate", {"file": "/nonexistent/x.wav", "out_dir": "/tmp"})).encode(),
     "File not found"),
])
def test_bad_requests_fail_cleanly(raw, expect):
    r = run_brain(raw)
    assert len(r.lines) == 1
    assert r.result["ok"] is False
    assert expect in r.result["error"]
    assert "Traceback" not in r.stdout


def test_undecodable_file_is_an_error_not_a_traceback(tmp_path):
    bad = tmp_path / "noise.wav"
    bad.write_bytes(b"RIFF....WAVEfmt garbage" * 10)
    r = run_brain(request("analyze", {"file": str(bad)}))
    assert r.result["ok"] is False and "decode" in r.result["error"].lower()
    assert "Traceback" not in r.stdout


def test_request_written_like_the_app_with_crlf_and_bom(wav):
    path = wav("loop.wav", synth.drum_loop(128, 4))
    data = "\ufeff".encode() + (json.dumps(request("analyze", {"file": path})) + "\r\n").encode()
    r = run_brain(data)
    assert r.result["ok"] is True


def test_reexecs_under_system_python_when_numpy_is_missing(wav):
    other = shutil.which("python3")
    if not other or os.path.realpath(other) == os.path.realpath(SYSTEM_PYTHON):
        pytest.skip("no second interpreter on PATH")
    has_numpy = subprocess.run([other, "-c", "import numpy"], capture_output=True).returncode == 0
    if has_numpy:
        pytest.skip("the PATH interpreter has numpy; nothing to re-execute")
    path = wav("loop.wav", synth.drum_loop(128, 4))
    r = run_brain(request("analyze", {"file": path}), python=other)
    assert r.result["ok"] is True, r.result
    assert r.result["features"]["role"] == "drums"


@pytest.mark.parametrize("cmd, value, limit", [
    ("separate", "42.5", 42.5),
    ("separate", None, 900.0), ("plan", None, 300.0), ("analyze", None, 120.0),
    ("analyze", "", 120.0), ("analyze", "soon", 120.0), ("analyze", "-5", 120.0),
    ("analyze", "nan", 120.0), ("analyze", "inf", 120.0),
])
def test_the_time_limit_comes_from_the_app(cmd, value, limit):
    from tessik_sidecar import budget
    env = {} if value is None else {budget.LIMIT_ENV: value}
    assert budget.limit_for(cmd, env) == limit
    # the reply is due before the app gives up
    budget.start(cmd, env)
    assert 0 < budget.usable() < limit and limit - budget.usable() <= budget.MAX_MARGIN_SEC
