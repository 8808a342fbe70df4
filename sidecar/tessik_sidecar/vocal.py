"""The "segment" (voice activity) and "transcribe" (lyrics) commands."""
import os

import numpy as np

from . import audio_io
from .args import get_file, get_float
from .errors import SidecarError

# voice activity
FRAME_SEC = 0.025
HOP_SEC = 0.010
MIN_PHRASE_SEC = 0.20
MIN_GAP_SEC = 0.30
PAD_SEC = 0.05
MAX_FLATNESS = 0.45   # voiced sound is tonal; steady noise is flat

# transcription
SPHINX_MODEL_DIR = os.environ.get("TESSIK_SPHINX_MODEL", "/usr/share/pocketsphinx/model/en-us")
SPHINX_INSTALL = "apt install python3-pocketsphinx pocketsphinx-en-us"
SPHINX_RATE = 16000
PHRASE_PAUSE_SEC = 0.35
FILLERS = {"<s>", "</s>", "<sil>", "[NOISE]", "[SPEECH]", "[BREATH]", "[COUGH]", "[UM]", "[UH]",
           "[SMACK]", "[LAUGH]"}


FEATURE_FRAMES = 512  # frames analysed at once, so memory stays flat for long files


def cmd_segment(args, emitter):
    path = get_file(args)
    sr, blocks = audio_io.read_blocks(path, mono=True)
    return {"ok": True, "segments": [{"start": round(s, 3), "end": round(e, 3)}
                                     for s, e in voice_segments_of_blocks(blocks, sr)]}


def frame_features(x, sr):
    """Per-frame level (dB) and spectral flatness over the voice band."""
    n = int(round(FRAME_SEC * sr))
    hop = max(1, int(round(HOP_SEC * sr)))
    n_fft = 1 << int(np.ceil(np.log2(max(n, 16))))
    count = max(0, 1 + (len(x) - n) // hop) if len(x) >= n else 0
    if count == 0:
        return np.zeros(0), np.zeros(0), hop
    idx = np.arange(n)[None, :] + hop * np.arange(count)[:, None]
    frames = x[idx] * np.hanning(n).astype(np.float32)
    power = np.abs(np.fft.rfft(frames, n_fft, axis=1)) ** 2
    freqs = np.fft.rfftfreq(n_fft, 1.0 / sr)
    band = (freqs >= 100) & (freqs <= min(6000, sr / 2))
    p = power[:, band] + 1e-12
    flatness = np.exp(np.log(p).mean(axis=1)) / p.mean(axis=1)
    level = 10.0 * np.log10(power.sum(axis=1) / (n * n_fft) + 1e-12)
    return level, flatness, hop


def frame_features_of_blocks(blocks, sr):
    """frame_features over a signal that arrives in blocks of any length:
    (level, flatness, hop, total samples). Frames straddling two blocks are
    read whole, so the result equals that of the joined signal."""
    n = int(round(FRAME_SEC * sr))
    hop = max(1, int(round(HOP_SEC * sr)))
    levels, flats = [], []
    carry = np.zeros(0, np.float32)
    total = 0
    for block in blocks:
        block = np.asarray(block, dtype=np.float32)
        total += len(block)
        buf = np.concatenate([carry, block]) if len(carry) else block
        count = 1 + (len(buf) - n) // hop if len(buf) >= n else 0
        for first in range(0, count, FEATURE_FRAMES):
            frames = min(FEATURE_FRAMES, count - first)
            part = buf[first * hop:(first + frames - 1) * hop + n]
            level, flatness, _ = frame_features(part, sr)
            levels.append(level)
            flats.append(flatness)
        carry = buf[count * hop:].copy()
    if not levels:
        return np.zeros(0), np.zeros(0), hop, total
    return np.concatenate(levels), np.concatenate(flats), hop, total


def voice_segments(x, sr):
    """[(start, end)] seconds where a voice sounds, in time order."""
    return voice_segments_of_blocks([np.asarray(x, dtype=np.float32)], sr)


def voice_segments_of_blocks(blocks, sr):
    """voice_segments of a signal read in blocks.

    Hysteresis: a phrase starts on a loud, tonal frame and holds while the level
    stays above a lower threshold; short gaps are bridged and blips dropped."""
    level, flatness, hop, total = frame_features_of_blocks(blocks, sr)
    if len(level) == 0:
        return []
    floor = np.percentile(level, 10)
    peak = np.percentile(level, 99)
    if peak < -70 or peak - floor < 10:
        return []  # silence, or a steady sound with no phrasing
    high = max(floor + 0.5 * (peak - floor), peak - 30.0)
    low = max(floor + 0.25 * (peak - floor), peak - 42.0)
    active = np.zeros(len(level), bool)
    on = False
    for i in range(len(level)):
        if on:
            on = level[i] >= low
        else:
            on = level[i] >= high and flatness[i] <= MAX_FLATNESS
            # a phrase is recognised at its loud part: take in the quieter lead-in too
            j = i - 1
            while on and j >= 0 and not active[j] and level[j] >= low:
                active[j] = True
                j -= 1
        active[i] = on
    # frames -> time runs (frame i covers i*hop .. i*hop + frame length)
    runs = []
    i = 0
    while i < len(active):
        if active[i]:
            j = i
            while j + 1 < len(active) and active[j + 1]:
                j += 1
            runs.append([i * hop / float(sr), j * hop / float(sr) + FRAME_SEC])
            i = j + 1
        else:
            i += 1
    merged = []
    for run in runs:
        if merged and run[0] - merged[-1][1] < MIN_GAP_SEC:
            merged[-1][1] = run[1]
        else:
            merged.append(run)
    duration = total / float(sr)
    out = []
    for s, e in merged:
        if e - s < MIN_PHRASE_SEC:
            continue
        out.append((max(0.0, s - PAD_SEC), min(duration, e + PAD_SEC)))
    return out


# ---------------------------------------------------------------- transcription

def cmd_transcribe(args, emitter):
    path = get_file(args)
    offset = max(0.0, get_float(args, "offset_sec", 0.0))
    length = max(0.0, get_float(args, "length_sec", 0.0))
    decoder = make_decoder()
    x, sr = audio_io.load_mono(path, offset, length)
    words = recognise(decoder, x, sr)
    return {"ok": True, "phrases": group_phrases(words)}


def make_decoder(model_dir=None):
    model_dir = model_dir or SPHINX_MODEL_DIR
    try:
        from pocketsphinx import pocketsphinx as ps
    except ImportError:
        raise SidecarError("Speech recognition is not installed (pocketsphinx)", install=SPHINX_INSTALL)
    hmm = os.path.join(model_dir, "en-us")
    lm = os.path.join(model_dir, "en-us.lm.bin")
    dic = os.path.join(model_dir, "cmudict-en-us.dict")
    if not all(os.path.exists(p) for p in (hmm, lm, dic)):
        raise SidecarError("The US English speech model is missing (%s)" % model_dir, install=SPHINX_INSTALL)
    config = ps.Decoder.default_config()
    config.set_string("-hmm", hmm)
    config.set_string("-lm", lm)
    config.set_string("-dict", dic)
    config.set_string("-logfn", os.devnull)
    # word times must count every frame; the built-in silence remover drops some
    config.set_boolean("-remove_silence", False)
    return ps.Decoder(config)


def to_pcm16(x, sr):
    y = audio_io.resample(np.asarray(x, dtype=np.float32), sr, SPHINX_RATE)
    peak = float(np.abs(y).max()) if len(y) else 0.0
    if peak > 1.0:
        y = y / peak
    return (np.clip(y, -1.0, 1.0) * 32767.0).astype("<i2")


def recognise(decoder, x, sr):
    """[(word, start sec, end sec)] from the window, fillers removed."""
    pcm = to_pcm16(x, sr)
    if len(pcm) == 0:
        return []
    frate = 100
    try:
        frate = decoder.get_config().get_int("-frate")
    except Exception:
        pass
    decoder.start_utt()
    chunk = SPHINX_RATE * 2
    for i in range(0, len(pcm), chunk):
        decoder.process_raw(pcm[i:i + chunk].tobytes(), False, False)
    decoder.end_utt()
    words = []
    for seg in decoder.seg():
        word = seg.word
        if word in FILLERS or word.startswith("["):
            continue
        if "(" in word:  # alternate pronunciations: "read(2)"
            word = word[:word.index("(")]
        words.append((word, seg.start_frame / float(frate), (seg.end_frame + 1) / float(frate)))
    return words


def group_phrases(words, pause=PHRASE_PAUSE_SEC):
    """Words -> [{"start", "end", "text"}], a new phrase after every pause."""
    phrases = []
    for word, start, end in words:
        if phrases and start - phrases[-1]["end"] < pause:
            phrases[-1]["end"] = round(end, 3)
            phrases[-1]["text"] += " " + word
        else:
            phrases.append({"start": round(start, 3), "end": round(end, 3), "text": word})
    return phrases
