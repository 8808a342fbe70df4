"""Runs the sidecar tests' fake language-model server for the app's own tests.

Usage: fake_llm_server.py REPLIES_JSON REQUEST_LOG

REPLIES_JSON holds a list, read again for every request: the n-th request gets
entry n (the last one repeats). An entry is the model's reply text, or an
object {"status": 401, "message": "..."} for an HTTP error, optionally with
"delay" seconds before answering. Every request body is appended to
REQUEST_LOG as one JSON line. Prints the base URL on the first line of
standard output, then serves until its parent goes away (at most 15 minutes).
"""
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SIDECAR_TESTS = os.path.normpath(os.path.join(HERE, "..", "..", "..", "sidecar", "tests"))
sys.path.insert(0, os.path.dirname(SIDECAR_TESTS))
sys.path.insert(0, SIDECAR_TESTS)

from test_llm import FakeAPI  # noqa: E402


class ScriptedAPI(FakeAPI):
    def __init__(self, replies_path, log_path):
        self.replies_path = replies_path
        self.log_path = log_path
        self.count = 0
        super().__init__()
        self.pieces = 12

    def answer(self, h, body):
        with open(self.log_path, "a") as f:
            f.write(json.dumps(body) + "\n")
        with open(self.replies_path) as f:
            replies = json.load(f)
        entry = replies[min(self.count, len(replies) - 1)] if replies else ""
        self.count += 1
        if isinstance(entry, dict):
            time.sleep(float(entry.get("delay", 0)))
            if "status" in entry:
                return self.send_json(h, int(entry["status"]), {"error": {"message": entry.get("message", "")}})
            entry = entry.get("content", "")
        self.content = entry
        return FakeAPI.answer(self, h, body)


def main():
    api = ScriptedAPI(sys.argv[1], sys.argv[2])
    print(api.url, flush=True)
    parent = os.getppid()
    deadline = time.time() + 900  # never outlive a stuck test run for long
    try:
        while os.getppid() == parent and time.time() < deadline:
            time.sleep(0.3)
    finally:
        api.close()


if __name__ == "__main__":
    main()
