"""The loops a producer makes, for tempo tests and the accuracy figure:
four on the floor with and without off-beat hats (straight and swung) and
sixteenths, breakbeats straight and swung, in 1-, 2- and 4-bar loops, and
one-bar half-time breakbeats where the length in bars settles the tempo."""
import synth

OFF_BEATS = (0.5, 1.5, 2.5, 3.5)
EIGHTHS = tuple(i / 2.0 for i in range(8))
SIXTEENTHS = tuple(i / 4.0 for i in range(16))
BREAK = dict(kicks=(0, 2.5), snares=(1, 3), hats=EIGHTHS)
HALF_TIME = dict(kicks=(0, 2.5), snares=(2,), hats=EIGHTHS)
STYLES = {
    "four": {},
    "four, off-beat hats": dict(hats=OFF_BEATS),
    "four, swung off-beat hats": dict(hats=OFF_BEATS, swing=1 / 3.0),
    "four, sixteenths": dict(hats=SIXTEENTHS),
    "breakbeat": BREAK,
    "swung breakbeat": dict(BREAK, swing=1 / 3.0),
}


def cases(tempos):
    """(style, bpm, bars, keyword arguments of synth.groove)."""
    for bpm in tempos:
        for bars in (1, 2, 4):
            for style, kw in STYLES.items():
                yield style, bpm, bars, kw
        # half a bar at half the tempo is no loop: one bar says which it is
        if 2 * bpm > 220:
            yield "half-time breakbeat", bpm, 1, HALF_TIME


def accuracy(analyze, tempos, tolerance=1.0):
    """(share within tolerance bpm, list of misses)."""
    misses, total = [], 0
    for style, bpm, bars, kw in cases(tempos):
        got = analyze(synth.groove(bpm, bars, **kw))
        total += 1
        if abs(got - bpm) > tolerance:
            misses.append((style, bpm, bars, got))
    return 1.0 - len(misses) / float(total), misses
