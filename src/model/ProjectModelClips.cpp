#include "model/ProjectModel.h"
#include "engine/AudioEngine.h"
#include "engine/AudioUnits.h"
#include <algorithm>
#include <cmath>
#include <limits>

using namespace TreeRead;

namespace
{
    bool isFinite (double v) { return std::isfinite (v); }

    constexpr double noPhase = 1.0e-9;

    // Where a looping clip stands inside its window, kept within [0, window). An
    // open window (0: up to the end of the source) has no length here; the
    // engine wraps the phase against the audio itself.
    double wrapPhase (double phase, double window)
    {
        if (! (window > 0.0))
            return phase;
        const double wrapped = std::fmod (phase, window);
        return wrapped < 0.0 ? wrapped + window : wrapped;
    }

    // A phase of 0 is written as no property at all, so clips that never needed
    // one are stored exactly as before.
    void writePhase (juce::ValueTree& clip, double phase, juce::UndoManager* undo)
    {
        if (std::abs (phase) < noPhase)
        {
            if (clip.hasProperty (IDs::srcPhase))
                clip.removeProperty (IDs::srcPhase, undo);
        }
        else
        {
            clip.setProperty (IDs::srcPhase, phase, undo);
        }
    }
}

int ProjectModel::takeId (int& counter)
{
    const int id = counter;
    if (counter < std::numeric_limits<int>::max())
        ++counter;
    return id;
}

//==============================================================================
double ProjectModel::sampleLengthBeats (int sampleId) const
{
    const auto sample = sampleStore.get (sampleId);
    if (sample == nullptr)
        return 4.0;

    return AudioUnits::samplesToBeats ((double) sample->getNumSamples(), sample->sampleRate, getBpm());
}

double ProjectModel::clipLenBeats (int clipId) const
{
    return readDouble (findClip (clipId), IDs::lenBeats);
}

double ProjectModel::clipDetectedBpm (int clipId) const
{
    const auto clip = findClip (clipId);
    if (! clip.isValid())
        return 0.0;
    return readDouble (findSampleNode (readInt (clip, IDs::sampleId, -1)), IDs::detectedBpm);
}

//==============================================================================
int ProjectModel::addClip (int trackId, int sampleId, double startBeats, double lenBeats)
{
    auto clips = clipsOfTrack (trackId);
    if (! clips.isValid() || ! isFinite (startBeats) || ! isFinite (lenBeats))
        return -1;

    const double sampleBeats = sampleLengthBeats (sampleId);
    const int id = takeId (nextClipId);

    juce::ValueTree clip (IDs::CLIP);
    clip.setProperty (IDs::clipId, id, nullptr);
    clip.setProperty (IDs::sampleId, sampleId, nullptr);
    clip.setProperty (IDs::startBeats, startBeats, nullptr);
    clip.setProperty (IDs::lenBeats, lenBeats, nullptr);
    clip.setProperty (IDs::gain, 1.0, nullptr);
    clip.setProperty (IDs::loop, sampleBeats > 0.0 && lenBeats > sampleBeats + loopToleranceBeats, nullptr);
    clip.setProperty (IDs::srcOffset, 0.0, nullptr);
    clip.setProperty (IDs::srcLen, 0.0, nullptr);
    clip.setProperty (IDs::fadeIn, 0.0, nullptr);
    clip.setProperty (IDs::fadeOut, 0.0, nullptr);

    clips.appendChild (clip, &undo);
    return id;
}

int ProjectModel::duplicateClip (int clipId)
{
    const auto clip = findClip (clipId);
    if (! clip.isValid())
        return -1;

    auto copy = clip.createCopy();
    const int id = takeId (nextClipId);
    copy.setProperty (IDs::clipId, id, nullptr);
    copy.setProperty (IDs::startBeats, readDouble (clip, IDs::startBeats) + readDouble (clip, IDs::lenBeats), nullptr);

    clip.getParent().appendChild (copy, &undo);
    return id;
}

int ProjectModel::splitClip (int clipId, double at)
{
    auto clip = findClip (clipId);
    if (! clip.isValid() || ! isFinite (at))
        return -1;

    const double s = readDouble (clip, IDs::startBeats);
    const double n = readDouble (clip, IDs::lenBeats);
    const double o = readDouble (clip, IDs::srcOffset);
    const double window = readDouble (clip, IDs::srcLen);   // 0: up to the end of the source
    const double phase = readDouble (clip, IDs::srcPhase);
    const bool loops = readBool (clip, IDs::loop);

    if (at <= s + splitMarginBeats || at >= s + n - splitMarginBeats)
        return -1;

    const double left = at - s;
    const double right = n - left;

    auto rightPart = clip.createCopy();
    const int id = takeId (nextClipId);
    rightPart.setProperty (IDs::clipId, id, nullptr);
    rightPart.setProperty (IDs::startBeats, at, nullptr);
    rightPart.setProperty (IDs::lenBeats, right, nullptr);
    rightPart.setProperty (IDs::fadeIn, 0.0, nullptr);

    // Nothing audible may change away from the cut.
    if (loops)
    {
        // Both parts keep looping over the same window; the right one picks the
        // loop up where it had got to at the cut.
        writePhase (rightPart, wrapPhase (phase + left, window), nullptr);
    }
    else if (std::abs (phase) < noPhase && (window <= 0.0 || left < window))
    {
        // A one-shot cut inside its window: each part plays its own piece of it,
        // and neither reaches past the window's end.
        rightPart.setProperty (IDs::srcOffset, o + left, nullptr);
        rightPart.setProperty (IDs::srcLen, window > 0.0 ? juce::jmin (right, window - left) : right, nullptr);
        clip.setProperty (IDs::srcLen, window > 0.0 ? juce::jmin (left, window) : left, &undo);
    }
    else
    {
        // Cut in the silence after the window (or a one-shot that starts part
        // way into it): the window stays, the right part keeps its position in it.
        writePhase (rightPart, phase + left, nullptr);
    }

    clip.setProperty (IDs::lenBeats, left, &undo);
    clip.setProperty (IDs::fadeOut, 0.0, &undo);

    clip.getParent().appendChild (rightPart, &undo);
    return id;
}

int ProjectModel::pasteClipTo (int trackId, double beat)
{
    const auto added = pasteClipsAt (trackId, beat);
    return added.isEmpty() ? -1 : added.getFirst();
}

void ProjectModel::removeClip (int clipId)
{
    auto clip = findClip (clipId);
    if (! clip.isValid())
        return;

    clip.getParent().removeChild (clip, &undo);
}

void ProjectModel::removeClips (const juce::Array<int>& clipIds)
{
    if (clipIds.isEmpty())
        return;

    undo.beginNewTransaction ("Delete clips");

    for (auto id : clipIds)
    {
        auto clip = findClip (id);
        if (clip.isValid())
            clip.getParent().removeChild (clip, &undo);
    }

}

void ProjectModel::copyClip (int clipId)
{
    copyClips ({ clipId });
}

void ProjectModel::cutClip (int clipId)
{
    copyClip (clipId);
    removeClip (clipId);
}

//==============================================================================
void ProjectModel::moveClip (int clipId, int targetTrackId, double newStart)
{
    if (! isFinite (newStart))
        return;

    newStart = juce::jmax (0.0, newStart);

    auto clip = findClip (clipId);
    if (! clip.isValid())
        return;

    const auto targetTrack = findTrack (targetTrackId);

    if (targetTrack.isValid() && clip.getParent().getParent() == targetTrack)
    {
        clip.setProperty (IDs::startBeats, newStart, &undo);
        return;
    }

    auto targetClips = targetTrack.getChildWithName (IDs::CLIPS);
    if (! targetClips.isValid())
        return;

    auto copy = clip.createCopy();
    clip.getParent().removeChild (clip, &undo);
    copy.setProperty (IDs::startBeats, newStart, nullptr);
    targetClips.appendChild (copy, &undo);
}

void ProjectModel::trimClipLeft (int clipId, double delta)
{
    auto clip = findClip (clipId);
    if (! clip.isValid() || ! isFinite (delta))
        return;

    const double s = readDouble (clip, IDs::startBeats);
    const double n = readDouble (clip, IDs::lenBeats);
    const double o = readDouble (clip, IDs::srcOffset);
    const double window = readDouble (clip, IDs::srcLen);
    const double phase = readDouble (clip, IDs::srcPhase);
    const bool loops = readBool (clip, IDs::loop);

    double newStart = juce::jmax (0.0, s + delta);
    double shift = newStart - s;
    double newLen = n - shift;

    if (newLen < minClipLengthBeats)
    {
        newLen = minClipLengthBeats;
        shift = n - minClipLengthBeats;
        newStart = s + shift;
    }

    clip.setProperty (IDs::startBeats, newStart, &undo);
    clip.setProperty (IDs::lenBeats, newLen, &undo);

    if (loops)
    {
        // The loop keeps its window and plays on at the phase it had at the new edge.
        writePhase (clip, wrapPhase (phase + shift, window), &undo);
    }
    else if (std::abs (phase) < noPhase && ! (window > 0.0 && n > window))
    {
        // A one-shot that ends inside its window: the window start follows the edge.
        clip.setProperty (IDs::srcOffset, juce::jmax (0.0, o + shift), &undo);
    }
    else if (std::abs (phase) < noPhase && shift < window)
    {
        // A one-shot with silence after its window: the window's end stays put,
        // so the silence is not filled with audio from beyond it.
        const double newOffset = juce::jmax (0.0, o + shift);
        clip.setProperty (IDs::srcOffset, newOffset, &undo);
        clip.setProperty (IDs::srcLen, window - (newOffset - o), &undo);
    }
    else
    {
        writePhase (clip, phase + shift, &undo);
    }

}

void ProjectModel::resizeClipRight (int clipId, double length)
{
    auto clip = findClip (clipId);
    if (! clip.isValid() || ! isFinite (length))
        return;

    length = juce::jmax (minClipLengthBeats, length);

    const double srcLen = readDouble (clip, IDs::srcLen);
    const double offset = readDouble (clip, IDs::srcOffset);
    const double available = srcLen > 0.0
        ? srcLen
        : juce::jmax (minWindowBeats, sampleLengthBeats (readInt (clip, IDs::sampleId, -1)) - offset);

    // Where in the window the clip begins: 0 unless a split or trim left it part way in.
    const double phase = readDouble (clip, IDs::srcPhase);
    const double begin = readBool (clip, IDs::loop) ? wrapPhase (phase, available) : phase;

    clip.setProperty (IDs::lenBeats, length, &undo);

    if (begin < -noPhase || (std::abs (begin) > noPhase && readBool (clip, IDs::reverse)))
    {
        // A one-shot that starts with silence before its window, or a reversed
        // clip that starts part way into it, keeps its window: it plays on as it
        // did, only shorter or longer.
    }
    else if (length > available - begin + loopToleranceBeats)
    {
        clip.setProperty (IDs::loop, true, &undo);
    }
    else
    {
        clip.setProperty (IDs::loop, false, &undo);
        if (begin > noPhase)
        {
            // The window is cut to what the clip plays, so it starts where the clip does.
            clip.setProperty (IDs::srcOffset, offset + begin, &undo);
            writePhase (clip, 0.0, &undo);
        }
        clip.setProperty (IDs::srcLen, length, &undo);
    }

}

void ProjectModel::resetClipTrim (int clipId)
{
    auto clip = findClip (clipId);
    if (! clip.isValid())
        return;

    clip.setProperty (IDs::srcOffset, 0.0, &undo);
    clip.setProperty (IDs::srcLen, 0.0, &undo);
    writePhase (clip, 0.0, &undo);
}

void ProjectModel::setClipProp (int clipId, const juce::Identifier& property, const juce::var& value)
{
    auto clip = findClip (clipId);
    if (! clip.isValid())
        return;

    clip.setProperty (property, value, &undo);
}

void ProjectModel::setClipSourceOffset (int clipId, double beats)
{
    if (isFinite (beats))
        setClipProp (clipId, IDs::srcOffset, juce::jmax (0.0, beats));
}

//==============================================================================
void ProjectModel::setClipGain (int clipId, double gain)
{
    if (isFinite (gain))
        setClipProp (clipId, IDs::gain, juce::jlimit (0.0, 2.0, gain));
}

double ProjectModel::normalizeGainForPeak (double peak)
{
    if (! (peak > normalizeSilence))
        return 1.0;

    const double target = juce::Decibels::decibelsToGain (normalizeTargetDb, (double) AudioUnits::silenceFloorDb);
    return juce::jlimit (0.0, 2.0, target / peak);
}

void ProjectModel::normalizeClip (int clipId)
{
    auto clip = findClip (clipId);
    if (! clip.isValid())
        return;

    const auto sample = sampleStore.get (readInt (clip, IDs::sampleId, -1));
    if (sample == nullptr)
        return;

    float peak = 0.0f;
    for (int ch = 0; ch < sample->getNumChannels(); ++ch)
        peak = juce::jmax (peak, sample->buffer.getMagnitude (ch, 0, sample->getNumSamples()));

    clip.setProperty (IDs::gain, normalizeGainForPeak (peak), &undo);
}

void ProjectModel::setClipFades (int clipId, double in, double out)
{
    auto clip = findClip (clipId);
    if (! clip.isValid() || ! isFinite (in) || ! isFinite (out))
        return;

    const double n = juce::jmax (0.0, readDouble (clip, IDs::lenBeats));
    clip.setProperty (IDs::fadeIn, juce::jlimit (0.0, n, in), &undo);
    clip.setProperty (IDs::fadeOut, juce::jlimit (0.0, n, out), &undo);
}

void ProjectModel::setClipLoop (int clipId, bool shouldLoop)         { setClipProp (clipId, IDs::loop, shouldLoop); }
void ProjectModel::setClipReverse (int clipId, bool shouldReverse)   { setClipProp (clipId, IDs::reverse, shouldReverse); }
void ProjectModel::setClipTranspose (int clipId, int semitones)      { setClipProp (clipId, IDs::transpose, juce::jlimit (-24, 24, semitones)); }

void ProjectModel::setClipWarp (int clipId, const juce::String& mode, double sourceBpm)
{
    auto clip = findClip (clipId);
    if (! clip.isValid())
        return;

    const juce::String stored = (mode == "repitch" || mode == "stretch") ? mode : juce::String ("off");
    clip.setProperty (IDs::warpMode, stored, &undo);

    if (isFinite (sourceBpm) && sourceBpm > 0.0)
        clip.setProperty (IDs::clipBpm, sourceBpm, &undo);

}

void ProjectModel::setClipFollowTempo (int clipId, bool shouldFollow)
{
    setClipWarp (clipId, shouldFollow ? "stretch" : "off", 0.0);
}

void ProjectModel::setTrackFollowTempo (int trackId, bool shouldFollow)
{
    auto track = findTrack (trackId);
    if (! track.isValid())
        return;

    undo.beginNewTransaction (shouldFollow ? "Follow tempo (row)" : "Free tempo (row)");

    for (auto clip : track.getChildWithName (IDs::CLIPS))
        if (clip.hasType (IDs::CLIP))
            clip.setProperty (IDs::warpMode, shouldFollow ? "stretch" : "off", &undo);

}

//==============================================================================
void ProjectModel::mergeClips (const juce::Array<int>& clipIds)
{
    std::vector<juce::ValueTree> clips;

    for (auto id : clipIds)
    {
        auto clip = findClip (id);
        if (clip.isValid() && std::find (clips.begin(), clips.end(), clip) == clips.end())
            clips.push_back (clip);
    }

    if (clips.size() < 2)
        return;

    std::stable_sort (clips.begin(), clips.end(), [] (const juce::ValueTree& a, const juce::ValueTree& b)
    {
        return readDouble (a, IDs::startBeats) < readDouble (b, IDs::startBeats);
    });

    const auto& first = clips.front();
    const auto firstTrack = first.getParent();
    const int firstSample = readInt (first, IDs::sampleId, -1);

    bool joinable = true;

    for (size_t i = 0; i < clips.size() && joinable; ++i)
    {
        const auto& c = clips[i];

        const double window = readDouble (c, IDs::srcLen);
        const double length = readDouble (c, IDs::lenBeats);
        const bool last = i + 1 == clips.size();

        // Joining keeps one window played once: every clip must play its own
        // window from its start, and all but the last exactly once, or a loop
        // repetition or a silent stretch would be lost.
        joinable = c.getParent() == firstTrack
                && readInt (c, IDs::sampleId, -1) == firstSample
                && ! readBool (c, IDs::reverse)
                && isWarpOff (readString (c, IDs::warpMode))
                && window > 0.0
                && std::abs (readDouble (c, IDs::srcPhase)) < noPhase
                && (last ? ! (readBool (c, IDs::loop) && length > window + loopToleranceBeats)
                         : std::abs (length - window) <= joinToleranceBeats);

        if (joinable && i > 0)
        {
            const auto& p = clips[i - 1];
            const double prevEnd = readDouble (p, IDs::startBeats) + readDouble (p, IDs::lenBeats);
            const double prevWindowEnd = readDouble (p, IDs::srcOffset) + readDouble (p, IDs::srcLen);

            joinable = std::abs (readDouble (c, IDs::startBeats) - prevEnd) <= joinToleranceBeats
                    && std::abs (readDouble (c, IDs::srcOffset) - prevWindowEnd) <= joinToleranceBeats;
        }
    }

    if (! joinable)
    {
        bounceClips (clips);
        return;
    }

    undo.beginNewTransaction ("Join clips");

    double end = 0.0, windowEnd = 0.0;
    for (const auto& c : clips)
    {
        end = juce::jmax (end, readDouble (c, IDs::startBeats) + readDouble (c, IDs::lenBeats));
        windowEnd = juce::jmax (windowEnd, readDouble (c, IDs::srcOffset) + readDouble (c, IDs::srcLen));
    }

    auto head = clips.front();
    head.setProperty (IDs::lenBeats, end - readDouble (head, IDs::startBeats), &undo);
    head.setProperty (IDs::srcLen, windowEnd - readDouble (head, IDs::srcOffset), &undo);
    head.setProperty (IDs::loop, false, &undo);

    for (size_t i = 1; i < clips.size(); ++i)
        clips[i].getParent().removeChild (clips[i], &undo);

}

bool ProjectModel::bounceClips (const std::vector<juce::ValueTree>& clips)
{
    const double bpm = getBpm();
    const double rate = juce::jmax (minBounceRate, engine.getSampleRate());
    const double spb = AudioUnits::samplesPerBeat (rate, bpm);

    double startBeat = 1.0e18, endBeat = 0.0;
    for (const auto& c : clips)
    {
        const double s = readDouble (c, IDs::startBeats);
        startBeat = juce::jmin (startBeat, s);
        endBeat = juce::jmax (endBeat, s + readDouble (c, IDs::lenBeats));
    }

    // What lies before beat 0 is never heard, so it is not bounced either.
    startBeat = juce::jmax (0.0, startBeat);
    const double totalExact = (endBeat - startBeat) * spb;

    // A bounce is held in memory as one buffer: refuse lengths no arrangement
    // needs rather than allocate gigabytes for a damaged document.
    if (! std::isfinite (totalExact) || totalExact > AudioUnits::maxRenderSeconds * rate)
        return false;

    const juce::int64 firstSample = AudioUnits::beatsToSamples (startBeat, rate, bpm);
    const juce::int64 total = AudioUnits::beatsToSamples (endBeat - startBeat, rate, bpm);
    if (total <= 0)
        return false;

    juce::AudioBuffer<float> mix (2, (int) total);
    mix.clear();

    // Same renderer as playback and export, so a bounce sounds like what is heard
    // once the warp renders are in: it waits for them, never bakes an unwarped
    // stand-in into the new sample, and plays audio held at another rate at its speed.
    OfflineAudio audio;
    for (const auto& c : clips)
        AudioEngine::mixClipInto (makeOfflineScheduled (c, rate, bpm, audio), mix, firstSample, (int) total);

    const float peak = juce::jmax (mix.getMagnitude (0, 0, (int) total), mix.getMagnitude (1, 0, (int) total));
    if (peak > bounceCeiling)
        mix.applyGain (bounceCeiling / peak);

    undo.beginNewTransaction ("Merge clips");

    const auto& first = clips.front();
    const int firstTrackId = readInt (first.getParent().getParent(), IDs::trackId, -1);
    const auto firstEntry = findSampleNode (readInt (first, IDs::sampleId, -1));
    const juce::String name = "Merged " + juce::String ((int) clips.size()) + " clips";

    const auto merged = sampleStore.addSynth (name, std::move (mix), rate);
    if (merged == nullptr)
        return false;

    auto lib = library();
    if (lib.isValid())
    {
        juce::ValueTree entry (IDs::SAMPLE);
        entry.setProperty (IDs::sampleId, merged->id, nullptr);
        entry.setProperty (IDs::name, name, nullptr);
        entry.setProperty (IDs::source, "merged", nullptr);
        entry.setProperty (IDs::role, readString (firstEntry, IDs::role, "other"), nullptr);
        entry.setProperty (IDs::analyzed, true, nullptr);
        entry.setProperty (IDs::detectedBpm, bpm, nullptr);
        lib.appendChild (entry, &undo);
    }

    // The originals and their merge change in one plan, so they never play doubled.
    for (const auto& c : clips)
    {
        auto parent = c.getParent();
        if (parent.isValid())
            parent.removeChild (c, &undo);
    }

    addClip (firstTrackId, merged->id, startBeat, endBeat - startBeat);

    commitChanges();
    return true;
}
