"""Small numpy signal helpers shared by the analysers (no scipy.signal: its
import alone costs a quarter second per request)."""
import numpy as np

PITCH_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]

# Krumhansl-Kessler probe-tone profiles, tonic first.
MAJOR_PROFILE = np.array([6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88])
MINOR_PROFILE = np.array([6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17])


def frame_signal(x, n_fft, hop):
    """Frames centred on multiples of hop (zero padded at both ends)."""
    x = np.asarray(x, dtype=np.float32)
    pad = n_fft // 2
    xp = np.pad(x, (pad, pad + n_fft))
    count = 1 + max(0, len(x)) // hop
    idx = np.arange(n_fft)[None, :] + hop * np.arange(count)[:, None]
    return xp[idx]


def stft_mag(x, n_fft, hop):
    """Magnitude spectrogram, shape (frames, n_fft // 2 + 1)."""
    frames = frame_signal(x, n_fft, hop)
    frames *= np.hanning(n_fft).astype(np.float32)
    return np.abs(np.fft.rfft(frames, axis=1)).astype(np.float32)


def band_matrix(sr, n_fft, n_bands=48, fmin=30.0, fmax=None):
    """Triangular log-spaced filterbank, shape (n_bins, n_bands)."""
    fmax = fmax or min(sr / 2.0, 16000.0)
    freqs = np.fft.rfftfreq(n_fft, 1.0 / sr)
    edges = np.geomspace(fmin, fmax, n_bands + 2)
    fb = np.zeros((len(freqs), n_bands), np.float32)
    for b in range(n_bands):
        lo, mid, hi = edges[b], edges[b + 1], edges[b + 2]
        up = (freqs - lo) / max(mid - lo, 1e-9)
        down = (hi - freqs) / max(hi - mid, 1e-9)
        fb[:, b] = np.clip(np.minimum(up, down), 0, None)
    return fb


def onset_envelope(x, sr, hop, n_fft):
    """Spectral-flux onset strength on log bands; returns (envelope, frames per second)."""
    env, _, fps = onset_envelopes(x, sr, hop, n_fft)
    return env, fps


def onset_envelopes(x, sr, hop, n_fft, low_hz=150.0):
    """Onset strength of the whole spectrum and of the kick band below low_hz.

    Returns (envelope, kick envelope, frames per second), each envelope scaled
    to a peak of 1. The kick envelope is all zeros when the low band holds
    next to no onsets of its own (no kick drum to mark the beat)."""
    mag = stft_mag(x, n_fft, hop)
    fb = band_matrix(sr, n_fft)
    bands = np.log1p(100.0 * (mag @ fb))
    rises = np.maximum(0.0, np.diff(bands, axis=0))
    freqs = np.fft.rfftfreq(n_fft, 1.0 / sr)
    centres = (freqs[:, None] * fb).sum(axis=0) / np.maximum(fb.sum(axis=0), 1e-9)
    low = centres < low_hz
    fps = sr / float(hop)
    flux = np.concatenate([[0.0], rises.sum(axis=1)])
    low_flux = np.concatenate([[0.0], rises[:, low].sum(axis=1)]) if low.any() else np.zeros_like(flux)
    env = _detrended(flux, fps)
    low_env = _detrended(low_flux, fps)
    # a low band with a few percent of the onsets is spill from other sounds
    if low_env.sum() < 0.02 * max(env.sum(), 1e-12):
        low_env = np.zeros_like(low_env)
    return unit_peak(env), unit_peak(low_env), fps


def _detrended(flux, fps):
    """Removes the slowly varying part, so sustained loudness does not read as onsets."""
    flux = flux.astype(np.float64)
    if len(flux) < 2:
        return np.maximum(0.0, flux)
    w = max(1, min(int(fps * 0.4), len(flux) - 1)) | 1
    local = np.convolve(flux, np.ones(w) / w, mode="same")
    return np.maximum(0.0, flux - local)


def unit_peak(env):
    peak = env.max() if len(env) else 0.0
    return env / peak if peak > 0 else env


def pick_peaks(env, fps, threshold=0.3, min_gap_sec=0.05):
    """Indices of local maxima above threshold, at least min_gap apart."""
    if len(env) < 3:
        return np.zeros(0, int)
    is_peak = (env[1:-1] > env[:-2]) & (env[1:-1] >= env[2:]) & (env[1:-1] > threshold)
    cand = np.nonzero(is_peak)[0] + 1
    gap = max(1, int(min_gap_sec * fps))
    kept = []
    for i in cand:
        if kept and i - kept[-1] < gap:
            if env[i] > env[kept[-1]]:
                kept[-1] = i
            continue
        kept.append(i)
    return np.array(kept, int)


def key_from_chroma(chroma):
    """Best of the 24 major/minor keys for a 12-bin pitch-class weight vector.

    Returns (key name, "major"/"minor", correlation); ("?", "?", 0) for silence.
    """
    c = np.asarray(chroma, dtype=np.float64)
    if c.shape != (12,) or not np.isfinite(c).all() or c.sum() <= 0 or np.ptp(c) <= 0:
        return "?", "?", 0.0
    best = ("?", "?", -2.0)
    for mode, profile in (("major", MAJOR_PROFILE), ("minor", MINOR_PROFILE)):
        for tonic in range(12):
            r = np.corrcoef(c, np.roll(profile, tonic))[0, 1]
            if r > best[2]:
                best = (PITCH_NAMES[tonic], mode, float(r))
    return best


def hz_to_midi(f):
    return 69.0 + 12.0 * np.log2(np.maximum(np.asarray(f, dtype=np.float64), 1e-9) / 440.0)
