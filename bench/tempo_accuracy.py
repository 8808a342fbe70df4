#!/usr/bin/python3
"""Tempo accuracy of the sidecar's analysis over the producer loops of
sidecar/tests/tempo_loops.py, every 5 bpm from 80 to 180: the share read
within 1 bpm, and the misses. Run with /usr/bin/python3."""
import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "sidecar"))
sys.path.insert(0, os.path.join(here, "..", "sidecar", "tests"))

import synth  # noqa: E402
import tempo_loops  # noqa: E402
from tessik_sidecar import analysis  # noqa: E402

step = int(sys.argv[1]) if len(sys.argv) > 1 else 5
started = time.time()
tempos = range(80, 181, step)
total = sum(1 for _ in tempo_loops.cases(tempos))
share, misses = tempo_loops.accuracy(lambda x: analysis.analyze_signal(x, synth.SR)["bpm"], tempos)
print("tempo within 1 bpm: %.1f %% of %d loops (%.0f s)" % (100.0 * share, total, time.time() - started))
for miss in misses:
    print("  miss: %s at %d bpm, %d bar(s): read %.2f" % miss)
