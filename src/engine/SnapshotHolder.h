#pragma once

#include "engine/EngineSnapshot.h"
#include "engine/Handover.h"
#include "engine/TrackProcessor.h"
#include <memory>
#include <vector>

// A plan as the audio callback plays it: the published snapshot and, for each
// track it plays, that track's processor (EQ and effect state, gain and pan
// smoothers). The callback changes the processors' state, never the vectors.
struct PlayingPlan
{
    std::shared_ptr<const EngineSnapshot> snapshot;
    std::vector<std::shared_ptr<TrackProcessor>> processors;   // parallel to the first tracks of the snapshot
};

// Publishes render plans to the audio thread without locks. The audio callback
// reads the current plan through a Reader for the whole callback; a plan that
// is replaced meanwhile is freed on the message thread only after the callback
// has let go of it (see Handover), however many plans are published meanwhile.
//
// With track processing prepared, every plan carries a processor per track,
// keyed by track id: a plan takes over the processors of the tracks the previous
// one had, wherever they now sit, so removing, restoring, inserting or moving a
// track never hands one track's tails and smoothers to another. New tracks get
// new processors, prepared here on the message thread; the processor of a
// removed track goes with the last plan that holds it. A track that comes back
// (an undone removal) starts afresh, as do the tracks of another project.
class SnapshotHolder
{
public:
    using Reader = Handover<PlayingPlan>::Reader;

    // Starts with an empty plan, so a reader never gets null.
    SnapshotHolder();

    // Message thread. A null plan is ignored.
    void publish (std::shared_ptr<const EngineSnapshot> snapshot);

    // From now on plans carry a processor for each of their first maxTracks
    // tracks, prepared at this rate and block size; the published plan's
    // processors are prepared again, which clears their state. Message thread,
    // while the audio callback is not running (a device start).
    void prepareTracks (double sampleRate, int maxBlockSize, int maxTracks);

    // Frees replaced plans the audio thread no longer reads (message thread);
    // publish() does it too.
    void collect() { plans.collect(); }

    // The published plan, for the publishing (message) thread; never null. The
    // audio thread reads through a Reader instead.
    const EngineSnapshot* get() const noexcept { return plans.getPublished()->snapshot.get(); }
    const PlayingPlan& getPlaying() const noexcept { return *plans.getPublished(); }

    // The shared owner of the current plan (message thread), e.g. for export.
    std::shared_ptr<const EngineSnapshot> getShared() const { return plans.getPublished()->snapshot; }

    // Replaced plans still waiting to be freed.
    size_t numRetired() const noexcept { return plans.numRetired(); }

    // Plans published since construction (the initial empty one not counted).
    int getNumPublished() const noexcept { return numPublished; }

    // For the audio thread: one read at a time, for the length of one callback.
    Handover<PlayingPlan>& handover() noexcept { return plans; }

private:
    std::vector<std::shared_ptr<TrackProcessor>> processorsFor (const EngineSnapshot& next) const;

    Handover<PlayingPlan> plans;
    int numPublished = 0;

    double trackSampleRate = 44100.0;
    int trackBlockSize = 0;
    int maxTrackProcessors = 0;   // 0 until prepareTracks: plans travel without processors

    JUCE_DECLARE_NON_COPYABLE (SnapshotHolder)
};
