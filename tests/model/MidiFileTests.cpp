/*
 * Tests export of a clip's melody to a standard MIDI file and import of such files back into
 * clips. notesOf reduces the model's melody to comparable pitch/start/length triples sorted by
 * start. writeMidi builds files by hand at any resolution and tempo. The fixture's clipWithMelody
 * builds one lane holding a 16-beat clip with the given notes. The tests cover a full
 * export-import-export round trip, quantisation and placement when importing into an existing
 * project, and refusals that leave the project and undo history untouched.
 */
#include "model/ModelTestSupport.h"
#include "engine/EngineTestUtils.h"
#include <juce_audio_basics/juce_audio_basics.h>

using namespace TreeRead;

namespace
{
    struct Note { int pitch; double start, length; };
    // Exact double equality works here because every expected value sits on the sixteenth grid.
    bool operator== (const Note& a, const Note& b) { return a.pitch == b.pitch && a.start == b.start && a.length == b.length; }
    std::ostream& operator<< (std::ostream& os, const Note& n) { return os << n.pitch << "@" << n.start << "+" << n.length; }

    std::vector<Note> notesOf (const ProjectModel& model, int clipId)
    {
        std::vector<Note> notes;
        for (const auto& n : model.collectMelodyNotes (clipId))
            notes.push_back ({ n.midi, n.start, n.length });
        // A stable sort keeps notes that share a start in their original order, so overlapping
        // notes compare deterministically.
        std::stable_sort (notes.begin(), notes.end(), [] (auto& a, auto& b) { return a.start < b.start; });
        return notes;
    }

    int clipCount (const ProjectModel& model)
    {
        int count = 0;
        for (const auto& t : model.tracks())
            count += t.getChildWithName (IDs::CLIPS).getNumChildren();
        return count;
    }

    // A file written by hand at another resolution, with what the melody rules
    // must do to it: starts and lengths to the nearest sixteenth, at least a sixteenth.
    void writeMidi (const juce::File& target, short ticksPerQuarter, double bpm,
                    const std::vector<std::tuple<int, double, double>>& notesInTicks)
    {
        juce::MidiMessageSequence conductor, track;
        // Tempo is stored as microseconds per quarter note: at 90 bpm, 60e6 / 90 = 666666.67,
        // rounded to 666667.
        conductor.addEvent (juce::MidiMessage::tempoMetaEvent ((int) std::lround (60.0e6 / bpm)), 0.0);
        for (auto [pitch, on, off] : notesInTicks)
        {
            // Timestamps here are in ticks, since the file's time format is set to ticks per
            // quarter below.
            track.addEvent (juce::MidiMessage::noteOn (2, pitch, (juce::uint8) 90), on);
            track.addEvent (juce::MidiMessage::noteOff (2, pitch), off);
        }
        // Sorting puts ons and offs in time order before the track is written.
        track.sort();
        juce::MidiFile file;
        file.setTicksPerQuarterNote (ticksPerQuarter);
        file.addTrack (conductor);
        file.addTrack (track);
        // FileOutputStream appends to an existing file, so the old file is deleted first.
        target.deleteFile();
        juce::FileOutputStream out (target);
        ASSERT_TRUE (file.writeTo (out));
    }
}

class MidiFileTest : public ModelTest
{
protected:
    EngineTestUtils::TempDir temp;

    // A clip on lane 1 whose melody has repeated, touching, overlapping and long notes.
    int clipWithMelody (const std::vector<Note>& notes)
    {
        model.addTrack ("Lane");
        // Uses the first track's id, so this helper assumes it is called once per test on an empty
        // project.
        const int sample = librarySample (16.0);
        const int trackId = readInt (model.tracks().getChild (0), IDs::trackId);
        const int clip = model.addClip (trackId, sample, 0.0, 16.0);
        for (const auto& n : notes)
            model.addNote (clip, n.pitch, n.start, n.length);
        return clip;
    }
};

TEST_F (MidiFileTest, MelodyRoundTripsTempoTimesPitchesAndLengths)
{
    const std::vector<Note> melody {
        { 45, 0.0, 0.25 }, { 45, 0.25, 0.25 },          // the same pitch twice, touching
        { 57, 0.5, 1.75 }, { 60, 1.0, 0.5 },            // overlapping
        { 64, 3.75, 0.25 }, { 127, 12.0, 4.0 }, { 0, 15.5, 0.5 },
    };
    model.setBpm (128.0);
    const int clip = clipWithMelody (melody);
    const auto file = temp.file ("melody.mid");
    juce::String error;
    ASSERT_TRUE (model.exportMelodyMidi (clip, file, error)) << error;

    // What another program would read: 480 ticks a quarter, the tempo, every note.
    juce::MidiFile written;
    {
        juce::FileInputStream in (file);
        ASSERT_TRUE (written.readFrom (in));
    }
    // The written time format equals the model's ticks-per-quarter constant, which the comment
    // above gives as 480.
    EXPECT_EQ (written.getTimeFormat(), ProjectModel::midiTicksPerQuarter);
    juce::MidiMessageSequence tempos;
    written.findAllTempoEvents (tempos);
    ASSERT_EQ (tempos.getNumEvents(), 1);
    EXPECT_EQ (tempos.getEventPointer (0)->message.getTempoSecondsPerQuarterNote(), 60.0 / 128.0);

    // Into a new project: a new synth track with a clip holding the same melody at the file's tempo.
    AudioEngine otherEngine { false };
    // A second model on its own engine stands for a fresh project; track -1 asks the import to
    // create a new track.
    ProjectModel other { otherEngine };
    const int imported = other.importMidiMelody (file, -1, error);
    ASSERT_GE (imported, 0) << error;
    // With no clips yet, the empty project adopts the file's tempo.
    EXPECT_EQ (other.getBpm(), 128.0);
    EXPECT_EQ (notesOf (other, imported), melody);
    EXPECT_EQ (readString (other.findSampleNode (readInt (other.findClip (imported), IDs::sampleId)), IDs::source), "synth");
    EXPECT_GT (other.clipLenBeats (imported), 15.5) << "the render covers every note";

    // And back out again: the same tempo and note events, tick for tick.
    const auto again = temp.file ("again.mid");
    ASSERT_TRUE (other.exportMelodyMidi (imported, again, error)) << error;
    // Collects only note and tempo events with their tick times, so the two files can be compared
    // event for event.
    const auto events = [] (const juce::File& f)
    {
        juce::MidiFile m;
        juce::FileInputStream in (f);
        m.readFrom (in);
        juce::StringArray list;
        for (int t = 0; t < m.getNumTracks(); ++t)
            for (const auto* e : *m.getTrack (t))
                if (e->message.isNoteOnOrOff() || e->message.isTempoMetaEvent())
                    list.add (juce::String (e->message.getTimeStamp()) + " " + e->message.getDescription());
        return list;
    };
    const auto first = events (file);
    // Two events per note plus one tempo event: 2 * 7 + 1 = 15.
    EXPECT_EQ (first.size(), 2 * (int) melody.size() + 1);
    EXPECT_EQ (events (again), first);
}

TEST_F (MidiFileTest, ImportQuantisesLikeExtractionAndKeepsAProjectsTempo)
{
    // 96 ticks a quarter: a sixteenth is 24 ticks.
    writeMidi (temp.file ("played.mid"), 96, 90.0, {
        { 60, 0, 20 },        // a little short: one sixteenth
        { 62, 50, 100 },      // starts near the second eighth, 50 ticks long -> 0.5
        { 64, 190, 196 },     // a grace note: the shortest note, not zero
        { 67, 383, 770 },     // early by a tick: beat 4, two beats
    });
    // At 24 ticks a sixteenth: 50 ticks rounds to 2 sixteenths (0.5 beats) for both start and
    // length, 190 rounds to 8 (beat 2), and a 6-tick length rounds to 0 so it is raised to 0.25.
    // The note at 383 rounds to 16 sixteenths (beat 4) and its 387-tick length to 16 (4 beats).
    const std::vector<Note> expected { { 60, 0.0, 0.25 }, { 62, 0.5, 0.5 }, { 64, 2.0, 0.25 }, { 67, 4.0, 4.0 } };

    model.setBpm (140.0);
    const int existing = clipWithMelody ({ { 50, 0.0, 1.0 } });
    const int trackId = model.trackIdForClip (existing);
    // Starting a transaction here makes the import one undo step of its own.
    model.getUndoManager().beginNewTransaction();
    const int tracksBefore = model.tracks().getNumChildren();
    const int librarySize = model.library().getNumChildren();

    juce::String error;
    const int clip = model.importMidiMelody (temp.file ("played.mid"), trackId, error);
    ASSERT_GE (clip, 0) << error;
    EXPECT_EQ (notesOf (model, clip), expected);
    EXPECT_EQ (model.getBpm(), 140.0) << "a project with clips keeps its tempo";
    EXPECT_EQ (model.trackIdForClip (clip), trackId);
    // The existing clip spans beats 0 to 16, so the imported one starts at 16.
    EXPECT_EQ (readDouble (model.findClip (clip), IDs::startBeats), 16.0) << "on the bar after the track's last clip";
    EXPECT_EQ (model.tracks().getNumChildren(), tracksBefore);

    // One undo step takes back the clip, its melody and its library entry.
    model.performUndo();
    EXPECT_FALSE (model.findClip (clip).isValid());
    EXPECT_EQ (model.library().getNumChildren(), librarySize);
    EXPECT_EQ (clipCount (model), 1);
}

TEST_F (MidiFileTest, RefusalsLeaveTheProjectAsItWas)
{
    model.addTrack ("Lane");
    const auto noise = temp.file ("noise.mid");
    ASSERT_TRUE (noise.replaceWithText ("MThd but not really a MIDI file"));
    writeMidi (temp.file ("empty.mid"), 480, 120.0, {});
    writeMidi (temp.file ("ok.mid"), 480, 120.0, { { 60, 0, 480 } });
    // With an empty history, canUndo staying false proves each refused import recorded nothing.
    model.getUndoManager().clearUndoHistory();

    struct Case { const char* what; juce::File file; int track; const char* reason; };
    const Case cases[] {
        { "missing file", temp.file ("none.mid"), -1, "No such file" },
        { "not MIDI", noise, -1, "Not a MIDI file" },
        { "no notes", temp.file ("empty.mid"), -1, "No notes" },
        { "unknown track", temp.file ("ok.mid"), 999, "No track 999" },
    };
    for (const auto& c : cases)
    {
        juce::String error;
        EXPECT_EQ (model.importMidiMelody (c.file, c.track, error), -1) << c.what;
        EXPECT_TRUE (error.startsWith (c.reason)) << c.what << ": " << error;
        EXPECT_EQ (model.tracks().getNumChildren(), 1) << c.what;
        EXPECT_EQ (model.library().getNumChildren(), 0) << c.what;
        EXPECT_FALSE (model.canUndo()) << c.what;
    }

    // A clip with no notes cannot be exported, nor can an unknown clip id, and neither attempt
    // creates the output file.
    const int clip = model.addClip (readInt (model.tracks().getChild (0), IDs::trackId), librarySample (4.0), 0.0, 4.0);
    juce::String error;
    EXPECT_FALSE (model.exportMelodyMidi (clip, temp.file ("out.mid"), error));
    EXPECT_TRUE (error.contains ("no melody")) << error;
    EXPECT_FALSE (model.exportMelodyMidi (12345, temp.file ("out.mid"), error));
    EXPECT_FALSE (temp.file ("out.mid").exists());
}
