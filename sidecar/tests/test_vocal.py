"""Voice segments and lyric transcription on speech made by espeak-ng."""
import os
import shutil
import subprocess

import numpy as np
import pytest
import soundfile as sf

from conftest import run_brain, request, skip_missing
import synth
from tessik_sidecar import vocal, audio_io

PHRASES = ["i want to go home", "good morning everybody"]
LEAD, GAP, TAIL = 0.6, 1.2, 0.5


@pytest.fixture(scope="module")
def two_phrases(tmp_path_factory):
    """Two spoken phrases with silence around and between; returns (path, [(start, end)])."""
    if not shutil.which("espeak-ng"):
        skip_missing("espeak-ng")
    folder = tmp_path_factory.mktemp("speech")
    parts, sr = [], None
    for i, text in enumerate(PHRASES):
        p = str(folder / ("p%d.wav" % i))
        subprocess.run(["espeak-ng", "-v", "en-us", "-w", p, text], check=True)
        x, sr = audio_io.load_mono(p)
        nz = np.nonzero(np.abs(x) > 1e-3)[0]
        parts.append(x[nz[0]:nz[-1] + 1])
    sil = lambda s: np.zeros(int(s * sr), np.float32)
    x = np.concatenate([sil(LEAD), parts[0], sil(GAP), parts[1], sil(TAIL)])
    first_end = LEAD + len(parts[0]) / sr
    second_start = first_end + GAP
    truth = [(LEAD, first_end), (second_start, second_start + len(parts[1]) / sr)]
    path = str(folder / "two_phrases.wav")
    sf.write(path, x, sr)
    return path, truth


def test_segments_surround_the_phrases(two_phrases):
    path, truth = two_phrases
    r = run_brain(request("segment", {"file": path}))
    assert r.result["ok"] is True
    segs = r.result["segments"]
    assert len(segs) == 2
    for seg, (s, e) in zip(segs, truth):
        assert abs(seg["start"] - s) < 0.15 and abs(seg["end"] - e) < 0.15
    assert segs[0]["end"] < segs[1]["start"]


def test_segments_read_in_blocks_match_the_whole_signal(two_phrases):
    path, _ = two_phrases
    x, sr = audio_io.load_mono(path)
    whole = vocal.frame_features_of_blocks([x], sr)
    # block lengths that cut frames anywhere, one shorter than a frame
    sizes = [7, 333, 1000, 4409, 100000]
    blocks, at, i = [], 0, 0
    while at < len(x):
        blocks.append(x[at:at + sizes[i % len(sizes)]])
        at += sizes[i % len(sizes)]
        i += 1
    cut = vocal.frame_features_of_blocks(blocks, sr)
    assert cut[2:] == whole[2:]
    assert np.allclose(cut[0], whole[0], atol=1e-4) and np.allclose(cut[1], whole[1], atol=1e-6)
    assert vocal.voice_segments_of_blocks(blocks, sr) == vocal.voice_segments(x, sr)


def test_segments_bridge_short_gaps_and_drop_blips():
    sr = 22050
    x = np.zeros(sr * 4, np.float32)
    synth.place(x, synth.tone(57, 0.8, sr), 0.5, sr)
    synth.place(x, synth.tone(60, 0.8, sr), 1.4, sr)   # 0.1 s gap: same phrase
    synth.place(x, synth.tone(64, 0.05, sr), 3.0, sr)  # 50 ms blip: dropped
    segs = vocal.voice_segments(x, sr)
    assert len(segs) == 1
    assert segs[0][0] == pytest.approx(0.5, abs=0.1) and segs[0][1] == pytest.approx(2.2, abs=0.1)


@pytest.mark.parametrize("signal", [np.zeros(22050 * 2), 0.3 * np.ones(22050 * 2)])
def test_no_segments_in_silence_or_steady_sound(signal):
    assert vocal.voice_segments(np.asarray(signal, np.float32), 22050) == []


def test_transcribe_finds_words_and_phrases(two_phrases):
    path, truth = two_phrases
    r = run_brain(request("transcribe", {"file": path, "offset_sec": 0, "length_sec": 0}))
    assert r.result["ok"] is True, r.result
    phrases = r.result["phrases"]
    assert len(phrases) == 2
    words = " ".join(p["text"] for p in phrases).split()
    expected = set(" ".join(PHRASES).split())
    assert len(expected & set(words)) >= 4
    for p, (s, e) in zip(phrases, truth):
        assert s - 0.2 <= p["start"] < p["end"] <= e + 0.2


def test_transcribe_window_times_count_from_window_start(two_phrases):
    path, truth = two_phrases
    offset = truth[1][0] - 0.3
    r = run_brain(request("transcribe", {"file": path, "offset_sec": offset, "length_sec": 0}))
    phrases = r.result["phrases"]
    assert len(phrases) == 1
    assert phrases[0]["start"] == pytest.approx(0.3, abs=0.2)


def test_missing_speech_model_is_a_clear_error(two_phrases, tmp_path):
    path, _ = two_phrases
    r = run_brain(request("transcribe", {"file": path}), env={"TESSIK_SPHINX_MODEL": str(tmp_path)})
    assert r.result["ok"] is False
    assert "model is missing" in r.result["error"]
    assert "pocketsphinx-en-us" in r.result["install"]


def test_group_phrases_at_pauses():
    words = [("one", 0.0, 0.3), ("two", 0.35, 0.6), ("three", 1.2, 1.5), ("four", 1.6, 1.9)]
    assert vocal.group_phrases(words) == [
        {"start": 0.0, "end": 0.6, "text": "one two"},
        {"start": 1.2, "end": 1.9, "text": "three four"},
    ]
