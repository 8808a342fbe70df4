"""Reading and writing audio.

soundfile (libsndfile) reads WAV, AIFF, FLAC, Ogg and MP3; anything it cannot
open (M4A/AAC, odd MP3s) is decoded by the ffmpeg command. All audio is handed
around as float32 arrays shaped (frames, channels). Long files are read in
blocks (read_blocks), so a whole song never has to sit in memory at once.
"""
import os
import shutil
import subprocess
import tempfile

import numpy as np
import soundfile as sf

from . import budget
from .errors import SidecarError

BLOCK_SEC = 10.0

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


def _find_tool(name, path):
    tool = shutil.which(name)
    if not tool:
        raise SidecarError("Cannot decode %s: %s is not installed" % (os.path.basename(path), name),
                           install="apt install ffmpeg")
    return tool


def _read_ffmpeg(path, offset_sec, length_sec):
    ffmpeg = _find_tool("ffmpeg", path)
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
                              stderr=subprocess.PIPE, timeout=budget.timeout(600))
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


def _soundfile_can_read(path):
    if os.path.splitext(path)[1].lower() in FFMPEG_ONLY:
        return False
    try:
        sf.info(path)
        return True
    except (RuntimeError, sf.LibsndfileError, ValueError, TypeError):
        return False


def probe(path):
    """(sample rate, channels, duration in seconds or None) from the file's
    header or container, without decoding the audio."""
    if not os.path.isfile(path):
        raise SidecarError("File not found: %s" % path)
    if _soundfile_can_read(path):
        info = sf.info(path)
        duration = float(info.frames) / info.samplerate if info.samplerate and info.frames > 0 else None
        return int(info.samplerate), int(info.channels), duration
    ffprobe = _find_tool("ffprobe", path)
    cmd = [ffprobe, "-v", "error", "-select_streams", "a:0",
           "-show_entries", "stream=sample_rate,channels:format=duration", "-of", "default=noprint_wrappers=1",
           "--", path]
    try:
        proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=budget.timeout(60))
    except subprocess.TimeoutExpired:
        raise SidecarError("Cannot read %s: ffprobe took too long" % os.path.basename(path))
    fields = {}
    for line in proc.stdout.decode("utf-8", "replace").splitlines():
        key, _, value = line.partition("=")
        fields.setdefault(key.strip(), value.strip())
    try:
        sr, channels = int(fields["sample_rate"]), int(fields["channels"])
    except (KeyError, ValueError):
        raise SidecarError("Cannot decode %s: no audio stream" % os.path.basename(path))
    try:
        duration = float(fields.get("duration", ""))
        duration = duration if duration > 0 and np.isfinite(duration) else None
    except ValueError:
        duration = None
    if sr <= 0 or channels <= 0:
        raise SidecarError("Cannot decode %s: no audio stream" % os.path.basename(path))
    return sr, channels, duration


def read_blocks(path, mono=False, block_sec=BLOCK_SEC):
    """Yields the whole file in consecutive float32 blocks of about block_sec,
    shaped (frames, channels), or 1-D when mono. Returns the sample rate first:
    `sr, blocks = read_blocks(path)`."""
    sr, channels, _ = probe(path)
    block = max(1, int(block_sec * sr))
    if _soundfile_can_read(path):
        return sr, _soundfile_blocks(path, block, mono)
    return sr, _ffmpeg_blocks(path, sr, channels, block, mono)


def _soundfile_blocks(path, block, mono):
    with sf.SoundFile(path) as f:
        while True:
            data = f.read(frames=block, dtype="float32", always_2d=True)
            if len(data) == 0:
                return
            yield to_mono(data) if mono else data


def _ffmpeg_blocks(path, sr, channels, block, mono):
    """Raw float samples from ffmpeg's standard output, never a whole file at once."""
    channels = max(1, channels)
    ffmpeg = _find_tool("ffmpeg", path)
    cmd = [ffmpeg, "-nostdin", "-v", "error", "-i", path, "-vn", "-ac", str(channels), "-ar", str(sr),
           "-f", "f32le", "-acodec", "pcm_f32le", "-"]
    # messages go to a file: a damaged file can print more than a pipe holds
    errors = tempfile.TemporaryFile()
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=errors)
    frame_bytes = 4 * channels
    pending = b""
    try:
        while True:
            chunk = proc.stdout.read(block * frame_bytes)
            if not chunk:
                break
            pending += chunk
            usable = len(pending) - len(pending) % frame_bytes
            if usable:
                data = np.frombuffer(pending[:usable], dtype="<f4").reshape(-1, channels)
                pending = pending[usable:]
                # the mono mix is made here: ffmpeg's own downmix is louder than to_mono's
                yield to_mono(data) if mono else data.copy()
        if proc.wait(timeout=budget.timeout(60)) != 0:
            errors.seek(0)
            err = errors.read().decode("utf-8", "replace").strip().splitlines()
            raise SidecarError("Cannot decode %s: %s" % (os.path.basename(path), err[-1] if err else "ffmpeg failed"))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stdout.close()
        errors.close()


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
