"""The "match" command: rank library samples for a text query.

Samples arrive only as {"id", "features": {"vec", "role"}}, so mood words are
scored on the feature vector itself (see analysis.mood_scores), roles by name,
and a tempo in the query by the vector's tempo entry.
"""
import re

import numpy as np

from .analysis import MOOD_WORDS, VEC_INDEX, mood_scores
from .args import get_int

ROLE_WORDS = {
    "kick": "kick", "kicks": "kick", "bassdrum": "kick", "bd": "kick",
    "perc": "perc", "percussion": "perc", "hat": "perc", "hats": "perc", "hihat": "perc",
    "clap": "perc", "claps": "perc", "snare": "perc", "snares": "perc", "shaker": "perc",
    "rim": "perc", "tom": "perc", "cymbal": "perc", "ride": "perc",
    "drums": "drums", "drum": "drums", "beat": "drums", "beats": "drums", "groove": "drums",
    "loop": "drums", "breakbeat": "drums", "top": "drums", "tops": "drums",
    "bass": "bass", "bassline": "bass", "sub": "bass", "808": "bass",
    "synth": "synth", "synths": "synth", "lead": "synth", "pad": "synth", "pads": "synth",
    "chord": "synth", "chords": "synth", "arp": "synth", "stab": "synth", "stabs": "synth",
    "pluck": "synth", "acid": "synth", "melody": "synth", "keys": "synth",
    "vocal": "vocal", "vocals": "vocal", "vox": "vocal", "voice": "vocal", "singing": "vocal",
    "acapella": "vocal", "spoken": "vocal",
    "fx": "fx", "effect": "fx", "effects": "fx", "riser": "fx", "sweep": "fx", "impact": "fx",
    "downlifter": "fx", "noise": "fx", "atmosphere": "fx", "texture": "fx",
}
# roles that can stand in for one another, with partial credit
RELATED = {("drums", "kick"): 0.5, ("drums", "perc"): 0.5, ("kick", "drums"): 0.4,
           ("perc", "drums"): 0.4, ("synth", "vocal"): 0.1, ("bass", "synth"): 0.2}
MOOD_SYNONYMS = {
    "dark": "dark", "darker": "dark", "gloomy": "dark", "sinister": "dark", "moody": "dark",
    "bright": "bright", "brighter": "bright", "shiny": "bright", "crisp": "bright",
    "deep": "deep", "heavy": "deep", "fat": "deep", "big": "deep",
    "driving": "driving", "pumping": "driving", "rolling": "driving", "punchy": "driving",
    "energetic": "energetic", "energy": "energetic", "hard": "energetic", "loud": "energetic",
    "intense": "energetic", "peak": "energetic", "banging": "energetic",
    "chill": "chill", "calm": "chill", "soft": "chill", "quiet": "chill", "mellow": "chill",
    "ambient": "chill", "gentle": "chill",
    "hypnotic": "hypnotic", "repetitive": "hypnotic", "trippy": "hypnotic",
    "aggressive": "aggressive", "harsh": "aggressive", "distorted": "aggressive", "gritty": "aggressive",
    "industrial": "aggressive", "raw": "aggressive",
    "melancholic": "melancholic", "sad": "melancholic", "emotional": "melancholic",
    "uplifting": "uplifting", "happy": "uplifting", "euphoric": "uplifting", "major": "uplifting",
    "airy": "airy", "light": "airy", "open": "airy", "spacey": "airy",
    "groovy": "groovy", "funky": "groovy", "bouncy": "groovy", "swing": "groovy",
    "minimal": "minimal", "sparse": "minimal", "simple": "minimal", "clean": "minimal",
    "warm": "warm", "analog": "warm", "analogue": "warm",
}
assert set(MOOD_SYNONYMS.values()) <= set(MOOD_WORDS)


def cmd_match(args, emitter):
    query = args.get("query", "")
    candidates = args.get("candidates", [])
    if not isinstance(candidates, list):
        candidates = []
    k = get_int(args, "k", 10)
    ranked = rank(str(query or ""), candidates, k if k > 0 else 10)
    return {"ok": True, "ranked": [{"id": cid, "score": round(s, 4)} for cid, s in ranked]}


def parse_query(query):
    """(roles, moods, bpm or None) named in a free-text query."""
    text = query.lower()
    words = re.findall(r"[a-z0-9]+", text)
    roles = []
    moods = []
    for w in words:
        if w in ROLE_WORDS and ROLE_WORDS[w] not in roles:
            roles.append(ROLE_WORDS[w])
        if w in MOOD_SYNONYMS and MOOD_SYNONYMS[w] not in moods:
            moods.append(MOOD_SYNONYMS[w])
    m = re.search(r"(\d{2,3}(?:\.\d+)?)\s*bpm", text) or re.search(r"bpm\s*(\d{2,3}(?:\.\d+)?)", text)
    bpm = float(m.group(1)) if m else None
    return roles, moods, bpm


def _vector(cand):
    feats = cand.get("features") if isinstance(cand, dict) else None
    vec = feats.get("vec") if isinstance(feats, dict) else None
    try:
        return np.array([float(v) for v in vec], dtype=np.float64) if isinstance(vec, list) else np.zeros(0)
    except (TypeError, ValueError):
        return np.zeros(0)


def _role(cand):
    feats = cand.get("features") if isinstance(cand, dict) else None
    role = feats.get("role") if isinstance(feats, dict) else None
    return str(role or "other").lower()


def _cosine(a, b):
    n = min(len(a), len(b))
    if n == 0:
        return 0.0
    a, b = a[:n], b[:n]
    den = np.linalg.norm(a) * np.linalg.norm(b)
    return float(np.dot(a, b) / den) if den > 0 else 0.0


def rank(query, candidates, k):
    """[(id, score)] best first; ties keep library order."""
    roles, moods, bpm = parse_query(query)
    items = []
    for index, cand in enumerate(candidates):
        if not isinstance(cand, dict) or "id" not in cand:
            continue
        items.append((index, cand, _vector(cand), _role(cand)))
    if not items:
        return []
    # the typical sound of the asked-for role, to rank by likeness within it
    proto = None
    if roles:
        same = [v for _, _, v, r in items if r in roles and len(v)]
        if same:
            n = min(len(v) for v in same)
            proto = np.mean([v[:n] for v in same], axis=0)
    scored = []
    for index, cand, vec, role in items:
        score = 0.0
        if roles:
            score += 2.0 * max((1.0 if role == want else RELATED.get((want, role), 0.0)) for want in roles)
        if moods and len(vec):
            ms = mood_scores(vec)
            score += sum(float(ms[m]) for m in moods) / len(moods)
        if bpm is not None and len(vec) > VEC_INDEX["tempo"] and vec[VEC_INDEX["tempo"]] > 0:
            cand_bpm = 60.0 + 140.0 * vec[VEC_INDEX["tempo"]]
            diff = min(abs(cand_bpm - bpm), abs(cand_bpm * 2 - bpm), abs(cand_bpm / 2 - bpm))
            score += 0.5 * float(np.exp(-diff / 6.0))
        if proto is not None and len(vec):
            score += 0.25 * _cosine(vec, proto)
        scored.append((-score, index, cand["id"], score))
    scored.sort()
    return [(cid, s) for _, _, cid, s in scored[:k]]
