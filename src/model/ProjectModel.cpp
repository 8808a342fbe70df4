/*
 * Implements the core of the project model: building the empty project, reading it, and editing
 * tracks, master, markers and tempo, each edit made as a tree change that passes the undo manager.
 * Lookups of tracks, clips and samples go through the index; markers and names are found by
 * walking their container. Undo steps are shaped by three things together: the timer closes a step
 * every undoGroupingMs, gestures hold the step open, and performUndo closes the open interval
 * before undoing. After an undo or redo the engine gets the restored tempo and commitChanges sends
 * the change at once.
 */
#include "model/ProjectModel.h"
#include <set>
#include "engine/AudioEngine.h"
#include "engine/AudioUnits.h"
#include <cmath>

using namespace TreeRead;

namespace
{
    // The first child of this type whose id property equals id, or an invalid tree.
    juce::ValueTree childWithId (const juce::ValueTree& parent, const juce::Identifier& type,
                                 const juce::Identifier& idProperty, int id)
    {
        // A linear walk, used where no index exists; the first match in child order wins.
        for (const auto& child : parent)
            if (child.hasType (type) && readInt (child, idProperty, -1) == id)
                return child;
        return {};
    }
}

// Eight colour strings, handed out in turn by the container's child count.
const juce::StringArray ProjectModel::trackColours {
    "ffff6b6b", "ffffd166", "ff00d2a8", "ff6c5ce7", "ff4dabf7", "ffe599f7", "ff63e6be", "ffffa94d"
};

// The state is made before the index and cache are attached to the member handle, and the gatherer
// is created only after both exist; the timer then starts closing undo steps.
ProjectModel::ProjectModel (AudioEngine& e)
    : engine (e)
{
    state = makeEmptyProject();
    snapshotCache.attachTo (state);
    index.attachTo (state);
    changes = std::make_unique<ChangeGatherer> (*this);
    startTimer (undoGroupingMs);
}

juce::ValueTree ProjectModel::makeEmptyProject()
{
    // The empty tree is not an edit: it is built without the undo manager, so a
    // fresh project has nothing to undo.
    juce::ValueTree project (IDs::PROJECT);
    // Built with a null undo manager, so the tempo of 120 and the name are not undoable steps.
    project.setProperty (IDs::bpm, 120.0, nullptr);
    project.setProperty (IDs::name, "Untitled", nullptr);
    project.appendChild (juce::ValueTree (IDs::TRACKS), nullptr);
    project.appendChild (juce::ValueTree (IDs::LIBRARY), nullptr);
    project.appendChild (juce::ValueTree (IDs::MARKERS), nullptr);

    juce::ValueTree masterNode (IDs::MASTER);
    applyMixDefaults (masterNode);
    project.appendChild (masterNode, nullptr);
    return project;
}

ProjectModel::~ProjectModel()
{
    // The timer is stopped first so no callback reaches a half-destroyed model, and the gatherer
    // goes before the index and cache stop listening to the state.
    stopTimer();
    changes.reset();
    index.detach();
    snapshotCache.detach();
}

//==============================================================================
juce::ValueTree ProjectModel::tracks() const   { return state.getChildWithName (IDs::TRACKS); }
juce::ValueTree ProjectModel::library() const  { return state.getChildWithName (IDs::LIBRARY); }
juce::ValueTree ProjectModel::markers() const  { return state.getChildWithName (IDs::MARKERS); }
juce::ValueTree ProjectModel::master() const   { return state.getChildWithName (IDs::MASTER); }

double ProjectModel::getBpm() const
{
    // The stored value is read into minBpm..maxBpm with 120 as the fallback, so a document holding
    // 2000 plays at 999.
    return readClamped (state, IDs::bpm, 120.0, minBpm, maxBpm);
}

juce::ValueTree ProjectModel::findTrack (int trackId) const      { return index.track (trackId); }
juce::ValueTree ProjectModel::findClip (int clipId) const        { return index.clip (clipId); }
juce::ValueTree ProjectModel::findSampleNode (int sampleId) const { return index.sample (sampleId); }

juce::ValueTree ProjectModel::findMarker (int markerId) const
{
    // Markers are not indexed, so this walks MARKERS each time.
    return childWithId (markers(), IDs::MARKER, IDs::markerId, markerId);
}

juce::ValueTree ProjectModel::clipsOfTrack (int trackId) const
{
    return findTrack (trackId).getChildWithName (IDs::CLIPS);
}

// The index only holds clips in the first CLIPS of a TRACK under TRACKS, so the grandparent is
// that track.
int ProjectModel::trackIdForClip (int clipId) const
{
    const auto clip = findClip (clipId);
    if (! clip.isValid())
        return -1;

    // CLIP -> CLIPS -> TRACK
    return readInt (clip.getParent().getParent(), IDs::trackId, -1);
}

// An empty string when the clip is missing; "clip 7" for clip 7 whose sample entry is gone.
juce::String ProjectModel::sampleNameForClip (int clipId) const
{
    const auto clip = findClip (clipId);
    if (! clip.isValid())
        return {};

    const auto entry = findSampleNode (readInt (clip, IDs::sampleId, -1));
    if (! entry.isValid())
        return "clip " + juce::String (clipId);

    return readString (entry, IDs::name);
}

// The names of every child of TRACKS are collected first; with "Bass" and "Bass 2" taken, base
// "Bass" yields "Bass 3". The loop ends because the set is finite.
juce::String ProjectModel::uniqueTrackName (const juce::String& base) const
{
    std::set<juce::String> taken;
    for (const auto& track : tracks())
        taken.insert (readString (track, IDs::name));
    if (taken.count (base) == 0)
        return base;
    for (int n = 2;; ++n)
        if (const auto name = base + " " + juce::String (n); taken.count (name) == 0)
            return name;
}

bool ProjectModel::trackHasDefaultName (int trackId) const
{
    const auto track = findTrack (trackId);
    if (! track.isValid())
        return false;

    const auto name = readString (track, IDs::name);
    return name.startsWith ("Lane ") || name.startsWith ("Track ");
}

double ProjectModel::projectLengthBeats() const
{
    // The latest clip end over the first CLIPS of each track; a clip at beat 8 with length 4 gives
    // 12, and a project without clips gives 0.
    double end = 0.0;

    for (const auto& t : tracks())
        for (const auto& c : t.getChildWithName (IDs::CLIPS))
            if (c.hasType (IDs::CLIP))
                end = juce::jmax (end, readDouble (c, IDs::startBeats) + readDouble (c, IDs::lenBeats));

    return end;
}

//==============================================================================
void ProjectModel::applyMixDefaults (juce::ValueTree node)
{
    // Properties are written without the undo manager and always overwritten, while an existing
    // FXCHAIN is kept, so a second call does not add a second chain.
    node.setProperty (IDs::vol, 1.0, nullptr);
    node.setProperty (IDs::pan, 0.0, nullptr);
    node.setProperty (IDs::mute, false, nullptr);
    node.setProperty (IDs::solo, false, nullptr);
    node.setProperty (IDs::eqLowGain, 0.0, nullptr);
    node.setProperty (IDs::eqLowFreq, 120.0, nullptr);
    node.setProperty (IDs::eqMidGain, 0.0, nullptr);
    node.setProperty (IDs::eqMidFreq, 1000.0, nullptr);
    node.setProperty (IDs::eqMidQ, 0.9, nullptr);
    node.setProperty (IDs::eqHighGain, 0.0, nullptr);
    node.setProperty (IDs::eqHighFreq, 8000.0, nullptr);

    if (! node.getChildWithName (IDs::FXCHAIN).isValid())
        node.appendChild (juce::ValueTree (IDs::FXCHAIN), nullptr);
}

int ProjectModel::addTrack (const juce::String& name)
{
    auto container = tracks();
    if (! container.isValid())
        return -1;

    const int id = takeId (nextTrackId);

    juce::ValueTree track (IDs::TRACK);
    track.setProperty (IDs::trackId, id, nullptr);
    track.setProperty (IDs::name, name, nullptr);
    // With eight colours, a track added when TRACKS already holds 8 children gets the first colour
    // again.
    track.setProperty (IDs::color, trackColours[container.getNumChildren() % trackColours.size()], nullptr);
    applyMixDefaults (track);
    track.appendChild (juce::ValueTree (IDs::CLIPS), nullptr);

    // The track is fully built before this one undoable append, so undo removes it whole and redo
    // restores it with every property and its CLIPS.
    container.appendChild (track, &undo);
    return id;
}

void ProjectModel::removeTrack (int trackId)
{
    // Every track with this id (a damaged file may repeat one), found without a walk.
    for (auto track = findTrack (trackId); track.isValid(); track = findTrack (trackId))
        tracks().removeChild (track, &undo);
}

void ProjectModel::removeChildrenWithId (juce::ValueTree parent, const juce::Identifier& type,
                                         const juce::Identifier& idProperty, int id)
{
    // Walks backwards so that removing child i leaves the indices of children still to visit
    // unchanged.
    for (int i = parent.getNumChildren(); --i >= 0;)
    {
        const auto child = parent.getChild (i);
        if (child.hasType (type) && readInt (child, idProperty, -1) == id)
            parent.removeChild (i, &undo);
    }
}

void ProjectModel::setTrackName (int trackId, const juce::String& name)
{
    auto track = findTrack (trackId);
    // An empty name is ignored, so a track always keeps a non-empty name through this call.
    if (track.isValid() && name.isNotEmpty())
        track.setProperty (IDs::name, name, &undo);
}

void ProjectModel::setTrackProp (int trackId, const juce::Identifier& property, const juce::var& value)
{
    auto track = findTrack (trackId);
    if (! track.isValid())
        return;

    track.setProperty (property, value, &undo);
}

// Values are clamped before storing: volume to 0..2, pan to -1..1, EQ gains to ±24 dB, mid
// frequency to 100..8000 Hz, so setTrackVol (id, 5) stores 2.
void ProjectModel::setTrackVol (int trackId, double v)      { setTrackProp (trackId, IDs::vol, juce::jlimit (0.0, 2.0, v)); }
void ProjectModel::setTrackPan (int trackId, double v)      { setTrackProp (trackId, IDs::pan, juce::jlimit (-1.0, 1.0, v)); }
void ProjectModel::setTrackMute (int trackId, bool m)       { setTrackProp (trackId, IDs::mute, m); }
void ProjectModel::setTrackSolo (int trackId, bool s)       { setTrackProp (trackId, IDs::solo, s); }
void ProjectModel::setTrackEqLow (int trackId, double db)   { setTrackProp (trackId, IDs::eqLowGain, juce::jlimit (-24.0, 24.0, db)); }
void ProjectModel::setTrackEqMid (int trackId, double db)   { setTrackProp (trackId, IDs::eqMidGain, juce::jlimit (-24.0, 24.0, db)); }
void ProjectModel::setTrackEqHigh (int trackId, double db)  { setTrackProp (trackId, IDs::eqHighGain, juce::jlimit (-24.0, 24.0, db)); }
void ProjectModel::setTrackMidFreq (int trackId, double hz) { setTrackProp (trackId, IDs::eqMidFreq, juce::jlimit (100.0, 8000.0, hz)); }

void ProjectModel::setMasterProp (const juce::Identifier& property, const juce::var& value)
{
    auto node = master();
    if (node.isValid())
        node.setProperty (property, value, &undo);
}

void ProjectModel::setMasterVol (double v)     { setMasterProp (IDs::vol, juce::jlimit (0.0, 2.0, v)); }
void ProjectModel::setMasterEqLow (double db)  { setMasterProp (IDs::eqLowGain, juce::jlimit (-24.0, 24.0, db)); }
void ProjectModel::setMasterEqMid (double db)  { setMasterProp (IDs::eqMidGain, juce::jlimit (-24.0, 24.0, db)); }
void ProjectModel::setMasterEqHigh (double db) { setMasterProp (IDs::eqHighGain, juce::jlimit (-24.0, 24.0, db)); }

//==============================================================================
int ProjectModel::addMarker (const juce::String& name, double beat)
{
    auto container = markers();
    if (! container.isValid())
        return -1;

    const int id = takeId (nextMarkerId);

    juce::ValueTree marker (IDs::MARKER);
    marker.setProperty (IDs::markerId, id, nullptr);
    marker.setProperty (IDs::name, name, nullptr);
    // Negative beats are stored as 0 here and in setMarkerBeat.
    marker.setProperty (IDs::beat, juce::jmax (0.0, beat), nullptr);
    marker.setProperty (IDs::color, trackColours[container.getNumChildren() % trackColours.size()], nullptr);

    container.appendChild (marker, &undo);
    return id;
}

void ProjectModel::renameMarker (int markerId, const juce::String& name)
{
    auto marker = findMarker (markerId);
    if (marker.isValid())
        marker.setProperty (IDs::name, name, &undo);
}

void ProjectModel::setMarkerBeat (int markerId, double beat)
{
    auto marker = findMarker (markerId);
    if (marker.isValid())
        marker.setProperty (IDs::beat, juce::jmax (0.0, beat), &undo);
}

void ProjectModel::removeMarker (int markerId)
{
    auto marker = findMarker (markerId);
    if (marker.isValid())
        marker.getParent().removeChild (marker, &undo);
}

//==============================================================================
void ProjectModel::setBpm (double bpm)
{
    // NaN and infinite tempi are dropped; finite values are stored and sent to the engine as
    // given, and getBpm reads them into range.
    if (! std::isfinite (bpm))
        return;

    state.setProperty (IDs::bpm, bpm, &undo);
    engine.setBpm (bpm);
}

juce::int64 ProjectModel::beatToSample (double beat, double sampleRate, double bpm)
{
    // A non-finite or negative beat maps to sample 0.
    return AudioUnits::beatsToSamples (std::isfinite (beat) ? juce::jmax (0.0, beat) : 0.0, sampleRate, bpm);
}

void ProjectModel::seekToBeat (double beat)
{
    engine.seekSamples (beatToSample (beat, engine.getSampleRate(), getBpm()));
}

//==============================================================================
void ProjectModel::performUndo()
{
    // Close the interval in progress into its own step, so that is the one undone;
    // an undo in the middle of a gesture ends it.
    gestureDepth = 0;
    // Closes whatever the timer or a gesture left open, so undo takes back exactly that step.
    undo.beginNewTransaction();

    if (undo.undo())
    {
        // Undo may restore an older tempo, which the engine does not learn from the tree, so it is
        // sent here before the plan is published.
        engine.setBpm (getBpm());
        commitChanges();
    }
}

void ProjectModel::performRedo()
{
    if (undo.redo())
    {
        engine.setBpm (getBpm());
        commitChanges();
    }
}

void ProjectModel::beginGesture (const juce::String& name)
{
    // Only the outermost begin opens a named step; begin, begin, end, end opens it at the first
    // call and closes it at the last.
    if (gestureDepth++ == 0)
        undo.beginNewTransaction (name);
}

void ProjectModel::endGesture()
{
    // An unbalanced end is ignored rather than letting the depth go negative.
    if (gestureDepth == 0)
        return;
    if (--gestureDepth == 0)
        undo.beginNewTransaction();
}

void ProjectModel::timerCallback()
{
    // Every undoGroupingMs, edits since the last tick become one undo step, unless a gesture is
    // holding the step open.
    if (gestureDepth == 0)
        undo.beginNewTransaction();
}
