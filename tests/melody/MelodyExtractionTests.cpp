/*
 * These tests drive MelodyTools::extractMelody against ModelFixture's scripted sidecar. Each test
 * sets a canned extract_melody reply, calls the tool, waits for replies, and then checks both the
 * request arguments and what the reply wrote to the clip. The request half only sends the request
 * and reports progress. The reply half converts note seconds to beats at the clip's tempo,
 * quantises them to sixteenths with a quarter-beat minimum length, and stores the notes with the
 * key and mode as one undo step. One plain test checks the quantisation rule on its own.
 */
#include <gtest/gtest.h>
#include "melody/MelodyTestSupport.h"

using namespace melodytest;

namespace
{
    struct MelodyExtraction : ::testing::Test, ModelFixture
    {
        // noteAt returns the note child at the given index, or an invalid tree when there is no
        // melody or no such note.
        juce::ValueTree noteAt (int clipId, int index) { return model.getClipMelody (clipId).getChild (index); }
    };
}

// Values snap to the nearest multiple of 0.25, with ties going away from zero. So 0.125 becomes
// 0.25, -0.125 becomes -0.25 and 0.375 becomes 0.5, while 0.124 falls to 0.
TEST (MelodyRules, QuantisesToSixteenthsHalvesAwayFromZero)
{
    struct Case { double in, out; };
    const Case cases[] = { { 2.74, 2.75 }, { 0.3, 0.25 }, { 0.125, 0.25 }, { 0.124, 0.0 },
                           { 0.375, 0.5 }, { -0.125, -0.25 }, { 3.0, 3.0 } };
    for (auto& c : cases)
        EXPECT_DOUBLE_EQ (ProjectModel::quantiseToSixteenth (c.in), c.out) << c.in;
}

TEST_F (MelodyExtraction, RepliedNotesBecomeSixteenthNotesOfTheClip)
{
    const int clip = clipOfTones ("line.wav", { { 440.0, 4.0 } });
    ASSERT_GE (clip, 0);
    // Waiting first drains any requests from the import, so the only extract_melody reply seen is
    // the one set below.
    ASSERT_TRUE (waitForReplies());

    // The notes arrive out of time order, and the last one lacks both "end" and "midi", to
    // exercise the default values.
    sidecar.setReply ("extract_melody", R"({"ok": true, "key": "A", "mode": "minor",
        "notes": [ {"start": 1.37, "end": 1.52, "midi": 64},
                   {"start": 0.0, "end": 1.0, "midi": 57},
                   {"start": 2.0} ]})");
    LogWatch log;
    melodyTools.extractMelody (clip);

    // The request half changes nothing.
    EXPECT_FALSE (model.getClipMelody (clip).isValid());
    ASSERT_FALSE (progress.empty());
    // The request half reports progress with the value 2.0 and the text "Extracting melody"; the
    // reply half hides it.
    EXPECT_EQ (progress.back(), std::make_pair (2.0, juce::String ("Extracting melody")));

    ASSERT_TRUE (waitForReplies());
    EXPECT_TRUE (lastProgressHidden());

    const auto args = sidecar.argsFor ("extract_melody");
    ASSERT_EQ (args.size(), 1u);
    EXPECT_EQ (args[0]["file"].toString(), dir.getChildFile ("line.wav").getFullPathName());
    // An unwarped clip at its default window sends 0 for both the offset and the length.
    EXPECT_DOUBLE_EQ ((double) args[0]["offset_sec"], 0.0);
    EXPECT_DOUBLE_EQ ((double) args[0]["length_sec"], 0.0);

    const auto melody = model.getClipMelody (clip);
    ASSERT_EQ (melody.getNumChildren(), 3);
    EXPECT_NEAR ((double) (juce::int64) melody[IDs::extractedAt], (double) juce::Time::currentTimeMillis(), 60000.0);

    // 1.37 s .. 1.52 s at 120 bpm: 2.74 beats rounds to 2.75; 0.3 beat to the 0.25 minimum.
    EXPECT_EQ ((int) noteAt (clip, 0)[IDs::pitch], 64);
    EXPECT_DOUBLE_EQ ((double) noteAt (clip, 0)[IDs::noteStart], 2.75);
    EXPECT_DOUBLE_EQ ((double) noteAt (clip, 0)[IDs::noteLen], 0.25);
    // Kept in reply order, not sorted.
    EXPECT_EQ ((int) noteAt (clip, 1)[IDs::pitch], 57);
    EXPECT_DOUBLE_EQ ((double) noteAt (clip, 1)[IDs::noteStart], 0.0);
    // This note runs from 0 to 1.0 s, which is 2 beats at 120 bpm; 2 is already a multiple of a
    // sixteenth.
    EXPECT_DOUBLE_EQ ((double) noteAt (clip, 1)[IDs::noteLen], 2.0);
    // Missing fields take their defaults: midi 60, end 0 (so the minimum length).
    EXPECT_EQ ((int) noteAt (clip, 2)[IDs::pitch], 60);
    // The start of 2.0 s becomes 4 beats.
    EXPECT_DOUBLE_EQ ((double) noteAt (clip, 2)[IDs::noteStart], 4.0);
    EXPECT_DOUBLE_EQ ((double) noteAt (clip, 2)[IDs::noteLen], 0.25);

    const auto clipNode = model.findClip (clip);
    EXPECT_EQ (clipNode[IDs::melodyKey].toString(), "A");
    EXPECT_EQ (clipNode[IDs::melodyMode].toString(), "minor");
    EXPECT_TRUE (log.has (Log::Level::Info, "Extracted 3 notes (A minor)")) << log.dump();
    EXPECT_GE (structureChanges, 1);

    const auto notes = model.collectMelodyNotes (clip);
    ASSERT_EQ (notes.size(), 3u);
    EXPECT_EQ (notes[1].midi, 57);
    EXPECT_DOUBLE_EQ (notes[0].start, 2.75);
    EXPECT_DOUBLE_EQ (notes[1].length, 2.0);
    EXPECT_GT (model.melodyExtractedAt (clip), 0);
}

TEST_F (MelodyExtraction, AWarpedClipSendsItsWindowAtTheSourceTempo)
{
    const int clip = clipOfTones ("warped.wav", { { 330.0, 6.0 } });
    ASSERT_GE (clip, 0);
    // Stretch warp at 100 bpm makes one beat 0.6 s, so both the request window and the reply's
    // note times are converted at 100 bpm.
    model.setClipWarp (clip, "stretch", 100.0);
    model.setClipSourceOffset (clip, 2.0);
    model.resizeClipRight (clip, 4.0);     // srcLen 4
    ASSERT_TRUE (waitForReplies());

    // No key or mode in the reply.
    sidecar.setReply ("extract_melody", R"({"ok": true, "notes": [ {"start": 0.3, "end": 0.9, "midi": 52} ]})");
    LogWatch log;
    melodyTools.extractMelody (clip);
    ASSERT_TRUE (waitForReplies());

    const auto args = sidecar.argsFor ("extract_melody");
    ASSERT_EQ (args.size(), 1u);
    EXPECT_NEAR ((double) args[0]["offset_sec"], 1.2, 1e-9);     // 2 beats at 100 bpm
    EXPECT_NEAR ((double) args[0]["length_sec"], 2.4, 1e-9);     // 4 beats at 100 bpm

    // 0.3 s and 0.9 s at 100 bpm: beats 0.5 and 1.5.
    EXPECT_DOUBLE_EQ ((double) noteAt (clip, 0)[IDs::noteStart], 0.5);
    EXPECT_DOUBLE_EQ ((double) noteAt (clip, 0)[IDs::noteLen], 1.0);
    // A reply without a key or mode stores "?" for each of them.
    EXPECT_EQ (model.findClip (clip)[IDs::melodyKey].toString(), "?");
    EXPECT_EQ (model.findClip (clip)[IDs::melodyMode].toString(), "?");
    EXPECT_TRUE (log.has (Log::Level::Info, "Extracted 1 notes (? ?)")) << log.dump();
}

TEST_F (MelodyExtraction, ExtractingAgainReplacesTheMelodyAndOneUndoBringsItBack)
{
    const int clip = clipOfTones ("twice.wav", { { 440.0, 3.0 } });
    ASSERT_TRUE (waitForReplies());

    sidecar.setReply ("extract_melody", R"({"ok": true, "key": "C", "mode": "major", "notes": [ {"start": 0, "end": 0.5, "midi": 60} ]})");
    melodyTools.extractMelody (clip);
    ASSERT_TRUE (waitForReplies());
    pumpFor (400);     // the model's timer closes the step

    sidecar.setReply ("extract_melody", R"({"ok": true, "key": "D", "mode": "minor", "notes": [ {"start": 0, "end": 0.5, "midi": 62}, {"start": 1, "end": 1.5, "midi": 65} ]})");
    melodyTools.extractMelody (clip);
    ASSERT_TRUE (waitForReplies());

    ASSERT_EQ (model.getClipMelody (clip).getNumChildren(), 2);
    // The second reply replaces the MELODY child rather than adding another, so the clip still has
    // exactly one.
    EXPECT_EQ (model.findClip (clip).getChildWithName (IDs::MELODY).getNumChildren(), 2);
    int melodies = 0;
    for (const auto& child : model.findClip (clip))
        melodies += child.hasType (IDs::MELODY) ? 1 : 0;
    EXPECT_EQ (melodies, 1);
    // The second extraction is its own step named "Extract melody", and one undo brings back the
    // first melody together with its key.
    EXPECT_EQ (model.getUndoManager().getUndoDescription(), "Extract melody");

    model.performUndo();
    const auto notes = model.collectMelodyNotes (clip);
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_EQ (notes[0].midi, 60);
    EXPECT_EQ (model.findClip (clip)[IDs::melodyKey].toString(), "C");
}

TEST_F (MelodyExtraction, AFailedReplyIsLoggedAndChangesNothing)
{
    const int clip = clipOfTones ("fail.wav", { { 440.0, 2.0 } });
    ASSERT_TRUE (waitForReplies());

    // Each reply counts as a failure: "ok" is false, "ok" is missing, "ok" is a string instead of
    // a boolean, or the reply is not an object.
    const char* replies[] = {
        R"({"ok": false, "error": "pitch tracker missing"})",
        R"({"notes": [ {"start": 0, "end": 1, "midi": 60} ]})",          // no "ok"
        R"({"ok": "true", "notes": [ {"start": 0, "end": 1, "midi": 60} ]})",
        R"([1, 2, 3])",                                                   // not an object
    };

    for (auto* reply : replies)
    {
        sidecar.setReply ("extract_melody", reply);
        const auto before = documentText();
        LogWatch log;
        // progress is cleared on each pass, so lastProgressHidden checks only this round.
        progress.clear();

        melodyTools.extractMelody (clip);
        ASSERT_TRUE (waitForReplies());

        EXPECT_EQ (documentText(), before) << reply;
        EXPECT_TRUE (log.has (Log::Level::Error, "Melody extraction failed")) << reply;
        EXPECT_TRUE (lastProgressHidden()) << reply;
    }
}

TEST_F (MelodyExtraction, AClipDeletedBeforeTheReplyIsLeftAlone)
{
    const int clip = clipOfTones ("gone.wav", { { 440.0, 2.0 } });
    ASSERT_TRUE (waitForReplies());
    sidecar.setReply ("extract_melody", R"({"ok": true, "key": "A", "mode": "minor", "notes": [ {"start": 0, "end": 1, "midi": 69} ]})");

    LogWatch log;
    melodyTools.extractMelody (clip);
    // The clip is removed after the request is sent but before the reply arrives. The reply must
    // then be dropped without touching the document.
    model.removeClip (clip);
    const auto before = documentText();
    ASSERT_TRUE (waitForReplies());

    EXPECT_EQ (documentText(), before);
    EXPECT_TRUE (lastProgressHidden());
    EXPECT_FALSE (log.hasPrefix (Log::Level::Info, "Extracted"));
}

// A clip of in-memory synth audio has no file to send, so it logs a single warning. An unknown
// clip id logs nothing at all, which gives exactly one log entry, no request and no progress.
TEST_F (MelodyExtraction, AClipOfProgramMadeAudioHasNoSourceToSend)
{
    juce::AudioBuffer<float> audio (1, 44100);
    audio.clear();
    auto synth = model.getSampleStore().addSynth ("made", std::move (audio), 44100.0);
    ASSERT_NE (synth, nullptr);
    const int clip = model.addClip (model.addTrack ("Synth"), synth->id, 0.0, 2.0);

    LogWatch log;
    melodyTools.extractMelody (clip);
    melodyTools.extractMelody (9999);      // unknown: nothing at all
    ASSERT_TRUE (waitForReplies());

    EXPECT_TRUE (log.has (Log::Level::Warn, "Melody: clip has no source file"));
    EXPECT_EQ (log.entries().size(), 1u) << log.dump();
    EXPECT_TRUE (sidecar.argsFor ("extract_melody").empty());
    EXPECT_TRUE (progress.empty());
}
