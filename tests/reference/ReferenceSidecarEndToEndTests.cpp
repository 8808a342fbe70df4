/*
 * Runs a single end-to-end test, skipped unless the interpreter, the sidecar script and the
 * download tools are all present. The engine, model, sidecar client, analyser and importer live in
 * an inner scope. The link is imported with stems, and the message loop is pumped for up to five
 * minutes until one completion message arrives. The test then checks the stem folder, the track
 * count taken from the message and every clip. Pending sidecar requests are drained before the
 * scope ends, and the temporary folder is deleted last.
 */
#include <gtest/gtest.h>
#include "melody/MelodyTestSupport.h"
#include "common/UniqueTempFolder.h"
#include "reference/ReferenceImporter.h"
#include "common/MissingTool.h"

// A reference link taken all the way: a local HTTP server hands a WAV to the
// real yt-dlp, and the repository's own sidecar splits it into stems that
// land on new tracks.

using namespace melodytest;

TEST (ReferenceEndToEnd, ALinkIsDownloadedAndSplitIntoStemTracks)
{
    SidecarEnvironment environment;
    if (! juce::File ("/usr/bin/python3").existsAsFile() || ! SidecarEnvironment::brain().existsAsFile())
        TESSIK_SKIP_MISSING ("the sidecar or its interpreter is missing");
    if (Downloader::findYtDlp().isEmpty() || Downloader::findFfmpegDir().isEmpty())
        TESSIK_SKIP_MISSING ("yt-dlp or ffmpeg is not installed");

    auto dir = makeUniqueTempFolder ("tessik-ref-e2e");
    dir.getChildFile ("served").createDirectory();
    // Three one-second segments, three seconds in all, which the clip length check below relies
    // on.
    ASSERT_TRUE (writeToneWav (dir.getChildFile ("served/groove.wav"),
                               { { 55.0, 1.0, true }, { 440.0, 1.0 }, { 110.0, 1.0, true } }));
    LocalHttpServer server (dir.getChildFile ("served"));
    ASSERT_TRUE (server.isReady());

    {
        AudioEngine engine (false);
        ProjectModel model (engine);
        SidecarClient sidecar;
        SampleAnalyser analyser (model, sidecar);
        ReferenceImporter importer (model, sidecar);
        // The client must use the same script the skip check found.
        ASSERT_EQ (sidecar.getScriptPath(), SidecarEnvironment::brain().getFullPathName());
        auto rips = dir.getChildFile ("Tessik_rips");
        importer.setDownloadFolder (rips);

        std::vector<juce::String> messages;
        LogWatch log;
        importer.importReferenceUrl (server.urlFor ("groove.wav"), true,
                                     [&] (const juce::String& m) { messages.push_back (m); });

        ASSERT_TRUE (pumpUntil ([&] { return ! messages.empty(); }, 300000)) << log.dump();
        ASSERT_EQ (messages.size(), 1u);
        EXPECT_TRUE (messages[0].startsWith ("Imported ") && messages[0].endsWith (" stem track(s)")) << messages[0];
        EXPECT_TRUE (log.has (Log::Level::Info, "Download started: " + server.urlFor ("groove.wav"))) << log.dump();

        const auto stemFolder = rips.getChildFile ("groove_stems");
        EXPECT_TRUE (stemFolder.isDirectory());

        // Reads the number from the message, e.g. "Imported 4 stem track(s)" gives 4; the model
        // must hold exactly that many tracks, so no other track was added.
        const int created = messages[0].fromFirstOccurrenceOf ("Imported ", false, false).getIntValue();
        ASSERT_GE (created, 1);
        ASSERT_EQ (model.tracks().getNumChildren(), created);
        for (const auto& track : model.tracks())
        {
            const auto clips = track.getChildWithName (IDs::CLIPS);
            ASSERT_EQ (clips.getNumChildren(), 1) << track[IDs::name].toString();
            const auto clip = clips.getChild (0);
            EXPECT_DOUBLE_EQ ((double) clip[IDs::startBeats], 0.0);
            const auto entry = model.findSampleNode ((int) clip[IDs::sampleId]);
            EXPECT_EQ (juce::File (entry[IDs::filePath].toString()).getParentDirectory(), stemFolder);
            EXPECT_NEAR ((double) clip[IDs::lenBeats], 6.0, 0.2);     // 3 s at 120 bpm
        }

        // Lets any outstanding sidecar requests finish before the client and model are destroyed
        // at the end of the scope.
        pumpUntil ([&] { return sidecar.pendingRequests() == 0; }, 60000);
    }

    // Deleted only after the scope has closed, so nothing built inside it still uses these files.
    dir.deleteRecursively();
}
