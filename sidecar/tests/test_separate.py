"""Stem separation: four files that sum back to the input."""
import os

import numpy as np
import pytest
import soundfile as sf

from conftest import run_brain, request
import synth
from tessik_sidecar import separate

SR = 44100


def mix(seconds=6):
    d = synth.drum_loop(128, seconds, SR)
    b = synth.bass_line(128, seconds, sr=SR)
    c = synth.chord_progression("A", "minor", sr=SR)
    c = np.pad(c, (0, max(0, len(d) - len(c))))[:len(d)]
    left, right = d + b + 0.6 * c, d + b + 0.3 * c
    return np.stack([left, right], 1).astype(np.float32) * 0.5, (d, b, c)


def test_command_writes_four_stems_that_sum_to_the_input(wav, tmp_path):
    x, _ = mix()
    path = wav("song.wav", x, sr=SR, subtype="FLOAT")
    out_dir = str(tmp_path / "song_stems")
    r = run_brain(request("separate", {"file": path, "out_dir": out_dir}),
                  env={"TESSIK_SEPARATOR": "dsp"})
    assert r.result["ok"] is True, r.result
    stems = r.result["stems"]
    assert sorted(stems) == sorted(separate.STEMS)
    total = np.zeros_like(x)
    for name, p in stems.items():
        assert os.path.dirname(p) == out_dir
        y, sr = sf.read(p, dtype="float32", always_2d=True)
        assert sr == SR and y.shape == x.shape
        total += y
    assert np.abs(total - x).max() < 1e-4


def test_stems_follow_their_sources():
    x, (drums, bass, chords) = mix()
    stems = separate.separate_signal(x, SR)

    def corr(a, b):
        return float(np.dot(a, b) / (np.linalg.norm(a) * np.linalg.norm(b) + 1e-12))

    sources = {"drums": drums, "bass": bass, "vocals": chords}
    for stem, src in sources.items():
        mono = stems[stem].mean(axis=1)
        own = corr(mono, src)
        assert all(own > corr(mono, other) for name, other in sources.items() if name != stem), stem


def test_masks_sum_to_one_for_mono_and_silence():
    rng = np.random.default_rng(0)
    spectrum = rng.standard_normal((1, 65, 40)) + 1j * rng.standard_normal((1, 65, 40))
    spectrum[:, :, :10] = 0  # silent stretch
    masks = separate.stem_masks(spectrum, 8000)
    total = sum(masks.values())
    assert np.allclose(total, 1.0, atol=1e-6)
    assert all((m >= -1e-9).all() and (m <= 1 + 1e-9).all() for m in masks.values())


def test_unwritable_folder_fails_with_install_hint(wav):
    path = wav("s.wav", np.zeros((SR, 2), np.float32), sr=SR)
    r = run_brain(request("separate", {"file": path, "out_dir": "/proc/not/allowed"}))
    assert r.result["ok"] is False
    assert "stem folder" in r.result["error"] and r.result["install"]
