/*
 * Converts a clip's melody to a Standard MIDI File and back, with a file's quarter notes taken as
 * project beats. melodyToMidi builds a conductor track with tempo and time signature plus a note
 * track, and exportMelodyMidi checks the clip and writes the file through a temporary file.
 * importMidiMelody bounds and reads a file, turns every note-on of every track into a
 * sixteenth-quantised note in beats, renders them with one voice into a new sample, and places a
 * clip carrying those notes as its melody, either after a given track's clips or on a new track.
 * Its document changes happen in one transaction, begun only once the render and sample have
 * succeeded.
 */
#include "model/ProjectModel.h"
#include "engine/AudioEngine.h"
#include "engine/AudioUnits.h"
#include "base/Log.h"
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

using namespace TreeRead;

// Melodies to and from Standard MIDI Files. Notes are kept in beats, so a file's
// quarter notes are the project's beats whatever either tempo is.

namespace
{
    // Melody notes carry no velocity, so every exported note gets this one.
    constexpr int noteVelocity = 100;
    constexpr double minImportedNoteBeats = 0.25;   // as extracted notes
    // Tempo used when a file has no tempo event or an unusable one.
    constexpr double fallbackBpm = 120.0;
    // Files larger than 16 MiB are refused before reading.
    constexpr juce::int64 maxMidiFileBytes = 16 * 1024 * 1024;
    // An import fails as a whole past this many notes.
    constexpr size_t maxImportedNotes = 100000;
    // The exported time signature's numerator, and the bar an imported clip is aligned to.
    constexpr double beatsPerBar = 4.0;
    // Voice used to render imported notes.
    const char* const importVoice = "acid";

    // Tempo files store whole microseconds per quarter: read back to a thousandth
    // of a bpm so 128 stays 128.
    double bpmFromMicroseconds (double secondsPerQuarter)
    {
        // Written as a negated test so that NaN, zero and negative values all fall back.
        if (! (secondsPerQuarter > 0.0))
            return fallbackBpm;
        // Takes seconds per quarter: 0.46875 gives 60000 / 0.46875 = 128000, which becomes 128.000
        // bpm.
        return std::round (60000.0 / secondsPerQuarter) / 1000.0;
    }

    double firstTempo (const juce::MidiFile& file)
    {
        juce::MidiMessageSequence tempos;
        file.findAllTempoEvents (tempos);
        // The first tempo meta event in the file wins, clamped to the project's bpm range.
        for (const auto* e : tempos)
            if (e->message.isTempoMetaEvent())
                return juce::jlimit (ProjectModel::minBpm, ProjectModel::maxBpm,
                                     bpmFromMicroseconds (e->message.getTempoSecondsPerQuarterNote()));
        return fallbackBpm;
    }
}

//==============================================================================
juce::MidiFile ProjectModel::melodyToMidi (int clipId) const
{
    auto notes = collectMelodyNotes (clipId);
    // Sorted by start; stable, so notes with equal starts keep their melody order.
    std::stable_sort (notes.begin(), notes.end(), [] (const SynthNote& a, const SynthNote& b) { return a.start < b.start; });

    // Beats to ticks, rounded to whole ticks.
    const auto tick = [] (double beats) { return std::round (beats * midiTicksPerQuarter); };

    juce::MidiMessageSequence conductor;
    // Microseconds per quarter: 120 bpm gives 500000.
    conductor.addEvent (juce::MidiMessage::tempoMetaEvent ((int) std::lround (60.0e6 / getBpm())), 0.0);
    conductor.addEvent (juce::MidiMessage::timeSignatureMetaEvent ((int) beatsPerBar, 4), 0.0);

    juce::MidiMessageSequence track;
    const auto name = sampleNameForClip (clipId);
    // A track-name meta event is written only when the clip has a sample name.
    if (name.isNotEmpty())
        track.addEvent (juce::MidiMessage::textMetaEvent (3, name), 0.0);

    double last = 0.0;
    for (const auto& n : notes)
    {
        // The off is at least one tick after the on, so a zero-length note still spans a tick.
        const double on = tick (n.start), off = juce::jmax (on + 1.0, tick (n.start + n.length));
        track.addEvent (juce::MidiMessage::noteOn (1, n.midi, (juce::uint8) noteVelocity), on);
        track.addEvent (juce::MidiMessage::noteOff (1, n.midi), off);
        last = juce::jmax (last, off);
    }
    // Note-offs before note-ons on the same tick, so a repeated pitch is two notes.
    track.sort();
    // Links each note-on to its note-off in the sequence.
    track.updateMatchedPairs();
    // The note track ends at its last note-off; the conductor track ends at tick 0.
    track.addEvent (juce::MidiMessage::endOfTrack(), last);
    conductor.addEvent (juce::MidiMessage::endOfTrack(), 0.0);

    juce::MidiFile file;
    file.setTicksPerQuarterNote (midiTicksPerQuarter);
    // Conductor first, then the notes.
    file.addTrack (conductor);
    file.addTrack (track);
    return file;
}

bool ProjectModel::exportMelodyMidi (int clipId, const juce::File& target, juce::String& error) const
{
    if (! findClip (clipId).isValid())
    {
        error = "No clip " + juce::String (clipId);
        return false;
    }
    // A clip whose MELODY has no NOTE counts as having no melody.
    if (collectMelodyNotes (clipId).empty())
    {
        error = "Clip " + juce::String (clipId) + " has no melody";
        return false;
    }

    const auto file = melodyToMidi (clipId);

    // Written beside the target and moved over it, so a failed write leaves no half file.
    juce::TemporaryFile temp (target);
    {
        juce::FileOutputStream out (temp.getFile());
        // Written as format 1, the multi-track layout the two tracks need.
        if (! out.openedOk() || ! file.writeTo (out, 1))
        {
            error = "Could not write " + target.getFullPathName();
            return false;
        }
        out.flush();
        // Flushed and then checked, so a failed disk write is reported before the temporary file
        // replaces the target.
        if (out.getStatus().failed())
        {
            error = "Could not write " + target.getFullPathName() + ": " + out.getStatus().getErrorMessage();
            return false;
        }
    }
    if (! temp.overwriteTargetFileWithTemporary())
    {
        error = "Could not write " + target.getFullPathName();
        return false;
    }
    return true;
}

//==============================================================================
int ProjectModel::importMidiMelody (const juce::File& source, int trackId, juce::String& error)
{
    if (! source.existsAsFile())
    {
        error = "No such file: " + source.getFullPathName();
        return -1;
    }
    // Size is checked before any byte is read.
    if (source.getSize() > maxMidiFileBytes)
    {
        error = "MIDI file too large: " + source.getFullPathName();
        return -1;
    }

    juce::MidiFile file;
    {
        juce::FileInputStream in (source);
        if (! in.openedOk() || ! file.readFrom (in, true))
        {
            error = "Not a MIDI file: " + source.getFullPathName();
            return -1;
        }
    }

    const double fileBpm = firstTempo (file);
    // Positive values are ticks per quarter note; zero or negative ones are timecode.
    const short format = file.getTimeFormat();
    // Timecode files have no quarters: their times go through seconds at the first tempo.
    const bool timecode = format <= 0;
    if (timecode)
        file.convertTimestampTicksToSeconds();
    const auto toBeats = [&] (double time)
    {
        // 1920 ticks at 480 per quarter gives 4 beats; in a timecode file, 2 seconds at 120 bpm
        // gives 4 beats.
        return timecode ? time * fileBpm / 60.0 : time / (double) format;
    };

    std::vector<SynthNote> notes;
    for (int t = 0; t < file.getNumTracks(); ++t)
    {
        // A copy of the track, so matching pairs leaves the file's own sequence as read.
        juce::MidiMessageSequence sequence (*file.getTrack (t));
        sequence.updateMatchedPairs();
        for (int i = 0; i < sequence.getNumEvents(); ++i)
        {
            const auto* e = sequence.getEventPointer (i);
            if (! e->message.isNoteOn())
                continue;
            // Checked before each note is added, so one note past the cap fails the whole import.
            if (notes.size() >= maxImportedNotes)
            {
                error = "Too many notes in " + source.getFileName();
                return -1;
            }

            const double start = toBeats (e->message.getTimeStamp());
            // A note whose release never comes lasts the shortest note.
            const double end = e->noteOffObject != nullptr ? toBeats (e->noteOffObject->message.getTimeStamp())
                                                           : start + minImportedNoteBeats;
            SynthNote n;
            n.midi = e->message.getNoteNumber();
            // Start and length are quantised separately; a length under a quarter beat becomes
            // 0.25.
            n.start = juce::jlimit (0.0, maxTimelineBeats, quantiseToSixteenth (start));
            n.length = juce::jlimit (minImportedNoteBeats, maxTimelineBeats, quantiseToSixteenth (end - start));
            notes.push_back (n);
        }
    }
    if (notes.empty())
    {
        error = "No notes in " + source.getFileName();
        return -1;
    }
    // Notes from all tracks are merged and ordered by start.
    std::stable_sort (notes.begin(), notes.end(), [] (const SynthNote& a, const SynthNote& b) { return a.start < b.start; });

    juce::ValueTree target;
    // A negative track id means a new track; a given but missing track fails before anything is
    // rendered.
    if (trackId >= 0)
    {
        target = findTrack (trackId);
        if (! target.isValid())
        {
            error = "No track " + juce::String (trackId);
            return -1;
        }
    }

    bool hasClips = false;
    // True when any track holds any clip.
    for (const auto& track : tracks())
        hasClips = hasClips || track.getChildWithName (IDs::CLIPS).getNumChildren() > 0;

    // Rendered before anything changes: a file the synth refuses leaves the project as it was.
    const double bpm = hasClips ? getBpm() : fileBpm;
    const double rate = juce::jmax (minBounceRate, engine.getSampleRate());
    auto audio = MelodySynth::render (notes, bpm, rate, importVoice);
    if (audio.getNumSamples() <= 0)
    {
        error = "The synth could not render " + source.getFileName();
        return -1;
    }
    const double lengthBeats = AudioUnits::samplesToBeats (audio.getNumSamples(), rate, bpm);

    const auto name = "Acid: " + source.getFileNameWithoutExtension();
    auto sample = sampleStore.addSynth (name, std::move (audio), rate);
    if (sample == nullptr)
    {
        error = "Could not keep the render of " + source.getFileName();
        return -1;
    }

    undo.beginNewTransaction ("Import MIDI");
    // The tempo change is inside the transaction, so undoing the import restores the old tempo.
    if (! hasClips)
        setBpm (bpm);

    juce::ValueTree node (IDs::SAMPLE);
    node.setProperty (IDs::sampleId, sample->id, nullptr);
    node.setProperty (IDs::name, name, nullptr);
    node.setProperty (IDs::source, "synth", nullptr);
    node.setProperty (IDs::role, "synth", nullptr);
    node.setProperty (IDs::analyzed, true, nullptr);
    node.setProperty (IDs::detectedBpm, bpm, nullptr);
    library().appendChild (node, &undo);

    double startBeat = 0.0;
    if (target.isValid())
    {
        // After what the track already holds, on the next bar.
        for (const auto& clip : target.getChildWithName (IDs::CLIPS))
            startBeat = juce::jmax (startBeat, readDouble (clip, IDs::startBeats) + clipLenBeats (readInt (clip, IDs::clipId, -1)));
        // Rounds up to a multiple of 4 beats: an end of 9.5 gives 12, and the small epsilon keeps
        // an end of exactly 8 at 8. An empty track starts at 0.
        startBeat = std::ceil (startBeat / beatsPerBar - 1.0e-9) * beatsPerBar;
    }
    else
    {
        trackId = addTrack (uniqueTrackName ("Acid"));
    }

    const int clipId = addClip (trackId, sample->id, startBeat, lengthBeats);
    auto clip = findClip (clipId);
    if (! clip.isValid())
    {
        // A clip that cannot be placed rolls back this transaction's tempo, library entry and new
        // track.
        undo.undoCurrentTransactionOnly();
        error = "Could not place the clip";
        return -1;
    }

    // Built detached with already-clamped values and attached in one undoable step.
    juce::ValueTree melody (IDs::MELODY);
    melody.setProperty (IDs::extractedAt, juce::Time::currentTimeMillis(), nullptr);
    for (const auto& n : notes)
    {
        juce::ValueTree note (IDs::NOTE);
        note.setProperty (IDs::pitch, n.midi, nullptr);
        note.setProperty (IDs::noteStart, n.start, nullptr);
        note.setProperty (IDs::noteLen, n.length, nullptr);
        melody.appendChild (note, nullptr);
    }
    clip.appendChild (melody, &undo);

    commitChanges();
    Log::get().info ("Imported " + juce::String ((int) notes.size()) + " notes from " + source.getFileName());
    // The new clip's id; every failure path above returns -1 with the error set.
    return clipId;
}
