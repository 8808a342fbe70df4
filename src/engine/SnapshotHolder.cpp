/*
 * Builds each plan the audio callback plays and publishes it through the Handover. publish() and
 * prepareTracks() both go through processorsFor(), which reads the plan still published and
 * carries its processors over by track id. Until prepareTracks() sets a positive track limit,
 * every plan is built with an empty processor vector.
 */
#include "engine/SnapshotHolder.h"
#include <algorithm>
#include <utility>

namespace
{
    constexpr int trackChannels = 2;
}

SnapshotHolder::SnapshotHolder()
{
    // The empty snapshot has no tracks, so the first publish() finds no processors to take over.
    auto empty = std::make_shared<PlayingPlan>();
    empty->snapshot = std::make_shared<const EngineSnapshot>();
    plans.publish (std::move (empty));
}

void SnapshotHolder::publish (std::shared_ptr<const EngineSnapshot> snapshot)
{
    if (snapshot == nullptr)
        return;

    auto next = std::make_shared<PlayingPlan>();
    // This runs before the publish below, while the previous plan is still the one processorsFor()
    // reads.
    next->processors = processorsFor (*snapshot);
    next->snapshot = std::move (snapshot);
    plans.publish (std::move (next));
    ++numPublished;
}

void SnapshotHolder::prepareTracks (double sampleRate, int maxBlockSize, int maxTracks)
{
    trackSampleRate = sampleRate;
    trackBlockSize = maxBlockSize;
    maxTrackProcessors = juce::jmax (0, maxTracks);

    // Plans published so far are played from now on with processors at this rate.
    const PlayingPlan& playing = *plans.getPublished();
    auto replacement = std::make_shared<PlayingPlan>();
    replacement->snapshot = playing.snapshot;
    replacement->processors = processorsFor (*playing.snapshot);
    // Carried-over processors keep their state until this prepare clears it. Fresh ones are
    // prepared twice: once inside processorsFor() and again here.
    for (auto& p : replacement->processors)
        p->prepare (trackSampleRate, trackBlockSize, trackChannels);
    plans.publish (std::move (replacement));
}

std::vector<std::shared_ptr<TrackProcessor>> SnapshotHolder::processorsFor (const EngineSnapshot& next) const
{
    std::vector<std::shared_ptr<TrackProcessor>> result;
    const size_t count = std::min (next.tracks.size(), (size_t) maxTrackProcessors);
    if (count == 0)
        return result;
    result.reserve (count);

    // The previous plan's processors by track id; equal ids (not made by the
    // model, but possible in a plan) keep their order and are handed out in it.
    const PlayingPlan& previous = *plans.getPublished();
    std::vector<std::pair<int, size_t>> byId;
    // With another project byId stays empty, so nothing is carried over and every track gets a
    // fresh processor.
    if (previous.snapshot->project == next.project)
    {
        byId.reserve (previous.processors.size());
        for (size_t i = 0; i < previous.processors.size(); ++i)
            byId.emplace_back (previous.snapshot->tracks[i].trackId, i);
    }
    std::sort (byId.begin(), byId.end());
    std::vector<bool> taken (byId.size(), false);

    for (size_t t = 0; t < count; ++t)
    {
        const int id = next.tracks[t].trackId;
        // Finds the first unused entry with this id. Example: previous ids 5, 3, 5 sort to (3,1),
        // (5,0), (5,2), so next ids 5, 5 take processors 0 and then 2.
        auto it = std::lower_bound (byId.begin(), byId.end(), std::make_pair (id, (size_t) 0));
        for (; it != byId.end() && it->first == id && taken[(size_t) (it - byId.begin())]; ++it) {}

        if (it != byId.end() && it->first == id)
        {
            taken[(size_t) (it - byId.begin())] = true;
            result.push_back (previous.processors[it->second]);
            continue;
        }

        auto fresh = std::make_shared<TrackProcessor>();
        fresh->prepare (trackSampleRate, trackBlockSize, trackChannels);
        result.push_back (std::move (fresh));
    }
    return result;
}
