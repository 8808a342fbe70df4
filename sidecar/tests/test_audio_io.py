"""Every import format decodes; windows and resampling behave."""
import shutil
import subprocess

import numpy as np
import pytest
import soundfile as sf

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
            pytest.skip("ffmpeg missing")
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
