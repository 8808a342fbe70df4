"""Reading and writing audio.

soundfile (libsndfile) reads WAV, AIFF, FLAC, Ogg and MP3; anything it cannot
open (M4A/AAC, odd MP3s) is decoded by the ffmpeg command into a temporary WAV.
All audio is handed around as float32 arrays shaped (frames, channels).
"""
import os
import shutil
import subprocess
import tempfile

import numpy as np
import soundfile as sf

from .errors import SidecarError

# libsndfile cannot read these containers at all; skip straight to ffmpeg.
FFMPEG_ONLY = {".m4a", ".mp4", ".aac", ".alac", ".wma", ".webm", ".opus", ".mkv", ".mov"}


def _read_soundfile(path, offset_sec, length_sec):
    with sf.SoundFile(path) as f:
        sr = f.samplerate
        start = max(0, int(round(offset_sec * sr)))
        if f.seekable() and start > 0:
            if start >= f.frames > 0:
                return np.zeros((0, f.channels), np.float32), sr
            f.seek(start)
            start = 0
        frames = int(round(length_sec * sr)) if length_sec > 0 else -1
        if start > 0:  # not seekable: read and drop the lead-in
            data = f.read(frames=-1, dtype="float32", always_2d=True)
            data = data[start:]
            if frames >= 0:
                data = data[:frames]
            return data, sr
        return f.read(frames=frames, dtype="float32", always_2d=True), sr


def _read_ffmpeg(path, offset_sec, length_sec):
    ffmpeg = shutil.which("ffmpeg")
    if not ffmpeg:
        raise SidecarError("Cannot decode %s: ffmpeg is not installed" % os.path.basename(path),
                           install="apt install ffmpeg")
    fd, tmp = tempfile.mkstemp(prefix="tessik_dec_", suffix=".wav")
    os.close(fd)
    try:
        cmd = [ffmpeg, "-nostdin", "-v", "error", "-y"]
        if offset_sec > 0:
            cmd += ["-ss", "%.6f" % offset_sec]
        cmd += ["-i", path, "-vn"]
        if length_sec > 0:
            cmd += ["-t", "%.6f" % length_sec]
        cmd += ["-acodec", "pcm_f32le", "-f", "wav", tmp]
        proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=600)
        if proc.returncode != 0:
            msg = proc.stderr.decode("utf-8", "replace").strip().splitlines()
            raise SidecarError("Cannot decode %s: %s" % (os.path.basename(path),
                                                          msg[-1] if msg else "ffmpeg failed"))
        data, sr = sf.read(tmp, dtype="float32", always_2d=True)
        return data, sr
    finally:
        try:
            os.remove(tmp)
        except OSError:
            pass


def load(path, offset_sec=0.0, length_sec=0.0):
    """Decode a window of a file: (float32 array (frames, channels), sample rate).

    length_sec 0 reads to the end.
    """
    if not os.path.isfile(path):
        raise SidecarError("File not found: %s" % path)
    offset_sec = max(0.0, float(offset_sec))
    length_sec = max(0.0, float(length_sec))
    ext = os.path.splitext(path)[1].lower()
    data = sr = None
    if ext not in FFMPEG_ONLY:
        try:
            data, sr = _read_soundfile(path, offset_sec, length_sec)
        except (RuntimeError, sf.LibsndfileError, ValueError, TypeError):
            data = None
    if data is None:
        data, sr = _read_ffmpeg(path, offset_sec, length_sec)
    data = np.ascontiguousarray(data, dtype=np.float32)
    return data, int(sr)


def load_mono(path, offset_sec=0.0, length_sec=0.0):
    data, sr = load(path, offset_sec, length_sec)
    return to_mono(data), sr


def to_mono(data):
    if data.ndim == 1:
        return data.astype(np.float32, copy=False)
    if data.shape[1] == 1:
        return data[:, 0].copy()
    return data.mean(axis=1).astype(np.float32)


def resample(x, sr_in, sr_out):
    """Band-limited resampling of a 1-D signal by spectrum truncation/padding."""
    if sr_in == sr_out or len(x) == 0:
        return np.asarray(x, dtype=np.float32)
    n = len(x)
    m = max(1, int(round(n * float(sr_out) / sr_in)))
    spectrum = np.fft.rfft(np.asarray(x, dtype=np.float64))
    keep = m // 2 + 1
    if keep <= len(spectrum):
        spectrum = spectrum[:keep]
    else:
        spectrum = np.concatenate([spectrum, np.zeros(keep - len(spectrum), spectrum.dtype)])
    y = np.fft.irfft(spectrum, m) * (float(m) / n)
    return y.astype(np.float32)


def write_wav(path, data, sr, subtype="FLOAT"):
    """Float WAV by default: stems may exceed full scale and must sum back exactly."""
    sf.write(path, np.asarray(data, dtype=np.float32), int(sr), subtype=subtype, format="WAV")
