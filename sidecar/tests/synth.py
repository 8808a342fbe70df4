"""Test signals made in code: drum loops, chords, melodies, bass lines, noise sweeps."""
import numpy as np

SR = 22050
NOTE_INDEX = {"C": 0, "C#": 1, "D": 2, "D#": 3, "E": 4, "F": 5, "F#": 6, "G": 7,
              "G#": 8, "A": 9, "A#": 10, "B": 11}


def hz(midi):
    return 440.0 * 2.0 ** ((midi - 69) / 12.0)


def tone(midi, seconds, sr=SR, harmonics=6, attack=0.01, release=0.05, rolloff=1.5):
    t = np.arange(int(seconds * sr)) / sr
    f = hz(midi)
    y = np.zeros_like(t)
    for h in range(1, harmonics + 1):
        if f * h < sr / 2:
            y += np.sin(2 * np.pi * f * h * t) / h ** rolloff
    env = np.ones_like(t)
    a, r = int(attack * sr), int(release * sr)
    if a:
        env[:a] = np.linspace(0, 1, a)
    if r and r < len(env):
        env[-r:] *= np.linspace(1, 0, r)
    return y * env


def place(buf, sig, at_sec, sr=SR):
    i = int(round(at_sec * sr))
    if i >= len(buf):
        return
    n = min(len(sig), len(buf) - i)
    buf[i:i + n] += sig[:n]


def kick(sr=SR, length=0.35):
    t = np.arange(int(length * sr)) / sr
    freq = 50 + 110 * np.exp(-t * 30)
    phase = 2 * np.pi * np.cumsum(freq) / sr
    return np.sin(phase) * np.exp(-t * 9)


def hat(sr=SR, length=0.04, rng=None):
    rng = rng or np.random.default_rng(1)
    n = rng.standard_normal(int(length * sr))
    n = np.diff(n, prepend=0)  # tilt towards the highs
    return 0.3 * n * np.exp(-np.arange(len(n)) / sr * 80)


def clap(sr=SR, length=0.15, rng=None):
    rng = rng or np.random.default_rng(2)
    n = rng.standard_normal(int(length * sr))
    return 0.4 * n * np.exp(-np.arange(len(n)) / sr * 25)


def drum_loop(bpm, seconds, sr=SR):
    beat = 60.0 / bpm
    buf = np.zeros(int(seconds * sr))
    rng = np.random.default_rng(3)
    b = 0
    while b * beat < seconds:
        place(buf, 0.9 * kick(sr), b * beat, sr)
        place(buf, hat(sr, rng=rng), b * beat + beat / 2, sr)
        if b % 2 == 1:
            place(buf, clap(sr, rng=rng), b * beat, sr)
        b += 1
    return (0.8 * buf / np.abs(buf).max()).astype(np.float32)


def chord_progression(tonic, mode, seconds_per_chord=1.5, sr=SR):
    """i-iv-V-i (minor) or I-IV-V-I (major) triads with a bass root, in the given key."""
    root = 48 + NOTE_INDEX[tonic]
    third = 3 if mode == "minor" else 4
    degrees = [0, 5, 7, 0]
    chords = []
    for d in degrees:
        q = 4 if d == 7 else third  # dominant is major in both modes
        chords.append([root + d, root + d + q, root + d + 7])
    out = []
    for ch in chords:
        sig = sum(tone(m + 12, seconds_per_chord, sr, harmonics=4, rolloff=2.0) for m in ch)
        sig += 0.6 * tone(ch[0] - 12, seconds_per_chord, sr, harmonics=3, rolloff=2.0)
        out.append(sig)
    y = np.concatenate(out)
    return (0.7 * y / np.abs(y).max()).astype(np.float32)


def melody(notes, total=None, sr=SR):
    """notes: (start sec, duration sec, midi)."""
    end = max(s + d for s, d, _ in notes)
    buf = np.zeros(int((total or end + 0.3) * sr))
    for s, d, m in notes:
        place(buf, tone(m, d, sr, harmonics=5, attack=0.005, release=0.02), s, sr)
    return (0.7 * buf / np.abs(buf).max()).astype(np.float32)


def bass_line(bpm, seconds, root_midi=33, sr=SR):
    beat = 60.0 / bpm
    buf = np.zeros(int(seconds * sr))
    pattern = [0, 0, 7, 5]
    b = 0
    while b * beat < seconds:
        place(buf, tone(root_midi + pattern[b % 4], beat * 0.9, sr, harmonics=4, rolloff=2.0), b * beat, sr)
        b += 1
    return (0.8 * buf / np.abs(buf).max()).astype(np.float32)


def noise_riser(seconds, sr=SR):
    rng = np.random.default_rng(4)
    n = rng.standard_normal(int(seconds * sr))
    n = np.diff(n, prepend=0)
    ramp = np.linspace(0.05, 1.0, len(n)) ** 2
    return (0.5 * n * ramp / np.abs(n).max()).astype(np.float32)


def pad(tonic, mode, seconds, sr=SR):
    root = 60 + NOTE_INDEX[tonic]
    third = 3 if mode == "minor" else 4
    sig = sum(tone(m, seconds, sr, harmonics=5, attack=0.3, release=0.5, rolloff=1.2)
              for m in (root, root + third, root + 7))
    return (0.6 * sig / np.abs(sig).max()).astype(np.float32)


def drum_pattern(bpm, bars, kicks, claps=(), hats_per_beat=2, sr=SR):
    """A loop of exactly `bars` 4/4 bars: kicks and claps at beat positions within
    each bar (fractions allowed), hats evenly spaced."""
    beat = 60.0 / bpm
    buf = np.zeros(int(round(bars * 4 * beat * sr)))
    rng = np.random.default_rng(5)
    for b in range(bars):
        for k in kicks:
            place(buf, 0.9 * kick(sr), (b * 4 + k) * beat, sr)
        for c in claps:
            place(buf, clap(sr, rng=rng), (b * 4 + c) * beat, sr)
        for h in range(4 * hats_per_beat):
            place(buf, hat(sr, rng=rng), (b * 4 + h / float(hats_per_beat)) * beat, sr)
    return (0.8 * buf / np.abs(buf).max()).astype(np.float32)


def groove(bpm, bars, kicks=(0, 1, 2, 3), snares=(1, 3), hats=(), swing=0.0, hat_level=1.0, sr=SR):
    """A loop of exactly `bars` 4/4 bars as a producer makes one: kicks, snares
    and hats at beat positions within each bar. Swing pushes every off-beat
    eighth (position x.5) later by that share of an eighth (1/3: a triplet feel)."""
    beat = 60.0 / bpm
    buf = np.zeros(int(round(bars * 4 * beat * sr)))
    rng = np.random.default_rng(7)

    def at(b, pos):
        frac = pos - np.floor(pos)
        if abs(frac - 0.5) < 1e-9:
            pos += swing * 0.5
        return (b * 4 + pos) * beat

    for b in range(bars):
        for k in kicks:
            place(buf, 0.9 * kick(sr), at(b, k), sr)
        for s in snares:
            place(buf, clap(sr, rng=rng), at(b, s), sr)
        for h in hats:
            place(buf, hat_level * hat(sr, rng=rng), at(b, h), sr)
    return (0.8 * buf / np.abs(buf).max()).astype(np.float32)
