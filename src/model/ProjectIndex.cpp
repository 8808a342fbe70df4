/*
 * Keeps three id-to-node maps (tracks, clips, samples) in step with the project tree through its
 * listener callbacks, with a rebuild walk as the fallback. Lookups call rebuild() when the stale
 * flag is set; rebuild walks the first TRACKS, the first CLIPS of each of its tracks and the first
 * LIBRARY, keeping the first node per id and recording ids seen twice. Add and remove callbacks
 * patch the maps directly, and any case they cannot patch exactly only sets the stale flag.
 * Whenever the index is stale, callbacks do nothing, because the next rebuild reads the tree as it
 * then is.
 */
#include "model/ProjectIndex.h"
#include "model/IDs.h"
#include "model/TreeRead.h"

using TreeRead::readInt;

namespace
{
    // Each id is read with -1 as the fallback passed to readInt, so nodes lacking the property all
    // meet at that one key.
    int trackIdOf (const juce::ValueTree& n)  { return readInt (n, IDs::trackId, -1); }
    int clipIdOf (const juce::ValueTree& n)   { return readInt (n, IDs::clipId, -1); }
    int sampleIdOf (const juce::ValueTree& n) { return readInt (n, IDs::sampleId, -1); }
}

//==============================================================================
bool ProjectIndex::Map::add (int id, const juce::ValueTree& node)
{
    // emplace never replaces an existing entry, so the first node in document order keeps the id
    // and false tells the caller a second one was met.
    return nodes.emplace (id, node).second;
}

bool ProjectIndex::Map::remove (int id, const juce::ValueTree& node)
{
    // With a repeated id, a later node may now have to answer, and only a walk knows which, so
    // this returns false and leaves the map alone. Otherwise the entry is erased only when it
    // holds this very node, so removing a node that lost its id to an earlier one changes nothing.
    if (repeated.count (id) > 0)
        return false;

    const auto it = nodes.find (id);
    if (it != nodes.end() && it->second == node)
        nodes.erase (it);
    return true;
}

juce::ValueTree ProjectIndex::Map::find (int id) const
{
    const auto it = nodes.find (id);
    return it != nodes.end() ? it->second : juce::ValueTree();
}

//==============================================================================
ProjectIndex::~ProjectIndex()
{
    detach();
}

// Only the handle's address is kept, so the handle must outlive the index or be detached first;
// the index starts stale, so the first lookup builds the maps.
void ProjectIndex::attachTo (juce::ValueTree& root)
{
    detach();
    attached = &root;
    attached->addListener (this);
    markStale();
}

void ProjectIndex::detach()
{
    if (attached != nullptr)
        attached->removeListener (this);
    attached = nullptr;
    markStale();
}

juce::ValueTree ProjectIndex::track (int trackId) const
{
    // Lookups are const but rebuild on demand, which is why the maps, containers and stale flag
    // are mutable.
    if (stale)
        rebuild();
    return tracks.find (trackId);
}

juce::ValueTree ProjectIndex::clip (int clipId) const
{
    if (stale)
        rebuild();
    return clips.find (clipId);
}

juce::ValueTree ProjectIndex::sample (int sampleId) const
{
    if (stale)
        rebuild();
    return samples.find (sampleId);
}

void ProjectIndex::rebuild() const
{
    tracks.clear();
    clips.clear();
    samples.clear();
    stale = false;

    if (attached == nullptr)
    {
        tracksNode = {};
        libraryNode = {};
        return;
    }

    // Document order, first node wins: the same answer as a walk from the top.
    tracksNode = attached->getChildWithName (IDs::TRACKS);
    libraryNode = attached->getChildWithName (IDs::LIBRARY);

    // For example, tracks with ids 3, 5, 3 leave the first 3 in the map and put 3 into repeated;
    // children that are not TRACK are skipped.
    for (const auto& t : tracksNode)
    {
        if (! t.hasType (IDs::TRACK))
            continue;
        if (const int id = trackIdOf (t); ! tracks.add (id, t))
            tracks.repeated.insert (id);

        // Only the first CLIPS of each track is read, the same rule isIndexedClips applies to
        // later changes.
        for (const auto& c : t.getChildWithName (IDs::CLIPS))
            if (c.hasType (IDs::CLIP))
                if (const int id = clipIdOf (c); ! clips.add (id, c))
                    clips.repeated.insert (id);
    }

    for (const auto& s : libraryNode)
        if (s.hasType (IDs::SAMPLE))
            if (const int id = sampleIdOf (s); ! samples.add (id, s))
                samples.repeated.insert (id);
}

// True only for the first CLIPS of a TRACK that sits directly under the indexed TRACKS node.
bool ProjectIndex::isIndexedClips (const juce::ValueTree& node) const
{
    if (! node.hasType (IDs::CLIPS))
        return false;
    const auto trackNode = node.getParent();
    return trackNode.hasType (IDs::TRACK) && trackNode.getParent() == tracksNode
        && trackNode.getChildWithName (IDs::CLIPS) == node;
}

void ProjectIndex::addTrackNode (const juce::ValueTree& t)
{
    // On an id clash the remaining clips are not added; the stale flag makes the next lookup redo
    // everything anyway.
    if (! tracks.add (trackIdOf (t), t))
        return markStale();

    for (const auto& c : t.getChildWithName (IDs::CLIPS))
        if (c.hasType (IDs::CLIP) && ! clips.add (clipIdOf (c), c))
            return markStale();
}

void ProjectIndex::removeTrackNode (const juce::ValueTree& t)
{
    if (! tracks.remove (trackIdOf (t), t))
        return markStale();

    for (const auto& c : t.getChildWithName (IDs::CLIPS))
        if (c.hasType (IDs::CLIP) && ! clips.remove (clipIdOf (c), c))
            return markStale();
}

//==============================================================================
void ProjectIndex::valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property)
{
    // An id rewritten in place cannot be patched because the old key is no longer readable, so the
    // whole index is rebuilt.
    if ((property == IDs::trackId && node.hasType (IDs::TRACK))
        || (property == IDs::clipId && node.hasType (IDs::CLIP))
        || (property == IDs::sampleId && node.hasType (IDs::SAMPLE)))
        markStale();
}

void ProjectIndex::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    // While stale, patches would be wasted: the coming rebuild reads the tree as it is then.
    if (stale || attached == nullptr)
        return;

    // A TRACKS or LIBRARY coming or going under the root can change which container is the first
    // one.
    if (parent == *attached)
    {
        if (child.hasType (IDs::TRACKS) || child.hasType (IDs::LIBRARY))
            markStale();
    }
    else if (parent == tracksNode)
    {
        if (child.hasType (IDs::TRACK))
            addTrackNode (child);
    }
    else if (parent == libraryNode)
    {
        if (child.hasType (IDs::SAMPLE) && ! samples.add (sampleIdOf (child), child))
            markStale();
    }
    else if (child.hasType (IDs::CLIP))
    {
        // A CLIP is indexed only when its parent is an indexed CLIPS; clips in a second CLIPS of
        // the same track are ignored.
        if (isIndexedClips (parent) && ! clips.add (clipIdOf (child), child))
            markStale();
    }
    else if (child.hasType (IDs::CLIPS) && parent.getParent() == tracksNode)
    {
        markStale();   // may be the track's first CLIPS now
    }
}

void ProjectIndex::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    if (stale || attached == nullptr)
        return;

    if (parent == *attached)
    {
        if (child.hasType (IDs::TRACKS) || child.hasType (IDs::LIBRARY))
            markStale();
    }
    else if (parent == tracksNode)
    {
        if (child.hasType (IDs::TRACK))
            removeTrackNode (child);
    }
    else if (parent == libraryNode)
    {
        if (child.hasType (IDs::SAMPLE) && ! samples.remove (sampleIdOf (child), child))
            markStale();
    }
    else if (child.hasType (IDs::CLIP))
    {
        if (isIndexedClips (parent) && ! clips.remove (clipIdOf (child), child))
            markStale();
    }
    else if (child.hasType (IDs::CLIPS) && parent.getParent() == tracksNode)
    {
        markStale();
    }
}

void ProjectIndex::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    // Order only matters between nodes that share an id, and between containers.
    if (attached != nullptr && parent == *attached)
        markStale();
    else if (parent == tracksNode && (! tracks.repeated.empty() || ! clips.repeated.empty()))
        markStale();
    else if (parent == libraryNode && ! samples.repeated.empty())
        markStale();
    else if (parent.hasType (IDs::CLIPS) && ! clips.repeated.empty())
        markStale();
    else if (parent.hasType (IDs::TRACK) && parent.getParent() == tracksNode)
        markStale();   // its CLIPS may have moved behind another
}

// The watched handle now refers to another tree, so nothing in the maps still holds.
void ProjectIndex::valueTreeRedirected (juce::ValueTree&)
{
    markStale();
}
