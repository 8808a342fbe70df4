/*
 * Keeps each clip's melody as NOTE children of a MELODY node, each with a pitch and a start and
 * length in beats from the clip start, and lets it be read, edited, previewed and synthesized.
 * collectMelodyNotes is the shared reader: it clamps the stored values into SynthNote form, and
 * preview, synthesis and export all start from it. Edits go through the undo manager.
 * synthLayersFromMelody opens one transaction and renders each layer onto its own new track, with
 * a new library sample and a clip at the source clip's start. spreadTrackToLanes makes new tracks
 * and deals a track's clips over them in turn.
 */
#include "model/ProjectModel.h"
#include "engine/AudioUnits.h"
#include "engine/AudioEngine.h"
#include "base/Log.h"

#include <algorithm>
#include <cmath>

using namespace TreeRead;

// Melodies of clips (notes in beats from the clip start), their preview and
// their synthesis onto new tracks, and spreading a track's clips over lanes.

namespace
{
    // A quarter of a beat, the grid that quantiseToSixteenth rounds to.
    constexpr double sixteenth = 0.25;
    // Shortest length an edit stores, and the length read for a note that has no stored length.
    constexpr double minEditedNoteBeats = 0.05;
    // spreadTrackToLanes clamps the lane count to this range and maxLanes.
    constexpr int minLanes = 2;
    constexpr int maxLanes = 6;

    // NaN and infinities become the fallback, so the clamps that follow always get a real number.
    double finiteOr (double v, double fallback) { return std::isfinite (v) ? v : fallback; }

    juce::String titleFor (const juce::String& voice)
    {
        // Only the first character is upper-cased: "acid" gives "Acid", and an empty voice gives
        // an empty title.
        return voice.substring (0, 1).toUpperCase() + voice.substring (1);
    }

    // Any voice containing "bass", in any case, counts as bass, such as the "dirty bass" stack
    // layer.
    bool isBassVoice (const juce::String& voice) { return voice.containsIgnoreCase ("bass"); }
}

//==============================================================================
double ProjectModel::quantiseToSixteenth (double beats)
{
    // Rounds to the nearest multiple of 0.25: 1.13 / 0.25 = 4.52, which rounds to 5 and gives
    // 1.25.
    return std::round (beats / sixteenth) * sixteenth;
}

juce::ValueTree ProjectModel::getClipMelody (int clipId) const
{
    // Gives an invalid tree when the clip has no MELODY child.
    return findClip (clipId).getChildWithName (IDs::MELODY);
}

std::vector<SynthNote> ProjectModel::collectMelodyNotes (int clipId) const
{
    // An empty result is how every caller learns there is nothing to play, synth or export.
    std::vector<SynthNote> notes;
    const auto melody = getClipMelody (clipId);

    for (const auto& node : melody)
    {
        // Non-note children are skipped, but they still count in the child indexes that setNote
        // and removeNote take.
        if (! node.hasType (IDs::NOTE))
            continue;

        SynthNote n;
        // A missing pitch reads as 60.
        n.midi = juce::jlimit (0, 127, readInt (node, IDs::pitch, 60));
        n.start = readClamped (node, IDs::noteStart, 0.0, 0.0, maxTimelineBeats);
        // A stored length is clamped only from 0, so the minEditedNoteBeats floor applies only
        // when the property is missing.
        n.length = readClamped (node, IDs::noteLen, minEditedNoteBeats, 0.0, maxTimelineBeats);
        notes.push_back (n);
    }

    return notes;
}

juce::Array<int> ProjectModel::clipsWithMelody() const
{
    // Pairs of extraction stamp and clip id.
    std::vector<std::pair<juce::int64, int>> found;

    for (const auto& track : tracks())
        for (const auto& clip : track.getChildWithName (IDs::CLIPS))
        {
            const auto melody = clip.getChildWithName (IDs::MELODY);
            // A MELODY node with no NOTE child does not count.
            if (melody.getChildWithName (IDs::NOTE).isValid())
                found.emplace_back (readInt64 (melody, IDs::extractedAt), readInt (clip, IDs::clipId, -1));
        }

    // Newest extraction first; being stable, equal stamps keep track-then-clip order.
    std::stable_sort (found.begin(), found.end(), [] (auto& a, auto& b) { return a.first > b.first; });

    juce::Array<int> ids;
    for (auto& f : found)
        ids.add (f.second);
    return ids;
}

juce::int64 ProjectModel::melodyExtractedAt (int clipId) const
{
    return readInt64 (getClipMelody (clipId), IDs::extractedAt);
}

//==============================================================================
int ProjectModel::addNote (int clipId, int pitch, double startBeats, double lenBeats)
{
    auto clip = findClip (clipId);
    if (! clip.isValid())
        return -1;

    // The first note on a clip creates the MELODY node, stamped now so clipsWithMelody lists the
    // clip first.
    auto melody = clip.getChildWithName (IDs::MELODY);
    if (! melody.isValid())
    {
        melody = juce::ValueTree (IDs::MELODY);
        melody.setProperty (IDs::extractedAt, juce::Time::currentTimeMillis(), nullptr);
        clip.appendChild (melody, &undo);
    }

    // Properties are set without undo while the note is detached; the undoable append records the
    // whole node.
    juce::ValueTree note (IDs::NOTE);
    note.setProperty (IDs::pitch, juce::jlimit (0, 127, pitch), nullptr);
    note.setProperty (IDs::noteStart, juce::jlimit (0.0, maxTimelineBeats, finiteOr (startBeats, 0.0)), nullptr);
    note.setProperty (IDs::noteLen, juce::jlimit (minEditedNoteBeats, maxTimelineBeats,
                                                  finiteOr (lenBeats, minEditedNoteBeats)), nullptr);
    melody.appendChild (note, &undo);
    // The index of the new note among all of MELODY's children, which is what setNote and
    // removeNote expect.
    return melody.indexOf (note);
}

void ProjectModel::setNote (int clipId, int noteIndex, int pitch, double startBeats, double lenBeats)
{
    auto melody = getClipMelody (clipId);
    // A missing melody or an index out of range is ignored silently.
    if (! melody.isValid() || noteIndex < 0 || noteIndex >= melody.getNumChildren())
        return;

    auto note = melody.getChild (noteIndex);
    // No transaction is begun here, so these three changes join the undo manager's current one.
    note.setProperty (IDs::pitch, juce::jlimit (0, 127, pitch), &undo);
    note.setProperty (IDs::noteStart, juce::jlimit (0.0, maxTimelineBeats, finiteOr (startBeats, 0.0)), &undo);
    note.setProperty (IDs::noteLen, juce::jlimit (minEditedNoteBeats, maxTimelineBeats,
                                                  finiteOr (lenBeats, minEditedNoteBeats)), &undo);
}

void ProjectModel::removeNote (int clipId, int noteIndex)
{
    auto melody = getClipMelody (clipId);
    if (! melody.isValid() || noteIndex < 0 || noteIndex >= melody.getNumChildren())
        return;

    // Each deletion is its own undo step.
    undo.beginNewTransaction ("Delete note");
    melody.removeChild (noteIndex, &undo);
}

void ProjectModel::clearMelody (int clipId)
{
    auto clip = findClip (clipId);
    // A missing clip yields an invalid melody here too, so it returns early.
    auto melody = clip.getChildWithName (IDs::MELODY);
    if (! melody.isValid())
        return;

    undo.beginNewTransaction ("Clear melody");
    clip.removeChild (melody, &undo);
    // The key and mode read from the clip are reset along with the notes, in the same transaction.
    clip.setProperty (IDs::melodyKey, juce::String(), &undo);
    clip.setProperty (IDs::melodyMode, juce::String(), &undo);

    commitChanges();
}

//==============================================================================
void ProjectModel::previewMelody (int clipId, const juce::String& voice)
{
    const auto notes = collectMelodyNotes (clipId);
    if (notes.empty())
    {
        Log::get().warn (juce::CharPointer_UTF8 ("No melody to preview \xe2\x80\x94 extract it first"));
        return;
    }

    // A floor on the rate, so the render has a usable rate even when the engine reports a low or
    // zero one.
    const double rate = juce::jmax (minBounceRate, engine.getSampleRate());
    auto audio = MelodySynth::render (notes, getBpm(), rate, voice);
    // An empty render, as when the synth refuses, plays nothing and logs nothing.
    if (audio.getNumSamples() <= 0)
        return;

    // The buffer is moved into shared ownership so the engine can keep it after this call returns.
    engine.playPreview (std::make_shared<const juce::AudioBuffer<float>> (std::move (audio)));
    Log::get().info ("Previewing melody (" + voice + ")");
}

void ProjectModel::stopPreview()
{
    engine.stopPreview();
}

bool ProjectModel::isPreviewing() const
{
    return engine.isPreviewing();
}

//==============================================================================
void ProjectModel::synthFromMelody (int clipId, const juce::String& voice)
{
    synthLayersFromMelody (clipId, "Synth from melody", { { voice, 0 } });
}

void ProjectModel::synthStackFromMelody (int clipId, const juce::String& voice)
{
    // The chosen voice at written pitch plus a "dirty bass" layer an octave (12 semitones) down.
    synthLayersFromMelody (clipId, "Synth stack from melody", { { voice, 0 }, { "dirty bass", -12 } });
}

void ProjectModel::synthLayersFromMelody (int clipId, const juce::String& transactionName,
                                          const std::vector<SynthLayer>& layers)
{
    const auto notes = collectMelodyNotes (clipId);
    if (notes.empty())
    {
        Log::get().warn (juce::CharPointer_UTF8 ("No melody to synth \xe2\x80\x94 extract it first"));
        return;
    }

    const auto clip = findClip (clipId);
    // New clips start at the source clip's beat; the key, or "?", goes into each new sample's
    // name.
    const double start = readDouble (clip, IDs::startBeats);
    const auto key = readString (clip, IDs::melodyKey, "?");

    // One transaction for every layer, so a single undo removes all their tracks, clips and
    // library entries.
    undo.beginNewTransaction (transactionName);
    for (const auto& layer : layers)
        renderNotesToTrack (notes, layer.voice, layer.semitones, start, key);

    commitChanges();
}

// Notes are taken by value, so transposing them leaves the caller's vector alone.
void ProjectModel::renderNotesToTrack (std::vector<SynthNote> notes, const juce::String& voice, int semitones,
                                       double startBeat, const juce::String& key)
{
    if (notes.empty())
        return;

    if (semitones != 0)
        for (auto& n : notes)
            n.midi = juce::jlimit (0, 127, n.midi + semitones);

    const double rate = juce::jmax (minBounceRate, engine.getSampleRate());
    const double bpm = getBpm();

    // The synth refuses renders over its length cap (a damaged document could ask for hours).
    auto audio = MelodySynth::render (notes, bpm, rate, voice);

    if (audio.getNumSamples() <= 0)
    {
        Log::get().error ("Synth render produced nothing");
        return;
    }

    // The clip length in beats comes from the render's sample count at the current tempo, so the
    // clip covers the whole render.
    const double lengthBeats = AudioUnits::samplesToBeats (audio.getNumSamples(), rate, bpm);
    const auto title = titleFor (voice);
    // Voice "acid" with key "?" gives "Acid: ?".
    const auto name = title + ": " + key;

    auto sample = sampleStore.addSynth (name, std::move (audio), rate);
    // Without a stored sample nothing is added; earlier layers of a stack stay in the transaction.
    if (sample == nullptr)
        return;

    juce::ValueTree node (IDs::SAMPLE);
    node.setProperty (IDs::sampleId, sample->id, nullptr);
    node.setProperty (IDs::name, name, nullptr);
    node.setProperty (IDs::source, "synth", nullptr);
    node.setProperty (IDs::role, isBassVoice (voice) ? "bass" : "synth", nullptr);
    node.setProperty (IDs::analyzed, true, nullptr);
    // Records the tempo the render was made at.
    node.setProperty (IDs::detectedBpm, bpm, nullptr);
    library().appendChild (node, &undo);

    // Bass voices get a track named from "Acid Bass", other voices one named from their title.
    const int trackId = addTrack (uniqueTrackName (isBassVoice (voice) ? juce::String ("Acid Bass") : title));
    addClip (trackId, sample->id, startBeat, lengthBeats);

    Log::get().info ("Synthesized " + juce::String ((int) notes.size()) + " notes -> " + name);
}

//==============================================================================
void ProjectModel::spreadTrackToLanes (int trackId, int lanes)
{
    const auto track = findTrack (trackId);
    if (! track.isValid())
        return;

    const auto clips = track.getChildWithName (IDs::CLIPS);
    // Spreading needs at least two clips.
    if (clips.getNumChildren() < 2)
    {
        Log::get().warn ("Not enough clips on the track to spread");
        return;
    }

    // A request for 1 lane gives 2, and one for 10 gives 6.
    const int n = juce::jlimit (minLanes, maxLanes, lanes);

    juce::Array<int> clipIds;
    // Ids are taken before any move, since moving clips off the track changes the children being
    // walked.
    for (const auto& clip : clips)
        clipIds.add (readInt (clip, IDs::clipId, -1));

    undo.beginNewTransaction ("Spread clips to lanes");

    const auto name = readString (track, IDs::name);
    juce::Array<int> newTracks;
    // Lanes are named after the track with " 1" up to " n"; the original track stays.
    for (int i = 1; i <= n; ++i)
        newTracks.add (addTrack (uniqueTrackName (name + " " + juce::String (i))));

    int moved = 0;
    for (auto id : clipIds)
    {
        // A clip that can no longer be found is skipped and does not advance the lane count.
        const auto clip = findClip (id);
        if (! clip.isValid())
            continue;

        // Round robin in child order: 5 clips over 3 lanes go to lanes 1, 2, 3, 1, 2, each keeping
        // its start beat.
        moveClip (id, newTracks[moved % n], readDouble (clip, IDs::startBeats));
        ++moved;
    }

    commitChanges();

    Log::get().info ("Spread " + juce::String (moved) + " clips across " + juce::String (n) + " lanes");
}
