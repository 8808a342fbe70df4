/*
 * Sorts one tree change into the flags and id sets of a ProjectChange by walking from the changed
 * node up to the root. The walk finds the nearest TRACK, whether the node lies under CLIPS,
 * FXCHAIN or AUTOMATION, and which child of PROJECT holds it; that section then picks the flag or
 * set. Calls only set flags and add ids, so many calls in one turn accumulate.
 */
#include "model/ProjectChange.h"
#include "model/IDs.h"
#include "model/TreeRead.h"

namespace
{
    bool isMixProperty (const juce::Identifier& p)
    {
        return p == IDs::vol || p == IDs::pan || p == IDs::mute || p == IDs::solo
            || p == IDs::eqLowGain || p == IDs::eqLowFreq || p == IDs::eqMidGain || p == IDs::eqMidFreq
            || p == IDs::eqMidQ || p == IDs::eqHighGain || p == IDs::eqHighFreq;
    }
}

void ProjectChange::noteTreeChange (const juce::ValueTree& node, const juce::Identifier* property)
{
    // The path from the root down to node, read bottom-up.
    juce::ValueTree track, section;
    bool inClips = false, inFx = false, inAutomation = false;
    for (auto n = node; n.isValid(); n = n.getParent())
    {
        if (n.hasType (IDs::TRACK) && ! track.isValid())
            track = n;
        inClips = inClips || n.hasType (IDs::CLIPS);
        inFx = inFx || n.hasType (IDs::FXCHAIN);
        inAutomation = inAutomation || n.hasType (IDs::AUTOMATION);
        // The section is the ancestor whose parent is PROJECT; it stays invalid for PROJECT itself
        // or for a tree not rooted at PROJECT, and in that case no branch below notes anything.
        if (n.getParent().hasType (IDs::PROJECT))
            section = n;
    }

    if (node.hasType (IDs::PROJECT))
    {
        if (property == nullptr)
            document = true;   // a section node itself came or went
        else if (*property == IDs::bpm)
            tempo = true;
        return;
    }

    if (section.hasType (IDs::LIBRARY))
    {
        library = true;
    }
    else if (section.hasType (IDs::MARKERS))
    {
        markers = true;
    }
    else if (section.hasType (IDs::MASTER))
    {
        (inFx ? fx : mixer).insert (masterId);
    }
    else if (section.hasType (IDs::TRACKS))
    {
        if (! track.isValid())
        {
            tracks = true;     // TRACKS itself: a track added, removed or moved
            return;
        }

        const int id = TreeRead::readInt (track, IDs::trackId, -1);
        // Clips take precedence over fx, then automation; a null property on the TRACK node itself
        // means one of its containers came or went, so all three sets get the id.
        if (inClips)
            clips.insert (id);
        else if (inFx)
            fx.insert (id);
        else if (inAutomation)
            automation.insert (id);
        else if (property == nullptr)
        {
            // A section of the track (clips, chain, lanes) was added or removed whole.
            clips.insert (id);
            fx.insert (id);
            automation.insert (id);
        }
        else if (isMixProperty (*property))
            mixer.insert (id);
        else
            trackProps.insert (id);
    }
}
