#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <set>

// What changed in the project since the previous notification. The model
// gathers every tree change of a message-loop turn (or of a plan, a template or
// a load) into one of these and sends it once; views reconcile only the parts
// it names. Track ids name tracks; masterId stands for the master strip.
struct ProjectChange
{
    static constexpr int masterId = -1;

    bool document = false;     // the whole project was replaced (open, new): re-read everything
    bool tracks = false;       // tracks added, removed or reordered
    bool tempo = false;
    bool markers = false;
    bool library = false;      // samples added, removed, retagged or analysed

    std::set<int> trackProps;  // a track's own properties changed (name, colour, flags)
    std::set<int> mixer;       // level, pan, mute, solo or EQ of these tracks (or masterId)
    std::set<int> fx;          // the effect chain of these tracks (or masterId)
    std::set<int> clips;       // clips added, removed, moved or edited on these tracks (melodies included)
    std::set<int> automation;  // automation lanes of these tracks

    bool any() const noexcept
    {
        return document || tracks || tempo || markers || library || ! trackProps.empty() || ! mixer.empty()
            || ! fx.empty() || ! clips.empty() || ! automation.empty();
    }

    // Whether the clips of this track may differ from what a view last read.
    bool clipsChangedOn (int trackId) const { return document || tracks || tempo || clips.count (trackId) > 0; }

    void merge (const ProjectChange& other)
    {
        document = document || other.document;
        tracks = tracks || other.tracks;
        tempo = tempo || other.tempo;
        markers = markers || other.markers;
        library = library || other.library;
        trackProps.insert (other.trackProps.begin(), other.trackProps.end());
        mixer.insert (other.mixer.begin(), other.mixer.end());
        fx.insert (other.fx.begin(), other.fx.end());
        clips.insert (other.clips.begin(), other.clips.end());
        automation.insert (other.automation.begin(), other.automation.end());
    }

    // The part of the project a change at `node` (a node of the project tree, or
    // the parent a child was added to or removed from) falls into, added to this
    // change. `property` is the changed property, or null for a child change.
    void noteTreeChange (const juce::ValueTree& node, const juce::Identifier* property);
};
