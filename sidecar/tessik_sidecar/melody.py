"""The "extract_melody" command: monophonic pitch tracking and note segmentation.

aubio's YIN (its FFT-based "yinfast" form) gives a pitch and a confidence per hop; frames that are
quiet or unsure are dropped, the rest are grouped into notes wherever the pitch
holds within a semitone, and split where it jumps or where a new attack starts.
"""
import numpy as np

from . import audio_io, dsp
from .args import get_file, get_float

MIN_CONFIDENCE = 0.5
MIN_NOTE_SEC = 0.06
SILENCE_DB = -50.0      # frames this far below the loudest are unvoiced
ATTACK_DB = 6.0         # a level jump this large starts a new note of the same pitch
MIDI_RANGE = (24, 108)
MIN_TRACKING_SR = 16000  # lower rates are raised to TRACKING_SR so hops stay short
TRACKING_SR = 22050


def cmd_extract_melody(args, emitter):
    path = get_file(args)
    offset = max(0.0, get_float(args, "offset_sec", 0.0))
    length = max(0.0, get_float(args, "length_sec", 0.0))
    x, sr = audio_io.load_mono(path, offset, length)
    notes = extract_notes(x, sr)
    key, mode = key_of_notes(notes)
    return {"ok": True, "notes": notes, "key": key, "mode": mode}


def track_pitch(x, sr):
    """Per-hop (time sec, midi, confidence, level dB, short level dB) arrays.

    Times are the centre of the analysis window: aubio reports on the buffer that
    ends with the hop just fed, so each value describes a spot half a window back."""
    import aubio
    hop = 256 if sr <= 24000 else 512
    win = hop * 4
    x = np.ascontiguousarray(x, dtype=np.float32)
    count = len(x) // hop
    if count == 0:
        return (np.zeros(0),) * 5
    tracker = aubio.pitch("yinfast", win, hop, sr)
    tracker.set_unit("midi")
    tracker.set_tolerance(0.8)
    midi = np.zeros(count)
    conf = np.zeros(count)
    for i in range(count):
        midi[i] = tracker(x[i * hop:(i + 1) * hop])[0]
        conf[i] = tracker.get_confidence()
    centres = (np.arange(count) + 1) * hop - win // 2
    # level over the same window the pitch was taken from
    padded = np.concatenate([np.zeros(win, np.float32), x])
    sq = np.concatenate([[0.0], np.cumsum(padded.astype(np.float64) ** 2)])
    ends = (np.arange(count) + 1) * hop + win
    level = np.sqrt(np.maximum(sq[ends] - sq[ends - win], 0.0) / win)
    level_db = 20.0 * np.log10(level + 1e-9)
    # a hop-long level at the same centres sees the dip between repeated notes
    # that the long pitch window smooths over
    lo = np.clip(centres - hop // 2 + win, 0, len(padded))
    hi = np.clip(centres + hop // 2 + win, 0, len(padded))
    short = np.sqrt(np.maximum(sq[hi] - sq[lo], 0.0) / hop)
    short_db = 20.0 * np.log10(short + 1e-9)
    return centres / float(sr), midi, conf, level_db, short_db


def segment_notes(times, midi, conf, level_db, short_db=None):
    """Frames -> notes [(start, end, midi)]; pure so it can be tested on tracks."""
    if len(times) == 0:
        return []
    if short_db is None:
        short_db = level_db
    hop = times[1] - times[0] if len(times) > 1 else 0.01
    loudest = level_db.max()
    voiced = (conf >= MIN_CONFIDENCE) & (level_db > loudest + SILENCE_DB) \
        & (midi >= MIDI_RANGE[0]) & (midi <= MIDI_RANGE[1])
    # smooth single-frame glitches (octave jumps, vibrato peaks)
    smooth = midi.copy()
    for i in range(len(midi)):
        lo, hi = max(0, i - 2), min(len(midi), i + 3)
        window = midi[lo:hi][voiced[lo:hi]]
        if len(window):
            smooth[i] = np.median(window)
    notes = []
    current = None  # [start index, list of pitches]

    def close(end_index):
        if current is None:
            return
        start_i, pitches = current
        start, end = times[start_i] - hop / 2, times[end_index] + hop / 2
        if end - start >= MIN_NOTE_SEC:
            notes.append((start, end, int(round(float(np.median(pitches))))))

    last_voiced = None
    for i in range(len(times)):
        if not voiced[i]:
            close(last_voiced if last_voiced is not None else i)
            current = None
            continue
        p = smooth[i]
        if current is not None:
            ref = np.median(current[1][-5:])
            jump = abs(p - ref) > 0.7
            # the long window sees a note's start before its attack is over:
            # only a later jump in level is a new note
            before = short_db[max(0, i - 3):i]
            attack = times[i] - times[current[0]] > MIN_NOTE_SEC and len(before) > 0 \
                and short_db[i] - before.min() > ATTACK_DB
            if jump or attack:
                close(last_voiced)
                current = None
        if current is None:
            current = [i, [p]]
        else:
            current[1].append(p)
        last_voiced = i
    close(last_voiced)
    return notes


def extract_notes(x, sr):
    duration = len(x) / float(sr)
    if 0 < sr < MIN_TRACKING_SR:
        # a hop of a few hundred samples would last tens of milliseconds
        x, sr = audio_io.resample(x, sr, TRACKING_SR), TRACKING_SR
    notes = segment_notes(*track_pitch(x, sr))
    out = []
    for start, end, m in notes:
        start = max(0.0, start)
        end = min(duration, end)
        if end > start:
            out.append({"start": round(start, 4), "end": round(end, 4), "midi": int(m)})
    return out


def key_of_notes(notes):
    """Key and mode from the duration-weighted pitch classes of the notes."""
    chroma = np.zeros(12)
    for n in notes:
        chroma[int(n["midi"]) % 12] += max(0.0, n["end"] - n["start"])
    key, mode, _ = dsp.key_from_chroma(chroma)
    return key, mode
