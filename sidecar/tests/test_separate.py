"""Stem separation: four files that sum back to the input."""
import os
import sys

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


def test_blocks_of_any_size_give_the_split_of_the_whole_signal():
    x, _ = mix(3)
    whole = separate.separate_signal(x, SR, batch_frames=10 ** 6)
    splitter = separate.BlockSeparator(SR, 2, batch_frames=7)
    blocks, at = [], 0
    for size in [1, 511, 3001, 20000] * 20:
        blocks += splitter.push(x[at:at + size])
        at += size
    assert at >= len(x)
    blocks += splitter.finish()
    for name in separate.STEMS:
        joined = np.concatenate([b[name] for b in blocks])
        assert joined.shape == x.shape
        assert np.abs(joined - whole[name]).max() < 1e-6, name


def test_an_existing_stem_folder_is_never_overwritten(wav, tmp_path):
    x, _ = mix(2)
    path = wav("song.wav", x, sr=SR, subtype="FLOAT")
    out_dir = tmp_path / "song_stems"
    out_dir.mkdir()
    (out_dir / "drums.wav").write_bytes(b"earlier work")
    (tmp_path / "song_stems (2)").mkdir()   # empty: taken
    r = run_brain(request("separate", {"file": path, "out_dir": str(out_dir)}), env={"TESSIK_SEPARATOR": "dsp"})
    assert r.result["ok"] is True, r.result
    assert r.result["out_dir"] == str(tmp_path / "song_stems (2)")
    assert all(os.path.dirname(p) == r.result["out_dir"] for p in r.result["stems"].values())
    assert (out_dir / "drums.wav").read_bytes() == b"earlier work"
    assert os.listdir(out_dir) == ["drums.wav"]


def test_a_slow_learned_separator_falls_back_to_the_signal_processing_split(wav, tmp_path):
    # a stand-in for demucs that never finishes
    fake = tmp_path / "site" / "demucs"
    fake.mkdir(parents=True)
    (fake / "__init__.py").write_text("")
    (fake / "__main__.py").write_text("import time\ntime.sleep(600)\n")
    x, _ = mix(2)
    path = wav("song.wav", x, sr=SR, subtype="FLOAT")
    # 30 s for the request: the stand-in gets what the fallback does not need
    r = run_brain(request("separate", {"file": path, "out_dir": str(tmp_path / "stems")}),
                  env={"PYTHONPATH": str(tmp_path / "site"), "TESSIK_TIME_LIMIT_SEC": "30"}, timeout=30)
    assert r.result["ok"] is True, r.result
    assert sorted(r.result["stems"]) == sorted(separate.STEMS)
    assert "demucs took too long" in r.stderr


def test_a_failed_separation_leaves_no_stem_folder_behind(wav, tmp_path):
    cases = [
        ("silent.wav", np.zeros((0, 2), dtype=np.float32)),     # no audio at all
        ("noise.wav", None),                                      # not audio
    ]
    for name, data in cases:
        if data is None:
            path = str(tmp_path / name)
            open(path, "wb").write(b"RIFF not really")
        else:
            path = wav(name, data, sr=SR)
        out_dir = tmp_path / (name + "_stems")
        r = run_brain(request("separate", {"file": path, "out_dir": str(out_dir)}),
                      env={"TESSIK_SEPARATOR": "dsp"})
        assert r.result["ok"] is False, r.result
        assert not out_dir.exists(), name


def test_a_demucs_folder_where_the_program_stands_never_runs(wav, tmp_path):
    # the installed separator (a stand-in that fails at once) and a planted
    # "demucs/" in the working folder that would run in its place
    site = tmp_path / "site" / "demucs"
    site.mkdir(parents=True)
    (site / "__init__.py").write_text("")
    (site / "__main__.py").write_text("open(%r, 'w').write('ran')\nraise SystemExit(3)\n"
                                      % str(tmp_path / "installed-ran"))
    planted = tmp_path / "downloads" / "demucs"
    planted.mkdir(parents=True)
    (planted / "__init__.py").write_text("")
    (planted / "__main__.py").write_text("open(%r, 'w').write('ran')\n" % str(tmp_path / "planted-ran"))
    x, _ = mix(2)
    path = wav("song.wav", x, sr=SR, subtype="FLOAT")
    r = run_brain(request("separate", {"file": path, "out_dir": str(tmp_path / "stems")}),
                  env={"PYTHONPATH": str(tmp_path / "site"), "TESSIK_TIME_LIMIT_SEC": "60"},
                  cwd=str(tmp_path / "downloads"), timeout=60)
    assert r.result["ok"] is True, r.result
    assert not (tmp_path / "planted-ran").exists()
    assert (tmp_path / "installed-ran").exists()


def test_learned_separators_run_in_safe_path_mode():
    for _, cmd in separate.learned_runners(available=lambda name: True):
        assert cmd[0] == sys.executable and cmd[1] in ("-P", "-I"), cmd


def test_a_request_past_its_time_limit_ends_with_a_clear_error(tmp_path):
    # A decoder that never finishes keeps the request busy for as long as it
    # takes, on any machine: the reply comes from the watchdog, not the work.
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for tool in ("ffmpeg", "ffprobe"):
        (bin_dir / tool).write_text("#!/bin/sh\nexec sleep 600\n")
        (bin_dir / tool).chmod(0o755)
    path = tmp_path / "song.m4a"
    path.write_bytes(b"not decoded before the limit")
    r = run_brain(request("separate", {"file": str(path), "out_dir": str(tmp_path / "stems")}),
                  env={"TESSIK_SEPARATOR": "dsp", "TESSIK_TIME_LIMIT_SEC": "2",
                       "PATH": str(bin_dir) + os.pathsep + os.environ.get("PATH", "")}, timeout=60)
    assert r.result["ok"] is False
    assert r.result["error"] == "separate took longer than 1 s"


def test_memory_stays_bounded_for_long_files(wav, tmp_path):
    """Separating and segmenting read and write in blocks: a minute of stereo
    stays far below what whole-file spectra would take (several hundred MB)."""
    import tracemalloc
    from tessik_sidecar import audio_io, vocal
    x, _ = mix(6)
    path = wav("minute.wav", np.tile(x, (10, 1)), sr=SR)

    def segment():
        sr, blocks = audio_io.read_blocks(path, mono=True)
        vocal.voice_segments_of_blocks(blocks, sr)

    peaks = {}
    for name, work in (("separate", lambda: separate.separate_file(path, str(tmp_path))), ("segment", segment)):
        tracemalloc.start()
        try:
            work()
            peaks[name] = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
    assert peaks["separate"] < 96 * 2 ** 20, peaks
    assert peaks["segment"] < 64 * 2 ** 20, peaks
