#include "model/ProjectModel.h"
#include <algorithm>
#include <cmath>

using namespace TreeRead;

namespace
{
    // Beats to samples, rounding halves away from zero. Positions are read
    // clamped, so a damaged document can never overflow the 64-bit count.
    juce::int64 beatsToSamples (double beats, double samplesPerBeat)
    {
        const double clamped = juce::jlimit (0.0, ProjectModel::maxTimelineBeats, beats);
        const double samples = clamped * samplesPerBeat;
        return std::isfinite (samples) ? std::llround (samples) : 0;
    }

    // Effect parameters are clamped by the processor; only keep them finite as floats.
    float readParam (const juce::ValueTree& unit, const juce::Identifier& property)
    {
        return (float) readClamped (unit, property, 0.0, -1.0e6, 1.0e6);
    }
}

bool ProjectModel::isWarpOff (const juce::String& mode)
{
    return mode.isEmpty() || mode == "off";
}

//==============================================================================
MixerStrip ProjectModel::readStrip (const juce::ValueTree& node)
{
    // The setters' ranges double as the bounds for what a damaged file may hold,
    // so valid documents read exactly what they store.
    MixerStrip strip;
    strip.gain = (float) readClamped (node, IDs::vol, 1.0, 0.0, 2.0);
    strip.pan = (float) readClamped (node, IDs::pan, 0.0, -1.0, 1.0);

    strip.low.gainDb = (float) readClamped (node, IDs::eqLowGain, 0.0, -24.0, 24.0);
    strip.low.freq = (float) readClamped (node, IDs::eqLowFreq, 120.0, 20.0, 20000.0);
    strip.low.q = 0.7f;

    strip.mid.gainDb = (float) readClamped (node, IDs::eqMidGain, 0.0, -24.0, 24.0);
    strip.mid.freq = (float) readClamped (node, IDs::eqMidFreq, 1000.0, 20.0, 20000.0);
    strip.mid.q = (float) readClamped (node, IDs::eqMidQ, 0.9, 0.1, 10.0);

    strip.high.gainDb = (float) readClamped (node, IDs::eqHighGain, 0.0, -24.0, 24.0);
    strip.high.freq = (float) readClamped (node, IDs::eqHighFreq, 8000.0, 20.0, 20000.0);
    strip.high.q = 0.7f;

    for (const auto& unit : node.getChildWithName (IDs::FXCHAIN))
    {
        FxSpec fx;
        fx.type = fxTypeFromString (readString (unit, IDs::fxType));
        fx.bypass = readBool (unit, IDs::bypass, false);
        fx.p0 = readParam (unit, IDs::p0);
        fx.p1 = readParam (unit, IDs::p1);
        fx.p2 = readParam (unit, IDs::p2);
        fx.p3 = readParam (unit, IDs::p3);
        strip.fx.push_back (fx);
    }

    return strip;
}

double ProjectModel::knownSourceBpm (const juce::ValueTree& clip) const
{
    const double clipBpm = readDouble (clip, IDs::clipBpm);
    if (clipBpm > 0.0)
        return clipBpm;

    const double detected = readDouble (findSampleNode (readInt (clip, IDs::sampleId, -1)), IDs::detectedBpm);
    return detected > 0.0 ? detected : 0.0;
}

double ProjectModel::effectiveSrcBpm (const juce::ValueTree& clip) const
{
    if (! isWarpOff (readString (clip, IDs::warpMode)))
    {
        const double known = knownSourceBpm (clip);
        if (known > 0.0)
            return known;
    }

    return getBpm();
}

bool ProjectModel::warpRequestFor (const juce::ValueTree& clip, double bpm, WarpRequest& request) const
{
    const auto warpMode = readString (clip, IDs::warpMode);
    if (isWarpOff (warpMode))
        return false;

    const double srcBpm = knownSourceBpm (clip);
    if (! (srcBpm > 0.0))
        return false;

    const double ratio = srcBpm / juce::jmax (1.0, bpm);

    // A render at such a ratio would be many times longer than the sample; a
    // source tempo that asks for it is treated as unknown.
    if (ratio > maxWarpRatio || ratio < 1.0 / maxWarpRatio)
        return false;

    request.mode = warpMode == "repitch" ? WarpCache::repitch : WarpCache::stretch;
    request.ratio = ratio;
    request.transpose = juce::jlimit (-24, 24, readInt (clip, IDs::transpose, 0));
    return std::abs (ratio - 1.0) > 0.001 || request.transpose != 0;
}

LoadedSample::Ptr ProjectModel::audioForClip (const juce::ValueTree& clip, double /*sampleRate*/, double bpm)
{
    auto sample = sampleStore.get (readInt (clip, IDs::sampleId, -1));
    if (sample == nullptr)
        return {};

    WarpRequest request;
    if (! warpRequestFor (clip, bpm, request))
        return sample;

    juce::WeakReference<ProjectModel> weakThis (this);
    auto render = warpCache.getOrRender (sample, request.mode, request.ratio, request.transpose, [weakThis]
    {
        // The finished render changes the plan without changing the tree.
        if (auto* model = weakThis.get())
        {
            model->snapshotCache.invalidateAll();
            model->rebuild();
        }
    });

    return render != nullptr ? render : sample;
}

ScheduledClip ProjectModel::makeScheduled (const juce::ValueTree& clip, double sampleRate, double bpm)
{
    ScheduledClip sc;

    auto audio = audioForClip (clip, sampleRate, bpm);
    if (audio == nullptr)
        return sc;

    const double samplesPerBeat = sampleRate * 60.0 / juce::jmax (1.0, bpm);
    const double srcSamplesPerBeat = audio->sampleRate * 60.0 / juce::jmax (1.0, bpm);

    sc.sample = audio;
    sc.start = beatsToSamples (readDouble (clip, IDs::startBeats), samplesPerBeat);
    sc.length = beatsToSamples (readDouble (clip, IDs::lenBeats), samplesPerBeat);
    sc.gain = (float) readClamped (clip, IDs::gain, 0.0, 0.0, 2.0);
    sc.loop = readBool (clip, IDs::loop, false);
    sc.reverse = readBool (clip, IDs::reverse, false);

    sc.srcOffset = beatsToSamples (readDouble (clip, IDs::srcOffset), srcSamplesPerBeat);
    const double srcLen = readDouble (clip, IDs::srcLen);
    sc.srcLen = srcLen > 0.0 ? beatsToSamples (srcLen, srcSamplesPerBeat) : 0;

    sc.fadeIn = beatsToSamples (readDouble (clip, IDs::fadeIn), samplesPerBeat);
    sc.fadeOut = beatsToSamples (readDouble (clip, IDs::fadeOut), samplesPerBeat);
    return sc;
}

SnapshotTrack ProjectModel::buildTrackPlan (const juce::ValueTree& t, double sampleRate, double bpm)
{
    const double samplesPerBeat = sampleRate * 60.0 / juce::jmax (1.0, bpm);

    SnapshotTrack track;
    track.trackId = readInt (t, IDs::trackId, -1);
    track.strip = readStrip (t);

    const auto clips = t.getChildWithName (IDs::CLIPS);
    track.clips.reserve ((size_t) clips.getNumChildren());

    for (const auto& c : clips)
    {
        if (! c.hasType (IDs::CLIP))
            continue;

        auto sc = makeScheduled (c, sampleRate, bpm);
        if (sc.sample != nullptr)
            track.clips.push_back (std::move (sc));
    }

    sortAndCrossfade (track.clips);

    for (const auto& lane : t.getChildWithName (IDs::AUTOMATION))
    {
        const auto targetName = readString (lane, IDs::target);
        const int target = autoTargetIndex (targetName);
        if (target < 0)
            continue;

        float lo = 0.0f, hi = 0.0f, def = 0.0f;
        autoTargetRange (targetName, lo, hi, def);

        AutoLane autoLane;
        autoLane.target = target;
        autoLane.points.reserve ((size_t) lane.getNumChildren());

        for (const auto& p : lane)
        {
            AutoPoint point;
            point.pos = beatsToSamples (readDouble (p, IDs::atBeat), samplesPerBeat);
            point.value = (float) readClamped (p, IDs::value, def, lo, hi);
            autoLane.points.push_back (point);
        }

        if (autoLane.points.empty())
            continue;

        std::stable_sort (autoLane.points.begin(), autoLane.points.end(),
                          [] (const AutoPoint& a, const AutoPoint& b) { return a.pos < b.pos; });
        track.lanes.push_back (std::move (autoLane));
    }

    return track;
}

std::shared_ptr<EngineSnapshot> ProjectModel::buildSnapshot (double sampleRate)
{
    auto snapshot = std::make_shared<EngineSnapshot>();

    const double bpm = getBpm();
    const auto trackList = tracks();

    // Plans of untouched tracks are reused; the key covers what changes a plan
    // without a tree change (the rate asked for, audio entering or leaving the store).
    snapshotCache.useKey (sampleRate, sampleStore.getNextId(), sampleStore.getAll().size());

    std::vector<juce::ValueTree> trackNodes;
    bool anySolo = false;
    for (const auto& t : trackList)
    {
        if (! t.hasType (IDs::TRACK))
            continue;
        trackNodes.push_back (t);
        anySolo = anySolo || readBool (t, IDs::solo);
    }

    snapshot->tracks.reserve (trackNodes.size());

    for (const auto& t : trackNodes)
    {
        if (const auto* cached = snapshotCache.find (t))
        {
            snapshot->tracks.push_back (*cached);
        }
        else
        {
            snapshot->tracks.push_back (buildTrackPlan (t, sampleRate, bpm));
            snapshotCache.store (t, snapshot->tracks.back());
        }

        // Solo on another track changes audibility without touching this one.
        snapshot->tracks.back().strip.audible = ! readBool (t, IDs::mute) && (! anySolo || readBool (t, IDs::solo));
    }

    snapshotCache.retainOnly (trackNodes);

    snapshot->master = readStrip (master());
    snapshot->master.audible = true;
    return snapshot;
}
