/*
 * Tests the sample library in two layers. The first layer is pure functions: tempo, key, bucket
 * and role taken from file names, plus search text and source guessing. The second is a fixture
 * that points the samples-folder environment variable at a temp directory and writes small WAVs
 * there. With it the tests cover import, per-file error logging, recursive scanning, the default
 * folder, filtered and limited pulls, sample removal that takes clips with it, and the tag
 * setters. logSince isolates the log lines a step produced, and ScopedEnv keeps environment
 * changes from leaking between tests.
 */
#include "model/ModelTestSupport.h"
#include "common/ChangeCounter.h"
#include "base/Log.h"
#include <algorithm>

#include <cstdlib>
#include <map>

namespace
{
    // Log lines added since a version mark.
    juce::StringArray logSince (int version)
    {
        // Only the last (current version - mark) entries are new. With 10 entries and the version
        // advanced by 3, indices 7..9 are formatted; jmax keeps the start at 0 if more were added
        // than the snapshot holds.
        juce::StringArray lines;
        const auto entries = Log::get().snapshot();
        const int added = Log::get().getVersion() - version;
        for (int i = juce::jmax (0, (int) entries.size() - added); i < (int) entries.size(); ++i)
            lines.add (Log::formatLine (entries[(size_t) i]));
        return lines;
    }

    // Sets an environment variable for one scope and puts the old value back.
    struct ScopedEnv
    {
        // The old value is read before anything is changed, so the destructor can restore it. An
        // empty value means unset rather than set-to-empty.
        ScopedEnv (const char* n, const juce::String& value) : name (n)
        {
            if (auto* old = std::getenv (name))
            {
                hadOld = true;
                oldValue = old;
            }
            if (value.isEmpty())
                ::unsetenv (name);
            else
                ::setenv (name, value.toRawUTF8(), 1);
        }

        // Restores the earlier value, or removes the variable if there was none before.
        ~ScopedEnv()
        {
            if (hadOld)
                ::setenv (name, oldValue.toRawUTF8(), 1);
            else
                ::unsetenv (name);
        }

        // Kept as a pointer, not copied, so the string passed in must outlive this object.
        const char* name;
        bool hadOld = false;
        juce::String oldValue;
    };
}

//==============================================================================
TEST (LibraryNames, FileNamesGiveTempoKeyBucketAndRole)
{
    struct Case
    {
        const char* name;
        double bpm;
        const char* key;
        const char* mode;
        const char* bucket;   // autoBucket with no role and no source, as the browser scan does
        const char* role;     // refineRole of the name with the analysis saying "other"
    };

    // Tempo rules as these rows pin them: a number with a bpm suffix is accepted at 250 while a
    // bare 250 is not, 30 and 1280 are refused, and when several tokens qualify the later one
    // wins.
    const Case cases[] = {
        { "Deep_Loop_124bpm_Am",     124, "A",  "minor", "Other",  "other" },
        { "kick 128 BPM",            128, "",   "",      "Drums",  "kick" },    // pass 1 finds no digits, pass 2 index 1
        { "128_Kick",                128, "",   "",      "Drums",  "kick" },    // leading number only as fallback
        { "128_Kick_130",            130, "",   "",      "Drums",  "kick" },    // a later token wins
        { "Loop_30bpm",              0,   "",   "",      "Other",  "other" },
        { "Loop_250bpm",             250, "",   "",      "Other",  "other" },
        { "Loop_250",                0,   "",   "",      "Other",  "other" },
        { "Loop_5",                  0,   "",   "",      "Other",  "other" },
        { "Loop_1280",               0,   "",   "",      "Other",  "other" },
        { "Loop_bpm",                0,   "",   "",      "Other",  "other" },
        { "Sample_Am_Cmaj",          0,   "A",  "minor", "Other",  "other" },   // first key token wins
        { "Kick__128",               128, "",   "",      "Drums",  "kick" },    // empty token between separators
        { "Bass (F#min) 126",        126, "F#", "minor", "Bass",   "bass" },
        { "Pad-Ebmaj.wet",           0,   "Eb", "major", "Synths", "synth" },
        { "Lead_cminor_140bpm",      140, "C",  "minor", "Synths", "synth" },
        { "Vox_AMIN_95",             95,  "A",  "minor", "Vocals", "vocal" },
        { "Stab_A_Amaj7",            0,   "",   "",      "Other",  "synth" },   // a bare letter and a 7th are no key
        { "Hat_ABmin",               0,   "",   "",      "Drums",  "perc" },    // upper-case B is not a flat
        { "Custom Lead",             0,   "",   "",      "Synths", "perc" },    // "tom" inside custom comes first
        { "Sub Drop",                0,   "",   "",      "Bass",   "bass" },
        { "Acapella_Hook_120",       120, "",   "",      "Vocals", "vocal" },
        { "Drum Groove 174",         174, "",   "",      "Drums",  "drums" },
        { "Ambient Texture",         0,   "",   "",      "Other",  "synth" },
        { "Prime Cut",               0,   "",   "",      "Other",  "perc" },    // "rim" inside prime
        { "Loop_Gm_(128)",           128, "G",  "minor", "Other",  "other" },
        { "Reese_808_2024",          0,   "",   "",      "Other",  "bass" },    // 808 and 2024 are outside the tempo range
        { "Fmajor 99 bpm",           99,  "F",  "major", "Other",  "other" },
        { "",                        0,   "",   "",      "Other",  "other" },
    };

    for (const auto& c : cases)
    {
        // Sentinel values show that parseFilenameMeta overwrites every output, writing 0 and empty
        // strings when a name holds no tempo or key.
        double bpm = -1.0;
        juce::String key = "x", mode = "x";
        ProjectModel::parseFilenameMeta (c.name, bpm, key, mode);
        EXPECT_DOUBLE_EQ (bpm, c.bpm) << c.name;
        EXPECT_EQ (key, c.key) << c.name;
        EXPECT_EQ (mode, c.mode) << c.name;
        EXPECT_EQ (ProjectModel::autoBucket ({}, c.name, {}), c.bucket) << c.name;
        EXPECT_EQ (ProjectModel::refineRole (c.name, "other"), c.role) << c.name;
    }
}

TEST (LibraryNames, KeyTokens)
{
    struct Case { const char* token; bool ok; const char* key; const char* mode; };
    // Root letters are read case-blind, a lower-case b after the root is a flat, a bare root or
    // root with sharp but no mode fails, and a trailing space fails.
    const Case cases[] = {
        { "Am", true, "A", "minor" },   { "F#min", true, "F#", "minor" }, { "Ebmaj", true, "Eb", "major" },
        { "cminor", true, "C", "minor" }, { "AMIN", true, "A", "minor" }, { "gMajor", true, "G", "major" },
        { "Bbm", true, "Bb", "minor" }, { "A", false, "", "" },         { "Amaj7", false, "", "" },
        { "Hm", false, "", "" },        { "", false, "", "" },          { "A#", false, "", "" },
        { "Abpm", false, "", "" },      { "bm", true, "B", "minor" },   { "Dmin ", false, "", "" },
    };

    for (const auto& c : cases)
    {
        // Outputs are only checked on success, so these rows say nothing about what a failed parse
        // leaves behind.
        juce::String key = "unchanged", mode = "unchanged";
        EXPECT_EQ (ProjectModel::parseKeyToken (c.token, key, mode), c.ok) << c.token;
        if (c.ok)
        {
            EXPECT_EQ (key, c.key) << c.token;
            EXPECT_EQ (mode, c.mode) << c.token;
        }
    }
}

TEST (LibraryNames, BucketsFromRoleSourceAndStoredChoice)
{
    struct Case { const char* role; const char* name; const char* source; const char* bucket; };
    // Rows fix the precedence: vocal words and song-like sources beat the role, drums words beat
    // bass words, and the role string must match exactly in case.
    const Case cases[] = {
        { "kick", "Loop 1", "", "Drums" },
        { "kick", "Vocal Chop", "", "Vocals" },      // vocal words beat the role
        { "", "Sub Drop", "", "Bass" },
        { "", "Kick", "song", "Vocals" },             // song material is vocal whatever the name
        { "", "Kick", "youtube", "Vocals" },
        { "bass", "Thing", "manual", "Bass" },
        { "synth", "Thing", "", "Synths" },
        { "perc", "Bass Hit", "", "Drums" },          // drums before bass
        { "Kick", "Thing", "", "Other" },             // role compares exactly
        { "", "Bassline Synth", "", "Bass" },
        { "", "Chord Stack", "", "Synths" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ProjectModel::autoBucket (c.role, c.name, c.source), c.bucket) << c.role << "/" << c.name << "/" << c.source;

    // bucketFor uses a stored bucket when one is set, and otherwise falls back to the automatic
    // choice from name and source.
    juce::ValueTree s (IDs::SAMPLE);
    s.setProperty (IDs::name, "Big Kick", nullptr);
    EXPECT_EQ (ProjectModel::bucketFor (s), "Drums");
    s.setProperty (IDs::bucket, "Other", nullptr);
    EXPECT_EQ (ProjectModel::bucketFor (s), "Other");
    // Clearing the stored bucket falls back again, and the song source then forces Vocals over the
    // kick in the name.
    s.setProperty (IDs::bucket, "", nullptr);
    s.setProperty (IDs::source, "song", nullptr);
    EXPECT_EQ (ProjectModel::bucketFor (s), "Vocals");

    EXPECT_EQ (ProjectModel::kBucketOrder.joinIntoString (","), "Drums,Bass,Synths,Vocals,Other");
    EXPECT_EQ (ProjectModel::refineRole ("Custom Lead", "other"), "perc");
    EXPECT_EQ (ProjectModel::refineRole ("Thing", "bass"), "bass");
    EXPECT_EQ (ProjectModel::refineRole ("Loop_BD_01", "other"), "kick");
}

TEST (LibraryNames, SearchTextAndSource)
{
    juce::ValueTree s (IDs::SAMPLE);
    s.setProperty (IDs::name, "Dark Loop", nullptr);
    s.setProperty (IDs::tags, "Warehouse", nullptr);
    s.setProperty (IDs::musicalKey, "F#", nullptr);
    // Fields are lower-cased and joined with single spaces even when empty, which is why runs of
    // spaces appear where fields are missing.
    EXPECT_EQ (ProjectModel::sampleSearchText (s), "dark loop   warehouse  f#");   // empty fields keep their spaces

    // A recognised folder name in the path decides the source; without one, the fallback argument
    // comes back unchanged.
    EXPECT_EQ (ProjectModel::guessSource (juce::File ("/home/u/Splice/packs/x.wav"), "manual"), "splice");
    EXPECT_EQ (ProjectModel::guessSource (juce::File ("/home/u/packs/x.wav"), "manual"), "manual");
}

//==============================================================================
class LibraryTest : public ModelTest
{
protected:
    juce::File samples;
    std::unique_ptr<ScopedEnv> env;

    // Pointing the override variable at a temp subfolder keeps every library test away from the
    // user's real samples.
    void SetUp() override
    {
        samples = tempDir().getChildFile ("Samples");
        env = std::make_unique<ScopedEnv> (ProjectModel::samplesFolderEnvVar, samples.getFullPathName());
    }

    void TearDown() override
    {
        // The variable is restored before the base teardown runs.
        env.reset();
        ModelTest::TearDown();
    }

    // A short stereo WAV of a quiet constant, as a stand-in for a loop.
    juce::File wav (const juce::String& relativePath, int frames = 441, double fileRate = rate, int channels = 2)
    {
        // Parent folders are created so callers can pass nested relative paths.
        auto f = samples.getChildFile (relativePath);
        f.getParentDirectory().createDirectory();
        EXPECT_TRUE (writeWav (f, constantBuffer (channels, frames, 0.25f), fileRate));
        return f;
    }

    // Counts entries directly under the library node, one per imported sample.
    int librarySize() { return model.library().getNumChildren(); }
};

TEST_F (LibraryTest, ImportWritesTheEntryLogsAndIsUndoable)
{
    // 4800 frames at 48 kHz is 0.1 s; decoded at 44100 Hz it becomes 4800 * 44100 / 48000 = 4410
    // frames, the length checked below.
    const auto file = wav ("Deep_Loop_124bpm_Am.wav", 4800, 48000.0);
    // Taking the mark before importing makes logSince return only the lines this test causes.
    const int mark = Log::get().getVersion();

    const int id = model.loadSampleFile (file, "manual");
    ASSERT_GE (id, 1);

    const auto node = model.findSampleNode (id);
    ASSERT_TRUE (node.isValid());
    EXPECT_EQ (node.getProperty (IDs::name).toString(), "Deep_Loop_124bpm_Am");
    EXPECT_EQ (node.getProperty (IDs::filePath).toString(), file.getFullPathName());
    EXPECT_EQ ((int) node.getProperty (IDs::lengthSamples), 4410);   // decoded at the engine's 44100 Hz
    EXPECT_DOUBLE_EQ ((double) node.getProperty (IDs::sourceSampleRate), 44100.0);
    EXPECT_EQ ((int) node.getProperty (IDs::channels), 2);
    // A fresh import is not yet analysed; tempo and key here come from the file name alone.
    EXPECT_FALSE ((bool) node.getProperty (IDs::analyzed));
    EXPECT_EQ (node.getProperty (IDs::source).toString(), "manual");
    EXPECT_TRUE (node.hasProperty (IDs::tags));
    EXPECT_DOUBLE_EQ ((double) node.getProperty (IDs::detectedBpm), 124.0);
    EXPECT_EQ (node.getProperty (IDs::musicalKey).toString(), "A");
    EXPECT_EQ (node.getProperty (IDs::keyMode).toString(), "minor");
    EXPECT_EQ (model.getSampleStore().get (id)->getNumSamples(), 4410);

    // The expected line includes the indentation that formatted log lines carry and says where the
    // tempo came from.
    EXPECT_TRUE (logSince (mark).contains ("      Imported Deep_Loop_124bpm_Am (124 bpm from name)"))
        << logSince (mark).joinIntoString ("|");
    // Each import becomes its own undo step, so the undo at the end removes only the second one.
    nextStep();

    // Names without tempo or key leave those properties absent.
    const int plain = model.loadSampleFromPath (wav ("splice/Texture.wav").getFullPathName());
    const auto plainNode = model.findSampleNode (plain);
    EXPECT_FALSE (plainNode.hasProperty (IDs::detectedBpm));
    EXPECT_FALSE (plainNode.hasProperty (IDs::musicalKey));
    EXPECT_FALSE (plainNode.hasProperty (IDs::keyMode));
    EXPECT_EQ (plainNode.getProperty (IDs::source).toString(), "splice");
    EXPECT_TRUE (logSince (mark).contains ("      Imported Texture"));

    nextStep();
    model.performUndo();
    EXPECT_FALSE (model.findSampleNode (plain).isValid());
    EXPECT_TRUE (model.findSampleNode (id).isValid());
}

TEST_F (LibraryTest, BadFilesAreSkippedWithOneLineEach)
{
    wav ("good_128.wav");
    samples.getChildFile ("empty.wav").replaceWithText ("");
    samples.getChildFile ("notes.wav").replaceWithText ("these are words, not audio\n");
    // A zero-byte file inside a hidden folder shows hidden folders are scanned and still produce
    // an error line.
    samples.getChildFile ("hidden/.cut.flac").create();
    {   // a RIFF header that promises audio and stops
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        // Sixteen bytes of RIFF/WAVE header and nothing after, with an upper-case extension to
        // show extensions match case-blind.
        out.write ("RIFF\x24\x10\x00\x00WAVEfmt ", 16);
        out.flush();
        samples.getChildFile ("truncated.WAV").replaceWithData (block.getData(), block.getSize());
    }
    // Zero frames counts as a decode failure even though the header is valid.
    wav ("silent_frames.wav", 0);   // a valid header with no frames
    // A dangling link: links are followed, so the error names its target.
    samples.getChildFile ("gone.ogg").createSymbolicLink (samples.getChildFile ("nowhere.ogg"), true);
    samples.getChildFile ("readme.txt").replaceWithText ("not scanned");

    const int mark = Log::get().getVersion();
    // No pack, tempo or bucket filter and a limit of 32, so only decodability decides; one good
    // file arrives.
    EXPECT_EQ (model.pullSamples ({}, 0.0, {}, 32), 1);
    EXPECT_EQ (librarySize(), 1);

    const auto lines = logSince (mark);
    // One error line per file, with the reason after the name.
    for (auto* name : { "empty.wav", "notes.wav", ".cut.flac", "truncated.WAV", "silent_frames.wav", "nowhere.ogg" })
    {
        const auto prefix = juce::String ("[ERR] Could not decode ") + name + ": ";
        // Exactly one line per bad file, starting with the error tag and name and followed by a
        // reason.
        const auto count = std::count_if (lines.begin(), lines.end(), [&] (const juce::String& l) { return l.startsWith (prefix); });
        EXPECT_EQ (count, 1) << name << ": " << lines.joinIntoString ("|");
    }
    // The .txt file is never opened, so no line mentions it.
    EXPECT_FALSE (lines.joinIntoString ("|").contains ("readme"));
    EXPECT_TRUE (lines.contains ("      Pulled 1 sample(s) from the folder"));

    // Direct import of a bad file: -1 and nothing added.
    EXPECT_EQ (model.loadSampleFile (samples.getChildFile ("notes.wav"), "manual"), -1);
    // A relative path is refused with -1 without touching the library.
    EXPECT_EQ (model.loadSampleFromPath ("relative/path.wav"), -1);
    EXPECT_EQ (librarySize(), 1);
}

TEST_F (LibraryTest, ScanIsRecursiveAndKeepsOnlyAudioExtensions)
{
    wav ("Kick_130.wav");
    wav ("packs/deep/Bass_Gm_126bpm.WAV");
    // A WAV in a dot-folder is listed, so the scan descends into hidden directories.
    wav (".hidden/Vox.aiff");
    // These hold text rather than audio, yet they are still listed: the scan goes by extension and
    // does not decode.
    samples.getChildFile ("packs/Pad.mp3").replaceWithText ("x");
    samples.getChildFile ("packs/Song.m4a").replaceWithText ("x");
    samples.getChildFile ("packs/Lead.flac").replaceWithText ("x");
    samples.getChildFile ("packs/Hat.ogg").replaceWithText ("x");
    samples.getChildFile ("packs/Old.aif").replaceWithText ("x");
    // A .png and a name whose last extension is .asd are left out.
    samples.getChildFile ("packs/cover.png").replaceWithText ("x");
    samples.getChildFile ("packs/Loop.wav.asd").replaceWithText ("x");

    std::map<juce::String, ProjectModel::BrowserEntry> byName;
    for (auto& e : model.scanSamplesFolder())
        byName[e.name] = e;

    // Eight entries, keyed by file name without extension.
    EXPECT_EQ (byName.size(), 8u);
    for (auto* n : { "Kick_130", "Bass_Gm_126bpm", "Vox", "Pad", "Song", "Lead", "Hat", "Old" })
        EXPECT_EQ (byName.count (n), 1u) << n;

    const auto& bass = byName["Bass_Gm_126bpm"];
    EXPECT_DOUBLE_EQ (bass.bpm, 126.0);
    EXPECT_EQ (bass.key, "G");
    EXPECT_EQ (bass.mode, "minor");
    EXPECT_EQ (bass.bucket, "Bass");
    EXPECT_TRUE (bass.file.existsAsFile());
    EXPECT_EQ (byName["Kick_130"].bucket, "Drums");
    EXPECT_DOUBLE_EQ (byName["Kick_130"].bpm, 130.0);
    EXPECT_EQ (byName["Vox"].bucket, "Vocals");
}

TEST_F (LibraryTest, SamplesFolderIsCreatedAndDefaultsToTheMusicFolder)
{
    // samplesFolder recreates the folder when it is missing.
    samples.deleteRecursively();
    EXPECT_EQ (ProjectModel::samplesFolder(), samples);
    EXPECT_TRUE (samples.isDirectory());

    // Without the override: <music folder>/Tessik/Samples, with a home of our own.
    const auto home = tempDir().getChildFile ("home");
    home.createDirectory();
    // Clearing the override and pointing HOME at a temp folder makes the default resolve inside
    // that folder, as the isAChildOf check confirms.
    ScopedEnv noOverride (ProjectModel::samplesFolderEnvVar, {});
    ScopedEnv fakeHome ("HOME", home.getFullPathName());
    const auto folder = ProjectModel::samplesFolder();
    // The default is a fixed two-level subfolder of the user music directory.
    EXPECT_EQ (folder, juce::File::getSpecialLocation (juce::File::userMusicDirectory)
                           .getChildFile ("Tessik").getChildFile ("Samples"));
    EXPECT_TRUE (folder.isAChildOf (home));
    EXPECT_TRUE (folder.isDirectory());
}

TEST_F (LibraryTest, PullFiltersAndLimits)
{
    // Forty tiny files whose names share a prefix, enough to exercise both the default limit and
    // the cap.
    for (int i = 0; i < 40; ++i)
        wav ("bulk/Tone_" + juce::String (i) + ".wav", 64);
    wav ("Acme_Kick_128.wav");
    wav ("Acme_Kick_131.wav");
    wav ("Acme_Bass_126.wav");
    wav ("Acme_Hat.wav");
    wav ("acme_snare_129bpm.wav");
    wav ("Other_Kick_128.wav");

    struct Case { const char* pack; double bpm; const char* bucket; int count; int expected; };
    // The tempo filter keeps files within 2 bpm: for 128, 126, 128 and 129 pass, 131 differs by 3
    // and fails, and a name with no tempo never matches.
    const Case cases[] = {
        { "  ACME ", 0.0,   "",      0,   5 },   // prefix trimmed, lower-cased, matched case-blind
        { "acme",    128.0, "",      0,   3 },   // 126, 128 and 129 are within 2; 131 and no tempo are not
        { "",        128.0, "drums", 0,   3 },   // bucket ignores case
        { "acme",    0.0,   "Bass",  0,   1 },
        { "nothing", 0.0,   "",      0,   0 },
        { "tone",    0.0,   "",      0,   8 },   // 0 means 8
        { "tone",    0.0,   "",      -5,  8 },
        { "tone",    0.0,   "",      3,   3 },
        { "tone",    0.0,   "",      100, 32 },  // at most 32
    };

    for (const auto& c : cases)
    {
        // Each case from an empty library: undo the previous pull.
        const int before = librarySize();
        // Committing first means the counter below sees only notifications from this pull.
        model.commitChanges();
        ChangeCounter changes (model);
        // A reference, so it reads the counter's value after the pull rather than a copy taken
        // now.
        const int& structureCalls = changes.count;

        EXPECT_EQ (model.pullSamples (c.pack, c.bpm, c.bucket, c.count), c.expected) << c.pack << " " << c.bpm << " " << c.bucket << " " << c.count;
        EXPECT_EQ (librarySize(), before + c.expected);
        // A pull that adds samples sends one structure notification in total; an empty pull sends
        // none.
        EXPECT_EQ (structureCalls, c.expected > 0 ? 1 : 0) << "one notification for a pull, none when nothing came";
        EXPECT_EQ (model.getUndoManager().getCurrentTransactionName(), "Pull samples");

        model.performUndo();   // one step takes the whole pull back
        EXPECT_EQ (librarySize(), before) << c.pack;
    }

    // Files already in the library are not pulled again.
    EXPECT_EQ (model.pullSamples ("acme", 0.0, "", 0), 5);
    EXPECT_EQ (model.pullSamples ("acme", 0.0, "", 0), 0);
    EXPECT_TRUE (model.isFileInLibrary (samples.getChildFile ("Acme_Hat.wav")));
    EXPECT_FALSE (model.isFileInLibrary (samples.getChildFile ("Other_Kick_128.wav")));
}

TEST_F (LibraryTest, RemovingASampleRemovesItsClipsEverywhereAndUndoRestoresBoth)
{
    const int a = model.loadSampleFile (wav ("A_Loop.wav", 22050), "manual");
    const int b = model.loadSampleFile (wav ("B_Loop.wav", 22050), "manual");
    const int t1 = model.addTrack ("Lane 1");
    const int t2 = model.addTrack ("Lane 2");
    const int a1 = model.addClip (t1, a, 0.0, 4.0);
    const int b1 = model.addClip (t1, b, 4.0, 4.0);
    const int a2 = model.addClip (t1, a, 8.0, 4.0);
    const int a3 = model.addClip (t2, a, 0.0, 8.0);
    // Closing the loads and clip adds makes removeSample a single step whose undo must restore the
    // exact saved XML.
    nextStep();
    const auto before = model.getState().toXmlString();

    // Removing a sample also removes every clip that uses it, on both tracks.
    model.removeSample (a);
    for (int c : { a1, a2, a3 })
        EXPECT_FALSE (model.findClip (c).isValid()) << c;
    EXPECT_TRUE (model.findClip (b1).isValid());
    EXPECT_FALSE (model.findSampleNode (a).isValid());
    EXPECT_TRUE (model.findSampleNode (b).isValid());
    ASSERT_EQ (published().tracks.size(), 2u);
    EXPECT_EQ (published().tracks[0].clips.size(), 1u);
    EXPECT_EQ (published().tracks[1].clips.size(), 0u);
    EXPECT_NE (model.getSampleStore().get (a), nullptr);   // audio stays until the next load

    model.performUndo();
    EXPECT_EQ (model.getState().toXmlString(), before);
    EXPECT_EQ (published().tracks[1].clips.size(), 1u);

    // An id nobody uses changes nothing.
    model.removeSample (9999);
    EXPECT_EQ (model.getState().toXmlString(), before);
}

TEST_F (LibraryTest, TagEditorSettersValidateAndUndo)
{
    const int id = model.loadSampleFile (wav ("Loop_Am_120.wav"), "manual");
    nextStep();

    model.setSampleSource (id, "recorded");
    model.setSampleTags (id, "dark rolling");
    model.setSampleBucket (id, "Synths");
    model.setSampleBpm (id, 126.5);
    // Surrounding spaces are trimmed and the token is parsed into root and mode, giving F# major.
    model.setSampleKey (id, "  F#maj ");
    const auto node = model.findSampleNode (id);
    EXPECT_EQ (node.getProperty (IDs::source).toString(), "recorded");
    EXPECT_EQ (node.getProperty (IDs::tags).toString(), "dark rolling");
    EXPECT_EQ (node.getProperty (IDs::bucket).toString(), "Synths");
    EXPECT_DOUBLE_EQ ((double) node.getProperty (IDs::detectedBpm), 126.5);
    EXPECT_EQ (node.getProperty (IDs::musicalKey).toString(), "F#");
    EXPECT_EQ (node.getProperty (IDs::keyMode).toString(), "major");
    // All five edits above form one undo step, closed here.
    nextStep();

    // Refused values leave everything as it was.
    const auto before = model.getState().toXmlString();
    // Tempos of zero or below, empty keys, sevenths and a non-note letter are all refused, as are
    // ids that are zero, negative or unused.
    model.setSampleBpm (id, 0.0);
    model.setSampleBpm (id, -90.0);
    model.setSampleKey (id, "");
    model.setSampleKey (id, "Amaj7");
    model.setSampleKey (id, "H minor");
    for (int unknown : { 0, -1, id + 100 })
    {
        model.setSampleSource (unknown, "x");
        model.setSampleTags (unknown, "x");
        model.setSampleBucket (unknown, "x");
        model.setSampleBpm (unknown, 100.0);
        model.setSampleKey (unknown, "Am");
    }
    EXPECT_EQ (model.getState().toXmlString(), before);

    // One undo restores the import-time values taken from the file name: manual source, 120 bpm,
    // key A.
    model.performUndo();
    EXPECT_EQ (node.getProperty (IDs::source).toString(), "manual");
    EXPECT_DOUBLE_EQ ((double) node.getProperty (IDs::detectedBpm), 120.0);
    EXPECT_EQ (node.getProperty (IDs::musicalKey).toString(), "A");
}
