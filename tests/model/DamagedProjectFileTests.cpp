/*
 * Feeds a table of malformed or hostile project files through the model's loader and checks that
 * each is either refused, leaving the current state untouched, or loaded into a published plan
 * that PlanChecks accepts. The first test then renders audio at several positions and edits the
 * result, so damage must not surface as non-finite samples or broken edits. The second test loads
 * one-clip projects with bad attribute values and compares the published clip's start, length,
 * gain and loop with expected numbers. Helpers build the XML text, and a placeholder is swapped
 * for a real sample path before writing.
 */
#include "ModelTestSupport.h"
#include "PlanChecks.h"

using namespace TreeRead;

namespace
{
    // One table row: a label for SCOPED_TRACE, the file text, and whether loadFromFile must return
    // true.
    struct DamagedFile
    {
        const char* what;
        juce::String content;   // "$WAV" stands for the path of a real sample
        // Also decides whether the test demands that the model state is unchanged afterwards.
        bool loads;
    };

    // Builds depth opening TRACKS tags, then depth closing ones, inside PROJECT; depth 2 gives
    // "<PROJECT><TRACKS><TRACKS></TRACKS></TRACKS></PROJECT>".
    juce::String nested (int depth)
    {
        std::string s ("<PROJECT>");
        for (int i = 0; i < depth; ++i)
            s += "<TRACKS>";
        for (int i = 0; i < depth; ++i)
            s += "</TRACKS>";
        return juce::String (s + "</PROJECT>");
    }

    // Wraps a track body in a full project with one track and one library sample, so only the
    // injected attributes are damaged; extra goes after the existing MASTER, so "mix damage" ends
    // up with two MASTER elements.
    juce::String project (const juce::String& trackBody, const juce::String& rootAttributes = "bpm=\"120\"",
                          const juce::String& extra = {})
    {
        return "<PROJECT " + rootAttributes + "><TRACKS><TRACK trackId=\"1\" name=\"Lane 1\">" + trackBody
             + "</TRACK></TRACKS><LIBRARY><SAMPLE sampleId=\"1\" filePath=\"$WAV\"/></LIBRARY><MARKERS/><MASTER/>"
             + extra + "</PROJECT>";
    }

    // The clip refers to sampleId 1, the sample that project() declares.
    juce::String clip (const juce::String& attributes)
    {
        return "<CLIPS><CLIP clipId=\"1\" sampleId=\"1\" " + attributes + "/></CLIPS>";
    }

    const std::vector<DamagedFile>& damagedFiles()
    {
        // Static, so the table is built once and the returned reference stays valid; the first
        // eleven rows are malformed XML and must be refused, the rest are well formed with bad
        // values and must load.
        static const std::vector<DamagedFile> files {
            { "empty", "", false },
            { "binary", juce::String::fromUTF8 ("\x7f" "ELF\x02\x01\x01"), false },
            { "other root", "<TRACKS><TRACK/></TRACKS>", false },
            { "truncated", "<?xml version=\"1.0\"?><PROJECT bpm=\"120\"><TRACKS><TRACK", false },
            { "mismatched close", "<PROJECT><TRACKS></LIBRARY></PROJECT>", false },
            { "text after root", "<PROJECT/>trailing", false },
            { "entity expansion", "<!DOCTYPE PROJECT [<!ENTITY a \"&a;&a;\">]><PROJECT name=\"&a;\"/>", false },
            { "entity turning into elements", "<PROJECT>&<TRACKS><TRACK>;</PROJECT>", false },
            { "unknown entity in attribute", "<PROJECT name=\"&nope;\"/>", false },
            { "nul character reference", "<PROJECT name=\"&#0;\"/>", false },
            { "deep nesting", nested (100000), false },
            { "moderate nesting", nested (20), true },
            { "bare project", "<PROJECT/>", true },
            { "no containers", "<PROJECT bpm=\"120\"><TRACK trackId=\"1\"/></PROJECT>", true },
            { "comments and declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- c -->\r\n<PROJECT bpm=\"120\">"
                                          "<!-- inside --><TRACKS/></PROJECT>\n", true },
            { "non-finite numbers", project (clip ("startBeats=\"nan\" lenBeats=\"inf\" gain=\"-inf\" srcOffset=\"NaN\" "
                                                   "srcLen=\"1e999\" fadeIn=\"nan\" fadeOut=\"-1e999\" loop=\"1\""),
                                             "bpm=\"nan\""), true },
            { "absurd positions", project (clip ("startBeats=\"1e300\" lenBeats=\"1e300\" gain=\"1e30\" srcOffset=\"1e300\" "
                                                 "srcLen=\"1e300\" fadeIn=\"1e300\" fadeOut=\"1e300\""),
                                           "bpm=\"0.000001\""), true },
            { "negative lengths", project (clip ("startBeats=\"-50\" lenBeats=\"-4\" gain=\"-1\" srcOffset=\"-3\" srcLen=\"-2\" "
                                                 "fadeIn=\"-1\" fadeOut=\"-1\" loop=\"1\" reverse=\"1\""),
                                           "bpm=\"-120\""), true },
            { "wrong types", project (clip ("startBeats=\"soon\" lenBeats=\"long\" gain=\"loud\" loop=\"maybe\" "
                                            "reverse=\"[1]\" transpose=\"up\" warpMode=\"7\" clipBpm=\"fast\""),
                                      "bpm=\"quick\""), true },
            { "binary attribute", project (clip ("startBeats=\"0\" lenBeats=\"4\" base64:gain=\"AAAAAAAA\" loop=\"1\"")), true },
            { "huge tempo", project (clip ("startBeats=\"0\" lenBeats=\"4\" gain=\"1\""), "bpm=\"1e308\""), true },
            { "absurd warp", project (clip ("startBeats=\"0\" lenBeats=\"4\" gain=\"1\" warpMode=\"stretch\" clipBpm=\"1e300\" "
                                            "transpose=\"9999\"")), true },
            { "automation damage", project ("<CLIPS/><AUTOMATION><LANE target=\"gain\"><POINT atBeat=\"nan\" value=\"inf\"/>"
                                            "<POINT atBeat=\"1e300\" value=\"1e300\"/><POINT atBeat=\"-5\"/></LANE>"
                                            "<LANE target=\"pan\"/><LANE/><LANE target=\"eqMid\"><POINT/></LANE></AUTOMATION>"),
                                   true },
            { "mix damage", project ("<FXCHAIN><FX fxType=\"delay\" p0=\"nan\" p1=\"1e300\" p2=\"-inf\" bypass=\"x\"/>"
                                     "<FX/><NOTE/></FXCHAIN><CLIPS/>",
                                     "bpm=\"120\"",
                                     "<MASTER vol=\"inf\" pan=\"1e9\" eqLowFreq=\"0\" eqMidQ=\"0\" eqHighFreq=\"-5\"/>"), true },
            { "ids out of range", "<PROJECT><TRACKS><TRACK trackId=\"2147483647\"><CLIPS><CLIP clipId=\"99999999999\" "
                                  "sampleId=\"-2147483648\" startBeats=\"0\" lenBeats=\"1\" gain=\"1\"/></CLIPS></TRACK>"
                                  "</TRACKS><LIBRARY><SAMPLE sampleId=\"1e20\"/><SAMPLE sampleId=\"1e20\"/></LIBRARY>"
                                  "<MARKERS><MARKER markerId=\"-7\"/></MARKERS></PROJECT>", true },
            { "special files as samples", "<PROJECT><TRACKS/><LIBRARY><SAMPLE sampleId=\"1\" filePath=\"/dev/zero\"/>"
                                          "<SAMPLE sampleId=\"2\" filePath=\"relative/path.wav\"/>"
                                          "<SAMPLE sampleId=\"3\" filePath=\"/\"/></LIBRARY></PROJECT>", true },
        };
        return files;
    }
}

// Adds nothing to ModelTest beyond its own suite name.
class DamagedProjectFileTest : public ModelTest {};

TEST_F (DamagedProjectFileTest, DamagedFilesAreRefusedOrLoadIntoASafePlan)
{
    const auto wav = tempDir().getChildFile ("tone.wav");
    // A stereo file of 8820 constant frames gives loaded clips real audio to render.
    ASSERT_TRUE (writeWav (wav, constantBuffer (2, 8820, 0.5f)));
    // One file is overwritten for every row.
    const auto file = tempDir().getChildFile ("damaged.tessik");

    engine.prepare (rate, 256);
    std::vector<float> left (256), right (256);
    // Two channel pointers into the 256-sample buffers, matching the block size given to prepare.
    float* outputs[] = { left.data(), right.data() };

    for (const auto& damaged : damagedFiles())
    {
        SCOPED_TRACE (damaged.what);

        // Adding a track before each load makes the state non-trivial, so a refused load that
        // clears or partly replaces the project shows as a difference.
        model.addTrack ("before");
        const auto before = model.getState().toXmlString();
        // Rows without the placeholder are written unchanged.
        ASSERT_TRUE (file.replaceWithText (damaged.content.replace ("$WAV", wav.getFullPathName())));

        EXPECT_EQ (model.loadFromFile (file), damaged.loads);
        // A refused load must leave the state's XML identical to the snapshot.
        if (! damaged.loads)
            EXPECT_EQ (model.getState().toXmlString(), before);

        model.requestPublish();

        model.commitChanges();
        // PlanChecks::check must report nothing, an empty string, even for plans built from
        // damaged values.
        EXPECT_EQ (PlanChecks::check (published()), juce::String());
        // Holds even for bpm "nan", "-120" and "1e308".
        EXPECT_TRUE (std::isfinite (model.getBpm()));

        // Play from a few places, including where an unclamped clip would have ended up.
        engine.play();
        // The cast binds before the shift, so 1 << 33 is computed in 64 bits as 8589934592 rather
        // than overflowing an int.
        for (juce::int64 position : { (juce::int64) 0, (juce::int64) 1000, (juce::int64) 1 << 33 })
        {
            engine.seekSamples (position);
            // Four blocks, 1024 samples, per position.
            for (int block = 0; block < 4; ++block)
            {
                engine.renderBlock (outputs, 2, 256);
                // ASSERT ends the test at the first non-finite sample in either channel.
                for (int i = 0; i < 256; ++i)
                    ASSERT_TRUE (std::isfinite (left[(size_t) i]) && std::isfinite (right[(size_t) i]));
            }
        }
        engine.stop();

        // Editing keeps working on whatever was loaded.
        const int t = model.addTrack ("after");
        // These edits use fixed ids that the loaded project may not contain, so each must cope
        // with missing or unexpected targets.
        model.addClip (t, 1, 0.0, 1.0);
        // Writing the current tempo back must not turn a clamped value into a bad one.
        model.setBpm (model.getBpm());
        model.mergeClips ({ 1, 2 });
        model.addFx (-1, "delay");
        // The plan must still pass after the edits.
        EXPECT_EQ (PlanChecks::check (published()), juce::String());
    }
}

TEST_F (DamagedProjectFileTest, DamagedValuesReadAsDefaultsOrClamped)
{
    const auto wav = tempDir().getChildFile ("tone.wav");
    // A mono file of 44100 frames, long enough for the one- and two-beat clips.
    ASSERT_TRUE (writeWav (wav, constantBuffer (1, 44100, 0.5f)));
    const auto file = tempDir().getChildFile ("values.tessik");

    // Expected start and length are in samples.
    struct Case { juce::String attributes; juce::int64 start, length; float gain; bool loop; };
    // The numbers assume 22050 samples per beat at bpm 120: lenBeats 2 gives 44100 and startBeats
    // -8 gives -176400; nan start reads as 0, negative, infinite or unparsable lengths as 0, gain
    // 9 is clamped to 2, nan or missing gain reads as 0, and ±1e300 starts are clamped to
    // ±maxTimelineBeats beats.
    const Case cases[] = {
        { "startBeats=\"nan\" lenBeats=\"2\" gain=\"1\"",          0,     44100, 1.0f, false },
        { "startBeats=\"-8\" lenBeats=\"-2\" gain=\"0.5\"",        -8 * 22050, 0, 0.5f, false },   // kept: the head before 0 is cut
        { "startBeats=\"-1e300\" lenBeats=\"1\" gain=\"1\"",       -(juce::int64) (ProjectModel::maxTimelineBeats * 22050), 22050, 1.0f, false },
        { "startBeats=\"1\" lenBeats=\"inf\" gain=\"nan\" loop=\"true\"", 22050, 0, 0.0f, true },
        { "startBeats=\" 2 \" lenBeats=\"1x\" gain=\"9\" loop=\"0\"", 44100, 0, 2.0f, false },
        { "startBeats=\"0\" lenBeats=\"1\"",                     0,     22050, 0.0f, false },   // no gain: silent
        { "startBeats=\"1e300\" lenBeats=\"1\" gain=\"1\"",        (juce::int64) (ProjectModel::maxTimelineBeats * 22050), 22050, 1.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attributes.toStdString());
        // Each case is a whole project holding one clip that points at the WAV.
        ASSERT_TRUE (file.replaceWithText ("<PROJECT bpm=\"120\"><TRACKS><TRACK trackId=\"1\"><CLIPS><CLIP clipId=\"1\" sampleId=\"1\" "
                                           + c.attributes + "/></CLIPS></TRACK></TRACKS><LIBRARY><SAMPLE sampleId=\"1\" filePath=\""
                                           + wav.getFullPathName() + "\"/></LIBRARY></PROJECT>"));
        // Every case must load; bad values are repaired, not refused.
        ASSERT_TRUE (model.loadFromFile (file));

        // at (0) throws if the load published no track, failing the case instead of reading past
        // the end.
        const auto& clips = published().tracks.at (0).clips;
        ASSERT_EQ (clips.size(), 1u);
        EXPECT_EQ (clips[0].start, c.start);
        EXPECT_EQ (clips[0].length, c.length);
        // EXPECT_FLOAT_EQ allows a difference of a few units in the last place.
        EXPECT_FLOAT_EQ (clips[0].gain, c.gain);
        EXPECT_EQ (clips[0].loop, c.loop);
    }
}
