"""Melody extraction: notes recovered in pitch and onset, windows, key from notes."""
import numpy as np
import pytest

from conftest import run_brain, request
import synth
from tessik_sidecar import melody

A_MINOR = [57, 60, 62, 64, 67, 69, 72, 74, 76]


def random_melody(seed, count=40, start=0.2):
    rng = np.random.default_rng(seed)
    notes, t = [], start
    last = None
    for _ in range(count):
        d = float(rng.choice([0.15, 0.25, 0.4, 0.5]))
        gap = float(rng.choice([0.0, 0.05, 0.1]))
        m = int(rng.choice(A_MINOR)) if rng.random() > 0.2 or last is None else last  # some repeats
        notes.append((t, d, m))
        last = m
        t += d + gap
    return notes


def recovered_share(truth, found, shift=0.0):
    hits = 0
    for s, _, m in truth:
        hits += any(abs(n["start"] - (s - shift)) <= 0.05 and n["midi"] == m for n in found)
    return hits / float(len(truth))


@pytest.mark.parametrize("seed, sr", [(5, 22050), (6, 44100), (7, 48000)])
def test_synth_melody_notes_recovered(seed, sr):
    truth = random_melody(seed)
    found = melody.extract_notes(synth.melody(truth, sr=sr), sr)
    assert recovered_share(truth, found) >= 0.9
    assert len(found) <= len(truth) * 1.1  # no flood of spurious fragments


@pytest.mark.parametrize("sr", [4000, 8000, 11025])
def test_low_sample_rates_and_a_note_at_the_very_start(wav, sr):
    truth = random_melody(9, count=20, start=0.0)
    path = wav("low.wav", synth.melody(truth, sr=sr), sr=sr)
    r = run_brain(request("extract_melody", {"file": path, "offset_sec": 0, "length_sec": 0}))
    assert r.result["ok"] is True, r.result
    assert recovered_share(truth, r.result["notes"]) >= 0.9
    assert r.result["notes"][0]["start"] == pytest.approx(0.0, abs=0.05)


@pytest.mark.parametrize("hop_sec", [0.064, 0.032, 0.0116])
def test_a_track_voiced_from_its_first_frame_is_one_note(hop_sec):
    # long hops reach the attack check within the first three frames
    n = 30
    times = np.arange(n) * hop_sec
    notes = melody.segment_notes(times, np.full(n, 62.0), np.ones(n), np.zeros(n))
    assert [m for _, _, m in notes] == [62]


def test_command_window_times_count_from_window_start(wav):
    truth = random_melody(8, count=30)
    path = wav("mel.wav", synth.melody(truth))
    offset, length = 3.0, 4.0
    r = run_brain(request("extract_melody", {"file": path, "offset_sec": offset, "length_sec": length}))
    assert r.result["ok"] is True
    notes = r.result["notes"]
    inside = [(s, d, m) for s, d, m in truth if offset + 0.05 <= s and s + d <= offset + length]
    assert recovered_share(inside, notes, shift=offset) >= 0.9
    assert all(0.0 <= n["start"] < n["end"] <= length + 1e-6 for n in notes)
    assert r.result["mode"] in ("minor", "major") and r.result["key"] != "?"


def test_key_of_notes():
    # a C major scale with the tonic held longest
    notes = [{"start": i, "end": i + (2.0 if m == 60 else 0.5), "midi": m}
             for i, m in enumerate([60, 62, 64, 65, 67, 69, 71, 72, 67, 64, 60])]
    assert melody.key_of_notes(notes) == ("C", "major")
    assert melody.key_of_notes([]) == ("?", "?")


def test_silence_and_noise_give_no_notes():
    rng = np.random.default_rng(0)
    assert melody.extract_notes(np.zeros(22050 * 2, np.float32), 22050) == []
    noise = (0.3 * rng.standard_normal(22050 * 2)).astype(np.float32)
    assert len(melody.extract_notes(noise, 22050)) <= 2
