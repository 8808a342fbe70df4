"""Every import format decodes; windows and resampling behave."""
import shutil
import subprocess

import numpy as np
import pytest
import soundfile as sf

from conftest import skip_missing
from tessik_sidecar import audio_io
from tessik_sidecar.errors import SidecarError

SR = 44100


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    folder = tmp_path_factory.mktemp("formats")
    t = np.arange(SR * 2) / SR
    x = np.stack([0.5 * np.sin(2 * np.pi * 440 * t), 0.5 * np.sin(2 * np.pi * 660 * t)], 1).astype(np.float32)
    path = str(folder / "src.wav")
    sf.write(path, x, SR, subtype="PCM_16")
    return folder, path, x


@pytest.mark.parametrize("ext", ["wav", "aiff", "flac", "ogg", "mp3", "m4a"])
def test_formats_decode(source, ext):
    folder, src, x = source
    path = src if ext == "wav" else str(folder / ("out." + ext))
    if ext != "wav":
        if not shutil.which("ffmpeg"):
            skip_missing("ffmpeg")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", src, path], check=True)
    y, sr = audio_io.load(path)
    assert sr == SR and y.shape[1] == 2
    assert abs(len(y) - len(x)) < 0.1 * SR  # codecs pad a little
    # the left channel is still a 440 Hz tone
    spectrum = np.abs(np.fft.rfft(y[:SR, 0]))
    assert abs(np.argmax(spectrum) * SR / SR - 440) < 3


def test_window_reads_only_that_span(source):
    _, src, x = source
    y, sr = audio_io.load(src, offset_sec=0.5, length_sec=0.25)
    assert len(y) == int(0.25 * SR)
    assert np.allclose(y, x[int(0.5 * SR):int(0.75 * SR)], atol=1e-3)
    y, _ = audio_io.load(src, offset_sec=5.0)
    assert len(y) == 0


def test_resample_keeps_pitch_and_length():
    t = np.arange(22050) / 22050.0
    y = audio_io.resample(np.sin(2 * np.pi * 1000 * t).astype(np.float32), 22050, 16000)
    assert len(y) == 16000
    assert np.argmax(np.abs(np.fft.rfft(y))) == 1000


def test_missing_and_garbage_files(tmp_path):
    with pytest.raises(SidecarError, match="File not found"):
        audio_io.load(str(tmp_path / "nope.wav"))
    bad = tmp_path / "bad.m4a"
    bad.write_bytes(b"\x00" * 100)
    with pytest.raises(SidecarError, match="Cannot decode"):
        audio_io.load(str(bad))


@pytest.mark.parametrize("ext", ["wav", "m4a"])
def test_probe_and_blocks_without_decoding_the_whole_file(source, ext):
    folder, src, x = source
    path = src
    if ext != "wav":
        if not shutil.which("ffmpeg"):
            skip_missing("ffmpeg")
        path = str(folder / ("probe." + ext))
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", src, path], check=True)
    sr, channels, duration = audio_io.probe(path)
    assert (sr, channels) == (SR, 2)
    assert duration == pytest.approx(2.0, abs=0.1)

    whole, _ = audio_io.load(path)
    rate, blocks = audio_io.read_blocks(path, block_sec=0.3)
    parts = list(blocks)
    assert rate == SR and len(parts) >= 6
    assert all(len(p) <= int(0.3 * SR) for p in parts)
    joined = np.concatenate(parts)
    assert joined.shape == whole.shape and np.allclose(joined, whole, atol=1e-4)
    rate, mono = audio_io.read_blocks(path, mono=True, block_sec=0.5)
    assert np.allclose(np.concatenate(list(mono)), audio_io.to_mono(whole), atol=1e-4)


def test_a_long_compressed_file_is_analysed_from_a_window(tmp_path, monkeypatch):
    if not shutil.which("ffmpeg"):
        skip_missing("ffmpeg")
    from tessik_sidecar import analysis
    path = str(tmp_path / "long.m4a")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=220:duration=90",
                    "-ac", "2", path], check=True)
    windows = []
    real_load = audio_io.load
    monkeypatch.setattr(audio_io, "load", lambda p, o=0.0, l=0.0: windows.append((o, l)) or real_load(p, o, l))
    x, sr, duration = analysis.load_for_analysis(path)
    assert duration == pytest.approx(90.0, abs=0.5)
    assert windows == [(pytest.approx(15.0, abs=0.5), analysis.MAX_ANALYSIS_SEC)]
    assert len(x) == pytest.approx(analysis.MAX_ANALYSIS_SEC * sr, rel=0.01)
