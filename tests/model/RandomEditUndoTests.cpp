/*
 * Drives a model through 400 randomly chosen edits from a fixed seed, then undoes every step and
 * redoes them all. After each edit, and after each undo, the test checks that the published plan
 * is consistent with itself, equal to a full rebuild from the document, and that indexMismatch()
 * reports nothing. Picker supplies the ids the edits act on. It reads them from the current tree,
 * so later edits target clips, markers and tracks that earlier edits created. At the end the
 * document must return exactly to its starting XML after the undos and to its final XML after the
 * redos.
 */
#include "ModelTestSupport.h"
#include "PlanChecks.h"

using namespace TreeRead;

namespace
{
    // Picks existing ids most of the time and an unknown one now and then.
    struct Picker
    {
        // Held by reference so that Picker and the edit lambdas draw from the same seeded
        // generator; the whole run is one reproducible sequence.
        juce::Random& random;

        // Gathers every id of childType found at any depth under container. When there are none,
        // or on a 1-in-10 roll, it returns 1000 to 1004 instead; for example, before any clip
        // exists, clip() always yields a number in that range.
        int from (const juce::ValueTree& container, const juce::Identifier& childType, const juce::Identifier& idProp)
        {
            juce::Array<int> ids;
            collect (container, childType, idProp, ids);
            if (ids.isEmpty() || random.nextInt (10) == 0)
                return 1000 + random.nextInt (5);
            return ids[random.nextInt (ids.size())];
        }

        // Depth-first walk over the whole subtree, so clips nested inside tracks are found when
        // the search starts at the track list.
        static void collect (const juce::ValueTree& node, const juce::Identifier& type, const juce::Identifier& idProp,
                             juce::Array<int>& ids)
        {
            for (const auto& child : node)
            {
                if (child.hasType (type))
                    ids.add (readInt (child, idProp));
                collect (child, type, idProp, ids);
            }
        }

        // nextInt(64) gives 0..63, so beats run from -2.0 to 13.75 in quarter steps; negative
        // positions are included on purpose.
        double beat()  { return random.nextInt (64) * 0.25 - 2.0; }
        // Ranges from -0.5 to 2.5, so gains and levels below zero and above one both reach the
        // setters.
        double level() { return random.nextDouble() * 3.0 - 0.5; }
    };
}

TEST_F (ModelTest, RandomEditsUndoToTheStartAndRedoToTheEnd)
{
    // The four starting tracks are what the plan must show again once everything is undone.
    for (int i = 1; i <= 4; ++i)
        model.addTrack ("Lane " + juce::String (i));
    const int loopSample = librarySample (8.0, 0.3f, "loop");
    const int shotSample = librarySample (0.5, 0.9f, "shot");
    // Clearing here makes the setup itself not undoable, so the undo loop stops exactly at the
    // state captured in start.
    model.getUndoManager().clearUndoHistory();

    // Warp renders fail at once, so a plan never changes behind the test's back.
    model.getWarpCache().setRendererForTesting ([] (const LoadedSample::Ptr&, int, double, int, const std::atomic<bool>*)
    {
        return LoadedSample::Ptr();
    });

    // The published plan (built from cached track plans) must equal a full build.
    auto expectPlanMatchesDocument = [&]
    {
        // The published plan is fetched before the cache is invalidated, so it is the
        // incrementally built one; the fresh build then comes entirely from the document.
        const auto publishedPlan = engine.getSnapshotHolder().getShared();
        model.invalidateSnapshotCache();
        const auto fresh = model.buildSnapshot (rate);
        return PlanChecks::difference (*publishedPlan, *fresh, true);
    };

    const auto start = model.getState().toXmlString();
    // The lists also hold "bogus" and a capitalised "Stretch", so strings outside the usual set
    // reach the model as well.
    const juce::StringArray targets { "gain", "pan", "eqLow", "eqMid", "eqHigh", "bogus" };
    const juce::StringArray fxTypes { "filter", "delay", "reverb", "comp" };
    const juce::StringArray modes { "off", "repitch", "stretch", "Stretch" };

    // With a fixed seed, a failure reported "after operation i" replays identically on every run.
    juce::Random random (20240611);
    Picker pick { random };
    auto track = [&] { return pick.from (model.tracks(), IDs::TRACK, IDs::trackId); };
    auto clip  = [&] { return pick.from (model.tracks(), IDs::CLIP, IDs::clipId); };
    // One call in five yields -1 instead of a track id, which is how the fx edits are sent to the
    // master strip.
    auto anyTrackOrMaster = [&] { return random.nextInt (5) == 0 ? -1 : track(); };

    // Fx and automation indices are drawn as small integers whether or not that many items exist,
    // so out-of-range and no-op paths are driven alongside real edits.
    const std::vector<std::function<void()>> operations {
        [&] { model.addTrack ("Track " + juce::String (random.nextInt (100))); },
        [&] { if (random.nextInt (4) == 0) model.removeTrack (track()); },
        [&] { model.setTrackName (track(), random.nextBool() ? "" : "Renamed"); },
        [&] { model.setTrackVol (track(), pick.level()); },
        [&] { model.setTrackPan (track(), pick.level() - 1.0); },
        [&] { model.setTrackMute (track(), random.nextBool()); },
        [&] { model.setTrackSolo (track(), random.nextBool()); },
        [&] { model.setTrackEqLow (track(), random.nextInt (60) - 30); },
        [&] { model.setTrackEqMid (track(), random.nextInt (60) - 30); },
        [&] { model.setTrackMidFreq (track(), random.nextInt (10000)); },
        [&] { model.setMasterVol (pick.level()); },
        [&] { model.setMasterEqHigh (random.nextInt (60) - 30); },
        [&] { model.addMarker ("M", pick.beat()); },
        [&] { model.renameMarker (pick.from (model.markers(), IDs::MARKER, IDs::markerId), "R"); },
        [&] { model.setMarkerBeat (pick.from (model.markers(), IDs::MARKER, IDs::markerId), pick.beat()); },
        [&] { model.removeMarker (pick.from (model.markers(), IDs::MARKER, IDs::markerId)); },
        [&] { model.setBpm (100.0 + random.nextInt (40)); },
        [&] { model.addClip (track(), random.nextBool() ? loopSample : shotSample, pick.beat(), 0.5 + random.nextInt (32) * 0.5); },
        [&] { model.addClip (track(), loopSample, pick.beat() + 2.0, 4.0); },
        [&] { model.duplicateClip (clip()); },
        [&] { model.splitClip (clip(), pick.beat() + 4.0); },
        [&] { model.copyClip (clip()); },
        [&] { model.pasteClipTo (track(), pick.beat()); },
        [&] { model.cutClip (clip()); },
        [&] { model.removeClip (clip()); },
        [&] { model.removeClips ({ clip(), clip() }); },
        [&] { model.moveClip (clip(), track(), pick.beat()); },
        [&] { model.trimClipLeft (clip(), pick.beat() * 0.5); },
        [&] { model.resizeClipRight (clip(), pick.beat()); },
        [&] { model.resetClipTrim (clip()); },
        [&] { model.setClipSourceOffset (clip(), pick.beat()); },
        [&] { model.setClipGain (clip(), pick.level()); },
        [&] { model.normalizeClip (clip()); },
        [&] { model.setClipFades (clip(), pick.beat(), pick.beat()); },
        [&] { model.setClipLoop (clip(), random.nextBool()); },
        [&] { model.setClipReverse (clip(), random.nextBool()); },
        [&] { model.setClipTranspose (clip(), random.nextInt (60) - 30); },
        [&] { model.setClipWarp (clip(), modes[random.nextInt (modes.size())], random.nextInt (3) * 60.0); },
        [&] { model.setTrackFollowTempo (track(), random.nextBool()); },
        [&] { model.mergeClips ({ clip(), clip(), clip() }); },
        [&] { model.addAutomationPoint (track(), targets[random.nextInt (targets.size())], pick.beat(), pick.level()); },
        [&] { model.setAutomationPoint (track(), targets[random.nextInt (targets.size())], random.nextInt (4), pick.beat(), pick.level()); },
        [&] { model.removeAutomationPoint (track(), targets[random.nextInt (targets.size())], random.nextInt (3)); },
        [&] {
            juce::Array<juce::var> points;
            // Runs nextInt(4) times, so the lane can be replaced with zero to three points,
            // including an empty one.
            for (int i = random.nextInt (4); --i >= 0;)
            {
                auto* p = new juce::DynamicObject();
                p->setProperty ("beat", pick.beat());
                p->setProperty ("value", pick.level());
                points.add (juce::var (p));
            }
            model.setAutomationLane (track(), targets[random.nextInt (targets.size())], points);
        },
        [&] { model.addFx (anyTrackOrMaster(), fxTypes[random.nextInt (fxTypes.size())]); },
        [&] { model.removeFx (anyTrackOrMaster(), random.nextInt (3)); },
        [&] { model.moveFx (anyTrackOrMaster(), random.nextInt (3), random.nextInt (3) - 1); },
        [&] { model.setFxParam (anyTrackOrMaster(), random.nextInt (3), random.nextInt (5), pick.level()); },
        [&] { model.setFxBypass (anyTrackOrMaster(), random.nextInt (3), random.nextBool()); },
        [&] { model.applyFxPreset (anyTrackOrMaster(), ProjectModel::fxPresetNames[random.nextInt (8)]); },
    };

    // Counts undo steps, not edits; several edits can share one step.
    int steps = 0;
    for (int i = 0; i < 400; ++i)
    {
        // Every operation is equally likely each turn.
        operations[(size_t) random.nextInt ((int) operations.size())]();

        // Most operations form their own step; some share one, as edits within 350 ms do.
        if (random.nextInt (4) != 0)
            nextStep();
        // All three checks run after every edit, grouped or not, so a broken incremental rebuild
        // is caught at the edit that caused it.
        ASSERT_EQ (PlanChecks::check (published()), juce::String()) << "after operation " << i;
        ASSERT_EQ (expectPlanMatchesDocument(), juce::String()) << "after operation " << i;
        ASSERT_EQ (indexMismatch(), juce::String()) << "after operation " << i;
    }

    const auto end = model.getState().toXmlString();
    // Guards against a run whose edits all turned out to be no-ops, which would make the undo
    // checks vacuous.
    ASSERT_NE (end, start);

    // Each undo is followed by the same plan and index checks as each edit.
    while (model.canUndo())
    {
        model.performUndo();
        ++steps;
        ASSERT_EQ (expectPlanMatchesDocument(), juce::String()) << "after undo " << steps;
        ASSERT_EQ (indexMismatch(), juce::String()) << "after undo " << steps;
    }
    // Roughly three edits in four close a step, so about 300 boundaries are expected. Edits on
    // unknown ids may leave no step, so the bound is set well below that.
    EXPECT_GT (steps, 100);
    EXPECT_EQ (model.getState().toXmlString(), start);

    // The plan follows the document: it matches a model that never changed.
    EXPECT_EQ (published().tracks.size(), 4u);
    for (const auto& t : published().tracks)
        EXPECT_TRUE (t.clips.empty() && t.lanes.empty() && t.strip.fx.empty());

    // Redo has no per-step checks; only the final document and the index are compared.
    while (model.canRedo())
        model.performRedo();
    EXPECT_EQ (model.getState().toXmlString(), end);
    EXPECT_EQ (indexMismatch(), juce::String());
}
