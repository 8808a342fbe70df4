"""Tempo, key, role and the analyze reply."""
import numpy as np
import pytest

from conftest import run_brain, request
import synth
import tempo_loops
from tessik_sidecar import analysis, dsp

SR = synth.SR


@pytest.mark.parametrize("bpm", [122, 126, 128, 133, 140])
def test_drum_loop_tempo(bpm):
    f = analysis.analyze_signal(synth.drum_loop(bpm, 10), SR)
    assert f["bpm"] == pytest.approx(bpm, abs=1.0)


@pytest.mark.parametrize("bars", [1, 2])
@pytest.mark.parametrize("bpm", [90, 122, 128, 140, 174])
def test_one_and_two_bar_loops_read_their_exact_tempo(bpm, bars):
    # a one-bar loop at 128 bpm lasts 1.875 s
    loop = synth.drum_pattern(bpm, bars, kicks=[0, 1, 2, 3], claps=[1, 3])
    assert analysis.analyze_signal(loop, SR)["bpm"] == pytest.approx(bpm, abs=0.01)


@pytest.mark.parametrize("bpm, expect", [
    (160, 160), (170, 170), (174, 174), (180, 180),
    (85, 85),  # kicks on every other beat of 170: half-time stays half-time
])
def test_fast_drum_loops_are_not_read_at_half_tempo(bpm, expect):
    assert analysis.analyze_signal(synth.drum_loop(bpm, 10), SR)["bpm"] == pytest.approx(expect, abs=1.0)


def test_a_one_bar_breakbeat_is_not_taken_for_half_a_bar():
    # kick on 1 and the "and" of 2: the kicks alone repeat every two beats
    loop = synth.drum_pattern(174, 1, kicks=[0, 2.5], claps=[1, 3])
    assert analysis.analyze_signal(loop, SR)["bpm"] == pytest.approx(174, abs=0.01)


@pytest.mark.parametrize("bpm, seconds, bars", [
    (128, 1.875, 1), (128, 3.75, 2), (64, 1.875, 0), (256, 1.875, 2),
    (128, 1.95, 1),    # within a third of a beat
    (128, 2.2, 0),     # between bars
    (128, 10.0, 0),    # 5.33 bars
    (120, 160.0, 0),   # 80 bars: a song, not a loop
])
def test_whole_bars(bpm, seconds, bars):
    assert analysis.whole_bars(bpm, seconds) == bars


def test_analyze_command_reads_a_one_bar_loop_file(wav):
    path = wav("bar.wav", synth.drum_pattern(128, 1, kicks=[0, 1, 2, 3], sr=44100), sr=44100)
    r = run_brain(request("analyze", {"file": path}))
    assert r.result["features"]["bpm"] == pytest.approx(128, abs=0.01)


def test_analyze_command_on_a_128_bpm_loop(wav):
    path = wav("loop_44k.wav", synth.drum_loop(128, 10, sr=44100), sr=44100)
    r = run_brain(request("analyze", {"file": path}))
    f = r.result["features"]
    assert r.result["ok"] is True
    assert f["bpm"] == pytest.approx(128, abs=1.0)
    assert f["role"] == "drums"
    assert 0.0 <= f["energy"] <= 1.0
    assert isinstance(f["moods"], list) and all(isinstance(m, str) for m in f["moods"])
    assert "groovy" in f["moods"] and "chill" not in f["moods"]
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


@pytest.mark.parametrize("name, make, has, lacks", [
    ("drum loop", lambda: synth.drum_loop(130, 8), {"groovy", "driving"}, {"chill", "minimal"}),
    ("quiet minor pad", lambda: 0.05 * synth.pad("C", "minor", 8), {"chill"}, {"energetic", "aggressive", "driving"}),
    ("bass line", lambda: synth.bass_line(128, 8), {"deep"}, {"airy", "bright"}),
    ("kick one-shot", lambda: synth.kick(), {"deep"}, {"airy", "bright"}),
    ("noise riser", lambda: synth.noise_riser(6), {"bright", "airy"}, {"deep", "warm", "chill"}),
    ("minor chords", lambda: synth.chord_progression("A", "minor"), {"melancholic"}, {"uplifting", "aggressive"}),
    ("major chords", lambda: synth.chord_progression("C", "major"), {"uplifting"}, {"melancholic", "aggressive"}),
])
def test_moods_from_sound(name, make, has, lacks):
    moods = analysis.analyze_signal(np.asarray(make(), np.float32), SR)["moods"]
    assert 1 <= len(moods) <= 3
    assert has <= set(moods), moods
    assert not lacks & set(moods), moods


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


def _bpm(x):
    return analysis.analyze_signal(x, SR)["bpm"]


@pytest.mark.parametrize("style, bpm, bars", [
    ("four, off-beat hats", 92, 1), ("four, off-beat hats", 92, 4),
    ("four, swung off-beat hats", 84, 2),
    ("breakbeat", 160, 2),        # read at 2/3 of its tempo before
    ("breakbeat", 170, 4),
    ("half-time breakbeat", 170, 1),
    ("half-time breakbeat", 180, 1),
])
def test_loops_hold_their_tempo_by_kick_and_length_in_bars(style, bpm, bars):
    kw = tempo_loops.HALF_TIME if style == "half-time breakbeat" else tempo_loops.STYLES[style]
    assert _bpm(synth.groove(bpm, bars, **kw)) == pytest.approx(bpm, abs=1.0)


def test_tempo_is_right_on_nearly_all_producer_loops():
    share, misses = tempo_loops.accuracy(_bpm, range(80, 181, 20))
    assert share >= 0.95, misses


@pytest.mark.parametrize("seconds, tempos", [
    (60.0 / 92 * 4, [92.0, 184.0]),       # one bar at 92
    (3.0, [80.0, 160.0]),                 # two bars at 160 or one at 80
    (1.4117647, [170.0]),                 # half a bar at 85 is no loop
    (10.0, [48.0, 96.0, 192.0]),
])
def test_loop_tempos_are_the_whole_bar_counts_in_range(seconds, tempos):
    assert analysis.loop_tempos(seconds) == pytest.approx(tempos, abs=0.01)
