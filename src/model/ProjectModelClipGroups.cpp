// Several clips at once: the arrangement's selection moved, copied, pasted,
// duplicated and repeated as a group, each as one undo step.
#include "model/ProjectModel.h"
#include <cmath>
#include <limits>

using namespace TreeRead;

namespace
{
    // Root type of the clipboard tree; each child is a copy of a copied clip with its start made
    // relative to the group.
    const juce::Identifier clipboardNode ("CLIPBOARD");
    // Held by clips on the clipboard only: the row below the group's top row.
    const juce::Identifier clipboardRow ("clipboardRow");
    // Caps the count in repeatClips, so a huge request appends at most this many copies of each
    // clip in one undo step.
    constexpr int maxRepeats = 4096;
}

// Skips ids with no clip and writes start and end only once a valid clip is found. Example: clips
// at 2 (length 4) and 1 (length 2) give start 1 and end 6. It returns false if no clip was found,
// leaving both untouched.
bool ProjectModel::clipsExtent (const juce::Array<int>& ids, double& start, double& end) const
{
    bool any = false;
    for (int id : ids)
    {
        const auto clip = findClip (id);
        if (! clip.isValid())
            continue;
        const double s = readDouble (clip, IDs::startBeats);
        const double e = s + readDouble (clip, IDs::lenBeats);
        start = any ? juce::jmin (start, s) : s;
        end = any ? juce::jmax (end, e) : e;
        any = true;
    }
    return any;
}

int ProjectModel::rowOfTrack (int trackId) const
{
    const auto track = findTrack (trackId);
    return track.isValid() ? tracks().indexOf (track) : -1;
}

void ProjectModel::moveClips (const juce::Array<int>& ids, int rowDelta, double beatDelta)
{
    if (ids.isEmpty() || ! std::isfinite (beatDelta))
        return;

    // The whole group stays on the tracks and after beat 0: the move is cut short, never the layout.
    const int lastRow = tracks().getNumChildren() - 1;
    double earliest = 0.0, unused = 0.0;
    if (! clipsExtent (ids, earliest, unused))
        return;
    // The rows start inverted so that the first clip found narrows them. Clips whose track has no
    // row are left out of the range.
    int topRow = lastRow, bottomRow = 0;
    for (int id : ids)
        if (const int row = rowOfTrack (trackIdForClip (id)); row >= 0)
        {
            topRow = juce::jmin (topRow, row);
            bottomRow = juce::jmax (bottomRow, row);
        }
    // Example: with 5 tracks (lastRow 4) and a group on rows 1 to 3, a rowDelta of +3 is cut to +1
    // and a rowDelta of -3 is cut to -1.
    rowDelta = juce::jlimit (-topRow, lastRow - bottomRow, rowDelta);
    // With the earliest clip at beat 2, a beatDelta of -5 becomes -2, so that clip lands exactly
    // on beat 0 and the others keep their spacing.
    beatDelta = juce::jmax (-earliest, beatDelta);
    if (rowDelta == 0 && beatDelta == 0.0)
        return;

    undo.beginNewTransaction (ids.size() == 1 ? "Move clip" : "Move clips");
    for (int id : ids)
    {
        const auto clip = findClip (id);
        if (! clip.isValid())
            continue;
        const int row = rowOfTrack (trackIdForClip (id)) + rowDelta;
        const int target = readInt (tracks().getChild (row), IDs::trackId, -1);
        // moveClip sets the start directly on the same track; for another track it removes the
        // clip and appends a copy there under the same undo transaction.
        moveClip (id, target, readDouble (clip, IDs::startBeats) + beatDelta);
    }
    // Closing the transaction keeps later edits from merging into this undo step.
    undo.beginNewTransaction();
}

juce::Array<int> ProjectModel::repeatClips (const juce::Array<int>& ids, double periodBeats, int times)
{
    juce::Array<int> added;
    // The negated comparison also rejects a NaN period.
    if (ids.isEmpty() || ! (periodBeats > 0.0) || ! std::isfinite (periodBeats) || times < 1)
        return added;
    times = juce::jmin (times, maxRepeats);

    undo.beginNewTransaction (times == 1 ? "Duplicate clips" : "Repeat clips");
    for (int n = 1; n <= times; ++n)
        for (int id : ids)
        {
            const auto clip = findClip (id);
            if (! clip.isValid())
                continue;
            auto copy = clip.createCopy();
            const int newId = takeId (nextClipId);
            copy.setProperty (IDs::clipId, newId, nullptr);
            // Copy n starts n periods after its original, on the original's track. Example: a clip
            // at 3 with period 4 and times 2 gives copies at 7 and 11.
            copy.setProperty (IDs::startBeats, readDouble (clip, IDs::startBeats) + n * periodBeats, nullptr);
            clip.getParent().appendChild (copy, &undo);
            // Ids come back grouped by repetition, in input order within each repetition.
            added.add (newId);
        }
    undo.beginNewTransaction();
    return added;
}

void ProjectModel::copyClips (const juce::Array<int>& ids)
{
    double earliest = 0.0, unused = 0.0;
    if (! clipsExtent (ids, earliest, unused))
        return;
    int topRow = std::numeric_limits<int>::max();
    for (int id : ids)
        if (findClip (id).isValid())
            topRow = juce::jmin (topRow, rowOfTrack (trackIdForClip (id)));

    juce::ValueTree board (clipboardNode);
    for (int id : ids)
    {
        const auto clip = findClip (id);
        if (! clip.isValid())
            continue;
        auto copy = clip.createCopy();
        // Starts and rows are stored relative to the group. Example: with earliest 3 and topRow 2,
        // a clip at beat 5 on row 4 is stored at 2 with clipboardRow 2.
        copy.setProperty (IDs::startBeats, readDouble (clip, IDs::startBeats) - earliest, nullptr);
        copy.setProperty (clipboardRow, rowOfTrack (trackIdForClip (id)) - topRow, nullptr);
        board.appendChild (copy, nullptr);
    }
    // Replaces the whole previous clipboard. An id list with no valid clip returns early and keeps
    // the old one.
    clipboard = board;
}

void ProjectModel::cutClips (const juce::Array<int>& ids)
{
    // The copy must come first, while the clips still exist. removeClips then opens its own
    // "Delete clips" transaction.
    copyClips (ids);
    removeClips (ids);
}

juce::Array<int> ProjectModel::pasteClipsAt (int trackId, double beat)
{
    juce::Array<int> added;
    const int topRow = rowOfTrack (trackId);
    if (! clipboard.isValid() || topRow < 0 || ! std::isfinite (beat))
        return added;

    // The group keeps its shape; rows that would fall past the last track land on it.
    const int lastRow = tracks().getNumChildren() - 1;
    undo.beginNewTransaction (clipboard.getNumChildren() == 1 ? "Paste clip" : "Paste clips");
    for (const auto& held : clipboard)
    {
        // Example: with lastRow 3, topRow 2 and clipboardRow 2, the target row 4 is cut to row 3.
        const int row = juce::jmin (lastRow, topRow + readInt (held, clipboardRow, 0));
        auto clips = tracks().getChild (row).getChildWithName (IDs::CLIPS);
        if (! clips.isValid())
            continue;
        auto copy = held.createCopy();
        // The helper row is dropped so that pasted clips are stored like any other clip.
        copy.removeProperty (clipboardRow, nullptr);
        const int id = takeId (nextClipId);
        copy.setProperty (IDs::clipId, id, nullptr);
        // A negative paste beat is treated as 0, keeping the clips' offsets from each other.
        copy.setProperty (IDs::startBeats, juce::jmax (0.0, beat) + readDouble (held, IDs::startBeats), nullptr);
        clips.appendChild (copy, &undo);
        added.add (id);
    }
    undo.beginNewTransaction();
    return added;
}

int ProjectModel::clipboardSize() const
{
    return clipboard.isValid() ? clipboard.getNumChildren() : 0;
}
