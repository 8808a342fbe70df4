#include "model/SnapshotCache.h"
#include "model/IDs.h"
#include <algorithm>

SnapshotCache::~SnapshotCache()
{
    detach();
}

void SnapshotCache::attachTo (juce::ValueTree& root)
{
    detach();
    attached = &root;
    attached->addListener (this);
    invalidateAll();
}

void SnapshotCache::detach()
{
    if (attached != nullptr)
        attached->removeListener (this);
    attached = nullptr;
}

void SnapshotCache::invalidateAll()
{
    entries.clear();
}

void SnapshotCache::useKey (double sampleRate, int storeNextId, size_t storeSize)
{
    if (sampleRate != keyRate || storeNextId != keyNextId || storeSize != keySize)
    {
        invalidateAll();
        keyRate = sampleRate;
        keyNextId = storeNextId;
        keySize = storeSize;
    }
}

SnapshotCache::Entry* SnapshotCache::entryFor (const juce::ValueTree& track)
{
    for (auto& e : entries)
        if (e.track == track)
            return &e;
    return nullptr;
}

const SnapshotTrack* SnapshotCache::find (const juce::ValueTree& track) const
{
    for (const auto& e : entries)
        if (e.track == track)
            return &e.plan;
    return nullptr;
}

void SnapshotCache::store (const juce::ValueTree& track, const SnapshotTrack& plan)
{
    if (auto* e = entryFor (track))
        e->plan = plan;
    else
        entries.push_back ({ track, plan });
}

void SnapshotCache::retainOnly (const std::vector<juce::ValueTree>& tracks)
{
    entries.erase (std::remove_if (entries.begin(), entries.end(), [&tracks] (const Entry& e)
    {
        return std::find (tracks.begin(), tracks.end(), e.track) == tracks.end();
    }), entries.end());
}

void SnapshotCache::changedBelow (const juce::ValueTree& node)
{
    if (attached == nullptr)
        return;

    const auto& root = *attached;

    // Walk up to the child of the root the change happened in; inside TRACKS,
    // stop at the track itself.
    auto current = node;
    for (;;)
    {
        if (current == root)
        {
            invalidateAll();   // tempo or anything else on the root
            return;
        }

        auto parent = current.getParent();
        if (! parent.isValid())
            return;   // not part of the project

        if (parent == root)
        {
            if (current.hasType (IDs::MARKERS) || current.hasType (IDs::MASTER))
                return;

            if (current.hasType (IDs::TRACKS) && node == current)
                return;   // tracks added, removed or reordered: the build walks the new order

            invalidateAll();   // the library, or something unknown
            return;
        }

        if (parent.hasType (IDs::TRACKS) && parent.getParent() == root)
        {
            entries.erase (std::remove_if (entries.begin(), entries.end(),
                                           [&current] (const Entry& e) { return e.track == current; }),
                           entries.end());
            return;
        }

        current = parent;
    }
}

void SnapshotCache::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    changedBelow (tree);
}

void SnapshotCache::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&)
{
    changedBelow (parent);
}

void SnapshotCache::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    // A track taken out of the project may change while detached; never reuse its plan.
    if (parent.hasType (IDs::TRACKS))
        entries.erase (std::remove_if (entries.begin(), entries.end(),
                                       [&child] (const Entry& e) { return e.track == child; }),
                       entries.end());
    changedBelow (parent);
}

void SnapshotCache::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    changedBelow (parent);
}

void SnapshotCache::valueTreeRedirected (juce::ValueTree&)
{
    invalidateAll();
}
