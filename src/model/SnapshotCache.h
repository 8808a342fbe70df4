#pragma once

#include "engine/EngineSnapshot.h"
#include <juce_data_structures/juce_data_structures.h>
#include <vector>

// Keeps the render plan of every track from the last build, so a rebuild after
// an edit converts only the tracks the edit touched. It listens to the project
// tree: a change inside a track marks that track stale; a change to the tempo,
// the library or the root marks every track stale; markers and the master (read
// on every build anyway) mark nothing. The owner also drops everything when the
// sample rate or the sample store changes, or a warp render arrives, since
// those change the plan without a tree change. Message thread only.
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

    // The cached plan of a track node (a child of TRACKS), or null when stale.
    const SnapshotTrack* find (const juce::ValueTree& track) const;
    void store (const juce::ValueTree& track, const SnapshotTrack& plan);

    // Forgets tracks that are no longer in the project.
    void retainOnly (const std::vector<juce::ValueTree>& tracks);

private:
    struct Entry
    {
        juce::ValueTree track;
        SnapshotTrack plan;
    };

    void changedBelow (const juce::ValueTree& node);
    // Position of the track's entry, or -1 when it has none.
    int indexOf (const juce::ValueTree& track) const;
    void forget (const juce::ValueTree& track);

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int, int) override;
    void valueTreeRedirected (juce::ValueTree&) override;

    juce::ValueTree* attached = nullptr;
    std::vector<Entry> entries;
    double keyRate = 0.0;
    int keyNextId = -1;
    size_t keySize = 0;

    JUCE_DECLARE_NON_COPYABLE (SnapshotCache)
};
