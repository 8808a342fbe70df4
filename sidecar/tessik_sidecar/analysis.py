"""The "analyze" command: tempo, key, energy, role, moods and a feature vector.

Everything is measured on a mono mix resampled to ANALYSIS_SR; long files are
analysed over a window from their middle so a whole song stays quick.
"""
import numpy as np

from . import audio_io, dsp
from .args import get_file

ANALYSIS_SR = 22050
MAX_ANALYSIS_SEC = 60.0
TEMPO_MIN, TEMPO_MAX = 70.0, 190.0
MIN_TEMPO_SEC = 1.2      # one bar at 200 bpm; shorter sounds are one-shots: no tempo
CIRCULAR_BELOW_SEC = 6.0  # shorter files are read as loops that wrap around
MAX_HINT_BARS = 16       # longer material is not taken for one loop
BAR_FIT_BEATS = 0.3      # how far from whole bars a loop may be (estimate error)
BAR_SNAP_SHARE = 0.02    # an estimate this close to a whole-bar tempo is that tempo
KICK_BEAT_RATIO = 0.6    # kicks on every beat of the double tempo make it the beat
LOOP_TEMPO_MIN, LOOP_TEMPO_MAX = 40.0, 220.0   # what a loop's length in bars may say
LOOP_BARS = (1, 2, 4, 8, 16)                   # loops are made in these lengths
KICK_REPEAT = 0.7        # share of the kick's strongest repeat that still counts as one
KICK_UNEVEN = 0.4        # a kick this strong inside its period makes the pattern uneven
LOOP_MATCH_OCTAVES = 0.04  # how close (in octaves) the kick's tempo must come to a loop tempo
MIN_PULSE = 0.15
MIN_KEY_CLARITY = 0.5

ROLES = ["kick", "perc", "drums", "bass", "synth", "vocal", "fx", "other"]

# Layout of the feature vector; every entry lies in 0..1 so distances compare alike.
VEC_FIELDS = [
    "tempo", "energy", "loudness", "brightness",
    "band_low", "band_lowmid", "band_mid", "band_high",
    "noisiness", "onset_rate", "pitch_salience", "modulation",
    "length", "minor", "key_clarity", "percussive",
] + ["chroma_" + n for n in dsp.PITCH_NAMES]
VEC_INDEX = {name: i for i, name in enumerate(VEC_FIELDS)}


def cmd_analyze(args, emitter):
    path = get_file(args)
    x, sr, duration = load_for_analysis(path)
    return {"ok": True, "features": analyze_signal(x, sr, duration)}


def load_for_analysis(path):
    """A mono window of at most MAX_ANALYSIS_SEC from the middle of the file.

    The length comes from the header or the container (compressed files too),
    so only the window is ever decoded."""
    _, _, duration = audio_io.probe(path)
    offset, length = 0.0, 0.0
    if duration and duration > MAX_ANALYSIS_SEC:
        offset, length = (duration - MAX_ANALYSIS_SEC) / 2.0, MAX_ANALYSIS_SEC
    x, sr = audio_io.load_mono(path, offset, length)
    if not duration:
        duration = len(x) / float(sr)
    if len(x) > MAX_ANALYSIS_SEC * sr:
        start = int((len(x) - MAX_ANALYSIS_SEC * sr) / 2)
        x = x[start:start + int(MAX_ANALYSIS_SEC * sr)]
    x = audio_io.resample(x, sr, ANALYSIS_SR)
    return x, ANALYSIS_SR, float(duration)


# ---------------------------------------------------------------- tempo

def _autocorrelation(env, circular):
    """Normalised, lightly smoothed autocorrelation of an onset envelope.

    A loop repeats from its end back to its start, so a short file is read as
    a circle: even a one-bar loop then shows its beat at every lag."""
    env = np.asarray(env, dtype=np.float64)
    n = len(env)
    e = env - env.mean()
    size = n if circular else 1 << int(np.ceil(np.log2(2 * n)))
    spectrum = np.fft.rfft(e, size)
    ac = np.fft.irfft(spectrum * np.conj(spectrum), size)[:n]
    if ac[0] <= 0:
        return None
    ac = ac / ac[0]
    if not circular:
        ac = ac * n / np.maximum(n - np.arange(n), n * 0.25)  # unbiased: long lags overlap less
    # a gentle smoothing turns integer-lag peaks into curves whose top interpolates
    kernel = np.exp(-0.5 * (np.arange(-3, 4) / 1.2) ** 2)
    kernel /= kernel.sum()
    if circular:
        ac = sum(w * np.roll(ac, k) for k, w in zip(range(-3, 4), kernel))
    else:
        ac = np.convolve(ac, kernel, mode="same")
    return ac


def _ac_at(ac, lags, circular):
    """Autocorrelation at fractional lags; NaN where a linear one has too little overlap."""
    lags = np.asarray(lags, dtype=np.float64)
    n = len(ac)
    if circular:
        return np.interp(np.mod(lags, n), np.arange(n + 1), np.append(ac, ac[0]))
    out = np.interp(lags, np.arange(n), ac)
    out[lags >= n * 0.75] = np.nan
    return out


def _comb_scores(ac, fps, bpms, circular):
    """How well each tempo's beat and its first multiples line up with the autocorrelation."""
    lags = 60.0 * fps / np.asarray(bpms, dtype=np.float64)
    score = np.zeros(len(lags))
    weight_sum = np.zeros(len(lags))
    for k, w in ((1, 1.0), (2, 0.8), (3, 0.6), (4, 0.6)):
        v = _ac_at(ac, k * lags, circular)
        ok = np.isfinite(v)
        score[ok] += w * v[ok]
        weight_sum[ok] += w
    valid = weight_sum > 0
    score[valid] /= weight_sum[valid]
    score[~valid] = -1.0
    return score


def _tempo_prior(bpm):
    """A mild preference for the usual dance range."""
    return np.exp(-0.5 * (np.log2(np.asarray(bpm, dtype=np.float64) / 125.0) / 0.9) ** 2)


def whole_bars(bpm, seconds):
    """The number of whole 4/4 bars the span holds at this tempo, or 0 when it is
    not close to a whole number of them."""
    if bpm <= 0 or seconds <= 0:
        return 0
    beats = seconds * bpm / 60.0
    bars = int(round(beats / 4.0))
    if bars < 1 or bars > MAX_HINT_BARS or abs(beats - 4.0 * bars) > BAR_FIT_BEATS:
        return 0
    return bars


def tempo_from_envelope(env, fps, lo=TEMPO_MIN, hi=TEMPO_MAX, duration=None, kick_env=None):
    """Tempo in bpm from an onset envelope. Returns (bpm, strength 0..1); 0 bpm
    when there is no pulse.

    The autocorrelation is scored as a comb of beat multiples over a fine tempo
    grid. Tempo octaves (a fast loop read at half speed) are then settled by the
    kick: when kicks also fall on every beat of the double tempo, the double
    tempo is the beat. Finally the loop's length (duration, seconds) is a strong
    hint: a loop spans whole bars, so an octave that makes it half a bar is
    wrong, and a tempo close to a whole number of bars is that exact tempo."""
    env = np.asarray(env, dtype=np.float64)
    n = len(env)
    if n < 4 or env.max() <= 0:
        return 0.0, 0.0
    span = n / float(fps) if duration is None else float(duration)
    circular = span < CIRCULAR_BELOW_SEC
    ac = _autocorrelation(env, circular)
    if ac is None:
        return 0.0, 0.0
    bpms = np.arange(lo, hi + 1e-9, 0.05)
    score = _comb_scores(ac, fps, bpms, circular)
    weighted = score * _tempo_prior(bpms)
    best = int(np.argmax(weighted))
    strength = float(np.clip(weighted[best] / max(_tempo_prior(bpms).max(), 1e-9), 0.0, 1.0))
    bpm = float(bpms[best])

    # the octave family of the estimate, slowest first
    family = [f for f in (bpm / 4.0, bpm / 2.0, bpm, bpm * 2.0, bpm * 4.0) if lo <= f <= hi]
    kick_ac = None
    if kick_env is not None and len(kick_env) == n and np.max(kick_env) > 0:
        kick_ac = _autocorrelation(kick_env, circular)
    if kick_ac is not None:
        bpm = family[0]
        for faster in family[1:]:
            slow_beat, fast_beat = _ac_at(kick_ac, [60.0 * fps / bpm, 60.0 * fps / faster], circular)
            if not (np.isfinite(slow_beat) and np.isfinite(fast_beat)) or slow_beat <= 0:
                break
            if fast_beat < KICK_BEAT_RATIO * slow_beat:
                break
            bpm = faster

    from_loop = loop_tempo(env, kick_ac, fps, span, circular, bpm)
    if from_loop:
        return from_loop, strength

    if whole_bars(bpm, span) == 0:
        fitting = [f for f in family if whole_bars(f, span)]
        if fitting:
            bpm = min(fitting, key=lambda f: abs(np.log2(f / bpm)))
    bars = whole_bars(bpm, span)
    if bars:
        exact = 240.0 * bars / span
        if abs(exact - bpm) <= BAR_SNAP_SHARE * bpm and lo <= exact <= hi:
            bpm = exact
    return float(bpm), strength


def loop_tempos(span, lo=LOOP_TEMPO_MIN, hi=LOOP_TEMPO_MAX):
    """The tempos at which a loop of this length (seconds) holds 1, 2, 4, 8 or
    16 whole 4/4 bars, slowest first."""
    if span <= 0:
        return []
    return sorted(t for t in (240.0 * b / span for b in LOOP_BARS) if lo <= t <= hi)


def kick_period(kick_ac, fps, circular):
    """(period in frames, regular) of the kick: the shortest lag at which its
    pattern repeats, and whether it strikes once a period (a kick on every
    beat, or every other) rather than in an uneven pattern (a breakbeat).
    None when the kick does not repeat."""
    n = len(kick_ac)
    shortest = int(60.0 * fps / LOOP_TEMPO_MAX * 0.9)
    longest = n if circular else int(n * 0.75)
    if longest <= shortest + 2:
        return None
    lags = np.arange(shortest, longest + 1, dtype=np.float64)
    values = _ac_at(kick_ac, lags, circular)
    values = np.where(np.isfinite(values), values, -1.0)
    top = float(values.max())
    if top <= 0:
        return None
    period = None
    for i in range(len(values)):
        left = values[i - 1] if i > 0 else -np.inf
        right = values[i + 1] if i + 1 < len(values) else -np.inf
        if values[i] >= KICK_REPEAT * top and values[i] >= left and values[i] >= right:
            period = lags[i]
            break
    if period is None:
        return None
    inner = _ac_at(kick_ac, np.arange(int(0.15 * period), int(0.85 * period) + 1, dtype=np.float64), circular)
    inner = inner[np.isfinite(inner)]
    at_period = float(_ac_at(kick_ac, [period], circular)[0])
    regular = len(inner) == 0 or float(inner.max()) < KICK_UNEVEN * at_period
    return period, regular


def loop_tempo(env, kick_ac, fps, span, circular, estimate):
    """The tempo of a loop, held by its length in whole bars and its kick; 0
    when they do not settle it (not a loop, or no kick to go by).

    A loop holds 1, 2, 4, 8 or 16 bars, which leaves a few tempos an octave
    apart (or none: then it is not a loop). The kick picks one: a kick that
    strikes once a period (four on the floor, off-beat hats notwithstanding)
    marks the beat, or else every other beat; an uneven kick pattern (a
    breakbeat) repeats once a bar, or else every two bars."""
    tempos = loop_tempos(span)
    if not tempos:
        return 0.0

    def matching(target):
        found = [t for t in tempos if abs(np.log2(t / target)) < LOOP_MATCH_OCTAVES]
        return found[0] if found else 0.0

    found = kick_period(kick_ac, fps, circular) if kick_ac is not None else None
    if found is None:
        # no kick to go by: the length only settles an octave of the estimate
        near = [t for t in tempos if any(matching(estimate * f) == t for f in (0.5, 1.0, 2.0))]
        return max(near, key=lambda t: _tempo_prior(t)) if near else 0.0

    period, regular = found
    seconds = period / fps
    beats_per_period = (1.0, 2.0) if regular else (4.0, 8.0)
    for beats in beats_per_period:
        tempo = matching(60.0 * beats / seconds)
        if tempo:
            return tempo
    return 0.0


def fold_tempo(bpm, lo=TEMPO_MIN, hi=TEMPO_MAX):
    if bpm <= 0:
        return 0.0
    while bpm < lo:
        bpm *= 2.0
    while bpm > hi:
        bpm /= 2.0
    return bpm


# ---------------------------------------------------------------- key

def chroma_vector(x, sr, n_fft=8192, hop=4096, fmin=55.0, fmax=2000.0):
    """Pitch-class weights summed over the file (each frame normalised, so quiet
    passages count as much as loud ones)."""
    mag = dsp.stft_mag(x, n_fft, hop)
    freqs = np.fft.rfftfreq(n_fft, 1.0 / sr)
    sel = np.nonzero((freqs >= fmin) & (freqs <= fmax))[0]
    midi = dsp.hz_to_midi(freqs[sel])
    nearest = np.round(midi)
    # bins between two semitones are ambiguous: weigh them down
    weight = np.exp(-0.5 * ((midi - nearest) / 0.25) ** 2)
    pc = nearest.astype(int) % 12
    proj = np.zeros((len(sel), 12), np.float32)
    proj[np.arange(len(sel)), pc] = weight
    frames = np.sqrt(mag[:, sel]) @ proj
    norms = frames.max(axis=1, keepdims=True)
    active = norms[:, 0] > 1e-6 * max(1e-12, norms.max())
    if not active.any():
        return np.zeros(12)
    chroma = (frames[active] / norms[active]).sum(axis=0)
    return chroma / max(chroma.max(), 1e-12)


# ---------------------------------------------------------------- description

def band_shares(mag, sr, n_fft):
    freqs = np.fft.rfftfreq(n_fft, 1.0 / sr)
    power = (mag.astype(np.float64) ** 2).sum(axis=0)
    total = power.sum()
    if total <= 0:
        return 0.0, 0.0, 0.0, 0.0, 0.0
    low = power[freqs < 150].sum() / total
    lowmid = power[(freqs >= 150) & (freqs < 800)].sum() / total
    mid = power[(freqs >= 800) & (freqs < 4000)].sum() / total
    high = power[freqs >= 4000].sum() / total
    centroid = float((freqs * power).sum() / total)
    return low, lowmid, mid, high, centroid


def frame_pitch(mag, sr, n_fft, fmin=40.0, fmax=1000.0):
    """Per-frame periodicity (0..1) and f0 from the autocorrelation of each frame."""
    ac = np.fft.irfft(mag.astype(np.float64) ** 2, n_fft, axis=1)
    lo, hi = int(sr / fmax), min(int(sr / fmin), n_fft // 2)
    # windowing biases the autocorrelation down with lag; undo that bias
    w = np.hanning(n_fft)
    wac = np.correlate(w, w, mode="full")[n_fft - 1:n_fft - 1 + hi + 1]
    norm = ac[:, lo:hi + 1] / np.maximum(ac[:, :1], 1e-12) * (wac[0] / np.maximum(wac[lo:hi + 1], 1e-9))
    # the first lag close to the best one: multiples of the period score as high
    top = norm.max(axis=1, keepdims=True)
    peak = np.zeros_like(norm, dtype=bool)
    peak[:, 1:-1] = (norm[:, 1:-1] > norm[:, :-2]) & (norm[:, 1:-1] >= norm[:, 2:])
    cand = peak & (norm >= 0.9 * top)
    best = np.where(cand.any(axis=1), np.argmax(cand, axis=1), norm.argmax(axis=1))
    period = best + lo
    sal = np.clip(norm[np.arange(len(norm)), best], 0.0, 1.0)
    return sal, sr / period.astype(np.float64)


def loop_envelopes(x, sr, hop=128, n_fft=1024):
    """Onset envelopes; a short file is a loop that wraps around, so its end is
    put before its start first: a kick on the downbeat is then an onset too."""
    if len(x) >= CIRCULAR_BELOW_SEC * sr:
        return dsp.onset_envelopes(x, sr, hop, n_fft)
    # frames are not centred: an onset shows up to a window's length early,
    # so one period of frames starts that much before the loop's start
    lead = min(len(x) // hop, int(0.5 * sr) // hop) * hop
    env, kick_env, fps = dsp.onset_envelopes(np.concatenate([x[len(x) - lead:], x]), sr, hop, n_fft)
    start = max(0, lead // hop - n_fft // hop)
    frames = len(x) // hop
    return dsp.unit_peak(env[start:start + frames]), dsp.unit_peak(kick_env[start:start + frames]), fps


def describe(x, sr, duration):
    """Raw descriptors of a mono signal (dictionary of floats)."""
    d = {"duration": float(duration)}
    n_fft, hop = 2048, 512
    mag = dsp.stft_mag(x, n_fft, hop)
    power_frames = (mag.astype(np.float64) ** 2).sum(axis=1)
    rms_frames = np.sqrt(power_frames / (n_fft * n_fft * 0.375 / 2.0) + 1e-20)
    peak_rms = float(rms_frames.max()) if len(rms_frames) else 0.0
    d["silent"] = peak_rms < 1e-4
    active = rms_frames > max(peak_rms * 0.05, 1e-5)
    if not active.any():
        active = np.ones_like(rms_frames, bool)
    d["active_share"] = float(active.mean())
    act = rms_frames[active]
    loud = float(np.percentile(act, 90))
    d["loudness_db"] = 20.0 * np.log10(max(loud, 1e-9))
    d["modulation"] = float(act.std() / max(act.mean(), 1e-12))
    # risers and downlifters: level that keeps climbing or falling
    if active.sum() >= 8:
        db = 20.0 * np.log10(act + 1e-9)
        d["trend"] = float(np.corrcoef(np.arange(len(db)), db)[0, 1]) if np.ptp(db) > 0 else 0.0
    else:
        d["trend"] = 0.0
    mag_active = mag[active]
    low, lowmid, mid, high, centroid = band_shares(mag_active, sr, n_fft)
    d.update(band_low=low, band_lowmid=lowmid, band_mid=mid, band_high=high, centroid=centroid)
    p = mag_active.astype(np.float64) ** 2 + 1e-12
    flat = np.exp(np.log(p).mean(axis=1)) / p.mean(axis=1)
    d["flatness"] = float(np.median(flat))
    sal, f0 = frame_pitch(mag_active, sr, n_fft)
    d["pitch_salience"] = float(np.median(sal))
    voiced = sal > 0.6
    d["voiced_share"] = float(voiced.mean())
    if voiced.sum() >= 3:
        semis = dsp.hz_to_midi(f0[voiced])
        d["pitch_spread"] = float(np.median(np.abs(np.diff(semis)))) if len(semis) > 1 else 0.0
        d["f0_median"] = float(np.median(f0[voiced]))
    else:
        d["pitch_spread"] = 0.0
        d["f0_median"] = 0.0
    env, kick_env, fps = loop_envelopes(x, sr)
    # only peaks that stand out of the envelope's own noise count as onsets
    peaks = dsp.pick_peaks(env, fps, threshold=max(0.25, env.mean() + 2.0 * env.std()))
    d["onset_rate"] = len(peaks) / max(len(x) / float(sr), 1e-3)
    top = np.percentile(env, 99) if len(env) else 0.0
    d["percussive"] = float(np.clip(1.0 - 4.0 * env.mean() / top, 0.0, 1.0)) if top > 0 else 0.0
    if len(x) >= MIN_TEMPO_SEC * sr:
        bpm, strength = tempo_from_envelope(env, fps, duration=len(x) / float(sr), kick_env=kick_env)
    else:
        bpm, strength = 0.0, 0.0
    d["pulse"] = strength
    if strength < MIN_PULSE:
        bpm = 0.0  # no steady pulse (pads, speech, risers): a tempo would mislead warping
    d["bpm"] = round(fold_tempo(bpm), 2)
    chroma = chroma_vector(x, sr)
    key, mode, clarity = dsp.key_from_chroma(chroma)
    if clarity < MIN_KEY_CLARITY:
        key, mode = "?", "?"  # unpitched material: any key would be noise
    d["chroma"] = chroma
    d["key"], d["mode"], d["key_clarity"] = key, mode, max(0.0, clarity)
    return d


def energy_from(d):
    loud = np.clip((d["loudness_db"] + 40.0) / 34.0, 0.0, 1.0)
    busy = np.clip(d["onset_rate"] / 8.0, 0.0, 1.0)
    bright = np.clip(np.log2(max(d["centroid"], 50.0) / 200.0) / 5.0, 0.0, 1.0)
    return float(np.clip(0.6 * loud + 0.25 * busy + 0.15 * bright, 0.0, 1.0))


def classify_role(d):
    """One of ROLES from the descriptors; rules ordered from most to least specific."""
    if d.get("silent"):
        return "other"
    low, high = d["band_low"], d["band_high"]
    sal, flat, mod = d["pitch_salience"], d["flatness"], d["modulation"]
    perc = d["percussive"]
    if d["duration"] < 1.5:  # one-shots
        if low > 0.45 and d["centroid"] < 600 and mod > 0.4:
            return "kick"
        if sal > 0.75 and flat < 0.05 and d["voiced_share"] > 0.6:
            return "bass" if low > 0.5 else "synth"
        if flat > 0.05 or high > 0.2:
            return "perc"
        return "other"
    if flat > 0.12 and abs(d["trend"]) > 0.6:
        return "fx"  # noisy swell or fall
    if low > 0.5 and mod > 0.5 and perc > 0.6:
        return "kick" if high < 0.02 else "drums"
    if d["pitch_spread"] > 0.1 and sal > 0.5 and low < 0.3 and mod > 0.4:
        return "vocal"  # pitch glides between frames, unlike held synth notes
    if mod > 0.5 and perc > 0.6 and d["onset_rate"] >= 1.0 and (flat > 0.05 or high > 0.3):
        return "perc" if low < 0.2 else "drums"
    if sal > 0.6:
        if low > 0.5 or (0 < d["f0_median"] < 110 and low > 0.3):
            return "bass"
        return "synth"
    if low > 0.6:
        return "bass"
    if flat > 0.1:
        return "fx"
    return "other"


MOOD_WORDS = ["dark", "bright", "deep", "driving", "energetic", "chill", "hypnotic",
              "aggressive", "melancholic", "uplifting", "airy", "groovy", "minimal", "warm"]


def mood_scores(v):
    """Mood word -> 0..1 score from a feature vector laid out as VEC_FIELDS.

    Works on the vector alone so that "match" can rank samples it only knows by vec."""
    f = lambda name: float(v[VEC_INDEX[name]]) if len(v) > VEC_INDEX[name] else 0.0
    bright, energy, low = f("brightness"), f("energy"), f("band_low")
    noise, rate, minor = f("noisiness"), f("onset_rate"), f("minor")
    tempo, pulse_like = f("tempo"), f("percussive")
    high = f("band_high")
    return {
        "dark": np.clip((0.55 - bright) * 2.0, 0, 1) * 0.7 + 0.3 * minor,
        "bright": np.clip((bright - 0.45) * 2.0, 0, 1),
        "deep": np.clip(low * 1.5, 0, 1) * (1.0 - 0.5 * bright),
        "driving": np.clip(energy * 1.2, 0, 1) * np.clip(rate * 2.0, 0, 1) * (tempo >= 0.4),
        "energetic": np.clip((energy - 0.3) * 1.6, 0, 1),
        "chill": np.clip((0.55 - energy) * 2.0, 0, 1),
        "hypnotic": np.clip(pulse_like * 1.5, 0, 1) * np.clip(1.0 - f("pitch_salience"), 0, 1) * (rate > 0.1),
        "aggressive": np.clip(energy * 1.2, 0, 1) * np.clip(noise * 3.0 + high, 0, 1),
        "melancholic": minor * np.clip(f("pitch_salience") * 1.3, 0, 1) * (1.0 - energy * 0.5),
        "uplifting": (1.0 - minor) * np.clip(f("pitch_salience") * 1.3, 0, 1) * (0.5 + 0.5 * bright),
        "airy": np.clip(high * 3.0, 0, 1) * (1.0 - low),
        "groovy": np.clip(rate * 2.0, 0, 1) * np.clip(low * 2.0 + pulse_like, 0, 1) * (1.0 - noise),
        "minimal": np.clip(1.0 - rate * 2.5, 0, 1) * np.clip(1.0 - noise * 2.0, 0, 1),
        "warm": np.clip(f("band_lowmid") * 2.0, 0, 1) * (1.0 - high),
    }


def moods_from(vec, limit=3, threshold=0.45):
    scores = mood_scores(vec)
    ranked = sorted(scores.items(), key=lambda kv: -kv[1])
    return [name for name, s in ranked[:limit] if s >= threshold]


def feature_vector(d, energy):
    minor = 1.0 if d["mode"] == "minor" else (0.0 if d["mode"] == "major" else 0.5)
    raw = {
        "tempo": np.clip((d["bpm"] - 60.0) / 140.0, 0, 1) if d["bpm"] > 0 else 0.0,
        "energy": energy,
        "loudness": np.clip((d["loudness_db"] + 60.0) / 60.0, 0, 1),
        "brightness": np.clip(np.log2(max(d["centroid"], 50.0) / 50.0) / 7.0, 0, 1),
        "band_low": d["band_low"], "band_lowmid": d["band_lowmid"],
        "band_mid": d["band_mid"], "band_high": d["band_high"],
        "noisiness": np.clip(d["flatness"] * 3.0, 0, 1),
        "onset_rate": np.clip(d["onset_rate"] / 10.0, 0, 1),
        "pitch_salience": np.clip(d["pitch_salience"], 0, 1),
        "modulation": np.clip(d["modulation"] / 2.0, 0, 1),
        "length": np.clip(np.log2(1.0 + d["duration"]) / 7.0, 0, 1),
        "minor": minor,
        "key_clarity": np.clip(d["key_clarity"], 0, 1),
        "percussive": np.clip(d["percussive"], 0, 1),
    }
    chroma = d["chroma"]
    vec = [float(raw[name]) for name in VEC_FIELDS[:16]] + [float(c) for c in chroma]
    return [round(v, 4) for v in vec]


def analyze_signal(x, sr, duration=None):
    if duration is None:
        duration = len(x) / float(sr)
    d = describe(np.asarray(x, dtype=np.float32), sr, duration)
    if d["silent"]:
        return {"bpm": 0.0, "key": "?", "mode": "?", "energy": 0.0, "role": "other", "moods": [],
                "vec": [0.0] * len(VEC_FIELDS)}
    energy = energy_from(d)
    vec = feature_vector(d, energy)
    return {
        "bpm": d["bpm"],
        "key": d["key"],
        "mode": d["mode"],
        "energy": round(energy, 3),
        "role": classify_role(d),
        "moods": moods_from(vec),
        "vec": vec,
    }
