/*
 * Checks the melody tools' vocal operations against the fake sidecar: splitting a clip at the gaps
 * between sung phrases, trimming it to its first and last phrase, dealing phrases onto new lanes,
 * and replacing it with one labelled clip per transcribed phrase. It also checks the model's plain
 * spreading of a track's clips. Each vocal test imports a ten-second tone, sets the JSON reply the
 * fake script will print for the command, and starts the tool. It then pumps the message loop
 * until the sidecar client has no request left before reading the document. Successful cases check
 * beat placement, the log line, the undo description and that one undo restores the clip; failure
 * cases compare the whole document text before and after.
 */
#include <gtest/gtest.h>
#include "melody/MelodyTestSupport.h"

using namespace melodytest;

namespace
{
    // Ten seconds of audio: 20 beats at the project's 120 bpm.
    struct VocalTools : ::testing::Test, ModelFixture
    {
        // Imports one 220 Hz tone lasting ten seconds at startBeats on a new track named Lane. At
        // 120 bpm one second is two beats, so the clip's source runs from beat 0 to 20.
        int vocalClip (double startBeats = 8.0)
        {
            const int clip = clipOfTones ("vocal.wav", { { 220.0, 10.0 } }, startBeats);
            // Waits out the sample analysis started by the import, so a later wait covers only the
            // tool's own request.
            waitForReplies();
            pumpFor (400);     // the set-up is its own undo step
            return clip;
        }

        void segments (const juce::String& json)
        {
            // Sets the reply to the segment command to ok with the given array of phrase spans, in
            // seconds of the source file.
            sidecar.setReply ("segment", R"({"ok": true, "segments": )" + json + "}");
        }

        juce::Array<int> clipIdsOn (const juce::ValueTree& track)
        {
            // Ids in the order the CLIPS children are stored; the spread test depends on that
            // order and the split test sorts it away.
            juce::Array<int> ids;
            for (const auto& c : track.getChildWithName (IDs::CLIPS))
                ids.add ((int) c[IDs::clipId]);
            return ids;
        }
    };
}

TEST_F (VocalTools, SplitCutsInTheMiddleOfTheGapBetweenPhrases)
{
    const int clip = vocalClip (8.0);
    // The clip is shortened to 16 beats so its window ends at 8 s. The second part's expected
    // length, 16 - 5 = 11, shows that the cut respects this end rather than the file's 20 beats.
    model.resizeClipRight (clip, 16.0);
    pumpFor (400);
    const int track = model.trackIdForClip (clip);

    segments (R"([ {"start": 1.0, "end": 2.0}, {"start": 3.0, "end": 4.0} ])");
    LogWatch log;
    // Only the request and the progress report happen in this call; the split waits for the reply,
    // as the single clip checked just below shows.
    melodyTools.splitClipAtVocal (clip);

    ASSERT_FALSE (progress.empty());
    EXPECT_EQ (progress.back(), std::make_pair (2.0, juce::String ("Finding vocal phrases")));
    EXPECT_EQ (model.findTrack (track).getChildWithName (IDs::CLIPS).getNumChildren(), 1);   // nothing yet

    ASSERT_TRUE (waitForReplies());
    EXPECT_TRUE (lastProgressHidden());
    // The fake script logs each request to requests.jsonl; the first segment request must name the
    // imported WAV by its full path.
    EXPECT_EQ (sidecar.argsFor ("segment").at (0)["file"].toString(), dir.getChildFile ("vocal.wav").getFullPathName());

    // The gap's middle, 2.5 s, is 5 source beats: project beat 13.
    const auto ids = clipIdsOn (model.findTrack (track));
    ASSERT_EQ (ids.size(), 2);
    EXPECT_DOUBLE_EQ ((double) model.findClip (ids[0])[IDs::lenBeats], 5.0);
    EXPECT_DOUBLE_EQ ((double) model.findClip (ids[1])[IDs::startBeats], 13.0);
    EXPECT_DOUBLE_EQ ((double) model.findClip (ids[1])[IDs::lenBeats], 11.0);
    EXPECT_DOUBLE_EQ ((double) model.findClip (ids[1])[IDs::srcOffset], 5.0);
    EXPECT_TRUE (log.has (Log::Level::Info, "Split into 2 vocal phrase(s)")) << log.dump();
    EXPECT_EQ (model.getUndoManager().getUndoDescription(), "Split at vocal phrases");
    EXPECT_GE (structureChanges, 1);

    // One undo removes both parts and restores the original clip id at its 16-beat length, so the
    // split is a single undo transaction.
    model.performUndo();
    EXPECT_EQ (clipIdsOn (model.findTrack (track)), juce::Array<int> ({ clip }));
    EXPECT_DOUBLE_EQ (model.clipLenBeats (clip), 16.0);
}

TEST_F (VocalTools, SplitAtSeveralGapsKeepsCuttingTheRightPart)
{
    // Starting at beat 0 makes project beats equal source beats, so each gap middle in seconds
    // doubles to its cut beat.
    const int clip = vocalClip (0.0);
    const int track = model.trackIdForClip (clip);

    // Gaps at 1.5 s, 3.5 s and 6 s: beats 3, 7 and 12 (given out of time order
    // by their pairs' ends, the cuts are still applied left to right).
    segments (R"([ {"start": 0.5, "end": 1.0}, {"start": 2.0, "end": 3.0},
                   {"start": 4.0, "end": 5.0}, {"start": 7.0, "end": 9.0} ])");
    melodyTools.splitClipAtVocal (clip);
    ASSERT_TRUE (waitForReplies());

    std::vector<std::pair<double, double>> parts;
    for (int id : clipIdsOn (model.findTrack (track)))
        parts.emplace_back ((double) model.findClip (id)[IDs::startBeats], (double) model.findClip (id)[IDs::lenBeats]);
    // Sorted by start so that only the spans are asserted, not the order the parts end up stored
    // in.
    std::sort (parts.begin(), parts.end());

    // Start and length pairs: cuts at 3, 7 and 12 turn the 20-beat clip into spans 0-3, 3-7, 7-12
    // and 12-20.
    const std::vector<std::pair<double, double>> expected { { 0.0, 3.0 }, { 3.0, 4.0 }, { 7.0, 5.0 }, { 12.0, 8.0 } };
    ASSERT_EQ (parts.size(), expected.size());
    for (size_t i = 0; i < parts.size(); ++i)
    {
        EXPECT_NEAR (parts[i].first, expected[i].first, 1e-9) << i;
        EXPECT_NEAR (parts[i].second, expected[i].second, 1e-9) << i;
    }
}

TEST_F (VocalTools, SplitWithoutUsableCutsChangesNothing)
{
    struct Case { const char* segments; const char* warning; };
    // The first two cases give no gap at all. In the other two the gap middle falls at 0.025 s
    // (0.05 beat, at the clip's start edge) or at 11.5 s, which is beat 23 of a 20-beat clip.
    const Case cases[] = {
        { R"([ {"start": 1.0, "end": 2.0} ])", "Not enough phrases to split" },
        { R"([])", "Not enough phrases to split" },
        // The gap's middle lies exactly 0.05 beat after the clip's start.
        { R"([ {"start": 0.0, "end": 0.0}, {"start": 0.05, "end": 1.0} ])", "No silence cuts inside the clip" },
        // ... or beyond the clip's end.
        { R"([ {"start": 0.0, "end": 11.0}, {"start": 12.0, "end": 13.0} ])", "No silence cuts inside the clip" },
    };

    // One clip serves every case, since no case may change it.
    const int clip = vocalClip (8.0);
    for (auto& c : cases)
    {
        segments (c.segments);
        // The whole state as XML, so a change to any property fails the comparison.
        const auto before = documentText();
        LogWatch log;
        melodyTools.splitClipAtVocal (clip);
        ASSERT_TRUE (waitForReplies());
        EXPECT_EQ (documentText(), before) << c.segments;
        EXPECT_TRUE (log.has (Log::Level::Warn, c.warning)) << c.segments << "\n" << log.dump();
    }
}

TEST_F (VocalTools, TrimKeepsTheSpanFromFirstToLastPhrase)
{
    // First case: 1.26 s and 9.74 s are source beats 2.52 and 19.48, giving offset 2.52 and length
    // 19.48 - 2.52 = 16.96; the log rounds the times to one decimal. Second case: 0.01 s would be
    // 0.02 beat, but the expected length is held at 0.1 beat.
    struct Case { const char* segments; double offset, length; const char* logLine; };
    const Case cases[] = {
        { R"([ {"start": 1.26, "end": 3.0}, {"start": 5.0, "end": 9.74} ])", 2.52, 16.96, "Trimmed to vocal (1.3-9.7s)" },
        // A 0.01-second vocal still leaves a clip 0.1 beat long.
        { R"([ {"start": 2.0, "end": 2.01} ])", 4.0, 0.1, "Trimmed to vocal (2.0-2.0s)" },
    };

    for (auto& c : cases)
    {
        // Each case takes a fresh clip because the trim changes the previous one.
        const int clip = vocalClip (8.0);
        // Looping is switched on first so the test can see that trimming turns it off.
        model.setClipLoop (clip, true);
        segments (c.segments);
        LogWatch log;
        melodyTools.trimClipToVocal (clip);
        ASSERT_TRUE (waitForReplies());

        const auto node = model.findClip (clip);
        EXPECT_NEAR ((double) node[IDs::srcOffset], c.offset, 1e-9);
        EXPECT_NEAR ((double) node[IDs::srcLen], c.length, 1e-9);
        EXPECT_NEAR ((double) node[IDs::lenBeats], c.length, 1e-9);
        EXPECT_FALSE ((bool) node[IDs::loop]);
        // The clip keeps its project position; only its source window moves.
        EXPECT_DOUBLE_EQ ((double) node[IDs::startBeats], 8.0);
        EXPECT_TRUE (log.has (Log::Level::Info, c.logLine)) << log.dump();
        EXPECT_EQ (model.getUndoManager().getUndoDescription(), "Trim to vocal");
    }
}

TEST_F (VocalTools, FailuresAreLoggedAndLeaveTheClipAlone)
{
    const int clip = vocalClip();
    struct Case { const char* reply; Log::Level level; const char* text; };
    // An error reply and a reply without ok are logged as errors; ok with missing or empty
    // segments is only a warning. In every case the document stays unchanged and the progress
    // display is hidden again.
    const Case cases[] = {
        { R"({"ok": false, "error": "no voice model"})", Log::Level::Error, "Vocal analysis failed" },
        { R"({"segments": [ {"start": 1, "end": 2} ]})", Log::Level::Error, "Vocal analysis failed" },
        { R"({"ok": true})", Log::Level::Warn, "No vocal found" },
        { R"({"ok": true, "segments": []})", Log::Level::Warn, "No vocal found" },
    };

    for (auto& c : cases)
    {
        sidecar.setReply ("segment", c.reply);
        const auto before = documentText();
        LogWatch log;
        // Cleared so that lastProgressHidden reads only this call's reports.
        progress.clear();
        melodyTools.trimClipToVocal (clip);
        ASSERT_TRUE (waitForReplies());
        EXPECT_EQ (documentText(), before) << c.reply;
        EXPECT_TRUE (log.has (c.level, c.text)) << c.reply << "\n" << log.dump();
        EXPECT_TRUE (lastProgressHidden()) << c.reply;
    }

    // A clip that is gone by the time the reply comes is left alone.
    segments (R"([ {"start": 1.0, "end": 2.0} ])");
    LogWatch log;
    melodyTools.trimClipToVocal (clip);
    // The clip is removed after the request is sent but before its reply is pumped. The snapshot
    // comes after the removal, so the reply must change nothing more and log no trim.
    model.removeClip (clip);
    const auto before = documentText();
    ASSERT_TRUE (waitForReplies());
    EXPECT_EQ (documentText(), before);
    EXPECT_FALSE (log.hasPrefix (Log::Level::Info, "Trimmed"));
}

TEST_F (VocalTools, DissectDealsPhrasesAcrossNewLanesAndRemovesTheClip)
{
    struct Case { int lanes; int expectedLanes; };
    // Requests for 10 and 1 lanes are expected to give 6 and 2 lanes, while 3 is kept as asked.
    const Case cases[] = { { 10, 6 }, { 1, 2 }, { 3, 3 } };

    for (auto& c : cases)
    {
        const int clip = vocalClip (8.0);
        model.setClipSourceOffset (clip, 2.0);     // window: source beats 2 .. 20
        const int tracksBefore = model.tracks().getNumChildren();

        // Source beats 1-3 (clamped to 2-3), 4-6, 8-10, 12-14 and one wholly before the window.
        segments (R"([ {"start": 0.0, "end": 0.5}, {"start": 0.5, "end": 1.5}, {"start": 2.0, "end": 3.0},
                       {"start": 4.0, "end": 5.0}, {"start": 6.0, "end": 7.0} ])");
        LogWatch log;
        melodyTools.spreadVocalToLanes (clip, c.lanes);
        ASSERT_TRUE (waitForReplies());

        ASSERT_EQ (model.tracks().getNumChildren(), tracksBefore + c.expectedLanes) << c.lanes;
        EXPECT_FALSE (model.findClip (clip).isValid());
        EXPECT_EQ (model.getUndoManager().getUndoDescription(), "Dissect vocal to lanes");
        EXPECT_TRUE (log.has (Log::Level::Info, "Dissected vocal into 5 phrases across "
                                                    + juce::String (c.expectedLanes) + " lanes")) << log.dump();

        struct Placed { double start, len, offset; };
        const Placed expected[] = { { 8.0, 1.0, 2.0 }, { 10.0, 2.0, 4.0 }, { 14.0, 2.0, 8.0 }, { 18.0, 2.0, 12.0 } };

        // Phrase k goes to lane Vocal (k mod lanes) + 1 as that lane's clip number k / lanes. With
        // 2 lanes the third phrase (k = 2) is the first clip on Vocal 1. Its start is clip start 8
        // plus source beat 8 minus the window offset 2, which is 14.
        for (int k = 0; k < 4; ++k)
        {
            const auto lane = trackNamed ("Vocal " + juce::String (k % c.expectedLanes + 1));
            ASSERT_TRUE (lane.isValid());
            const auto clips = lane.getChildWithName (IDs::CLIPS);
            const auto placed = clips.getChild (k / c.expectedLanes);
            ASSERT_TRUE (placed.isValid()) << c.lanes << " " << k;
            EXPECT_NEAR ((double) placed[IDs::startBeats], expected[k].start, 1e-9) << k;
            EXPECT_NEAR ((double) placed[IDs::lenBeats], expected[k].len, 1e-9) << k;
            EXPECT_NEAR ((double) placed[IDs::srcLen], expected[k].len, 1e-9) << k;
            EXPECT_NEAR ((double) placed[IDs::srcOffset], expected[k].offset, 1e-9) << k;
            EXPECT_FALSE ((bool) placed[IDs::loop]);
        }

        // One step undoes the whole dissection.
        model.performUndo();
        EXPECT_TRUE (model.findClip (clip).isValid());
        EXPECT_EQ (model.tracks().getNumChildren(), tracksBefore);

        // Lanes from this case would be found by name in the next one.
        model.removeClip (clip);
        // Lets the removal settle before the next case imports its clip.
        pumpFor (400);
    }
}

TEST_F (VocalTools, TranscriptionLabelsOneClipPerPhraseInsideTheWindow)
{
    const int clip = vocalClip (8.0);
    model.setClipSourceOffset (clip, 2.0);        // 1 s into the file
    // With srcOffset 2 beats the window is 1 to 5 s of the file; offset_sec and length_sec in the
    // request are checked against exactly this.
    model.resizeClipRight (clip, 8.0);            // srcLen 8 beats = 4 s
    model.setClipGain (clip, 0.5);
    pumpFor (400);
    const int track = model.trackIdForClip (clip);

    // Phrase times count from the window start. hello at 0.5 s is 1.5 s in the file: source beat
    // 3, project beat 8 + 3 - 2 = 9. world ends at 7 s in the file (beat 14) and is cut at the
    // window end, beat 10. outside starts at beat 16 and is dropped.
    sidecar.setReply ("transcribe", R"({"ok": true, "phrases": [
        {"start": 0.5, "end": 1.0, "text": "hello"},
        {"start": 1.5, "end": 2.5, "text": "there"},
        {"start": 3.5, "end": 6.0, "text": "world"},
        {"start": 7.0, "end": 8.0, "text": "outside"} ]})");
    LogWatch log;
    melodyTools.transcribeClip (clip);
    ASSERT_FALSE (progress.empty());
    EXPECT_EQ (progress.back(), std::make_pair (2.0, juce::String ("Transcribing lyrics")));
    ASSERT_TRUE (waitForReplies());
    EXPECT_TRUE (lastProgressHidden());

    const auto args = sidecar.argsFor ("transcribe");
    ASSERT_EQ (args.size(), 1u);
    EXPECT_EQ (args[0]["file"].toString(), dir.getChildFile ("vocal.wav").getFullPathName());
    EXPECT_DOUBLE_EQ ((double) args[0]["offset_sec"], 1.0);
    EXPECT_DOUBLE_EQ ((double) args[0]["length_sec"], 4.0);

    // The original clip is replaced by the phrase clips on the same track.
    EXPECT_FALSE (model.findClip (clip).isValid());
    const auto ids = clipIdsOn (model.findTrack (track));
    ASSERT_EQ (ids.size(), 3);

    struct Expect { const char* text; double start, len, offset; };
    const Expect expected[] = { { "hello", 9.0, 1.0, 3.0 }, { "there", 11.0, 2.0, 5.0 }, { "world", 15.0, 1.0, 9.0 } };   // cut at the window end
    for (int i = 0; i < 3; ++i)
    {
        const auto c = model.findClip (ids[i]);
        EXPECT_EQ (c[IDs::clipLabel].toString(), expected[i].text);
        EXPECT_NEAR ((double) c[IDs::startBeats], expected[i].start, 1e-9) << i;
        EXPECT_NEAR ((double) c[IDs::lenBeats], expected[i].len, 1e-9) << i;
        EXPECT_NEAR ((double) c[IDs::srcLen], expected[i].len, 1e-9) << i;
        EXPECT_NEAR ((double) c[IDs::srcOffset], expected[i].offset, 1e-9) << i;
        EXPECT_FALSE ((bool) c[IDs::loop]);
    }
    EXPECT_TRUE (log.has (Log::Level::Info, "Transcribed 3 lyric phrase(s)")) << log.dump();
    EXPECT_EQ (model.getUndoManager().getUndoDescription(), "Transcribe vocal");

    model.performUndo();
    EXPECT_EQ (clipIdsOn (model.findTrack (track)), juce::Array<int> ({ clip }));
}

TEST_F (VocalTools, TranscriptionFailuresLeaveTheClipInPlace)
{
    struct Case { const char* reply; Log::Level level; const char* text; };
    // An error text from the sidecar is logged as given. A failure without one gets a generic
    // message, and so does a reply that is not an object.
    const Case cases[] = {
        { R"({"ok": false, "error": "speech model missing"})", Log::Level::Error, "speech model missing" },
        { R"({"ok": false})", Log::Level::Error, "Transcribe failed" },
        { R"([true])", Log::Level::Error, "sidecar call failed" },
        { R"({"ok": true, "phrases": []})", Log::Level::Warn, "No lyrics found" },
        { R"({"ok": true, "phrases": [ {"start": 30.0, "end": 31.0, "text": "late"} ]})",
          Log::Level::Warn, "Lyrics fell outside the clip window" },
    };

    const int clip = vocalClip (8.0);
    for (auto& c : cases)
    {
        sidecar.setReply ("transcribe", c.reply);
        const auto before = documentText();
        LogWatch log;
        progress.clear();
        melodyTools.transcribeClip (clip);
        ASSERT_TRUE (waitForReplies());
        EXPECT_EQ (documentText(), before) << c.reply;
        EXPECT_TRUE (log.has (c.level, c.text)) << c.reply << "\n" << log.dump();
        EXPECT_TRUE (lastProgressHidden());
    }

    sidecar.setReply ("transcribe", R"({"ok": true, "phrases": [ {"start": 1.0, "end": 2.0, "text": "x"} ]})");
    LogWatch log;
    melodyTools.transcribeClip (clip);
    // The clip is removed before the reply is pumped, so the reply's phrase has no window to land
    // in and No lyrics found is expected.
    model.removeClip (clip);
    ASSERT_TRUE (waitForReplies());
    EXPECT_TRUE (log.has (Log::Level::Warn, "No lyrics found"));

    // A clip of program-made audio has nothing to send.
    juce::AudioBuffer<float> audio (1, 100);
    audio.clear();
    // A sample made in memory by addSynth has no file on disk. Both tools warn at once without a
    // sidecar request, so the log is checked without pumping.
    auto made = model.getSampleStore().addSynth ("made", std::move (audio), 44100.0);
    const int madeClip = model.addClip (model.addTrack ("Made"), made->id, 0.0, 1.0);
    LogWatch log2;
    melodyTools.transcribeClip (madeClip);
    melodyTools.trimClipToVocal (madeClip);
    EXPECT_TRUE (log2.has (Log::Level::Warn, "Transcribe: clip has no source file"));
    EXPECT_TRUE (log2.has (Log::Level::Warn, "Vocal analysis: clip has no source file"));
}

TEST_F (VocalTools, SpreadingATrackDealsItsClipsInStoredOrder)
{
    juce::AudioBuffer<float> audio (1, 22050);
    audio.clear();
    auto s = model.getSampleStore().addSynth ("hit", std::move (audio), 44100.0);
    const int drums = model.addTrack ("Drums");
    const int a = model.addClip (drums, s->id, 12.0, 1.0);
    // Added out of time order: a at 12, b at 0, c at 4. Spreading over two lanes deals them in
    // stored order, a and c to Drums 1 and b to Drums 2, without moving them in time.
    const int b = model.addClip (drums, s->id, 0.0, 1.0);
    const int c = model.addClip (drums, s->id, 4.0, 1.0);
    pumpFor (400);

    LogWatch log;
    // Committing and zeroing the counter first makes the check below count only the notification
    // from spreading, expected to be exactly one.
    model.commitChanges();
    structureChanges = 0;
    model.spreadTrackToLanes (drums, 2);

    EXPECT_EQ (model.getUndoManager().getUndoDescription(), "Spread clips to lanes");
    EXPECT_EQ (clipIdsOn (model.findTrack (drums)).size(), 0);
    EXPECT_EQ (clipIdsOn (trackNamed ("Drums 1")), juce::Array<int> ({ a, c }));
    EXPECT_EQ (clipIdsOn (trackNamed ("Drums 2")), juce::Array<int> ({ b }));
    EXPECT_DOUBLE_EQ ((double) model.findClip (a)[IDs::startBeats], 12.0);
    EXPECT_DOUBLE_EQ ((double) model.findClip (b)[IDs::startBeats], 0.0);
    EXPECT_TRUE (log.has (Log::Level::Info, "Spread 3 clips across 2 lanes"));
    EXPECT_EQ (structureChanges, 1);

    model.performUndo();
    EXPECT_EQ (clipIdsOn (model.findTrack (drums)).size(), 3);
    EXPECT_FALSE (trackNamed ("Drums 1").isValid());

    // One clip is not enough; an unknown track is ignored.
    const int single = model.addTrack ("Solo");
    model.addClip (single, s->id, 0.0, 1.0);
    const auto before = documentText();
    LogWatch log2;
    model.spreadTrackToLanes (single, 4);
    // Track 9999 does not exist and logs nothing: the single entry expected is the warning for
    // Solo.
    model.spreadTrackToLanes (9999, 4);
    EXPECT_EQ (documentText(), before);
    EXPECT_EQ (log2.entries().size(), 1u);
    EXPECT_TRUE (log2.has (Log::Level::Warn, "Not enough clips on the track to spread"));
}

TEST_F (VocalTools, PhraseClipsKeepTheWarpPitchAndGainOfTheAnalysedClip)
{
    // At 100 bpm source tempo one second of audio is 5/3 source beats; a phrase
    // clip that lost the warp settings would read its window at 120 bpm.
    const auto warpedVocal = [this]
    {
        const int clip = vocalClip (8.0);
        // The source tempo of 100, the transpose of -3 and the gain of 0.5 are what every phrase
        // clip must inherit.
        model.setClipWarp (clip, "repitch", 100.0);
        model.setClipTranspose (clip, -3);
        model.setClipGain (clip, 0.5);
        pumpFor (400);
        return clip;
    };

    const auto expectCarried = [this] (int clipId, double expectedOffset)
    {
        const auto c = model.findClip (clipId);
        ASSERT_TRUE (c.isValid());
        EXPECT_EQ (c[IDs::warpMode].toString(), "repitch");
        EXPECT_DOUBLE_EQ (model.effectiveSrcBpm (c), 100.0);
        EXPECT_EQ ((int) c[IDs::transpose], -3);
        EXPECT_DOUBLE_EQ ((double) c[IDs::gain], 0.5);
        EXPECT_NEAR ((double) c[IDs::srcOffset], expectedOffset, 1e-9);
    };

    {
        const int clip = warpedVocal();
        // 3.0 s to 4.5 s at 5/3 beats per second is source beats 5 to 7.5, hence offset 5 and
        // length 2.5.
        segments (R"([ {"start": 3.0, "end": 4.5} ])");
        melodyTools.spreadVocalToLanes (clip, 2);
        ASSERT_TRUE (waitForReplies());
        const auto placed = trackNamed ("Vocal 1").getChildWithName (IDs::CLIPS).getChild (0);
        expectCarried ((int) placed[IDs::clipId], 5.0);
        EXPECT_NEAR ((double) placed[IDs::lenBeats], 2.5, 1e-9);
    }

    {
        const int clip = warpedVocal();
        const int track = model.trackIdForClip (clip);
        // The window starts at 0, so 1.5 s is 1.5 × 5/3 = 2.5 source beats.
        sidecar.setReply ("transcribe", R"({"ok": true, "phrases": [ {"start": 1.5, "end": 3.0, "text": "la"} ]})");
        melodyTools.transcribeClip (clip);
        ASSERT_TRUE (waitForReplies());
        const auto ids = clipIdsOn (model.findTrack (track));
        ASSERT_EQ (ids.size(), 1);
        expectCarried (ids[0], 2.5);
    }
}

TEST_F (VocalTools, AnOpenWindowOfAWarpedClipEndsWhereItsAudioEnds)
{
    // Ten seconds read at 140 bpm are 23.33 source beats, not the 20 beats the
    // audio lasts at the project's 120: a phrase at 9.0-9.9 s lies inside.
    const auto warpedVocal = [this]
    {
        const int clip = vocalClip (8.0);
        model.setClipWarp (clip, "repitch", 140.0);
        pumpFor (400);
        return clip;
    };

    {
        const int clip = warpedVocal();
        // 9.0 s × 140/60 = 21 source beats and 0.9 s is 2.1 beats. A window ended at 20 beats, the
        // audio's length at 120 bpm, would drop this phrase.
        segments (R"([ {"start": 9.0, "end": 9.9} ])");
        melodyTools.spreadVocalToLanes (clip, 2);
        ASSERT_TRUE (waitForReplies());
        const auto placed = trackNamed ("Vocal 1").getChildWithName (IDs::CLIPS).getChild (0);
        ASSERT_TRUE (placed.isValid());
        EXPECT_NEAR ((double) placed[IDs::srcOffset], 21.0, 1e-9);
        EXPECT_NEAR ((double) placed[IDs::lenBeats], 2.1, 1e-9);
    }

    {
        const int clip = warpedVocal();
        const int track = model.trackIdForClip (clip);
        sidecar.setReply ("transcribe", R"({"ok": true, "phrases": [ {"start": 9.0, "end": 9.9, "text": "end"} ]})");
        LogWatch log;
        melodyTools.transcribeClip (clip);
        ASSERT_TRUE (waitForReplies());
        const auto ids = clipIdsOn (model.findTrack (track));
        ASSERT_EQ (ids.size(), 1) << log.dump();
        EXPECT_EQ (model.findClip (ids[0])[IDs::clipLabel].toString(), "end");
        // Placed at the clip start 8 plus source beat 21.
        EXPECT_NEAR ((double) model.findClip (ids[0])[IDs::startBeats], 29.0, 1e-9);
    }
}
