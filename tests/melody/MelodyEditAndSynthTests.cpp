/*
 * These tests exercise ProjectModel's note editing, melody clearing, melody listing, and synthesis
 * and preview from notes, all on ModelFixture's model without a sidecar reply. plainClip places an
 * in-memory synth sample on a new track, so no audio file is needed. The checks cover value
 * clamping, named undo steps, structure-change counts, the tracks and library entries a render
 * adds, and the warnings logged when a clip has no notes. Renders are compared with direct
 * MelodySynth output at 120 bpm and 44100 Hz.
 */
#include <gtest/gtest.h>
#include "melody/MelodyTestSupport.h"

using namespace melodytest;

namespace
{
    // These strings are built from UTF-8 so that the non-ASCII punctuation compares equal to the
    // logged warning text.
    const juce::String noMelodyToSynth = juce::CharPointer_UTF8 ("No melody to synth \xe2\x80\x94 extract it first");
    const juce::String noMelodyToPreview = juce::CharPointer_UTF8 ("No melody to preview \xe2\x80\x94 extract it first");

    struct MelodyEdits : ::testing::Test, ModelFixture
    {
        // A clip of program-made audio: note edits and synthesis need no file.
        int plainClip (double startBeats = 0.0)
        {
            // The buffer holds 22050 frames at 44100 Hz, which is half a second of silence. The
            // clip's length of 4 beats is set separately when the clip is added.
            juce::AudioBuffer<float> audio (1, 22050);
            audio.clear();
            auto s = model.getSampleStore().addSynth ("plain", std::move (audio), 44100.0);
            return model.addClip (model.addTrack ("Src"), s->id, startBeats, 4.0);
        }
    };
}

TEST_F (MelodyEdits, AddingNotesCreatesTheMelodyAndClampsValues)
{
    const int clip = plainClip();
    // An unknown clip id returns -1, creates no melody, and leaves the extraction time at 0.
    EXPECT_EQ (model.addNote (9999, 60, 0.0, 1.0), -1);
    EXPECT_FALSE (model.getClipMelody (clip).isValid());
    EXPECT_EQ (model.melodyExtractedAt (clip), 0);

    // Values are clamped as the note is added. Pitch 130 becomes 127, start -2 becomes 0, and
    // length 0.01 is raised to the 0.05 minimum. The return value is the new note's index, 0 here
    // and 1 on the next line, where pitch -5 becomes 0.
    EXPECT_EQ (model.addNote (clip, 130, -2.0, 0.01), 0);
    EXPECT_EQ (model.addNote (clip, -5, 1.5, 0.5), 1);

    const auto melody = model.getClipMelody (clip);
    ASSERT_TRUE (melody.isValid());
    // The first added note also stamps the melody's extraction time with the current time.
    EXPECT_NEAR ((double) model.melodyExtractedAt (clip), (double) juce::Time::currentTimeMillis(), 60000.0);

    struct Expect { int pitch; double start, len; };
    const Expect expected[] = { { 127, 0.0, 0.05 }, { 0, 1.5, 0.5 } };
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ ((int) melody.getChild (i)[IDs::pitch], expected[i].pitch) << i;
        EXPECT_DOUBLE_EQ ((double) melody.getChild (i)[IDs::noteStart], expected[i].start) << i;
        EXPECT_DOUBLE_EQ ((double) melody.getChild (i)[IDs::noteLen], expected[i].len) << i;
    }

    // setNote applies the same clamps: pitch 200 becomes 127, start -1 becomes 0, and length 0
    // becomes 0.05.
    model.setNote (clip, 1, 200, -1.0, 0.0);
    EXPECT_EQ ((int) melody.getChild (1)[IDs::pitch], 127);
    EXPECT_DOUBLE_EQ ((double) melody.getChild (1)[IDs::noteStart], 0.0);
    EXPECT_DOUBLE_EQ ((double) melody.getChild (1)[IDs::noteLen], 0.05);

    // Out-of-range indices must leave the serialized document byte for byte the same.
    const auto before = documentText();
    model.setNote (clip, 2, 60, 0.0, 1.0);     // no such note
    model.setNote (clip, -1, 60, 0.0, 1.0);
    model.removeNote (clip, 5);
    EXPECT_EQ (documentText(), before);
}

TEST_F (MelodyEdits, DeletingAndClearingAreNamedUndoSteps)
{
    const int clip = plainClip();
    model.addNote (clip, 60, 0.0, 1.0);
    model.addNote (clip, 62, 1.0, 1.0);
    model.findClip (clip).setProperty (IDs::melodyKey, "C", nullptr);
    model.findClip (clip).setProperty (IDs::melodyMode, "major", nullptr);
    // Pumping for 400 ms lets the model's timer close the pending undo step, so the deletion below
    // becomes a step of its own.
    pumpFor (400);

    model.removeNote (clip, 0);
    EXPECT_EQ (model.getUndoManager().getUndoDescription(), "Delete note");
    ASSERT_EQ (model.collectMelodyNotes (clip).size(), 1u);
    EXPECT_EQ (model.collectMelodyNotes (clip)[0].midi, 62);
    model.performUndo();
    EXPECT_EQ (model.collectMelodyNotes (clip).size(), 2u);

    // commitChanges closes the step left open by the undo, and structureChanges is reset so that
    // only the clear is counted.
    model.commitChanges();
    structureChanges = 0;
    model.clearMelody (clip);
    EXPECT_EQ (model.getUndoManager().getUndoDescription(), "Clear melody");
    EXPECT_FALSE (model.getClipMelody (clip).isValid());
    // Clearing also empties the key and mode stored on the clip, and it fires exactly one
    // structure change.
    EXPECT_EQ (model.findClip (clip)[IDs::melodyKey].toString(), "");
    EXPECT_EQ (model.findClip (clip)[IDs::melodyMode].toString(), "");
    EXPECT_EQ (structureChanges, 1);

    // One undo restores both the notes and the key.
    model.performUndo();
    EXPECT_EQ (model.collectMelodyNotes (clip).size(), 2u);
    EXPECT_EQ (model.findClip (clip)[IDs::melodyKey].toString(), "C");
}

TEST_F (MelodyEdits, ClipsWithMelodyListsNewestFirstAndSkipsEmptyMelodies)
{
    const int older = plainClip();
    const int newer = plainClip();
    const int emptied = plainClip();
    plainClip();     // never had a melody

    // Every clip gets one note, so each has a melody. The extractedAt values are then overwritten
    // to control the order.
    for (int c : { older, newer, emptied })
        model.addNote (c, 60, 0.0, 1.0);
    model.getClipMelody (older).setProperty (IDs::extractedAt, (juce::int64) 1000, nullptr);
    model.getClipMelody (newer).setProperty (IDs::extractedAt, (juce::int64) 5000, nullptr);
    model.getClipMelody (emptied).setProperty (IDs::extractedAt, (juce::int64) 9000, nullptr);

    // The list is ordered newest first by extractedAt: 9000, then 5000, then 1000. The fourth clip
    // has no melody and is left out.
    EXPECT_EQ (model.clipsWithMelody(), juce::Array<int> ({ emptied, newer, older }));

    // Removing the only note leaves an empty MELODY node that is still valid, but clipsWithMelody
    // no longer lists it.
    model.removeNote (emptied, 0);
    EXPECT_TRUE (model.getClipMelody (emptied).isValid());
    EXPECT_EQ (model.clipsWithMelody(), juce::Array<int> ({ newer, older }));
}

TEST_F (MelodyEdits, AStackMakesALeadAndABassAnOctaveLowerAtTheClipsStart)
{
    const int clip = plainClip (8.0);
    model.addNote (clip, 57, 0.0, 1.0);
    model.addNote (clip, 60, 1.0, 0.5);
    model.addNote (clip, 64, 2.0, 1.0);
    // The stored key "A" appears at the end of both sample names, "Acid: A" and "Dirty bass: A".
    model.findClip (clip).setProperty (IDs::melodyKey, "A", nullptr);
    const int tracksBefore = model.tracks().getNumChildren();
    const int samplesBefore = model.library().getNumChildren();
    pumpFor (400);

    LogWatch log;
    model.commitChanges();
    structureChanges = 0;
    // The whole stack is expected to form one undo step that adds two tracks and two library
    // entries and fires one structure change.
    model.synthStackFromMelody (clip, "acid");

    EXPECT_EQ (model.getUndoManager().getUndoDescription(), "Synth stack from melody");
    ASSERT_EQ (model.tracks().getNumChildren(), tracksBefore + 2);
    ASSERT_EQ (model.library().getNumChildren(), samplesBefore + 2);
    EXPECT_EQ (structureChanges, 1);

    const auto notes = model.collectMelodyNotes (clip);
    // The bass layer uses the same notes, each lowered by 12 semitones, one octave.
    auto bassNotes = notes;
    for (auto& n : bassNotes)
        n.midi -= 12;

    struct Layer { const char* track; const char* sample; const char* role; const char* voice; std::vector<SynthNote> notes; };
    const Layer layers[] = { { "Acid", "Acid: A", "synth", "acid", notes },
                             { "Acid Bass", "Dirty bass: A", "bass", "dirty bass", bassNotes } };

    for (auto& layer : layers)
    {
        const auto track = trackNamed (layer.track);
        ASSERT_TRUE (track.isValid()) << layer.track;
        const auto clips = track.getChildWithName (IDs::CLIPS);
        ASSERT_EQ (clips.getNumChildren(), 1) << layer.track;
        const auto placed = clips.getChild (0);
        EXPECT_DOUBLE_EQ ((double) placed[IDs::startBeats], 8.0);

        const auto entry = model.findSampleNode ((int) placed[IDs::sampleId]);
        ASSERT_TRUE (entry.isValid());
        EXPECT_EQ (entry[IDs::name].toString(), layer.sample);
        EXPECT_EQ (entry[IDs::source].toString(), "synth");
        EXPECT_EQ (entry[IDs::role].toString(), layer.role);
        EXPECT_TRUE ((bool) entry[IDs::analyzed]);
        EXPECT_DOUBLE_EQ ((double) entry[IDs::detectedBpm], 120.0);

        const auto audio = model.getSampleStore().get ((int) placed[IDs::sampleId]);
        ASSERT_NE (audio, nullptr);
        // The expected audio is rendered directly with the layer's voice at 120 bpm and 44100 Hz,
        // so the model must use those same settings.
        const auto expected = MelodySynth::render (layer.notes, 120.0, 44100.0, layer.voice);
        EXPECT_TRUE (TestAudio::sameAudio (audio->buffer, expected)) << layer.track;
        // At 44100 Hz and 120 bpm one beat is 22050 samples, so the clip length in beats is the
        // sample count divided by 22050.
        EXPECT_NEAR ((double) placed[IDs::lenBeats], expected.getNumSamples() / 22050.0, 1e-9);
        EXPECT_TRUE (log.has (Log::Level::Info, juce::String ("Synthesized 3 notes -> ") + layer.sample)) << log.dump();
    }

    // One undo removes both tracks and both library entries.
    model.performUndo();
    EXPECT_EQ (model.tracks().getNumChildren(), tracksBefore);
    EXPECT_EQ (model.library().getNumChildren(), samplesBefore);
}

TEST_F (MelodyEdits, ABassVoiceNamesItsTrackAcidBass)
{
    const int clip = plainClip (2.0);
    model.addNote (clip, 45, 0.0, 2.0);
    pumpFor (400);

    LogWatch log;
    // With the "bass" voice, the track is named "Acid Bass" and the sample name starts with
    // "Bass". With no key stored, "?" stands in the key's place.
    model.synthFromMelody (clip, "bass");

    EXPECT_EQ (model.getUndoManager().getUndoDescription(), "Synth from melody");
    const auto track = trackNamed ("Acid Bass");
    ASSERT_TRUE (track.isValid());
    const auto placed = track.getChildWithName (IDs::CLIPS).getChild (0);
    EXPECT_DOUBLE_EQ ((double) placed[IDs::startBeats], 2.0);
    const auto entry = model.findSampleNode ((int) placed[IDs::sampleId]);
    EXPECT_EQ (entry[IDs::name].toString(), "Bass: ?");     // no key stored
    EXPECT_EQ (entry[IDs::role].toString(), "bass");
    EXPECT_TRUE (log.has (Log::Level::Info, "Synthesized 1 notes -> Bass: ?"));
}

TEST_F (MelodyEdits, WithoutNotesNothingIsSynthesisedOrPreviewed)
{
    const int clip = plainClip();
    const auto before = documentText();
    LogWatch log;

    model.synthFromMelody (clip, "acid");
    model.synthStackFromMelody (clip, "acid");
    model.previewMelody (clip, "acid");
    // An empty note list passed straight to renderNotesToTrack logs nothing. That is why four
    // calls produce only three warnings, one each from synth, stack and preview.
    model.renderNotesToTrack ({}, "acid", 0, 0.0, "A");

    EXPECT_EQ (documentText(), before);
    EXPECT_FALSE (model.isPreviewing());
    const auto lines = log.entries();
    ASSERT_EQ (lines.size(), 3u) << log.dump();
    EXPECT_EQ (lines[0].text, noMelodyToSynth);
    EXPECT_EQ (lines[1].text, noMelodyToSynth);
    EXPECT_EQ (lines[2].text, noMelodyToPreview);
    for (auto& l : lines)
        EXPECT_EQ (l.level, Log::Level::Warn);
}

TEST_F (MelodyEdits, AMelodyTooLongToRenderIsRefused)
{
    LogWatch log;
    const int tracksBefore = model.tracks().getNumChildren();
    // 90000 beats at 120 bpm is 12.5 hours.
    model.renderNotesToTrack ({ { 60, 90000.0, 1.0 } }, "acid", 0, 0.0, "A");
    EXPECT_TRUE (log.has (Log::Level::Error, "Synth render produced nothing"));
    EXPECT_EQ (model.tracks().getNumChildren(), tracksBefore);
}

TEST_F (MelodyEdits, PreviewPlaysTheRenderedNotesWithoutTouchingTheDocument)
{
    const int clip = plainClip (16.0);
    model.addNote (clip, 69, 1.0, 1.0);     // one beat of silence first
    const auto before = documentText();

    // The engine must be prepared, here at 44100 Hz with 256-frame blocks, for renderBlock to play
    // the preview.
    engine.prepare (44100.0, 256);
    LogWatch log;
    model.previewMelody (clip, "pluck");

    EXPECT_TRUE (model.isPreviewing());
    EXPECT_EQ (documentText(), before);
    EXPECT_TRUE (log.has (Log::Level::Info, "Previewing melody (pluck)"));

    // The preview starts at beat 0 of the melody: silent for the first beat,
    // then the note, whatever the clip's place on the timeline.
    const int beat = 22050;
    juce::AudioBuffer<float> out (2, 2 * beat);
    out.clear();
    // Rendering goes in 256-frame blocks, and jmin shortens the last block so it stays inside the
    // buffer.
    for (int pos = 0; pos < out.getNumSamples(); pos += 256)
    {
        float* channels[] = { out.getWritePointer (0, pos), out.getWritePointer (1, pos) };
        engine.renderBlock (channels, 2, juce::jmin (256, out.getNumSamples() - pos));
    }
    // The silence check stops one block short of the beat, which allows for the note starting on a
    // block edge. The second beat must then carry signal above 0.05.
    EXPECT_LT (out.getMagnitude (0, 0, beat - 256), 1.0e-6f);
    EXPECT_GT (out.getMagnitude (0, beat, beat), 0.05f);

    model.stopPreview();
    EXPECT_FALSE (model.isPreviewing());
}
