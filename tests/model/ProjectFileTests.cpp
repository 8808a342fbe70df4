#include "ModelTestSupport.h"
#include <set>

using namespace TreeRead;

namespace
{
    void expectSameStrip (const MixerStrip& a, const MixerStrip& b)
    {
        EXPECT_EQ (a.gain, b.gain);
        EXPECT_EQ (a.pan, b.pan);
        EXPECT_EQ (a.audible, b.audible);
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
        const auto a = tempDir().getChildFile ("kick.wav");
        const auto b = tempDir().getChildFile ("bass.wav");
        ASSERT_TRUE (writeWav (a, constantBuffer (1, 22050, 0.25f)));
        ASSERT_TRUE (writeWav (b, constantBuffer (2, 44100, 0.5f)));

        const int t1 = model.addTrack ("Lane 1");
        const int t2 = model.addTrack ("Bass");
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
        model.applyFxPreset (-1, "Wide Space");

        model.addMarker ("Intro", 0.0);
        model.addMarker ("Drop", 32.0);
        model.setBpm (126.0);
    }

    int addLibraryFile (const juce::File& f)
    {
        auto sample = model.getSampleStore().load (f, engine.getSampleRate());
        EXPECT_NE (sample, nullptr);
        juce::ValueTree entry (IDs::SAMPLE);
        entry.setProperty (IDs::sampleId, sample->id, nullptr);
        entry.setProperty (IDs::name, sample->name, nullptr);
        entry.setProperty (IDs::filePath, f.getFullPathName(), nullptr);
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

    // A second application run: a fresh engine and model.
    AudioEngine engine2 { false };
    ProjectModel loaded { engine2 };
    ASSERT_TRUE (loaded.loadFromFile (first));
    EXPECT_TRUE (everyPropertyIsText (loaded.getState()));
    EXPECT_FALSE (loaded.canUndo());
    EXPECT_DOUBLE_EQ (engine2.getBpm(), 126.0);

    ASSERT_TRUE (loaded.saveToFile (second));
    EXPECT_EQ (first.loadFileAsString(), second.loadFileAsString());

    expectSamePlan (*model.buildSnapshot (44100.0), *loaded.buildSnapshot (44100.0));
    expectSamePlan (published(), *engine2.getSnapshotHolder().get());

    // The readers see the same numbers and flags through text.
    const auto c = loaded.findClip (3);
    EXPECT_TRUE (readBool (c, IDs::reverse));
    EXPECT_DOUBLE_EQ (readDouble (c, IDs::srcOffset), 0.125);
    EXPECT_EQ (readInt (c, IDs::clipId), 3);
    EXPECT_TRUE (readBool (loaded.findTrack (2), IDs::mute));
    EXPECT_FALSE (readBool (loaded.findTrack (1), IDs::mute, true));
    EXPECT_DOUBLE_EQ (loaded.getBpm(), 126.0);
}

TEST_F (ProjectFileTest, LoadingIntoAUsedModelRemapsIdsWithOneMapping)
{
    // Three entries stored as 1, 2, 3 whose clips play distinct audio.
    juce::String library, clips;
    for (int i = 1; i <= 3; ++i)
    {
        const auto f = tempDir().getChildFile ("s" + juce::String (i) + ".wav");
        ASSERT_TRUE (writeWav (f, constantBuffer (1, 4410, 0.1f * (float) i)));
        library << "<SAMPLE sampleId=\"" << i << "\" name=\"s" << i << "\" filePath=\"" << f.getFullPathName() << "\"/>";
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
    EXPECT_EQ (ids, juce::Array<int> ({ 2, 3, 4 }));

    const auto& planned = published().tracks.at (0).clips;
    ASSERT_EQ (planned.size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR (planned[(size_t) i].sample->buffer.getSample (0, 0), 0.1f * (float) (i + 1), 1.0e-5);
        EXPECT_EQ (readInt (model.findClip (11 + i), IDs::sampleId), 2 + i);
    }

    // Counters follow the loaded ids.
    EXPECT_EQ (model.addClip (1, 2, 0.0, 1.0), 14);
    EXPECT_EQ (model.addTrack ("Lane 2"), 2);
}

TEST_F (ProjectFileTest, MissingFilesKeepTheirEntriesWithIdsNoOneElseGets)
{
    const auto present = tempDir().getChildFile ("here.wav");
    ASSERT_TRUE (writeWav (present, constantBuffer (1, 4410, 0.5f)));

    // Entry 5 has no file, entry 6 is a merged render (no path), entry 7 exists.
    const auto file = tempDir().getChildFile ("missing.tessik");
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

    ASSERT_EQ (model.library().getNumChildren(), 3);
    std::set<int> ids;
    for (const auto& e : model.library())
        ids.insert (readInt (e, IDs::sampleId));
    EXPECT_EQ (ids.size(), 3u);

    // Every clip stays; only the one with audio plays.
    EXPECT_EQ (model.tracks().getChild (0).getChildWithName (IDs::CLIPS).getNumChildren(), 4);
    ASSERT_EQ (published().tracks.at (0).clips.size(), 1u);
    EXPECT_EQ (published().tracks[0].clips[0].start, 2 * 22050);

    // Later samples never take an id the library already holds, nor the orphan clip's.
    const int orphanId = readInt (model.findClip (4), IDs::sampleId);
    for (int i = 0; i < 5; ++i)
    {
        const int fresh = storeSample (1.0);
        EXPECT_EQ (ids.count (fresh), 0u);
        EXPECT_NE (fresh, orphanId);
    }
    EXPECT_EQ (readInt (model.findClip (57), IDs::sampleId), readInt (model.library().getChild (0), IDs::sampleId));

    // Counters: clip ids continue above 57, the marker counter is not lowered.
    EXPECT_EQ (model.addClip (3, 1, 0.0, 1.0), 58);
    EXPECT_EQ (model.addTrack ("x"), 4);
    EXPECT_EQ (model.markers().getNumChildren(), 0);
    EXPECT_EQ (model.addMarker ("n", 0.0), markerBefore + 1);
}

TEST_F (ProjectFileTest, RefusedFilesChangeNothing)
{
    const int t = model.addTrack ("Lane 1");
    model.addClip (t, librarySample (4.0), 0.0, 4.0);
    const auto xml = model.getState().toXmlString();
    const int nextSample = model.getSampleStore().getNextId();

    const auto file = tempDir().getChildFile ("bad.tessik");
    for (const char* content : { "", "\x01\x02 binary", "<TRACKS/>", "<PROJECT bpm=\"1\">", "not xml at all",
                                 "<?xml version=\"1.0\"?><PROJECT/><PROJECT/>" })
    {
        ASSERT_TRUE (file.replaceWithText (content));
        EXPECT_FALSE (model.loadFromFile (file)) << content;
        EXPECT_EQ (model.getState().toXmlString(), xml);
        EXPECT_TRUE (model.canUndo());
        EXPECT_EQ (model.getSampleStore().getNextId(), nextSample);
        EXPECT_NE (model.getSampleStore().get (1), nullptr);
    }

    EXPECT_FALSE (model.loadFromFile (tempDir().getChildFile ("absent.tessik")));
    EXPECT_FALSE (model.loadFromFile (tempDir()));
}

TEST_F (ProjectFileTest, AFailedSaveLeavesThePreviousFileIntact)
{
    const auto target = tempDir().getChildFile ("keep.tessik");
    ASSERT_TRUE (target.replaceWithText ("previous content"));

    const bool written = ProjectModel::writeFileSafely (target, [] (juce::OutputStream& out)
    {
        out << "half a project";
        return false;   // the writer fails midway
    });

    EXPECT_FALSE (written);
    EXPECT_EQ (target.loadFileAsString(), "previous content");
    EXPECT_EQ (tempDir().getNumberOfChildFiles (juce::File::findFiles), 1);

    EXPECT_FALSE (model.saveToFile (tempDir().getChildFile ("no such folder").getChildFile ("x.tessik")));
    EXPECT_FALSE (model.saveToFile (tempDir()));

    ASSERT_TRUE (model.saveToFile (target));
    EXPECT_TRUE (target.loadFileAsString().contains ("<PROJECT"));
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
    EXPECT_EQ (xml->getNumChildElements(), 4);
    const auto* masterXml = xml->getChildByName ("MASTER");
    ASSERT_NE (masterXml, nullptr);
    EXPECT_EQ (masterXml->getNumAttributes(), 11);
    EXPECT_EQ (masterXml->getStringAttribute ("mute"), "0");
    EXPECT_TRUE (file.loadFileAsString().startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
}

TEST_F (ProjectFileTest, AMergedClipReopensSilentWithItsEntry)
{
    const int t = model.addTrack ("Lane 1");
    const int s = librarySample (8.0);
    const int a = model.addClip (t, s, 0.0, 1.0);
    const int b = model.addClip (t, s, 3.0, 1.0);
    model.mergeClips ({ a, b });
    ASSERT_EQ (published().tracks[0].clips.size(), 1u);

    const auto file = tempDir().getChildFile ("merged.tessik");
    ASSERT_TRUE (model.saveToFile (file));
    ASSERT_TRUE (model.loadFromFile (file));

    EXPECT_EQ (readString (model.library().getChild (1), IDs::source), "merged");
    EXPECT_EQ (model.tracks().getChild (0).getChildWithName (IDs::CLIPS).getNumChildren(), 1);
    EXPECT_TRUE (published().tracks[0].clips.empty());
}
