/*
 * Checks what the sample analyser writes onto library sample nodes. It covers the sidecar's
 * features, the tempo, key and role that the sample name overrides, defaults for missing features,
 * and replies it must ignore. Each test points the sidecar client at a shell script that stores
 * the request it reads and prints a fixed reply. The test then starts an analysis, either directly
 * or through a model load, and pumps the message loop until no request is pending. Only then does
 * it read the node's properties and the count of onSampleAnalysed calls.
 */
#include "assistant/ServiceTestSupport.h"
#include "common/TestMessageLoop.h"

namespace
{
    // A model with an analyser whose sidecar is a shell script that answers
    // every request with a fixed reply, and keeps a copy of the last request it read.
    class SampleAnalysisTest : public SampleAnalyserTest
    {
    protected:
        // Rewrites the script in the temp folder, so a later call changes the reply for every
        // request after it. `cat >` saves stdin as the request. The quoted 'EOF' heredoc stops the
        // shell from expanding `$` or backslashes in the reply. Single-quoting the path keeps a
        // temp folder with spaces working.
        void useSidecarReply (const juce::String& replyJson)
        {
            auto script = tempDir().getChildFile ("brain.sh");
            auto captured = tempDir().getChildFile ("request.json");
            script.replaceWithText ("cat > " + captured.getFullPathName().quoted ('\'') + "\n"
                                    "cat <<'EOF'\n" + replyJson + "\nEOF\n",
                                    false, false, "\n");
            // The script is plain shell, so the client is told to run it with /bin/sh.
            sidecar.setInterpreterPath ("/bin/sh");
            sidecar.setScriptPath (script.getFullPathName());
        }

        // `cat >` truncates the file on each run, so only the newest request can be read back.
        juce::var lastRequest() { return juce::JSON::parse (tempDir().getChildFile ("request.json")); }

        void waitForReplies()
        {
            // The pump's result is not used. The assertion below is what reports a reply that
            // never arrived within 20 s.
            TestMessageLoop::pumpUntil ([this] { return sidecar.pendingRequests() == 0; }, 20000, 10);
            ASSERT_EQ (sidecar.pendingRequests(), 0);
        }

        // Counts onSampleAnalysed callbacks. Tests compare it with a value read before the call,
        // because one fixture can analyse several samples.
        int analysedCalls = 0;

        // Installed before any test body runs, so no callback is missed.
        void SetUp() override { analyser.onSampleAnalysed = [this] { ++analysedCalls; }; }
    };

    // A property the node lacks reads as an empty string, because a void var converts to "".
    juce::String prop (const juce::ValueTree& node, const juce::Identifier& id)
    {
        return node.getProperty (id).toString();
    }

    // One line: only the last line of a blocking reply is read.
    const char* const fullFeatures =
        R"({"ok": true, "features": {"bpm": 126.5, "key": "F#", "mode": "major", "energy": 0.7, )"
        R"("role": "bass", "moods": ["dark", "driving"], "vec": [0.1, 0.25, 3]}})";
}

TEST_F (SampleAnalysisTest, WritesFeaturesAndLetsTheNameWin)
{
    // The three name fields stand for what the caller parsed from the sample name; 0.0 and "" mean
    // the name gave nothing. The last four fields are the values expected on the node afterwards.
    struct Case
    {
        const char* sampleName;
        double nameBpm;
        const char* nameKey;
        const char* nameMode;
        double bpm;
        const char* key;
        const char* mode;
        const char* role;
    };

    const Case cases[] = {
        { "loop",          0.0,   "",  "",      126.5, "F#", "major", "bass" },   // all from the analysis
        { "Loop_124bpm_Am", 124.0, "A", "minor", 124.0, "A",  "minor", "bass" },  // the name wins
        { "Loop_A",        0.0,   "A", "",      126.5, "A",  "",      "bass" },   // a key without mode keeps the mode empty
        { "Custom Lead",   0.0,   "",  "",      126.5, "F#", "major", "perc" },   // the name refines the role
    };

    // One reply serves every case, because the script answers each request the same way.
    useSidecarReply (fullFeatures);

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.sampleName);
        const int id = librarySample (1.0, 0.5f, c.sampleName);
        const int callsBefore = analysedCalls;

        analyser.analyzeSample (id, tempDir().getChildFile ("x y.wav"), c.nameBpm, c.nameKey, c.nameMode);
        waitForReplies();

        auto node = model.findSampleNode (id);
        EXPECT_EQ (analysedCalls, callsBefore + 1);
        EXPECT_TRUE ((bool) node.getProperty (IDs::analyzed));
        // Case 2 traced: the analysis says 126.5 / F# / major, the name says 124 / A / minor, and
        // the node keeps 124 / A / minor.
        EXPECT_DOUBLE_EQ ((double) node.getProperty (IDs::detectedBpm), c.bpm);
        EXPECT_EQ (prop (node, IDs::musicalKey), c.key);
        EXPECT_EQ (prop (node, IDs::keyMode), c.mode);
        EXPECT_EQ (prop (node, IDs::role), c.role);
        EXPECT_DOUBLE_EQ ((double) node.getProperty (IDs::energy), 0.7);
        // The moods array is stored joined by spaces, and the vector joined by commas, with 3
        // written as "3" and not "3.0".
        EXPECT_EQ (prop (node, IDs::moods), "dark driving");
        EXPECT_EQ (prop (node, IDs::featVec), "0.1,0.25,3");
    }

    // Only the last case's request is left on disk, so only its command and file path are checked.
    EXPECT_EQ (lastRequest()["cmd"].toString(), "analyze");
    EXPECT_EQ (lastRequest()["args"]["file"].toString(), tempDir().getChildFile ("x y.wav").getFullPathName());
    // The features are written without the undo manager, so analysing leaves nothing to undo.
    EXPECT_FALSE (model.canUndo());   // analysis is not an edit
}

TEST_F (SampleAnalysisTest, AnalysedTempoReachesWarpedClipsAtOnce)
{
    // Re-pitch without a tempo of its own: the clip plays unwarped until the
    // sample's tempo is known, and then must warp without waiting for an edit.
    const int track = model.addTrack ("Lane 1");
    const int s = librarySample (4.0);
    const int clip = model.addClip (track, s, 0.0, 4.0);
    // A repitch warp with 0.0 as its tempo, so until analysis the clip has nothing to stretch
    // against.
    model.setClipWarp (clip, "repitch", 0.0);
    // Before analysis, the published plan plays the stored sample buffer itself.
    ASSERT_EQ (published().tracks[0].clips[0].sample, model.getSampleStore().get (s));

    useSidecarReply (fullFeatures);
    analyser.analyzeSample (s, tempDir().getChildFile ("x.wav"), 0.0, {}, {});
    waitForReplies();
    // The warped buffer is rendered by the warp cache. The test waits for it to go idle before
    // expecting a new plan.
    ASSERT_TRUE (model.getWarpCache().waitUntilIdle (20000));
    // Success is the first clip pointing at any buffer other than the stored one. No model edit
    // happens in between, so the new tempo alone must cause the republish.
    ASSERT_TRUE (TestMessageLoop::pumpUntil ([&]
    {
        const auto* plan = engine.getSnapshotHolder().get();
        return ! plan->tracks.empty() && ! plan->tracks[0].clips.empty()
            && plan->tracks[0].clips[0].sample != model.getSampleStore().get (s);
    }, 20000)) << "no plan with the warped sample was published";

    const auto& played = published().tracks[0].clips[0];
    ASSERT_NE (played.sample, nullptr);
    EXPECT_NE (played.sample, model.getSampleStore().get (s));
    // The warped length is the stored length scaled by 126.5 / 120 and rounded. For example,
    // 176400 samples become 176400 × 126.5 / 120 = 185955.
    EXPECT_EQ (played.sample->getNumSamples(),
               (int) std::llround (model.getSampleStore().get (s)->getNumSamples() * 126.5 / 120.0));
}

TEST_F (SampleAnalysisTest, MissingFeaturesFallBackToDefaults)
{
    // An empty features object is still a usable reply, unlike the cases in the next test.
    useSidecarReply (R"({"ok": true, "features": {}})");

    const int loop = librarySample (1.0, 0.5f, "loop");
    const int kick = librarySample (1.0, 0.5f, "Kick_01");
    analyser.analyzeSample (loop, tempDir().getChildFile ("loop.wav"), 0.0, {}, {});
    analyser.analyzeSample (kick, tempDir().getChildFile ("kick.wav"), 0.0, {}, {});
    waitForReplies();

    auto node = model.findSampleNode (loop);
    EXPECT_TRUE ((bool) node.getProperty (IDs::analyzed));
    // Missing key and mode become "?", a missing role becomes "other", and missing numbers become
    // 0. Moods and the vector are stored as present but empty.
    EXPECT_EQ (prop (node, IDs::musicalKey), "?");
    EXPECT_EQ (prop (node, IDs::keyMode), "?");
    EXPECT_EQ (prop (node, IDs::role), "other");
    EXPECT_DOUBLE_EQ ((double) node.getProperty (IDs::detectedBpm), 0.0);
    EXPECT_DOUBLE_EQ ((double) node.getProperty (IDs::energy), 0.0);
    EXPECT_TRUE (node.hasProperty (IDs::moods) && prop (node, IDs::moods).isEmpty());
    EXPECT_TRUE (node.hasProperty (IDs::featVec) && prop (node, IDs::featVec).isEmpty());

    // With no role from the analysis, the name "Kick_01" alone yields the role "kick".
    EXPECT_EQ (prop (model.findSampleNode (kick), IDs::role), "kick");
    // Both requests were answered, so there is one callback per sample.
    EXPECT_EQ (analysedCalls, 2);
}

TEST_F (SampleAnalysisTest, UnusableRepliesChangeNothing)
{
    // Each of these replies either lacks a features object or is not successful JSON. None may
    // write a property or trigger the callback.
    const char* replies[] = {
        R"({"ok": true})",                                  // no features
        R"({"ok": true, "features": [1, 2]})",              // features not an object
        R"({"ok": false, "error": "no model", "features": {"bpm": 120}})",
        "not json at all",
    };

    for (auto* reply : replies)
    {
        SCOPED_TRACE (reply);
        // A fresh script and a fresh sample for each reply, so an earlier case cannot leave
        // properties behind.
        useSidecarReply (reply);
        const int id = librarySample (1.0, 0.5f, "loop");

        analyser.analyzeSample (id, tempDir().getChildFile ("loop.wav"), 0.0, {}, {});
        waitForReplies();

        auto node = model.findSampleNode (id);
        EXPECT_FALSE (node.hasProperty (IDs::analyzed));
        EXPECT_FALSE (node.hasProperty (IDs::musicalKey));
        EXPECT_FALSE (node.hasProperty (IDs::role));
    }

    EXPECT_EQ (analysedCalls, 0);
}

TEST_F (SampleAnalysisTest, SampleRemovedBeforeTheReplyIsLeftAlone)
{
    useSidecarReply (fullFeatures);
    const int id = librarySample (1.0, 0.5f, "loop");
    const int kept = librarySample (1.0, 0.5f, "other");

    analyser.analyzeSample (id, tempDir().getChildFile ("loop.wav"), 0.0, {}, {});
    // The ValueTree handle keeps the detached node readable after it leaves the library.
    auto removed = model.findSampleNode (id);
    // The request is already out when the node is removed, so the reply arrives for an id the
    // library no longer holds.
    model.library().removeChild (removed, nullptr);
    waitForReplies();

    EXPECT_FALSE (removed.hasProperty (IDs::analyzed));
    // The reply must not land on a different sample either.
    EXPECT_FALSE (model.findSampleNode (kept).hasProperty (IDs::analyzed));
    EXPECT_EQ (analysedCalls, 0);
}

TEST_F (SampleAnalysisTest, WithoutASidecarNothingIsAsked)
{
    useSidecarReply (fullFeatures);
    // The interpreter stays /bin/sh and only the script is missing. The client must then refuse to
    // send anything.
    sidecar.setScriptPath (tempDir().getChildFile ("missing/brain.py").getFullPathName());
    const int id = librarySample (1.0, 0.5f, "loop");
    const int requestsBefore = sidecar.requestCount();

    analyser.analyzeSample (id, tempDir().getChildFile ("loop.wav"), 0.0, {}, {});

    // Both the total and the pending count are unchanged, so no request was started at all.
    EXPECT_EQ (sidecar.requestCount(), requestsBefore);
    EXPECT_EQ (sidecar.pendingRequests(), 0);
    EXPECT_FALSE (model.findSampleNode (id).hasProperty (IDs::analyzed));
}

TEST_F (SampleAnalysisTest, ImportStartsTheAnalysisWithWhatTheNameGave)
{
    useSidecarReply (fullFeatures);
    auto wav = tempDir().getChildFile ("Deep_Loop_124bpm_Am.wav");
    ASSERT_TRUE (writeWav (wav, constantBuffer (1, 4410, 0.25f)));

    // The file name carries 124 bpm and "Am". The load passes them on, so the name's tempo, key
    // and mode beat the reply's 126.5 / F# / major.
    const int id = model.loadSampleFile (wav, "manual");
    ASSERT_GT (id, 0);
    waitForReplies();

    auto node = model.findSampleNode (id);
    EXPECT_TRUE ((bool) node.getProperty (IDs::analyzed));
    EXPECT_DOUBLE_EQ ((double) node.getProperty (IDs::detectedBpm), 124.0);
    EXPECT_EQ (prop (node, IDs::musicalKey), "A");
    EXPECT_EQ (prop (node, IDs::keyMode), "minor");
    // Moods have no counterpart in the name, so they still come from the analysis.
    EXPECT_EQ (prop (node, IDs::moods), "dark driving");
    EXPECT_EQ (lastRequest()["args"]["file"].toString(), wav.getFullPathName());
    EXPECT_EQ (analysedCalls, 1);
}

// The model tells its sample listeners of every file it loads into the library
// (not of the samples of a project being opened), and an analyser that is gone
// no longer listens.
TEST_F (SampleAnalysisTest, EveryLoadIntoTheLibraryIsAnalysedWhileTheAnalyserLives)
{
    useSidecarReply (fullFeatures);
    auto wav = tempDir().getChildFile ("Kick_01.wav");
    ASSERT_TRUE (writeWav (wav, constantBuffer (1, 4410, 0.25f)));

    // `requests` is the number of sidecar requests the load must cause: 1 for a file that decodes
    // and 0 for one that does not.
    struct Case { const char* how; std::function<int()> load; int requests; };
    const Case cases[] = {
        { "import", [&] { return model.loadSampleFile (wav, "manual"); }, 1 },
        { "the browser's path", [&] { return model.loadSampleFromPath (wav.getFullPathName()); }, 1 },
        { "an undecodable file", [&] { return model.loadSampleFile (tempDir().getChildFile ("none.wav"), "manual"); }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        const int before = sidecar.requestCount();
        const int id = c.load();
        waitForReplies();
        EXPECT_EQ (sidecar.requestCount() - before, c.requests);
        // The node is only checked when a request went out. The failed load may return an id that
        // names no node.
        if (c.requests > 0)
            EXPECT_TRUE ((bool) model.findSampleNode (id).getProperty (IDs::analyzed));
    }

    // Opening a project decodes its samples without analysing them again.
    const auto project = tempDir().getChildFile ("song.tessik");
    ASSERT_TRUE (model.saveToFile (project));
    int before = sidecar.requestCount();
    ASSERT_TRUE (model.loadFromFile (project));
    // Two samples: the import and the browser load. The undecodable file added none.
    EXPECT_EQ (model.library().getNumChildren(), 2);
    waitForReplies();
    EXPECT_EQ (sidecar.requestCount(), before);

    // A second analyser that has gone: only the one still there asks.
    std::make_unique<SampleAnalyser> (model, sidecar).reset();
    before = sidecar.requestCount();
    model.loadSampleFile (wav, "manual");
    waitForReplies();
    EXPECT_EQ (sidecar.requestCount() - before, 1);
}
