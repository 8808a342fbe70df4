/*
 * These tests run MelodyTools through SidecarClient on audio generated by the test helpers. The
 * fixture builds the engine, model, client, analyser and tools in declaration order, so each
 * member exists before the members that take it. Teardown waits for outstanding requests before
 * deleting the temporary folder. placeFile imports a file onto a new track and waits for the
 * import's own analysis to settle, so that its replies cannot mix with those of the tool under
 * test.
 */
#include <gtest/gtest.h>
#include "melody/MelodyTestSupport.h"
#include "common/UniqueTempFolder.h"
#include "common/MissingTool.h"

// The melody and vocal tools against the real sidecar script of this
// repository, run by the system interpreter, on audio generated here.

using namespace melodytest;

namespace
{
    struct RealSidecar : ::testing::Test
    {
        SidecarEnvironment environment;
        AudioEngine engine { false };
        ProjectModel model { engine };
        SidecarClient sidecar;
        // Members are initialised in declaration order, so model and sidecar must stay declared
        // above the analyser and the tools that take them.
        SampleAnalyser analyser { model, sidecar };
        MelodyTools melodyTools { model, sidecar };
        juce::File dir = makeUniqueTempFolder ("tessik-e2e");
        // progress records every onProgress call as a pair of fraction and text.
        std::vector<std::pair<double, juce::String>> progress;

        RealSidecar()
        {
            dir.createDirectory();
            melodyTools.onProgress = [this] (double f, const juce::String& t) { progress.emplace_back (f, t); };
        }

        // The destructor waits for replies first, so that no request is still working on a file in
        // the folder when it is deleted.
        ~RealSidecar() override
        {
            waitForReplies();
            dir.deleteRecursively();
        }

        void SetUp() override
        {
            if (! juce::File ("/usr/bin/python3").existsAsFile() || ! SidecarEnvironment::brain().existsAsFile())
                TESSIK_SKIP_MISSING ("the sidecar or its interpreter is missing");
            // This assertion confirms that the client is pointed at the repository's script rather
            // than some other one.
            ASSERT_EQ (sidecar.getScriptPath(), SidecarEnvironment::brain().getFullPathName());
        }

        // waitForReplies pumps until the client has no pending requests. It returns false if the
        // default 120 s limit runs out first.
        bool waitForReplies (int maxMs = 120000)
        {
            return pumpUntil ([this] { return sidecar.pendingRequests() == 0; }, maxMs);
        }

        int placeFile (const juce::File& file, double startBeats)
        {
            // A negative id means the import failed; the -1 then flows on to the ASSERT_GE checks
            // in the tests.
            const int sampleId = model.loadSampleFile (file, "manual");
            if (sampleId < 0)
                return -1;
            // The clip is given the sample's full length in beats, so it covers the whole file.
            const int clip = model.addClip (model.addTrack ("Source"), sampleId, startBeats, model.sampleLengthBeats (sampleId));
            // The import's own analysis must not land in the middle of the tool under test.
            waitForReplies();
            // After the replies, pumping for 400 ms gives the model's timer time to close the
            // import's undo step.
            pumpFor (400);
            return clip;
        }

        // clipsOn returns a track's clips sorted by start beat, so phrase i lines up with
        // starts[i].
        std::vector<juce::ValueTree> clipsOn (int trackId)
        {
            std::vector<juce::ValueTree> found;
            for (const auto& c : model.findTrack (trackId).getChildWithName (IDs::CLIPS))
                found.push_back (c);
            std::sort (found.begin(), found.end(), [] (auto& a, auto& b)
                       { return (double) a[IDs::startBeats] < (double) b[IDs::startBeats]; });
            return found;
        }
    };
}

TEST_F (RealSidecar, AMelodyIsExtractedFromTonesAndSynthesisedToANewTrack)
{
    // Half a second per note at 120 bpm is one beat per note; sines then saws.
    const int pitches[] = { 69, 72, 76, 74, 57, 60, 64, 62 };
    std::vector<Tone> tones;
    for (int i = 0; i < 8; ++i)
        tones.push_back ({ midiHz (pitches[i]), 0.5, i >= 4 });

    auto file = dir.getChildFile ("melody.wav");
    ASSERT_TRUE (writeToneWav (file, tones));
    // The clip is placed at beat 4. The notes are still checked relative to the clip, from beat 0
    // to beat 7, while the synthesized clip must start at beat 4.
    const int clip = placeFile (file, 4.0);
    ASSERT_GE (clip, 0);

    LogWatch log;
    melodyTools.extractMelody (clip);
    ASSERT_TRUE (waitForReplies()) << log.dump();
    ASSERT_TRUE (log.hasPrefix (Log::Level::Info, "Extracted ")) << log.dump();

    const auto notes = model.collectMelodyNotes (clip);
    ASSERT_EQ (notes.size(), 8u) << log.dump();
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (notes[(size_t) i].midi, pitches[i]) << i;
        EXPECT_DOUBLE_EQ (notes[(size_t) i].start, (double) i) << i;
        EXPECT_NEAR (notes[(size_t) i].length, 1.0, 0.25) << i;
    }
    EXPECT_NE (model.findClip (clip)[IDs::melodyKey].toString(), "");
    // The first progress report carries 2.0, and the last carries a negative value.
    EXPECT_TRUE (progress.size() >= 2 && progress.front().first == 2.0 && progress.back().first < 0.0);

    const int tracksBefore = model.tracks().getNumChildren();
    model.synthFromMelody (clip, "acid");
    ASSERT_EQ (model.tracks().getNumChildren(), tracksBefore + 1);

    const auto track = model.tracks().getChild (tracksBefore);
    EXPECT_EQ (track[IDs::name].toString(), "Acid");
    const auto placed = track.getChildWithName (IDs::CLIPS).getChild (0);
    EXPECT_DOUBLE_EQ ((double) placed[IDs::startBeats], 4.0);
    const auto audio = model.getSampleStore().get ((int) placed[IDs::sampleId]);
    ASSERT_NE (audio, nullptr);
    EXPECT_GT (audio->buffer.getMagnitude (0, 0, audio->getNumSamples()), 0.1f);
    // Eight beats of notes plus the release tail.
    EXPECT_NEAR ((double) placed[IDs::lenBeats], 8.5, 0.3);
}

TEST_F (RealSidecar, ASpokenClipIsTrimmedSplitAndTranscribed)
{
    std::vector<double> starts;
    auto file = dir.getChildFile ("spoken.wav");
    if (! writeSpeech (dir, file, { "hello there", "good morning", "thank you" }, starts))
        TESSIK_SKIP_MISSING ("espeak-ng could not make the speech");

    // Split: three phrases give two cuts, each inside a pause.
    {
        const int clip = placeFile (file, 0.0);
        ASSERT_GE (clip, 0);
        // The track id is captured before the edit, so the resulting clips can be found on the
        // same track afterwards.
        const int track = model.trackIdForClip (clip);
        LogWatch log;
        melodyTools.splitClipAtVocal (clip);
        ASSERT_TRUE (waitForReplies()) << log.dump();
        EXPECT_TRUE (log.has (Log::Level::Info, "Split into 3 vocal phrase(s)")) << log.dump();

        const auto parts = clipsOn (track);
        ASSERT_EQ (parts.size(), 3u);
        for (size_t i = 1; i < parts.size(); ++i)
        {
            // At 120 bpm a beat is half a second, so the cut position in beats times 0.5 gives
            // seconds.
            const double cutSeconds = (double) parts[i][IDs::startBeats] * 0.5;
            EXPECT_GT (cutSeconds, starts[i] - 1.0) << i;     // after the previous phrase ends
            EXPECT_LT (cutSeconds, starts[i]) << i;           // before this one begins
        }
    }

    // Trim: the clip keeps only the span from the first to the last word.
    {
        // The second copy is placed at beat 2 on a new track. Trimming must move only the source
        // window, never the clip's start.
        const int clip = placeFile (file, 2.0);
        LogWatch log;
        melodyTools.trimClipToVocal (clip);
        ASSERT_TRUE (waitForReplies()) << log.dump();
        ASSERT_TRUE (log.hasPrefix (Log::Level::Info, "Trimmed to vocal (")) << log.dump();

        const auto node = model.findClip (clip);
        const double offsetSeconds = (double) node[IDs::srcOffset] * 0.5;
        EXPECT_NEAR (offsetSeconds, starts[0], 0.3);
        EXPECT_DOUBLE_EQ ((double) node[IDs::startBeats], 2.0);
        const double fileBeats = model.sampleLengthBeats ((int) node[IDs::sampleId]);
        EXPECT_LT ((double) node[IDs::lenBeats], fileBeats - 1.0);      // the trailing pause is gone
        // Converted to beats (seconds times 2), the kept length must cover at least the span from
        // the first phrase's start to the third's.
        EXPECT_GT ((double) node[IDs::lenBeats], (starts[2] - starts[0]) * 2.0);
    }

    // Transcribe: one labelled clip per spoken phrase, in place of the clip.
    {
        const int clip = placeFile (file, 0.0);
        const int track = model.trackIdForClip (clip);
        LogWatch log;
        melodyTools.transcribeClip (clip);
        ASSERT_TRUE (waitForReplies()) << log.dump();
        EXPECT_TRUE (log.has (Log::Level::Info, "Transcribed 3 lyric phrase(s)")) << log.dump();
        // The original clip is removed and replaced by the labelled phrase clips.
        EXPECT_FALSE (model.findClip (clip).isValid());

        const auto parts = clipsOn (track);
        ASSERT_EQ (parts.size(), 3u);
        for (size_t i = 0; i < parts.size(); ++i)
        {
            EXPECT_NEAR ((double) parts[i][IDs::startBeats] * 0.5, starts[i], 0.35) << i;
            EXPECT_TRUE (parts[i][IDs::clipLabel].toString().trim().isNotEmpty()) << i;
        }
    }
}
