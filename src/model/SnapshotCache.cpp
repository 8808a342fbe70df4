#include "model/SnapshotCache.h"
#include "model/IDs.h"
#include "model/TreeRead.h"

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
    planChanged = true;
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

int SnapshotCache::keyOf (const juce::ValueTree& track)
{
    return TreeRead::readInt (track, IDs::trackId, -1);
}

void SnapshotCache::forget (const juce::ValueTree& track)
{
    const auto it = entries.find (keyOf (track));
    if (it != entries.end() && it->second.track == track)
        entries.erase (it);
}

void SnapshotCache::beginBuild()
{
    ++currentBuild;
}

const SnapshotTrack* SnapshotCache::find (const juce::ValueTree& track)
{
    const auto it = entries.find (keyOf (track));
    if (it == entries.end() || it->second.track != track)
        return nullptr;   // never built, or another node under the same id (a damaged file)

    it->second.build = currentBuild;
    return &it->second.plan;
}

void SnapshotCache::store (const juce::ValueTree& track, const SnapshotTrack& plan)
{
    auto& entry = entries[keyOf (track)];
    entry.track = track;
    entry.plan = plan;
    entry.build = currentBuild;
}

void SnapshotCache::endBuild()
{
    for (auto it = entries.begin(); it != entries.end();)
        it = it->second.build != currentBuild ? entries.erase (it) : std::next (it);
}

void SnapshotCache::changedBelow (const juce::ValueTree& node, const juce::Identifier* property)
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
            // The tempo, or anything else on the root.
            planChanged = true;
            invalidateAll();
            return;
        }

        if (current.hasType (IDs::MELODY))
            return;   // notes are for editing and synthesis; playback never reads them

        auto parent = current.getParent();
        if (! parent.isValid())
            return;   // not part of the project

        if (parent == root)
        {
            if (current.hasType (IDs::MARKERS))
                return;

            // A build reads only the ids and tempos of library entries.
            if (current.hasType (IDs::LIBRARY) && property != nullptr && node.getParent() == current
                && *property != IDs::detectedBpm && *property != IDs::sampleId)
                return;

            planChanged = true;

            if (current.hasType (IDs::MASTER))
                return;   // read on every build

            if (current.hasType (IDs::TRACKS) && node == current)
                return;   // tracks added, removed or reordered: the build walks the new order

            invalidateAll();   // the library, or something unknown
            return;
        }

        if (parent.hasType (IDs::TRACKS) && parent.getParent() == root)
        {
            planChanged = true;
            forget (current);
            // A new id would leave the plan filed under the old one.
            if (property != nullptr && *property == IDs::trackId && node == current)
                invalidateAll();
            return;
        }

        current = parent;
    }
}

void SnapshotCache::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    changedBelow (tree, &property);
}

void SnapshotCache::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (! child.hasType (IDs::MELODY))
        changedBelow (parent, nullptr);
}

void SnapshotCache::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    // A track taken out of the project may change while detached; never reuse its plan.
    if (parent.hasType (IDs::TRACKS))
        forget (child);
    if (! child.hasType (IDs::MELODY))
        changedBelow (parent, nullptr);
}

void SnapshotCache::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    changedBelow (parent, nullptr);
}

void SnapshotCache::valueTreeRedirected (juce::ValueTree&)
{
    planChanged = true;
    invalidateAll();
}
