/*
 * Exercises the techno arrangement helpers. These sort a track into a category from its sample's
 * role and the track name, and map each category to section indices 0–6 (Intro, Build, Peak,
 * Breakdown, Build 2, Peak 2, Outro). The template places section markers while keeping the user's
 * markers, and arrangeTechno copies each track's first clip into its category's sections as one
 * undo step. Transitions are rendered audio that is stored as a library sample with a clip on a
 * track.
 */
#include "model/ModelTestSupport.h"
#include "engine/TransitionFactory.h"

#include <set>

namespace
{
    // A clip's position and length in beats, read back from the tree.
    struct Placed { double start; double length; };

    // Clips come back in the order they appear under the track's CLIPS node.
    std::vector<Placed> clipsOf (ProjectModel& model, int trackId)
    {
        std::vector<Placed> out;
        for (const auto& clip : model.findTrack (trackId).getChildWithName (IDs::CLIPS))
            out.push_back ({ (double) clip.getProperty (IDs::startBeats), (double) clip.getProperty (IDs::lenBeats) });
        return out;
    }

    // Markers in document order as name and beat pairs.
    std::vector<std::pair<juce::String, double>> markerList (ProjectModel& model)
    {
        std::vector<std::pair<juce::String, double>> out;
        for (const auto& m : model.markers())
            out.push_back ({ m.getProperty (IDs::name).toString(), (double) m.getProperty (IDs::beat) });
        return out;
    }
}

class TechnoTest : public ModelTest
{
protected:
    // A library sample with a role, and a track holding one clip of it.
    int trackWithClip (const juce::String& trackName, const juce::String& role)
    {
        // Each track gets its own 8-beat sample. A role is set only when one is given, so an empty
        // role leaves the category to the track name alone.
        const int sample = librarySample (8.0, 0.5f, trackName + " loop");
        if (role.isNotEmpty())
            model.findSampleNode (sample).setProperty (IDs::role, role, nullptr);
        const int track = model.addTrack (trackName);
        model.addClip (track, sample, 0.0, 8.0);
        return track;
    }
};

//==============================================================================
TEST (TechnoRules, CategoriesFromRoleAndTrackName)
{
    using PM = ProjectModel;
    struct Case { const char* role; const char* track; PM::TechnoCat cat; };
    const Case cases[] = {
        { "perc", "Kick", PM::technoKick },         // "perc kick": kick is tested first
        { "", "Drum Loop", PM::technoKick },
        { "", "Hats", PM::technoPerc },
        { "", "Cymbal", PM::technoPerc },
        { "", "Sub", PM::technoBass },
        { "808", "Lane 1", PM::technoBass },
        { "", "Vocals", PM::technoVocal },
        { "", "FX", PM::technoPad },
        { "other", "Ambient", PM::technoPad },
        { "", "Acid Line", PM::technoLead },
        { "", "Keys", PM::technoLead },
        { "", "Chord Stabs", PM::technoLead },
        { "other", "Lane 3", PM::technoOther },
        { "", "", PM::technoOther },
        { "fx", "Bassline", PM::technoBass },        // bass before pad
        { "vocal", "Pad", PM::technoVocal },        // vocal before pad
    };
    for (const auto& c : cases)
        EXPECT_EQ (PM::technoCategory (c.role, c.track), c.cat) << c.role << " / " << c.track;

    // Index 42 is not a category, and it gets the same sections as technoOther.
    EXPECT_EQ (PM::technoSections (PM::technoKick), (std::vector<int> { 0, 1, 2, 4, 5, 6 })) << "the kick carries the intro";
    EXPECT_EQ (PM::technoSections (PM::technoPerc), (std::vector<int> { 1, 2, 4, 5 }));
    EXPECT_EQ (PM::technoSections (PM::technoBass), (std::vector<int> { 2, 4, 5 }));
    EXPECT_EQ (PM::technoSections (PM::technoLead), (std::vector<int> { 2, 3, 5 }));
    EXPECT_EQ (PM::technoSections (PM::technoPad), (std::vector<int> { 0, 3, 6 }));
    EXPECT_EQ (PM::technoSections (PM::technoVocal), (std::vector<int> { 2, 3, 5 }));
    EXPECT_EQ (PM::technoSections (PM::technoOther), (std::vector<int> { 2, 5 }));
    EXPECT_EQ (PM::technoSections ((PM::TechnoCat) 42), (std::vector<int> { 2, 5 }));

    EXPECT_EQ (PM::transitionName (0), "Riser");
    EXPECT_EQ (PM::transitionName (1), "Impact");
    EXPECT_EQ (PM::transitionName (2), "Sweep");
    EXPECT_EQ (PM::transitionName (3), "Downlifter");
    EXPECT_EQ (PM::transitionName (4), "Transition");
    // Any index outside 0–3, including negative ones, gets the generic name.
    EXPECT_EQ (PM::transitionName (-1), "Transition");
}

TEST_F (TechnoTest, TemplatePlacesTheSectionsAndKeepsTheUsersOtherMarkers)
{
    model.addMarker ("Old", 12.0);
    model.addMarker ("Older", 40.0);
    // Beat 65 is within half a bar, 2 beats, of Build at 64, so this marker is removed.
    model.addMarker ("On the build", 65.0);   // within half a bar of a section start: gives way

    model.applyTechnoTemplate (128);
    const std::vector<std::pair<juce::String, double>> at128 {
        { "Old", 12 }, { "Older", 40 },
        { "Intro", 0 }, { "Build", 64 }, { "Peak", 128 }, { "Breakdown", 256 },
        { "Build 2", 320 }, { "Peak 2", 384 }, { "Outro", 480 } };
    // The user's remaining markers come first, followed by the seven template markers in section
    // order.
    EXPECT_EQ (markerList (model), at128);

    // Bars that do not divide evenly round each section start to a whole bar,
    // halves up; the earlier form's markers give way, and so does one on a new start.
    model.applyTechnoTemplate (20);   // 0, 2.5, 5, 10, 12.5, 15, 18.75 bars
    const std::vector<std::pair<juce::String, double>> at20 {
        { "Intro", 0 }, { "Build", 12 }, { "Peak", 20 }, { "Breakdown", 40 },
        { "Build 2", 52 }, { "Peak 2", 60 }, { "Outro", 76 } };
    EXPECT_EQ (markerList (model), at20);
}

TEST_F (TechnoTest, ArrangementLaysOutSectionsPerCategory)
{
    const int kick = trackWithClip ("Kick", "perc");
    const int fx = trackWithClip ("FX", "texture");          // no category word in the role: pad via the name
    const int lead = trackWithClip ("Lane 3", "lead");
    const int empty = model.addTrack ("Lane 4");
    const int orphan = model.addTrack ("Lane 5");            // first clip's sample missing from the library
    // A store-only sample has no library entry and therefore no role, so the name "Lane 5" places
    // this track in technoOther.
    model.addClip (orphan, storeSample (4.0), 0.0, 4.0);

    // Template details that must survive: gain, warp, source window; the melody must not.
    auto kickClip = model.findTrack (kick).getChildWithName (IDs::CLIPS).getChild (0);
    // Gain, warp and source offset are set on the kick's template clip. The fades and the MELODY
    // child are also set but must not be copied.
    const int kickSample = (int) kickClip.getProperty (IDs::sampleId);
    model.setClipGain ((int) kickClip.getProperty (IDs::clipId), 1.5);
    model.setClipWarp ((int) kickClip.getProperty (IDs::clipId), "stretch", 126.0);
    model.setClipFades ((int) kickClip.getProperty (IDs::clipId), 1.0, 2.0);
    kickClip.setProperty (IDs::srcOffset, 2.0, nullptr);
    kickClip.appendChild (juce::ValueTree (IDs::MELODY), nullptr);
    const int oldKickClipId = (int) kickClip.getProperty (IDs::clipId);

    model.arrangeTechno (128);

    // 128 bars is 512 beats. The kick gets Intro 0–64, Build 64–128, Peak 128–256, then Build 2,
    // Peak 2 and Outro, and skips the Breakdown at 256–320.
    const std::vector<Placed> kickExpected { { 0, 64 }, { 64, 64 }, { 128, 128 }, { 320, 64 }, { 384, 96 }, { 480, 32 } };
    const auto kickClips = clipsOf (model, kick);
    ASSERT_EQ (kickClips.size(), kickExpected.size());
    for (size_t i = 0; i < kickClips.size(); ++i)
    {
        EXPECT_DOUBLE_EQ (kickClips[i].start, kickExpected[i].start) << i;
        EXPECT_DOUBLE_EQ (kickClips[i].length, kickExpected[i].length) << i;
    }

    // The pad sections are Intro, Breakdown and Outro.
    const std::vector<Placed> padExpected { { 0, 64 }, { 256, 64 }, { 480, 32 } };
    const auto fxClips = clipsOf (model, fx);
    ASSERT_EQ (fxClips.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ (fxClips[i].start, padExpected[i].start) << i;

    EXPECT_EQ (clipsOf (model, lead).size(), 3u);
    EXPECT_TRUE (clipsOf (model, empty).empty());
    const auto orphanClips = clipsOf (model, orphan);   // "other": Peak and Peak 2
    ASSERT_EQ (orphanClips.size(), 2u);
    EXPECT_DOUBLE_EQ (orphanClips[0].start, 128.0);
    EXPECT_DOUBLE_EQ (orphanClips[1].start, 384.0);

    // Every new clip reuses the template's sample, gain, offset and warp, is set to loop, and
    // starts with no fades and no melody.
    std::set<int> ids;
    for (const auto& clip : model.findTrack (kick).getChildWithName (IDs::CLIPS))
    {
        ids.insert ((int) clip.getProperty (IDs::clipId));
        EXPECT_EQ ((int) clip.getProperty (IDs::sampleId), kickSample);
        EXPECT_TRUE ((bool) clip.getProperty (IDs::loop));
        EXPECT_DOUBLE_EQ ((double) clip.getProperty (IDs::fadeIn), 0.0);
        EXPECT_DOUBLE_EQ ((double) clip.getProperty (IDs::fadeOut), 0.0);
        EXPECT_DOUBLE_EQ ((double) clip.getProperty (IDs::gain), 1.5);
        EXPECT_DOUBLE_EQ ((double) clip.getProperty (IDs::srcOffset), 2.0);
        EXPECT_EQ (clip.getProperty (IDs::warpMode).toString(), "stretch");
        EXPECT_DOUBLE_EQ ((double) clip.getProperty (IDs::clipBpm), 126.0);
        EXPECT_FALSE (clip.getChildWithName (IDs::MELODY).isValid());
    }
    EXPECT_EQ (ids.size(), 6u);
    // Six distinct ids, none equal to the template clip's, show that the template clip was
    // replaced and not kept.
    EXPECT_EQ (ids.count (oldKickClipId), 0u);   // fresh ids, never the template's

    EXPECT_EQ (markerList (model).size(), 7u);
    // Kick is the first track, so its six clips show the arrangement was published as well as
    // written.
    ASSERT_GE (published().tracks.size(), 1u);
    EXPECT_EQ (published().tracks[0].clips.size(), 6u);   // the new layout is playing
}

TEST_F (TechnoTest, SixtyFourBarsAndOneUndoStep)
{
    trackWithClip ("Bass", "bass");
    const int sub = trackWithClip ("Sub", "");
    model.addMarker ("Mine", 10.0);
    // Closing the setup step here means the arrangement's undo returns exactly to before.
    nextStep();
    const auto before = model.getState().toXmlString();

    model.arrangeTechno (64);
    EXPECT_EQ (model.getUndoManager().getCurrentTransactionName(), "Arrange techno");
    // 64 bars is 256 beats. Peak is 64–128, Build 2 is 160–192 and Peak 2 is 192–240; Sub counts
    // as bass from its name alone.
    const auto subClips = clipsOf (model, sub);   // Peak, Build 2, Peak 2
    ASSERT_EQ (subClips.size(), 3u);
    EXPECT_DOUBLE_EQ (subClips[0].start, 64.0);
    EXPECT_DOUBLE_EQ (subClips[0].length, 64.0);
    EXPECT_DOUBLE_EQ (subClips[1].start, 160.0);
    EXPECT_DOUBLE_EQ (subClips[1].length, 32.0);
    EXPECT_DOUBLE_EQ (subClips[2].start, 192.0);   // Peak 2
    EXPECT_DOUBLE_EQ (subClips[2].length, 48.0);
    EXPECT_EQ (markerList (model)[0], (std::pair<juce::String, double> { "Mine", 10.0 })) << "the user's marker stays";
    // Index 6 is the sixth template marker, since the user's marker comes first.
    EXPECT_EQ (markerList (model)[6], (std::pair<juce::String, double> { "Peak 2", 192.0 }));

    model.performUndo();
    EXPECT_EQ (model.getState().toXmlString(), before);
    // After one undo, either no undo is left or the next one is not another arrangement, so the
    // whole arrangement was one step.
    EXPECT_FALSE (model.canUndo() && model.getUndoManager().getUndoDescription() == "Arrange techno");

    model.performRedo();
    EXPECT_EQ (clipsOf (model, sub).size(), 3u);
}

TEST_F (TechnoTest, ArrangingWithoutClipsStillSetsMarkers)
{
    const int lane = model.addTrack ("Lane 1");
    // A track with no clips gets no clips, but the markers are still written.
    model.arrangeTechno (128);
    EXPECT_EQ (markerList (model).size(), 7u);
    EXPECT_TRUE (clipsOf (model, lane).empty());

    // Zero bars would make every section empty and wipe the clips: it counts as one bar.
    const int kick = trackWithClip ("Kick", "kick");
    // Zero bars is treated as one bar, so all six kick sections keep a clip.
    model.arrangeTechno (0);
    EXPECT_EQ (clipsOf (model, kick).size(), 6u);
}

TEST_F (TechnoTest, TransitionsBecomeUnloopedClipsOfStoredAudio)
{
    // At 128 bpm and 44100 Hz a beat is 20671.875 frames, so a 2-bar riser is 8 beats, or 165375
    // frames.
    model.setBpm (128.0);
    const int track = model.addTrack ("Transitions");

    struct Case { ProjectModel::TransitionType type; double bars; int frames; const char* name; };
    const Case cases[] = {
        { ProjectModel::transitionRiser, 2.0, 165375, "Riser" },
        { ProjectModel::transitionImpact, 4.0, 39690, "Impact" },       // 0.9 s of sound in a 16-beat clip
        { ProjectModel::transitionSweep, 2.0, 165375, "Sweep" },
        { ProjectModel::transitionDownlifter, 0.5, 41344, "Downlifter" },   // 41343.75 frames, rounded like every beat position
    };

    // Each transition goes right after the previous one on the same track.
    double at = 0.0;
    for (const auto& c : cases)
    {
        const int clipId = model.addTransition (c.type, track, at, c.bars);
        ASSERT_GE (clipId, 1) << c.name;
        const auto clip = model.findClip (clipId);
        EXPECT_DOUBLE_EQ ((double) clip.getProperty (IDs::startBeats), at);
        EXPECT_DOUBLE_EQ ((double) clip.getProperty (IDs::lenBeats), c.bars * 4.0);
        EXPECT_FALSE ((bool) clip.getProperty (IDs::loop)) << c.name;

        const int sampleId = (int) clip.getProperty (IDs::sampleId);
        const auto node = model.findSampleNode (sampleId);
        ASSERT_TRUE (node.isValid());
        EXPECT_EQ (node.getProperty (IDs::name).toString(), c.name);
        EXPECT_EQ (node.getProperty (IDs::filePath).toString(), "");
        EXPECT_EQ ((int) node.getProperty (IDs::lengthSamples), c.frames);
        EXPECT_DOUBLE_EQ ((double) node.getProperty (IDs::sourceSampleRate), 44100.0);
        EXPECT_EQ ((int) node.getProperty (IDs::channels), 2);
        EXPECT_TRUE ((bool) node.getProperty (IDs::analyzed));
        EXPECT_EQ (node.getProperty (IDs::role).toString(), "fx");
        EXPECT_EQ (node.getProperty (IDs::moods).toString(), juce::String (c.name).toLowerCase() + " transition");

        // The stored audio is exactly the renderer's.
        const auto stored = model.getSampleStore().get (sampleId);
        ASSERT_NE (stored, nullptr);
        // The same renderer is called again with the same inputs. Every seventh frame of channel 1
        // is compared exactly.
        const auto expected = TransitionFactory::render ((int) c.type, 128.0, 44100.0, c.bars);
        ASSERT_EQ (stored->getNumSamples(), expected.getNumSamples());
        bool same = true;
        for (int i = 0; i < expected.getNumSamples() && same; i += 7)
            same = stored->buffer.getSample (1, i) == expected.getSample (1, i);
        EXPECT_TRUE (same) << c.name;

        at += c.bars * 4.0;
    }

    // Unknown track: nothing is stored in the document.
    const int entries = model.library().getNumChildren();
    // An unknown track id returns -1 and adds no library entry.
    EXPECT_EQ (model.addTransition (ProjectModel::transitionRiser, 999, 0.0, 2.0), -1);
    EXPECT_EQ (model.library().getNumChildren(), entries);
}
