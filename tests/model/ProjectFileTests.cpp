/*
 * Tests for saving and loading project files and for how audio is stored beside them.
 * ProjectFileTest builds a project that touches every kind of node, saves it, and loads it into a
 * second model on its own engine. It then compares the file text, values read back through the
 * tree readers, and the plans both models publish. Other tests check that loads into a used model
 * remap sample ids through one mapping and move the id counters on, and that refused loads or
 * failed saves leave the model and the disk as they were. RenderFileTest adds audio that exists
 * only in memory and checks that saving writes it to a Samples folder beside the file, reusing
 * matching files and never overwriting foreign ones.
 */
#include "ModelTestSupport.h"
#include "assistant/SampleAnalyser.h"
#include <set>

using namespace TreeRead;

namespace
{
    // Strips are compared field by field so a failure names the field; the ASSERT on the effect
    // count returns before indexing past the shorter chain.
    void expectSameStrip (const MixerStrip& a, const MixerStrip& b)
    {
        EXPECT_EQ (a.gain, b.gain);
        EXPECT_EQ (a.pan, b.pan);
        EXPECT_EQ (a.audible, b.audible);
        // The bands are compared whole with their own operator==, so a failure says only that some
        // band differs.
        EXPECT_TRUE (a.low == b.low && a.mid == b.mid && a.high == b.high);
        ASSERT_EQ (a.fx.size(), b.fx.size());
        for (size_t i = 0; i < a.fx.size(); ++i)
        {
            EXPECT_EQ (a.fx[i].type, b.fx[i].type);
            EXPECT_EQ (a.fx[i].bypass, b.fx[i].bypass);
            EXPECT_EQ (a.fx[i].p0, b.fx[i].p0);
            EXPECT_EQ (a.fx[i].p1, b.fx[i].p1);
            EXPECT_EQ (a.fx[i].p2, b.fx[i].p2);
        }
    }

    // Everything the engine would play, compared field by field; samples by content.
    void expectSamePlan (const EngineSnapshot& a, const EngineSnapshot& b)
    {
        // The size ASSERTs return from this helper before a loop can index past the smaller
        // container; gtest still records the failure.
        ASSERT_EQ (a.tracks.size(), b.tracks.size());
        for (size_t t = 0; t < a.tracks.size(); ++t)
        {
            const auto& ta = a.tracks[t];
            const auto& tb = b.tracks[t];
            EXPECT_EQ (ta.trackId, tb.trackId);
            expectSameStrip (ta.strip, tb.strip);

            ASSERT_EQ (ta.clips.size(), tb.clips.size());
            for (size_t i = 0; i < ta.clips.size(); ++i)
            {
                const auto& ca = ta.clips[i];
                const auto& cb = tb.clips[i];
                EXPECT_EQ (ca.start, cb.start);
                EXPECT_EQ (ca.length, cb.length);
                EXPECT_EQ (ca.gain, cb.gain);
                EXPECT_EQ (ca.loop, cb.loop);
                EXPECT_EQ (ca.reverse, cb.reverse);
                EXPECT_EQ (ca.srcOffset, cb.srcOffset);
                EXPECT_EQ (ca.srcLen, cb.srcLen);
                EXPECT_EQ (ca.fadeIn, cb.fadeIn);
                EXPECT_EQ (ca.fadeOut, cb.fadeOut);
                EXPECT_EQ (ca.xfadeIn, cb.xfadeIn);
                EXPECT_EQ (ca.xfadeOut, cb.xfadeOut);
                EXPECT_EQ (ca.phase, cb.phase);
                // Samples are compared by frame count and first value, not by pointer, because the
                // two plans come from models with separate stores.
                ASSERT_TRUE (ca.sample != nullptr && cb.sample != nullptr);
                EXPECT_EQ (ca.sample->getNumSamples(), cb.sample->getNumSamples());
                EXPECT_EQ (ca.sample->buffer.getSample (0, 0), cb.sample->buffer.getSample (0, 0));
            }

            ASSERT_EQ (ta.lanes.size(), tb.lanes.size());
            for (size_t l = 0; l < ta.lanes.size(); ++l)
            {
                EXPECT_EQ (ta.lanes[l].target, tb.lanes[l].target);
                ASSERT_EQ (ta.lanes[l].points.size(), tb.lanes[l].points.size());
                for (size_t p = 0; p < ta.lanes[l].points.size(); ++p)
                {
                    EXPECT_EQ (ta.lanes[l].points[p].pos, tb.lanes[l].points[p].pos);
                    EXPECT_EQ (ta.lanes[l].points[p].value, tb.lanes[l].points[p].value);
                }
            }
        }
        expectSameStrip (a.master, b.master);
    }

    // Sample ids are rewritten by the load itself; everything else keeps its text.
    bool everyPropertyIsText (const juce::ValueTree& node)
    {
        // Recurses through the whole tree. After a load every property must be held as a string,
        // except sampleId, which the load writes afresh.
        for (int i = 0; i < node.getNumProperties(); ++i)
            if (node.getPropertyName (i) != IDs::sampleId && ! node.getProperty (node.getPropertyName (i)).isString())
                return false;
        for (const auto& child : node)
            if (! everyPropertyIsText (child))
                return false;
        return true;
    }
}

class ProjectFileTest : public ModelTest
{
protected:
    // A project touching every kind of node: two WAV-backed samples, clips with
    // trims, fades, warp and reverse, automation, effects, markers, master settings.
    void buildRichProject()
    {
        // The two WAVs differ in channels, length and value: half a second of mono at 0.25 and one
        // second of stereo at 0.5, at 44100 Hz.
        const auto a = tempDir().getChildFile ("kick.wav");
        const auto b = tempDir().getChildFile ("bass.wav");
        ASSERT_TRUE (writeWav (a, constantBuffer (1, 22050, 0.25f)));
        ASSERT_TRUE (writeWav (b, constantBuffer (2, 44100, 0.5f)));

        const int t1 = model.addTrack ("Lane 1");
        const int t2 = model.addTrack ("Bass");
        // Unlike librarySample, addLibraryFile also records path, length, rate and channel count,
        // and appends through the undo manager.
        const int s1 = addLibraryFile (a);
        const int s2 = addLibraryFile (b);

        const int c1 = model.addClip (t1, s1, 0.0, 4.0);
        const int c2 = model.addClip (t2, s2, 2.5, 3.0);
        const int c3 = model.addClip (t2, s2, 5.0, 1.75);
        model.setClipFades (c1, 0.5, 0.25);
        model.setClipGain (c2, 0.8);
        model.setClipReverse (c3, true);
        model.setClipSourceOffset (c3, 0.125);
        model.resizeClipRight (c2, 1.0);
        model.setClipTranspose (c1, 0);
        // The split takes the next clip id, 4. The later clip c4 is then 5 and its split part 6,
        // and the round-trip test looks clips up by these numbers.
        model.splitClip (c1, 1.5);

        model.setTrackVol (t1, 0.7);
        model.setTrackPan (t2, -0.3);
        model.setTrackMute (t2, true);
        model.setTrackEqMid (t1, 4.5);
        model.setTrackMidFreq (t2, 2500.0);
        model.setMasterVol (0.9);
        model.setMasterEqHigh (-3.0);

        model.addAutomationPoint (t1, "gain", 0.0, 0.2);
        model.addAutomationPoint (t1, "gain", 8.0, 1.1);
        model.addAutomationPoint (t2, "eqLow", 2.0, -7.25);

        model.addFx (t1, "delay");
        model.setFxParam (t1, 0, 1, 0.33);
        model.setFxBypass (t1, 0, true);
        // Track -1 addresses the master chain.
        model.applyFxPreset (-1, "Wide Space");

        model.addMarker ("Intro", 0.0);
        model.addMarker ("Drop", 32.0);
        model.setBpm (126.0);

        // Warp settings, and a warped loop split part way through a pass.
        const int c4 = model.addClip (t2, s2, 8.0, 6.0);
        model.setClipWarp (c4, "repitch", 124.0);
        model.setClipTranspose (c4, 3);
        // The round-trip test expects the second part, clip 6, to read back a source phase of 1.5.
        model.splitClip (c4, 9.5);
        model.setClipWarp (c3, "stretch", 0.0);

        // A melody with its notes, and the labels the melody and vocal tools write.
        model.addNote (c2, 60, 0.0, 0.5);
        model.addNote (c2, 63, 0.5, 0.25);
        // Melody key, mode and label are set straight on the node with no undo manager.
        auto withMelody = model.findClip (c2);
        withMelody.setProperty (IDs::melodyKey, "A", nullptr);
        withMelody.setProperty (IDs::melodyMode, "minor", nullptr);
        withMelody.setProperty (IDs::clipLabel, "hey now", nullptr);

        // The analysis fields, and the ones the tag editor and the browser write.
        auto* features = new juce::DynamicObject();
        features->setProperty ("bpm", 128.0);
        features->setProperty ("energy", 0.71);
        features->setProperty ("role", "kick");
        features->setProperty ("moods", juce::Array<juce::var> { "dark", "driving" });
        // The round-trip test expects this mixed list saved as the text 0.1,0.25,3, and the moods
        // as "dark driving".
        features->setProperty ("vec", juce::Array<juce::var> { 0.1, 0.25, 3 });
        auto* reply = new juce::DynamicObject();
        reply->setProperty ("ok", true);
        reply->setProperty ("features", juce::var (features));
        // The reply has ok plus a features object; the round-trip test later reads detectedBpm
        // 128, key F#, energy, moods and featVec from s1's entry.
        ASSERT_TRUE (SampleAnalyser::applySampleAnalysis (model, s1, juce::var (reply), 0.0, "F#", "minor"));
        model.setSampleTags (s2, "warm sub");
        model.setSampleBucket (s2, "Bass");
        model.setSampleSource (s2, "splice");
        model.setSampleKey (s2, "Cmaj");
        model.setSampleBpm (s2, 124.0);
    }

    // Every property the project tree can hold.
    static juce::StringArray allProperties()
    {
        // Each name here must appear somewhere in the saved fixture, so a property added to the
        // format without being used in buildRichProject fails the save-load test under its own
        // name.
        return { "bpm", "name", "trackId", "color", "vol", "pan", "mute", "solo", "eqLowGain", "eqLowFreq",
                 "eqMidGain", "eqMidFreq", "eqMidQ", "eqHighGain", "eqHighFreq", "fxType", "bypass", "p0", "p1",
                 "p2", "p3", "clipId", "sampleId", "startBeats", "lenBeats", "gain", "loop", "srcOffset", "srcLen",
                 "srcPhase", "fadeIn", "fadeOut", "reverse", "clipLabel", "warpMode", "clipBpm", "transpose", "pitch",
                 "noteStart", "noteLen", "melodyKey", "melodyMode", "extractedAt", "target", "atBeat", "value",
                 "markerId", "beat", "filePath", "lengthSamples", "sourceSampleRate", "channels", "analyzed",
                 "detectedBpm", "musicalKey", "keyMode", "energy", "role", "moods", "featVec", "source", "tags",
                 "bucket" };
    }

    // Walks the XML depth first into a set, so a name used on many nodes counts once.
    static void collectAttributes (const juce::XmlElement& e, std::set<juce::String>& names)
    {
        for (int i = 0; i < e.getNumAttributes(); ++i)
            names.insert (e.getAttributeName (i));
        for (auto* child : e.getChildIterator())
            collectAttributes (*child, names);
    }

    // Both models with every warp render in, and plans built from them.
    static void settle (ProjectModel& m)
    {
        m.commitChanges();   // the plan of the edits so far asks for the warp renders
        // A false result, where the renders do not finish in time, fails the test here.
        ASSERT_TRUE (m.getWarpCache().waitUntilIdle (60000));
        // The cache is dropped and a plan requested so the final flush publishes a fresh plan that
        // includes the finished renders.
        m.invalidateSnapshotCache();
        m.requestPublish();
        m.commitChanges();
    }

    int addLibraryFile (const juce::File& f)
    {
        // The sample is loaded at the engine's current rate.
        auto sample = model.getSampleStore().load (f, engine.getSampleRate());
        EXPECT_NE (sample, nullptr);
        juce::ValueTree entry (IDs::SAMPLE);
        entry.setProperty (IDs::sampleId, sample->id, nullptr);
        entry.setProperty (IDs::name, sample->name, nullptr);
        entry.setProperty (IDs::filePath, f.getFullPathName(), nullptr);
        entry.setProperty (IDs::lengthSamples, sample->getNumSamples(), nullptr);
        entry.setProperty (IDs::sourceSampleRate, sample->sampleRate, nullptr);
        entry.setProperty (IDs::channels, sample->getNumChannels(), nullptr);
        entry.setProperty (IDs::analyzed, false, nullptr);
        model.library().appendChild (entry, &model.getUndoManager());
        return sample->id;
    }
};

TEST_F (ProjectFileTest, SaveLoadSaveGivesTheSameFileAndTheSamePlan)
{
    buildRichProject();
    const auto first = tempDir().getChildFile ("song.tessik");
    const auto second = tempDir().getChildFile ("again.tessik");
    ASSERT_TRUE (model.saveToFile (first));

    // The fixture holds every property a project can hold.
    std::set<juce::String> saved;
    const auto xml = juce::parseXML (first);
    ASSERT_NE (xml, nullptr);
    collectAttributes (*xml, saved);
    // Every known property must appear in the saved XML, which proves the fixture covers the whole
    // format.
    for (const auto& name : allProperties())
        EXPECT_EQ (saved.count (name), 1u) << name.toStdString() << " is not in the fixture";

    // A second application run: a fresh engine and model.
    AudioEngine engine2 { false };
    // A separate engine and model stand for a fresh application run, with nothing shared with the
    // first model's store.
    ProjectModel loaded { engine2 };
    ASSERT_TRUE (loaded.loadFromFile (first));
    EXPECT_TRUE (everyPropertyIsText (loaded.getState()));
    // A load leaves no undo history.
    EXPECT_FALSE (loaded.canUndo());
    // Loading also sets the engine's tempo, the 126 from setBpm in the fixture.
    EXPECT_DOUBLE_EQ (engine2.getBpm(), 126.0);

    ASSERT_TRUE (loaded.saveToFile (second));
    // The second save must match the first byte for byte, so load followed by save changes nothing
    // in this fixture.
    EXPECT_EQ (first.loadFileAsString(), second.loadFileAsString());

    settle (model);
    settle (loaded);
    // The plans are compared twice: once built fresh at 44100 and once as published to each
    // engine.
    expectSamePlan (*model.buildSnapshot (44100.0), *loaded.buildSnapshot (44100.0));
    expectSamePlan (published(), *engine2.getSnapshotHolder().get());

    // The readers see the same numbers and flags through text.
    const auto c = loaded.findClip (3);
    EXPECT_TRUE (readBool (c, IDs::reverse));
    EXPECT_DOUBLE_EQ (readDouble (c, IDs::srcOffset), 0.125);
    EXPECT_EQ (readString (c, IDs::warpMode), "stretch");
    EXPECT_EQ (readInt (c, IDs::clipId), 3);
    EXPECT_TRUE (readBool (loaded.findTrack (2), IDs::mute));
    // Because the default here is true, this check passes only if mute was stored and read back as
    // false.
    EXPECT_FALSE (readBool (loaded.findTrack (1), IDs::mute, true));
    EXPECT_DOUBLE_EQ (loaded.getBpm(), 126.0);

    const auto warped = loaded.findClip (6);
    EXPECT_DOUBLE_EQ (readDouble (warped, IDs::clipBpm), 124.0);
    EXPECT_EQ (readInt (warped, IDs::transpose), 3);
    EXPECT_DOUBLE_EQ (readDouble (warped, IDs::srcPhase), 1.5);
    EXPECT_EQ (loaded.effectiveSrcBpm (warped), 124.0);

    // Clip 2 carries the two notes added to c2; the second is midi 63, starting at 0.5 beats and
    // lasting 0.25.
    const auto notes = loaded.collectMelodyNotes (2);
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_EQ (notes[1].midi, 63);
    EXPECT_DOUBLE_EQ (notes[1].start, 0.5);
    EXPECT_DOUBLE_EQ (notes[1].length, 0.25);
    // extractedAt is compared between the two models, not against a fixed value.
    EXPECT_EQ (loaded.melodyExtractedAt (2), model.melodyExtractedAt (2));
    EXPECT_EQ (readString (loaded.findClip (2), IDs::clipLabel), "hey now");

    const auto kick = loaded.library().getChild (0);
    EXPECT_TRUE (readBool (kick, IDs::analyzed));
    EXPECT_DOUBLE_EQ (readDouble (kick, IDs::detectedBpm), 128.0);
    EXPECT_EQ (readString (kick, IDs::musicalKey), "F#");
    // List features are stored as text, moods separated by spaces and the vector by commas.
    EXPECT_EQ (readString (kick, IDs::moods), "dark driving");
    EXPECT_EQ (readString (kick, IDs::featVec), "0.1,0.25,3");
    EXPECT_DOUBLE_EQ (readDouble (kick, IDs::energy), 0.71);
    // bucketFor reads the bucket that setSampleBucket set on the second entry.
    EXPECT_EQ (ProjectModel::bucketFor (loaded.library().getChild (1)), "Bass");
}

TEST_F (ProjectFileTest, LoadingIntoAUsedModelRemapsIdsWithOneMapping)
{
    // Three entries stored as 1, 2, 3 whose clips play distinct audio.
    juce::String library, clips;
    // The three files hold 4410 frames each, at the constants 0.1, 0.2 and 0.3, so the plan shows
    // which file each clip plays.
    for (int i = 1; i <= 3; ++i)
    {
        const auto f = tempDir().getChildFile ("s" + juce::String (i) + ".wav");
        ASSERT_TRUE (writeWav (f, constantBuffer (1, 4410, 0.1f * (float) i)));
        library << "<SAMPLE sampleId=\"" << i << "\" name=\"s" << i << "\" filePath=\"" << f.getFullPathName() << "\"/>";
        // Clips 11 to 13 each refer to sample i and start at beat i.
        clips << "<CLIP clipId=\"" << (10 + i) << "\" sampleId=\"" << i << "\" startBeats=\"" << i
              << "\" lenBeats=\"0.5\" gain=\"1\" loop=\"0\" srcOffset=\"0\" srcLen=\"0\" fadeIn=\"0\" fadeOut=\"0\"/>";
    }
    const auto file = tempDir().getChildFile ("ids.plinthmoor");
    ASSERT_TRUE (file.replaceWithText ("<PROJECT bpm=\"120\" name=\"x\"><TRACKS><TRACK trackId=\"1\" name=\"Lane 1\"><FXCHAIN/><CLIPS>"
                                       + clips + "</CLIPS></TRACK></TRACKS><LIBRARY>" + library
                                       + "</LIBRARY><MARKERS/><MASTER/></PROJECT>"));

    storeSample (1.0);   // one sample imported since start-up: the store's next id is 2
    ASSERT_TRUE (model.loadFromFile (file));

    juce::Array<int> ids;
    for (const auto& e : model.library())
        ids.add (readInt (e, IDs::sampleId));
    // The stored ids 1, 2, 3 become 2, 3, 4: a single mapping applied to every entry, starting
    // from the store's next free id.
    EXPECT_EQ (ids, juce::Array<int> ({ 2, 3, 4 }));

    const auto& planned = published().tracks.at (0).clips;
    ASSERT_EQ (planned.size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR (planned[(size_t) i].sample->buffer.getSample (0, 0), 0.1f * (float) (i + 1), 1.0e-5);
        // Clip references follow the same mapping, so clip 11, which named sample 1, now names 2.
        EXPECT_EQ (readInt (model.findClip (11 + i), IDs::sampleId), 2 + i);
    }

    // Counters follow the loaded ids.
    EXPECT_EQ (model.addClip (1, 2, 0.0, 1.0), 14);
    // As with clip ids, which continue after the loaded 13, track ids continue after the loaded
    // track 1.
    EXPECT_EQ (model.addTrack ("Lane 2"), 2);
}

TEST_F (ProjectFileTest, MissingFilesKeepTheirEntriesWithIdsNoOneElseGets)
{
    const auto present = tempDir().getChildFile ("here.wav");
    ASSERT_TRUE (writeWav (present, constantBuffer (1, 4410, 0.5f)));

    // Entry 5 has no file, entry 6 is a merged render (no path), entry 7 exists.
    const auto file = tempDir().getChildFile ("missing.tessik");
    // Clip 4 refers to sample 8, which has no library entry, and clip 57 sets the highest clip id.
    ASSERT_TRUE (file.replaceWithText (
        "<PROJECT bpm=\"120\"><TRACKS><TRACK trackId=\"3\"><CLIPS>"
        "<CLIP clipId=\"57\" sampleId=\"5\" startBeats=\"0\" lenBeats=\"1\" gain=\"1\"/>"
        "<CLIP clipId=\"2\" sampleId=\"6\" startBeats=\"1\" lenBeats=\"1\" gain=\"1\"/>"
        "<CLIP clipId=\"3\" sampleId=\"7\" startBeats=\"2\" lenBeats=\"1\" gain=\"1\"/>"
        "<CLIP clipId=\"4\" sampleId=\"8\" startBeats=\"3\" lenBeats=\"1\" gain=\"1\"/>"
        "</CLIPS></TRACK></TRACKS><LIBRARY>"
        "<SAMPLE sampleId=\"5\" name=\"gone\" filePath=\"/nonexistent/gone.wav\"/>"
        "<SAMPLE sampleId=\"6\" name=\"Merged 2 clips\" source=\"merged\"/>"
        "<SAMPLE sampleId=\"7\" name=\"here\" filePath=\"" + present.getFullPathName() + "\"/>"
        "</LIBRARY><MARKERS/><MASTER/></PROJECT>"));

    const int markerBefore = model.addMarker ("m", 0.0);
    ASSERT_TRUE (model.loadFromFile (file));

    // All three entries survive with distinct ids, including the one whose file is missing and the
    // merged one with no path.
    ASSERT_EQ (model.library().getNumChildren(), 3);
    std::set<int> ids;
    for (const auto& e : model.library())
        ids.insert (readInt (e, IDs::sampleId));
    EXPECT_EQ (ids.size(), 3u);

    // Every clip stays; only the one with audio plays.
    EXPECT_EQ (model.tracks().getChild (0).getChildWithName (IDs::CLIPS).getNumChildren(), 4);
    // Only clip 3 has audio on disk. It starts at beat 2, which at 120 bpm and 44100 Hz is 2 ×
    // 22050 frames.
    ASSERT_EQ (published().tracks.at (0).clips.size(), 1u);
    EXPECT_EQ (published().tracks[0].clips[0].start, 2 * 22050);

    // Later samples never take an id the library already holds, nor the orphan clip's.
    const int orphanId = readInt (model.findClip (4), IDs::sampleId);
    // Five new samples must avoid both the library's ids and the id that clip 4 still carries.
    for (int i = 0; i < 5; ++i)
    {
        const int fresh = storeSample (1.0);
        EXPECT_EQ (ids.count (fresh), 0u);
        EXPECT_NE (fresh, orphanId);
    }
    // Clip 57 still refers to the first entry after remapping, even though that entry's file is
    // missing.
    EXPECT_EQ (readInt (model.findClip (57), IDs::sampleId), readInt (model.library().getChild (0), IDs::sampleId));

    // Counters: clip ids continue above 57, the marker counter is not lowered.
    EXPECT_EQ (model.addClip (3, 1, 0.0, 1.0), 58);
    // Track ids continue after the loaded track 3.
    EXPECT_EQ (model.addTrack ("x"), 4);
    EXPECT_EQ (model.markers().getNumChildren(), 0);
    // The file had no markers, yet the counter continues from the marker made before loading
    // instead of starting over.
    EXPECT_EQ (model.addMarker ("n", 0.0), markerBefore + 1);
}

TEST_F (ProjectFileTest, RefusedFilesChangeNothing)
{
    const int t = model.addTrack ("Lane 1");
    model.addClip (t, librarySample (4.0), 0.0, 4.0);
    const auto xml = model.getState().toXmlString();
    const int nextSample = model.getSampleStore().getNextId();

    const auto file = tempDir().getChildFile ("bad.tessik");
    // Empty text, binary bytes, a wrong root, an unclosed root, plain text and two roots must each
    // be refused.
    for (const char* content : { "", "\x01\x02 binary", "<TRACKS/>", "<PROJECT bpm=\"1\">", "not xml at all",
                                 "<?xml version=\"1.0\"?><PROJECT/><PROJECT/>" })
    {
        ASSERT_TRUE (file.replaceWithText (content));
        EXPECT_FALSE (model.loadFromFile (file)) << content;
        // A refused load leaves the tree, the undo history, the store's next id and the stored
        // sample with id 1 as they were.
        EXPECT_EQ (model.getState().toXmlString(), xml);
        EXPECT_TRUE (model.canUndo());
        EXPECT_EQ (model.getSampleStore().getNextId(), nextSample);
        EXPECT_NE (model.getSampleStore().get (1), nullptr);
    }

    // A missing file and a folder are refused too.
    EXPECT_FALSE (model.loadFromFile (tempDir().getChildFile ("absent.tessik")));
    EXPECT_FALSE (model.loadFromFile (tempDir()));
}

TEST_F (ProjectFileTest, AFailedSaveLeavesThePreviousFileIntact)
{
    const auto target = tempDir().getChildFile ("keep.tessik");
    ASSERT_TRUE (target.replaceWithText ("previous content"));

    // writeFileSafely hands a stream to the writer callback, and a false return fails the whole
    // write.
    const bool written = ProjectModel::writeFileSafely (target, [] (juce::OutputStream& out)
    {
        out << "half a project";
        return false;   // the writer fails midway
    });

    EXPECT_FALSE (written);
    EXPECT_EQ (target.loadFileAsString(), "previous content");
    // Only the original file remains; nothing partial is left beside it.
    EXPECT_EQ (tempDir().getNumberOfChildFiles (juce::File::findFiles), 1);

    // A save into a folder that does not exist, or onto a folder's own path, fails.
    EXPECT_FALSE (model.saveToFile (tempDir().getChildFile ("no such folder").getChildFile ("x.tessik")));
    EXPECT_FALSE (model.saveToFile (tempDir()));

    ASSERT_TRUE (model.saveToFile (target));
    EXPECT_TRUE (target.loadFileAsString().contains ("<PROJECT"));
    // A real save replaces the target and leaves no extra files.
    EXPECT_EQ (tempDir().getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST_F (ProjectFileTest, ANewProjectSavesAsTheDocumentedXml)
{
    const auto file = tempDir().getChildFile ("Untitled.tessik");
    ASSERT_TRUE (model.saveToFile (file));

    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PROJECT"));
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("bpm"), 120.0);
    EXPECT_EQ (xml->getStringAttribute ("name"), "Untitled");
    // The four children match the sections TRACKS, LIBRARY, MARKERS and MASTER used by the
    // hand-written files in these tests.
    EXPECT_EQ (xml->getNumChildElements(), 4);
    const auto* masterXml = xml->getChildByName ("MASTER");
    ASSERT_NE (masterXml, nullptr);
    // The master element carries all eleven attributes even when untouched, with mute written as
    // the text 0.
    EXPECT_EQ (masterXml->getNumAttributes(), 11);
    EXPECT_EQ (masterXml->getStringAttribute ("mute"), "0");
    EXPECT_TRUE (file.loadFileAsString().startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
}

//==============================================================================
namespace
{
    // The audio every clip of the project plays, in track and clip order.
    std::vector<LoadedSample::Ptr> clipAudio (ProjectModel& m)
    {
        std::vector<LoadedSample::Ptr> audio;
        // Only clips with audio appear in a plan, so clips without audio add nothing to the list.
        const auto plan = m.buildSnapshot (44100.0);
        for (const auto& t : plan->tracks)
            for (const auto& c : t.clips)
                audio.push_back (c.sample);
        return audio;
    }

    void expectSameAudio (const std::vector<LoadedSample::Ptr>& a, const std::vector<LoadedSample::Ptr>& b)
    {
        ASSERT_EQ (a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i)
            EXPECT_TRUE (TestAudio::sameAudio (a[i]->buffer, b[i]->buffer)) << "clip " << i;
    }

    juce::StringArray filesIn (const juce::File& folder)
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
            names.add (f.getFileName());
        // The names are sorted case-sensitively so the result can be compared with a literal list
        // in a fixed order.
        names.sort (false);
        return names;
    }
}

class RenderFileTest : public ProjectFileTest
{
protected:
    // A merge, a synth render and a transition: audio that exists nowhere but in memory.
    void makeRenders()
    {
        const int t = model.addTrack ("Lane 1");
        const int s = librarySample (8.0);
        // Two one-beat clips of the same 8-beat sample, the second one reversed, are merged into a
        // new render.
        const int a = model.addClip (t, s, 0.0, 1.0);
        const int b = model.addClip (t, s, 3.0, 1.0);
        model.setClipReverse (b, true);
        model.mergeClips ({ a, b });
        // Two notes rendered with the acid preset in A make a second render, saved later as "Acid
        // A.wav".
        model.renderNotesToTrack ({ { 57, 0.0, 1.0 }, { 60, 1.0, 0.5 } }, "acid", 0, 4.0, "A");
        // A positive return means the riser transition was placed on track t at beat 8.
        ASSERT_GT (model.addTransition (ProjectModel::transitionRiser, t, 8.0, 1.0), 0);
    }
};

TEST_F (RenderFileTest, RendersAreSavedBesideTheProjectAndReopenPlayingTheSame)
{
    makeRenders();
    const auto expected = clipAudio (model);
    // makeRenders must leave exactly three playable clips.
    ASSERT_EQ (expected.size(), 3u);
    const auto before = model.getState().toXmlString();

    const auto song = tempDir().getChildFile ("song.tessik");
    ASSERT_TRUE (model.saveToFile (song));

    // One WAV per render, named after it; the entries in the file point at them,
    // while the document in memory is unchanged by saving.
    const auto folder = tempDir().getChildFile ("song Samples");
    EXPECT_EQ (filesIn (folder), juce::StringArray ({ "Acid A.wav", "Merged 2 clips.wav", "Riser.wav", "loop.wav" }));
    // Saving puts the paths into the file only; the tree in memory is unchanged.
    EXPECT_EQ (model.getState().toXmlString(), before);
    const auto xml = juce::parseXML (song);
    ASSERT_NE (xml, nullptr);
    int withPaths = 0;
    for (auto* entry : xml->getChildByName ("LIBRARY")->getChildIterator())
        if (juce::File (entry->getStringAttribute ("filePath")).getParentDirectory() == folder)
            ++withPaths;
    EXPECT_EQ (withPaths, 4) << "three renders and the sample the merge came from";

    // Another run opens it with every clip playing what it played.
    AudioEngine engine2 { false };
    ProjectModel reopened { engine2 };
    ASSERT_TRUE (reopened.loadFromFile (song));
    expectSameAudio (clipAudio (reopened), expected);

    // Saving it again in place writes nothing new.
    const auto modified = juce::File (folder.getChildFile ("Riser.wav")).getLastModificationTime();
    // The pause lets a rewrite show in the modification time, so an unchanged time proves
    // Riser.wav was not written again.
    juce::Thread::sleep (20);
    ASSERT_TRUE (reopened.saveToFile (song));
    EXPECT_EQ (filesIn (folder).size(), 4);
    EXPECT_EQ (folder.getChildFile ("Riser.wav").getLastModificationTime(), modified);

    // "Save as" takes the audio along: the copy opens without the first folder.
    const auto other = tempDir().getChildFile ("elsewhere").getChildFile ("remix.tessik");
    ASSERT_TRUE (other.getParentDirectory().createDirectory());
    ASSERT_TRUE (reopened.saveToFile (other));
    // "Save as" copies all four files into a new Samples folder named after the new file; deleting
    // the first folder next proves the copy stands alone.
    EXPECT_EQ (filesIn (other.getParentDirectory().getChildFile ("remix Samples")).size(), 4);
    ASSERT_TRUE (folder.deleteRecursively());

    AudioEngine engine3 { false };
    ProjectModel copy { engine3 };
    ASSERT_TRUE (copy.loadFromFile (other));
    expectSameAudio (clipAudio (copy), expected);

    // A project moved together with its samples folder finds them there.
    const auto moved = tempDir().getChildFile ("moved");
    // Moving the whole folder changes every absolute path, yet the load still finds the audio
    // beside the moved project.
    ASSERT_TRUE (other.getParentDirectory().moveFileTo (moved));
    AudioEngine engine4 { false };
    ProjectModel movedModel { engine4 };
    ASSERT_TRUE (movedModel.loadFromFile (moved.getChildFile ("remix.tessik")));
    expectSameAudio (clipAudio (movedModel), expected);
}

TEST_F (RenderFileTest, TheSamplesFolderFollowsTheFileBeingWritten)
{
    makeRenders();

    // A save into another folder (a recovery copy, say) writes there, and the
    // next save under the project's own name still writes beside it.
    const auto recovery = tempDir().getChildFile ("data").getChildFile ("Untitled.tessik");
    ASSERT_TRUE (recovery.getParentDirectory().createDirectory());
    ASSERT_TRUE (model.saveToFile (recovery));
    // The Samples folder takes the name of the file being written and sits in that file's own
    // folder.
    EXPECT_EQ (filesIn (recovery.getParentDirectory().getChildFile ("Untitled Samples")).size(), 4);

    const auto song = tempDir().getChildFile ("song.tessik");
    ASSERT_TRUE (model.saveToFile (song));
    EXPECT_EQ (filesIn (tempDir().getChildFile ("song Samples")).size(), 4);
    // The project's own file refers to its own Samples folder, not to the recovery copy's.
    EXPECT_FALSE (song.loadFileAsString().contains ("Untitled Samples"));
}

// Restoring a recovery copy and saving it to its own file, run after run,
// keeps one file per render: the files already there with the same audio are
// reused, not joined by "Riser 2.wav", "Riser 2 2.wav", ...
TEST_F (RenderFileTest, RestoredProjectsSaveEachRenderOnce)
{
    makeRenders();
    const auto song = tempDir().getChildFile ("song.tessik");
    ASSERT_TRUE (model.saveToFile (song));
    const auto folder = tempDir().getChildFile ("song Samples");
    const auto names = filesIn (folder);
    ASSERT_EQ (names.size(), 4);
    const auto expected = clipAudio (model);

    const auto recovery = tempDir().getChildFile ("data").getChildFile ("recovery.tessik");
    ASSERT_TRUE (recovery.getParentDirectory().createDirectory());

    juce::File current = song;
    // Each run loads, saves a recovery copy, loads that copy and saves it under the project's
    // name.
    for (int run = 0; run < 3; ++run)
    {
        SCOPED_TRACE (run);
        // The run opens the project, is copied for recovery and crashes; the
        // next run restores the copy and saves it under the project's name.
        AudioEngine crashedEngine { false };
        ProjectModel crashed { crashedEngine };
        ASSERT_TRUE (crashed.loadFromFile (current));
        ASSERT_TRUE (crashed.saveToFile (recovery));

        AudioEngine engine { false };
        ProjectModel restored { engine };
        ASSERT_TRUE (restored.loadFromFile (recovery));
        ASSERT_TRUE (restored.saveToFile (song));

        // After every run the folder still holds exactly the original four names.
        EXPECT_EQ (filesIn (folder), names);
        expectSameAudio (clipAudio (restored), expected);
        current = song;
    }

    // A file of that name holding other audio is still never taken.
    ASSERT_TRUE (folder.getChildFile ("Riser.wav").replaceWithText ("someone else's file"));
    AudioEngine engine { false };
    ProjectModel restored { engine };
    ASSERT_TRUE (restored.loadFromFile (recovery));
    ASSERT_TRUE (restored.saveToFile (song));
    // Once Riser.wav holds other content, the save leaves it untouched and writes Riser 2.wav
    // instead.
    EXPECT_EQ (folder.getChildFile ("Riser.wav").loadFileAsString(), "someone else's file");
    EXPECT_TRUE (folder.getChildFile ("Riser 2.wav").existsAsFile());
}

TEST_F (RenderFileTest, AFileThatIsNotOursIsNeverOverwritten)
{
    makeRenders();
    const auto folder = tempDir().getChildFile ("song Samples");
    ASSERT_TRUE (folder.createDirectory());
    // A foreign file already holds the name a render would take.
    ASSERT_TRUE (folder.getChildFile ("Riser.wav").replaceWithText ("someone else's file"));

    ASSERT_TRUE (model.saveToFile (tempDir().getChildFile ("song.tessik")));
    EXPECT_EQ (folder.getChildFile ("Riser.wav").loadFileAsString(), "someone else's file");
    // The render goes to the next free name instead.
    EXPECT_TRUE (folder.getChildFile ("Riser 2.wav").existsAsFile());

    // Where the folder cannot be made, the save fails and the previous file stays.
    const auto blocked = tempDir().getChildFile ("blocked.tessik");
    ASSERT_TRUE (blocked.replaceWithText ("previous"));
    // A plain file sits where the Samples folder must be created.
    ASSERT_TRUE (tempDir().getChildFile ("blocked Samples").replaceWithText ("a file in the way"));
    EXPECT_FALSE (model.saveToFile (blocked));
    EXPECT_EQ (blocked.loadFileAsString(), "previous");
}

TEST_F (RenderFileTest, AProjectSavedBeforeRendersWereKeptStillOpens)
{
    // Saved by an earlier version: the merged entry has no file.
    const auto file = tempDir().getChildFile ("old.tessik");
    ASSERT_TRUE (file.replaceWithText (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<PROJECT bpm=\"120.0\" name=\"Untitled\"><TRACKS><TRACK trackId=\"1\" name=\"Lane 1\"><FXCHAIN/><CLIPS>"
        "<CLIP clipId=\"3\" sampleId=\"2\" startBeats=\"0.0\" lenBeats=\"4.0\" gain=\"1.0\" loop=\"0\" "
        "srcOffset=\"0.0\" srcLen=\"0.0\" fadeIn=\"0.0\" fadeOut=\"0.0\"/></CLIPS></TRACK></TRACKS>"
        "<LIBRARY><SAMPLE sampleId=\"2\" name=\"Merged 2 clips\" source=\"merged\" role=\"other\" analyzed=\"1\" "
        "detectedBpm=\"120.0\"/></LIBRARY><MARKERS/><MASTER/></PROJECT>\n"));

    ASSERT_TRUE (model.loadFromFile (file));
    EXPECT_EQ (readString (model.library().getChild (0), IDs::source), "merged");
    EXPECT_EQ (model.tracks().getChild (0).getChildWithName (IDs::CLIPS).getNumChildren(), 1);
    // The merged entry keeps its metadata and its clip stays in the tree, but nothing plays
    // because the entry has no audio.
    EXPECT_TRUE (published().tracks[0].clips.empty());

    // Saving it again writes no samples folder: there is no audio to keep.
    ASSERT_TRUE (model.saveToFile (file));
    // No folder is created when no entry has audio to write.
    EXPECT_FALSE (tempDir().getChildFile ("old Samples").exists());
}
