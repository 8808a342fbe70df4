#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <unordered_map>
#include <unordered_set>

// Finds the project's tracks, clips and library samples by id in constant time,
// with the answer a walk of the tree would give: a TRACK among the children of
// the first TRACKS, a CLIP in the first CLIPS of such a track, a SAMPLE among the
// children of the first LIBRARY; when a damaged file repeats an id, the first in
// document order.
//
// It follows the tree through its listener: nodes added and removed update the
// maps at once; what it cannot follow cheaply (an id rewritten, a container
// added or removed, a repeated id, a reload) makes the next lookup rebuild the
// maps with one walk. Message thread only.
class ProjectIndex : private juce::ValueTree::Listener
{
public:
    ProjectIndex() = default;
    ~ProjectIndex() override;

    // Follows this tree handle (the model's own state member, whose listeners
    // follow it when it is reassigned on load).
    void attachTo (juce::ValueTree& root);
    void detach();

    // Invalid trees when nothing has this id.
    juce::ValueTree track (int trackId) const;
    juce::ValueTree clip (int clipId) const;
    juce::ValueTree sample (int sampleId) const;

private:
    // Nodes of one kind by id, and the ids met more than once.
    struct Map
    {
        std::unordered_map<int, juce::ValueTree> nodes;
        std::unordered_set<int> repeated;

        void clear() { nodes.clear(); repeated.clear(); }
        // False when the id is taken already (the caller then rebuilds).
        bool add (int id, const juce::ValueTree& node);
        // False when the id was repeated, so another node may now answer for it.
        bool remove (int id, const juce::ValueTree& node);
        juce::ValueTree find (int id) const;
    };

    void rebuild() const;
    bool isIndexedClips (const juce::ValueTree& clips) const;
    void addTrackNode (const juce::ValueTree& track);
    void removeTrackNode (const juce::ValueTree& track);
    void markStale() noexcept { stale = true; }

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int, int) override;
    void valueTreeRedirected (juce::ValueTree&) override;

    juce::ValueTree* attached = nullptr;
    mutable bool stale = true;
    mutable juce::ValueTree tracksNode, libraryNode;   // the containers indexed
    mutable Map tracks, clips, samples;

    JUCE_DECLARE_NON_COPYABLE (ProjectIndex)
};
