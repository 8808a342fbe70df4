#pragma once

#include "engine/EngineSnapshot.h"
#include <juce_data_structures/juce_data_structures.h>
#include <unordered_map>

// Keeps the render plan of every track from the last build, so a rebuild after
// an edit converts only the tracks the edit touched. It listens to the project
// tree: a change inside a track marks that track stale; a change to the tempo,
// the library's samples or tempos, or the root marks every track stale; markers
// and the master (read on every build anyway) mark nothing. The owner also
// drops everything when the sample rate or the sample store changes, or a warp
// render arrives, since those change the plan without a tree change.
//
// It also notes whether any change since the last published plan can alter
// what plays (everything but markers and library text), so the model publishes
// only when the sound may have changed.
//
// Plans are found by track id and kept only for the node they were built from,
// so a lookup costs the same in a project of any size. Message thread only.
class SnapshotCache : private juce::ValueTree::Listener
{
public:
    SnapshotCache() = default;
    ~SnapshotCache() override;

    // Starts listening to this tree handle (the model's own state member, whose
    // listeners follow it when it is reassigned on load) and forgets everything.
    void attachTo (juce::ValueTree& root);
    void detach();

    void invalidateAll();

    // Drops everything when the build key differs from the one the cached plans
    // were built with.
    void useKey (double sampleRate, int storeNextId, size_t storeSize);

    // A build: beginBuild(), then find() or store() per track node (a child of
    // TRACKS), then endBuild(), which forgets the tracks the build did not visit.
    void beginBuild();
    const SnapshotTrack* find (const juce::ValueTree& track);
    void store (const juce::ValueTree& track, const SnapshotTrack& plan);
    void endBuild();

    // Whether a change that can alter the sound came since the last call; clears it.
    bool takePlanChanged() noexcept { return std::exchange (planChanged, false); }

private:
    struct Entry
    {
        juce::ValueTree track;
        SnapshotTrack plan;
        unsigned build = 0;
    };

    void changedBelow (const juce::ValueTree& node, const juce::Identifier* property);
    void forget (const juce::ValueTree& track);
    static int keyOf (const juce::ValueTree& track);

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int, int) override;
    void valueTreeRedirected (juce::ValueTree&) override;

    juce::ValueTree* attached = nullptr;
    std::unordered_map<int, Entry> entries;   // by track id; the node must match too
    unsigned currentBuild = 0;
    double keyRate = 0.0;
    int keyNextId = -1;
    size_t keySize = 0;
    bool planChanged = true;

    JUCE_DECLARE_NON_COPYABLE (SnapshotCache)
};
