"""Ranking library samples for a text query."""
import numpy as np
import pytest

from conftest import run_brain, request
import synth
from tessik_sidecar import analysis, match


@pytest.fixture(scope="module")
def library():
    sounds = {
        1: synth.drum_loop(128, 6),
        2: synth.kick(),
        3: synth.bass_line(128, 6),
        4: synth.chord_progression("A", "minor"),
        5: synth.noise_riser(5),
        6: synth.pad("C", "major", 5),
    }
    out = []
    for sid, x in sounds.items():
        f = analysis.analyze_signal(np.asarray(x, np.float32), synth.SR)
        out.append({"id": sid, "features": {"vec": f["vec"], "role": f["role"]}})
    return out


@pytest.mark.parametrize("query, best", [
    ("a punchy kick", 2),
    ("deep rolling bassline", 3),
    ("riser for the build", 5),
    ("some percussion loop at 128 bpm", 1),
    ("sad chords", 4),
    ("happy pad", 6),
])
def test_query_ranks_the_named_sound_first(library, query, best):
    r = run_brain(request("match", {"query": query, "candidates": library, "k": 10}))
    assert r.result["ok"] is True
    assert r.result["ranked"][0]["id"] == best


def test_mood_words_order_within_a_role():
    bright = [0.0] * len(analysis.VEC_FIELDS)
    dark = list(bright)
    bright[analysis.VEC_INDEX["brightness"]] = 0.9
    dark[analysis.VEC_INDEX["brightness"]] = 0.1
    cands = [{"id": 1, "features": {"vec": bright, "role": "synth"}},
             {"id": 2, "features": {"vec": dark, "role": "synth"}}]
    assert [i for i, _ in match.rank("dark synth", cands, 10)] == [2, 1]
    assert [i for i, _ in match.rank("bright synth", cands, 10)] == [1, 2]


def test_k_limits_and_bad_candidates_are_skipped(library):
    cands = library + ["junk", {"features": {}}, {"id": 99, "features": {"vec": "x"}}]
    ranked = match.rank("kick", cands, 3)
    assert len(ranked) == 3 and ranked[0][0] == 2
    assert 99 in [i for i, _ in match.rank("", cands, 20)]


def test_query_without_known_words_keeps_library_order(library):
    assert [i for i, _ in match.rank("zzz", library, 10)] == [c["id"] for c in library]
