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

int SnapshotCache::indexOf (const juce::ValueTree& track) const
{
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].track == track)
            return (int) i;
    return -1;
}

void SnapshotCache::forget (const juce::ValueTree& track)
{
    entries.erase (std::remove_if (entries.begin(), entries.end(),
                                   [&track] (const Entry& e) { return e.track == track; }),
                   entries.end());
}

const SnapshotTrack* SnapshotCache::find (const juce::ValueTree& track) const
{
    const int i = indexOf (track);
    return i >= 0 ? &entries[(size_t) i].plan : nullptr;
}

void SnapshotCache::store (const juce::ValueTree& track, const SnapshotTrack& plan)
{
    const int i = indexOf (track);
    if (i >= 0)
        entries[(size_t) i].plan = plan;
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
            forget (current);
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
        forget (child);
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
