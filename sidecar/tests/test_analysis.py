"""Tempo, key, role and the analyze reply."""
import numpy as np
import pytest

from conftest import run_brain, request
import synth
from tessik_sidecar import analysis, dsp

SR = synth.SR


@pytest.mark.parametrize("bpm", [122, 126, 128, 133, 140])
def test_drum_loop_tempo(bpm):
    f = analysis.analyze_signal(synth.drum_loop(bpm, 10), SR)
    assert f["bpm"] == pytest.approx(bpm, abs=1.0)


def test_analyze_command_on_a_128_bpm_loop(wav):
    path = wav("loop_44k.wav", synth.drum_loop(128, 10, sr=44100), sr=44100)
    r = run_brain(request("analyze", {"file": path}))
    f = r.result["features"]
    assert r.result["ok"] is True
    assert f["bpm"] == pytest.approx(128, abs=1.0)
    assert f["role"] == "drums"
    assert 0.0 <= f["energy"] <= 1.0
    assert isinstance(f["moods"], list) and all(isinstance(m, str) for m in f["moods"])
    assert len(f["vec"]) == len(analysis.VEC_FIELDS)
    assert all(0.0 <= v <= 1.0 for v in f["vec"])


def test_chord_progressions_read_their_key():
    cases = [(k, m) for k in dsp.PITCH_NAMES for m in ("major", "minor")]
    right = 0
    for key, mode in cases:
        f = analysis.analyze_signal(synth.chord_progression(key, mode), SR)
        right += (f["key"], f["mode"]) == (key, mode)
    assert right >= 0.8 * len(cases)


@pytest.mark.parametrize("name, make, role", [
    ("drum loop", lambda: synth.drum_loop(128, 8), "drums"),
    ("kick one-shot", lambda: synth.kick(), "kick"),
    ("clap one-shot", lambda: synth.clap(), "perc"),
    ("bass line", lambda: synth.bass_line(128, 8), "bass"),
    ("chords", lambda: synth.chord_progression("A", "minor"), "synth"),
    ("melody", lambda: synth.melody([(i * 0.3, 0.25, 60 + [0, 3, 7, 10][i % 4]) for i in range(20)]), "synth"),
    ("noise riser", lambda: synth.noise_riser(6), "fx"),
])
def test_role_from_sound(name, make, role):
    assert analysis.analyze_signal(np.asarray(make(), np.float32), SR)["role"] == role


def test_speech_reads_as_vocal(speech_wav):
    from tessik_sidecar import audio_io
    x, sr = audio_io.load_mono(speech_wav)
    assert analysis.analyze_signal(x, sr)["role"] == "vocal"


def test_pads_and_one_shots_have_no_tempo():
    assert analysis.analyze_signal(synth.pad("C", "major", 6), SR)["bpm"] == 0
    assert analysis.analyze_signal(synth.kick(), SR)["bpm"] == 0


def test_silence_is_quiet_other_without_key_or_moods():
    f = analysis.analyze_signal(np.zeros(SR * 3, np.float32), SR)
    assert f["role"] == "other" and f["energy"] == 0 and f["key"] == "?" and f["moods"] == []
    assert len(f["vec"]) == len(analysis.VEC_FIELDS)


def test_unpitched_sounds_have_no_key():
    for x in (synth.drum_loop(128, 6), synth.noise_riser(4)):
        f = analysis.analyze_signal(x, SR)
        assert (f["key"], f["mode"]) == ("?", "?")


def test_energy_orders_loud_busy_above_quiet_sparse():
    loud = analysis.analyze_signal(synth.drum_loop(130, 8), SR)["energy"]
    quiet = analysis.analyze_signal(0.05 * synth.pad("C", "minor", 8), SR)["energy"]
    assert loud > quiet + 0.2


@pytest.mark.parametrize("chroma, expect", [
    ([1, 0, 0.5, 0, 0.8, 0.6, 0, 0.9, 0, 0.4, 0, 0.3], ("C", "major")),
    ([0.3, 0, 0.4, 0, 0.8, 0.4, 0, 0.3, 0, 1, 0, 0.2], ("A", "minor")),
    ([0] * 12, ("?", "?")),
])
def test_key_from_chroma(chroma, expect):
    assert dsp.key_from_chroma(chroma)[:2] == expect
