#include "model/ProjectModel.h"
#include "engine/AudioUnits.h"
#include <algorithm>
#include <cmath>

using namespace TreeRead;

namespace
{
    // Beats read from the document, kept within the timeline's bounds so a damaged
    // document can never overflow the 64-bit frame count. Lengths, fades and
    // offsets are never negative; a clip's start and its phase may be.
    juce::int64 framesFor (const juce::ValueTree& node, const juce::Identifier& property,
                           double sampleRate, double bpm, bool mayBeNegative = false)
    {
        const double lowest = mayBeNegative ? -ProjectModel::maxTimelineBeats : 0.0;
        const double beats = readClamped (node, property, 0.0, lowest, ProjectModel::maxTimelineBeats);
        return AudioUnits::beatsToSamples (beats, sampleRate, bpm);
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
            model->requestPublish();
        }
    });

    return render != nullptr ? render : sample;
}

ScheduledClip ProjectModel::scheduleClip (const juce::ValueTree& clip, const LoadedSample::Ptr& audio,
                                          double sampleRate, double bpm)
{
    ScheduledClip sc;
    if (audio == nullptr)
        return sc;

    // Source positions are source beats on the chosen audio at the project tempo:
    // for a warped clip that audio is already a render at the project tempo.
    const double srcRate = audio->sampleRate;

    sc.sample = audio;
    // A start before beat 0 is kept: the head before 0 is cut, not moved.
    sc.start = framesFor (clip, IDs::startBeats, sampleRate, bpm, true);
    sc.length = framesFor (clip, IDs::lenBeats, sampleRate, bpm);
    sc.gain = (float) readClamped (clip, IDs::gain, 0.0, 0.0, 2.0);
    sc.loop = readBool (clip, IDs::loop, false);
    sc.reverse = readBool (clip, IDs::reverse, false);

    sc.srcOffset = framesFor (clip, IDs::srcOffset, srcRate, bpm);
    sc.srcLen = readDouble (clip, IDs::srcLen) > 0.0 ? framesFor (clip, IDs::srcLen, srcRate, bpm) : 0;
    sc.phase = framesFor (clip, IDs::srcPhase, srcRate, bpm, true);

    sc.fadeIn = framesFor (clip, IDs::fadeIn, sampleRate, bpm);
    sc.fadeOut = framesFor (clip, IDs::fadeOut, sampleRate, bpm);
    return sc;
}

ScheduledClip ProjectModel::makeScheduled (const juce::ValueTree& clip, double sampleRate, double bpm)
{
    return scheduleClip (clip, audioForClip (clip, sampleRate, bpm), sampleRate, bpm);
}

ScheduledClip ProjectModel::makeOfflineScheduled (const juce::ValueTree& clip, double sampleRate, double bpm,
                                                  OfflineAudio& offline)
{
    LoadedSample::Ptr audio = sampleStore.get (readInt (clip, IDs::sampleId, -1));
    if (audio == nullptr)
        return {};

    WarpRequest request;
    if (warpRequestFor (clip, bpm, request))
    {
        const bool wasReady = warpCache.isCached (WarpCache::makeKey (audio->id, request.mode, request.ratio, request.transpose));
        if (auto render = warpCache.renderNow (audio, request.mode, request.ratio, request.transpose))
        {
            offline.madeRenders = offline.madeRenders || ! wasReady;
            audio = render;
        }
        else
        {
            offline.unwarpedClips.addIfNotAlreadyThere (readInt (clip, IDs::clipId, -1));
        }
    }

    // Offline renders read frames one for one at their own rate, so audio held at
    // another rate (decoded while the device ran at it) is converted once.
    if (audio->sampleRate > 0.0 && std::abs (audio->sampleRate - sampleRate) >= 1.0)
    {
        auto& entry = offline.converted[audio.get()];
        if (entry.second == nullptr)
        {
            LoadedSample::Ptr converted = new LoadedSample();
            converted->id = audio->id;
            converted->name = audio->name;
            converted->sampleRate = sampleRate;
            converted->buffer = SampleStore::convertRate (audio->buffer, audio->sampleRate, sampleRate);
            entry = { audio, converted };
        }
        audio = entry.second;
    }

    return scheduleClip (clip, audio, sampleRate, bpm);
}

std::vector<ScheduledClip> ProjectModel::makeOfflineClips (const juce::ValueTree& track, double sampleRate, double bpm,
                                                           OfflineAudio& audio)
{
    std::vector<ScheduledClip> clips;
    for (const auto& c : track.getChildWithName (IDs::CLIPS))
    {
        if (! c.hasType (IDs::CLIP))
            continue;
        auto sc = makeOfflineScheduled (c, sampleRate, bpm, audio);
        if (sc.sample != nullptr)
            clips.push_back (std::move (sc));
    }
    sortAndCrossfade (clips);
    return clips;
}

std::set<juce::String> ProjectModel::neededWarpKeys (double bpm) const
{
    std::set<juce::String> keys;
    for (const auto& t : tracks())
    {
        if (! t.hasType (IDs::TRACK))
            continue;
        for (const auto& c : t.getChildWithName (IDs::CLIPS))
        {
            WarpRequest request;
            if (! c.hasType (IDs::CLIP) || ! warpRequestFor (c, bpm, request))
                continue;
            if (const auto sample = sampleStore.get (readInt (c, IDs::sampleId, -1)))
                keys.insert (WarpCache::makeKey (sample->id, request.mode, request.ratio, request.transpose));
        }
    }
    return keys;
}

SnapshotTrack ProjectModel::buildTrackPlan (const juce::ValueTree& t, double sampleRate, double bpm)
{
    SnapshotTrack track;
    track.trackId = readInt (t, IDs::trackId, -1);
    track.strip = readStrip (t);
    if (readBool (t, IDs::armed) && readBool (t, IDs::monitorInput))
    {
        track.monitorChannel = juce::jmax (-1, readInt (t, IDs::inputChannel, -1));
        track.monitorChannels = juce::jlimit (1, 2, readInt (t, IDs::inputChannels, 1));
    }
    attachPlugins (track.strip, t, sampleRate, false);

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
            point.pos = framesFor (p, IDs::atBeat, sampleRate, bpm);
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
    snapshotCache.beginBuild();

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

    snapshotCache.endBuild();

    // Renders no clip needs any more (an old tempo, a removed clip, the previous
    // project) leave the cache, and unfinished ones stop. Audio a published plan
    // or an export still holds stays alive with it.
    warpCache.retainOnly (neededWarpKeys (bpm));

    snapshot->master = readStrip (master());
    attachPlugins (snapshot->master, master(), sampleRate, false);
    snapshot->master.audible = true;
    alignLatencies (*snapshot);
    snapshot->project = projectGeneration;
    return snapshot;
}
