/*
 * Tests the reference importer with sidecar replies scripted through the fixture's setReply. A
 * local file is added whole to the library. When stems are asked for, the importer sends one
 * "separate" request and turns each stem file in the reply into a track. A failure reports its
 * reason and leaves the document as it was, and a link is first downloaded into the download
 * folder. Each test starts an import with a callback from collect(), then pumps the message loop
 * until that callback has pushed a message. Progress reports are recorded so tests can check the
 * last step and that the progress was hidden.
 */
#include <gtest/gtest.h>
#include "melody/MelodyTestSupport.h"
#include "reference/ReferenceImporter.h"
#include "common/MissingTool.h"

using namespace melodytest;

namespace
{
    // ModelFixture provides the model, client, sidecar, dir and progress used below; importer is a
    // member, so it is built after both bases and can take model and client from them.
    struct ReferenceImport : ::testing::Test, ModelFixture
    {
        ReferenceImporter importer { model, client };
        // Every text the importer passed to a callback from collect(), in arrival order; tests
        // clear it before another import so messages[0] belongs to that import.
        std::vector<juce::String> messages;

        ReferenceImport()
        {
            // Records each progress update as a (fraction, text) pair, so tests can read
            // progress.back() as the last step reached.
            importer.onProgress = [this] (double f, const juce::String& t) { progress.emplace_back (f, t); };
        }

        // The returned callback captures this, so it must not be kept beyond the fixture's
        // lifetime.
        std::function<void (const juce::String&)> collect()
        {
            return [this] (const juce::String& m) { messages.push_back (m); };
        }

        // Returns false if no message came within maxMs; one minute by default, since replies from
        // the sidecar arrive later than the import call returns.
        bool waitForMessage (int maxMs = 60000)
        {
            return pumpUntil ([this] { return ! messages.empty(); }, maxMs);
        }
    };
}

// Without stems, the file becomes one library sample and no track or separate request; a second
// file that does not decode yields exactly one failure message and leaves the library at one
// entry.
TEST_F (ReferenceImport, AWholeFileBecomesOneLibrarySampleAndNoTrack)
{
    auto song = dir.getChildFile ("song.wav");
    // One second of a 220 Hz tone.
    ASSERT_TRUE (writeToneWav (song, { { 220.0, 1.0 } }));
    const int tracksBefore = model.tracks().getNumChildren();

    // With stems off, the message is already there when the call returns, so no waiting is needed
    // before the check.
    importer.importReferenceFile (song, false, collect());

    ASSERT_EQ (messages, std::vector<juce::String> { "Imported song.wav" });
    EXPECT_EQ (model.tracks().getNumChildren(), tracksBefore);
    ASSERT_EQ (model.library().getNumChildren(), 1);
    EXPECT_EQ (model.library().getChild (0)[IDs::filePath].toString(), song.getFullPathName());
    EXPECT_TRUE (sidecar.argsFor ("separate").empty());

    // A file that does not decode adds nothing and says so.
    auto junk = dir.getChildFile ("junk.wav");
    junk.replaceWithText ("not audio");
    messages.clear();
    importer.importReferenceFile (junk, false, collect());
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0], "Could not import junk.wav");
    EXPECT_EQ (model.library().getNumChildren(), 1);
}

// With stems on, the call returns after only the separation step has started; once the reply is
// handled, each listed stem that exists becomes a track with one clip at beat 0, and the listed
// other.wav, never written, is left out.
TEST_F (ReferenceImport, StemsBecomeTracksFromBeatZeroSkippingMissingFiles)
{
    auto song = dir.getChildFile ("song.wav");
    ASSERT_TRUE (writeToneWav (song, { { 220.0, 1.0 } }));
    auto stems = dir.getChildFile ("song_stems");

    // Backslashes are doubled so a path that contains them stays a valid string inside the
    // hand-written JSON reply below.
    auto path = [&] (const char* name) { return stems.getChildFile (name).getFullPathName().replace ("\\", "\\\\"); };
    // Four stems are listed, but other.wav is never written, so three tracks are expected.
    sidecar.setReply ("separate", "{\"ok\": true, \"stems\": {"
                                  "\"vocals\": \"" + path ("vocals.wav") + "\", "
                                  "\"drums\": \"" + path ("drums.wav") + "\", "
                                  "\"other\": \"" + path ("other.wav") + "\", "
                                  "\"bass\": \"" + path ("bass.wav") + "\"}}");
    const int tracksBefore = model.tracks().getNumChildren();
    LogWatch log;

    // Right after the call nothing is done yet: no message, no new track, and the last progress
    // step is the separation.
    importer.importReferenceFile (song, true, collect());
    EXPECT_TRUE (messages.empty());
    EXPECT_EQ (model.tracks().getNumChildren(), tracksBefore);
    ASSERT_FALSE (progress.empty());
    EXPECT_EQ (progress.back(), std::make_pair (2.0, juce::String ("Separating stems")));
    EXPECT_TRUE (log.has (Log::Level::Info, "Separating stems: song.wav (first run also fetches the model)..."));

    // The stand-in sidecar writes nothing: the stems appear here, after the
    // request named the (then new) folder and before its reply is handled.
    stems.createDirectory();
    ASSERT_TRUE (writeToneWav (stems.getChildFile ("vocals.wav"), { { 440.0, 2.0 } }));
    ASSERT_TRUE (writeToneWav (stems.getChildFile ("drums.wav"), { { 110.0, 1.0 } }));
    ASSERT_TRUE (writeToneWav (stems.getChildFile ("bass.wav"), { { 55.0, 1.5 } }));

    // Returns once the reply has been handled; by then the progress must be hidden again.
    ASSERT_TRUE (waitForMessage());
    EXPECT_TRUE (lastProgressHidden());
    EXPECT_EQ (messages[0], "Imported 3 stem track(s)");

    // Exactly one separate request, naming the song and the song_stems folder beside it as
    // out_dir.
    const auto args = sidecar.argsFor ("separate");
    ASSERT_EQ (args.size(), 1u);
    EXPECT_EQ (args[0]["file"].toString(), song.getFullPathName());
    EXPECT_EQ (args[0]["out_dir"].toString(), stems.getFullPathName());

    // Tracks in the reply's order, each with one clip of its stem from beat 0.
    ASSERT_EQ (model.tracks().getNumChildren(), tracksBefore + 3);
    // The reply's order with other dropped: bass follows drums because other came between them.
    const char* names[] = { "vocals", "drums", "bass" };
    for (int i = 0; i < 3; ++i)
    {
        const auto track = model.tracks().getChild (tracksBefore + i);
        EXPECT_EQ (track[IDs::name].toString(), names[i]);
        const auto clips = track.getChildWithName (IDs::CLIPS);
        ASSERT_EQ (clips.getNumChildren(), 1);
        const auto clip = clips.getChild (0);
        EXPECT_DOUBLE_EQ ((double) clip[IDs::startBeats], 0.0);
        const int sampleId = (int) clip[IDs::sampleId];
        // Each clip spans its whole sample: its length in beats matches the model's own conversion
        // of that sample's length.
        EXPECT_NEAR ((double) clip[IDs::lenBeats], model.sampleLengthBeats (sampleId), 1e-9);
        EXPECT_EQ (model.findSampleNode (sampleId)[IDs::filePath].toString(),
                   stems.getChildFile (juce::String (names[i]) + ".wav").getFullPathName());
    }
}

// Stems of an earlier separation stay as they are, and a reply can only bring
// in files inside the folder the separation wrote.
TEST_F (ReferenceImport, EarlierStemsAreKeptAndOnlyFilesInTheStemFolderAreTaken)
{
    auto song = dir.getChildFile ("song.wav");
    ASSERT_TRUE (writeToneWav (song, { { 220.0, 1.0 } }));
    auto earlier = dir.getChildFile ("song_stems");
    earlier.createDirectory();
    ASSERT_TRUE (writeToneWav (earlier.getChildFile ("drums.wav"), { { 110.0, 0.5 } }));
    auto elsewhere = dir.getChildFile ("private.wav");
    ASSERT_TRUE (writeToneWav (elsewhere, { { 330.0, 0.5 } }));

    // song_stems already holds an earlier drums.wav, so the request must name song_stems (2); of
    // the four stems in the reply only the first lies in that folder, while one escapes it with
    // "..", one sits in the earlier folder and one is an absolute path elsewhere.
    const auto fresh = dir.getChildFile ("song_stems (2)");
    // Quoting through juce::JSON escapes backslashes and quotes in the path.
    auto json = [] (const juce::File& f) { return juce::JSON::toString (f.getFullPathName()); };
    sidecar.setReply ("separate", "{\"ok\": true, \"out_dir\": " + json (fresh) + ", \"stems\": {"
                                  "\"drums\": " + json (fresh.getChildFile ("drums.wav")) + ", "
                                  "\"escape\": " + json (fresh.getChildFile ("../private.wav")) + ", "
                                  "\"earlier\": " + json (earlier.getChildFile ("drums.wav")) + ", "
                                  "\"absolute\": " + json (elsewhere) + "}}");
    LogWatch log;
    const int tracksBefore = model.tracks().getNumChildren();

    importer.importReferenceFile (song, true, collect());
    fresh.createDirectory();   // what the separation writes
    // One second long, against the earlier file's half second, so the length check at the end
    // tells which drums.wav was loaded.
    ASSERT_TRUE (writeToneWav (fresh.getChildFile ("drums.wav"), { { 55.0, 1.0 } }));
    ASSERT_TRUE (waitForMessage());

    const auto args = sidecar.argsFor ("separate");
    ASSERT_EQ (args.size(), 1u);
    EXPECT_EQ (args[0]["out_dir"].toString(), fresh.getFullPathName());

    EXPECT_EQ (messages[0], "Imported 1 stem track(s)");
    ASSERT_EQ (model.tracks().getNumChildren(), tracksBefore + 1);
    EXPECT_EQ (model.tracks().getChild (tracksBefore)[IDs::name].toString(), "drums");
    // Every library entry, not just the track's sample, must come from the new folder, so no
    // rejected path was even added as a sample.
    for (const auto& entry : model.library())
        EXPECT_EQ (juce::File (entry[IDs::filePath].toString()).getParentDirectory(), fresh) << entry[IDs::filePath].toString();
    // At least one rejected stem is logged as a warning with this prefix; log.dump() prints the
    // whole log on failure.
    EXPECT_TRUE (log.hasPrefix (Log::Level::Warn, "Stem outside the stem folder ignored: ")) << log.dump();
    EXPECT_NEAR (model.getSampleStore().get ((int) model.library().getChild (0)[IDs::sampleId])->getLengthSeconds(), 1.0, 0.01);
}

// Each failed reply shows its error, or "Separation unavailable" when the error is absent or
// empty, followed by an Install line only for a non-empty install hint; the document, progress and
// stem folder are left as before.
TEST_F (ReferenceImport, FailedSeparationsReportTheReasonAndTheInstallHint)
{
    auto song = dir.getChildFile ("song.wav");
    ASSERT_TRUE (writeToneWav (song, { { 220.0, 0.5 } }));
    ASSERT_TRUE (waitForReplies());

    // For instance the second case has no error but an install hint, so the message is "Separation
    // unavailable", a line break, then "Install: pip install x".
    struct Case { const char* reply; const char* message; };
    const Case cases[] = {
        { R"({"ok": false, "error": "demucs missing", "install": "apt install demucs"})", "demucs missing\nInstall: apt install demucs" },
        { R"({"ok": false, "install": "pip install x"})", "Separation unavailable\nInstall: pip install x" },
        { R"({"ok": false, "error": "out of memory", "install": ""})", "out of memory" },
        { R"({"ok": false, "error": ""})", "Separation unavailable" },
        // Anything but an object ends as the client's own failure object.
        { R"([1])", "sidecar call failed" },
    };

    for (auto& c : cases)
    {
        sidecar.setReply ("separate", c.reply);
        messages.clear();
        // Captured before each import so any change a failed separation made to the model shows up
        // as a difference.
        const auto before = documentText();
        importer.importReferenceFile (song, true, collect());
        ASSERT_TRUE (waitForMessage());
        EXPECT_EQ (messages[0], c.message) << c.reply;
        EXPECT_EQ (documentText(), before);
        EXPECT_TRUE (lastProgressHidden());
        // The stem folder the sidecar made for nothing is gone again.
        EXPECT_FALSE (dir.getChildFile ("song_stems").exists()) << c.reply;
    }

    // A folder with something in it is never removed.
    sidecar.setReply ("separate", R"({"ok": false, "error": "killed"})");
    // song_stems now holds a file, so it has to survive the failure, and the check on song_stems
    // (2) shows no new folder is left behind either.
    const auto kept = dir.getChildFile ("song_stems");
    ASSERT_TRUE (kept.getChildFile ("drums.wav").create());
    messages.clear();
    importer.importReferenceFile (song, true, collect());
    ASSERT_TRUE (waitForMessage());
    EXPECT_TRUE (kept.getChildFile ("drums.wav").existsAsFile());
    EXPECT_FALSE (dir.getChildFile ("song_stems (2)").exists());

    // Without a sidecar script nothing is asked.
    client.setScriptPath (dir.getChildFile ("no_brain.py").getFullPathName());
    messages.clear();
    importer.importReferenceFile (song, true, collect());
    ASSERT_EQ (messages, std::vector<juce::String> { "Sidecar missing" });
}

// Downloads a link served from this machine into a chosen folder and imports it as one library
// sample, reporting download progress on the way.
TEST_F (ReferenceImport, ALinkIsDownloadedAndImported)
{
    if (Downloader::findYtDlp().isEmpty() || Downloader::findFfmpegDir().isEmpty())
        TESSIK_SKIP_MISSING ("yt-dlp or ffmpeg is not installed");

    auto served = dir.getChildFile ("served");
    served.createDirectory();
    ASSERT_TRUE (writeToneWav (served.getChildFile ("reference.wav"), { { 330.0, 2.0 } }));
    // Serves the files of served over local HTTP, so the download needs no outside network.
    LocalHttpServer server (served);
    ASSERT_TRUE (server.isReady());

    auto rips = dir.getChildFile ("Tessik_rips");
    importer.setDownloadFolder (rips);
    EXPECT_EQ (importer.getDownloadFolder(), rips);

    // The link is padded with spaces on both sides, and the import must still reach the file.
    importer.importReferenceUrl ("  " + server.urlFor ("reference.wav") + " ", false, collect());
    // Two minutes, to leave room for the external download tools.
    ASSERT_TRUE (waitForMessage (120000));

    EXPECT_EQ (messages[0], "Imported reference.wav");
    ASSERT_EQ (model.library().getNumChildren(), 1);
    const auto entry = model.library().getChild (0);
    EXPECT_EQ (juce::File (entry[IDs::filePath].toString()).getParentDirectory(), rips);
    const auto audio = model.getSampleStore().get ((int) entry[IDs::sampleId]);
    ASSERT_NE (audio, nullptr);
    EXPECT_NEAR (audio->getLengthSeconds(), 2.0, 0.05);

    // Progress went through the model, and was hidden at the end.
    bool sawDownloading = false;
    // At least one "Downloading" step must report a fraction in (0, 1], not just its start at
    // zero.
    for (auto& p : progress)
        sawDownloading = sawDownloading || (p.second == "Downloading" && p.first > 0.0 && p.first <= 1.0);
    EXPECT_TRUE (sawDownloading);
    EXPECT_TRUE (lastProgressHidden());
}

TEST_F (ReferenceImport, ALinkThatGivesNoFileFails)
{
    importer.setDownloadFolder (dir.getChildFile ("rips"));
    LogWatch log;
    importer.importReferenceUrl ("file:///etc/hostname", false, collect());
    ASSERT_TRUE (waitForMessage());
    EXPECT_EQ (messages[0], "Download failed (see Log)");
    EXPECT_EQ (model.library().getNumChildren(), 0);
    EXPECT_TRUE (log.hasPrefix (Log::Level::Error, "Download refused")) << log.dump();
}

// Built without the fixture, a new importer's download folder is Tessik_rips on the user's
// desktop, the same as Downloader::defaultDownloadFolder().
TEST (ReferenceDownloadFolder, IsTessikRipsOnTheDesktopByDefault)
{
    AudioEngine engine (false);
    ProjectModel model (engine);
    SidecarClient sidecar;
    ReferenceImporter importer (model, sidecar);
    const auto expected = juce::File::getSpecialLocation (juce::File::userDesktopDirectory).getChildFile ("Tessik_rips");
    EXPECT_EQ (Downloader::defaultDownloadFolder(), expected);
    EXPECT_EQ (importer.getDownloadFolder(), expected);
}
