#!/usr/bin/env python3
"""Tessik sidecar.

Run as `python3 brain.py < request.json`. Reads one request {"id", "cmd", "args"}
from standard input and writes one JSON object line as the result to standard
output ("partial" lines may come first for streaming commands).
"""
import importlib.util
import os
import sys

# Debian's interpreter carries numpy, scipy, aubio, soundfile and pocketsphinx;
# a "python3" found first on PATH may be another install without them.
SYSTEM_PYTHON = "/usr/bin/python3"

# command name -> (module inside tessik_sidecar, function taking (args, emitter))
COMMANDS = {
    "analyze": ("analysis", "cmd_analyze"),
    "match": ("match", "cmd_match"),
    "extract_melody": ("melody", "cmd_extract_melody"),
    "segment": ("vocal", "cmd_segment"),
    "transcribe": ("vocal", "cmd_transcribe"),
    "separate": ("separate", "cmd_separate"),
    "plan": ("llm", "cmd_plan"),
    "suggest_moves": ("llm", "cmd_suggest_moves"),
}


def reexec_under_system_python():
    """Restart under Debian's interpreter when this one lacks numpy.

    Standard input has not been read yet, so the request passes on untouched.
    """
    if importlib.util.find_spec("numpy") is not None:
        return
    if os.environ.get("TESSIK_SIDECAR_REEXEC"):
        return  # already tried once; avoid a loop
    if not os.access(SYSTEM_PYTHON, os.X_OK):
        return
    if os.path.realpath(sys.executable) == os.path.realpath(SYSTEM_PYTHON):
        return
    os.environ["TESSIK_SIDECAR_REEXEC"] = "1"
    sys.stderr.flush()
    os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, "-P"] + sys.argv)


def main():
    reexec_under_system_python()
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from tessik_sidecar import protocol
    return protocol.run(COMMANDS)


if __name__ == "__main__":
    sys.exit(main())
