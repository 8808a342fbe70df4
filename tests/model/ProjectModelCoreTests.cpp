/*
 * Tests the project model's core behaviour through the shared fixture: the layout of a fresh
 * project, id and colour allocation for tracks and markers, clamping in the mix and marker
 * setters, and naming rules. It also covers how edits are grouped into undo steps and when a new
 * plan reaches the engine. Several tests rely on nextStep() to separate undo steps. They compare
 * the addresses returned by published() or the engine's snapshot holder to tell whether a new plan
 * replaced the old one. The tempo tests check seek positions against beat-to-sample arithmetic.
 */
#include "ModelTestSupport.h"
#include "common/ChangeCounter.h"
#include "common/TestMessageLoop.h"
#include "common/UniqueTempFolder.h"

using namespace TreeRead;

TEST_F (ModelTest, FreshModelHasTheFourContainersInOrderAndNothingToUndo)
{
    const auto root = model.getState();
    ASSERT_TRUE (root.hasType (IDs::PROJECT));
    EXPECT_DOUBLE_EQ (readDouble (root, IDs::bpm), 120.0);
    EXPECT_EQ (readString (root, IDs::name), "Untitled");

    ASSERT_EQ (root.getNumChildren(), 4);
    EXPECT_TRUE (root.getChild (0).hasType (IDs::TRACKS));
    EXPECT_TRUE (root.getChild (1).hasType (IDs::LIBRARY));
    EXPECT_TRUE (root.getChild (2).hasType (IDs::MARKERS));
    EXPECT_TRUE (root.getChild (3).hasType (IDs::MASTER));

    const auto masterNode = model.master();
    // The master node's property count is fixed at 11, so adding or removing a master property
    // changes this expectation.
    EXPECT_EQ (masterNode.getNumProperties(), 11);
    ASSERT_EQ (masterNode.getNumChildren(), 1);
    EXPECT_TRUE (masterNode.getChild (0).hasType (IDs::FXCHAIN));
    EXPECT_EQ (masterNode.getChild (0).getNumChildren(), 0);

    // Building the initial tree leaves nothing on the undo stack.
    EXPECT_FALSE (model.canUndo());
}

TEST_F (ModelTest, TracksGetIncreasingIdsColoursThatCycleAndChildrenInOrder)
{
    std::vector<int> ids;
    for (int i = 0; i < 9; ++i)
        ids.push_back (model.addTrack ("Lane " + juce::String (i + 1)));

    // Ids start at 1 and rise by one for each track added.
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ (ids[i], (int) i + 1);

    const auto first = model.findTrack (1);
    ASSERT_EQ (first.getNumChildren(), 2);
    EXPECT_TRUE (first.getChild (0).hasType (IDs::FXCHAIN));
    EXPECT_TRUE (first.getChild (1).hasType (IDs::CLIPS));
    // Colours are compared as fixed eight-digit hex strings, so reordering or resizing the palette
    // changes these expectations.
    EXPECT_EQ (readString (model.findTrack (2), IDs::color), "ffffd166");
    EXPECT_EQ (readString (model.findTrack (9), IDs::color), "ffff6b6b");

    // Ids are never reused, even after removal.
    model.removeTrack (9);
    // The counter decides the next id, not the highest live id: after 9 is removed the highest
    // live id is 8, yet the next track gets 10.
    EXPECT_EQ (model.addTrack ("again"), 10);
}

TEST_F (ModelTest, MixSettersClampAndIgnoreUnknownTracks)
{
    const int t = model.addTrack ("Lane 1");

    struct Case { std::function<void()> op; juce::Identifier prop; double expected; };
    // The cases pin the clamp ranges: volume 0 to 2, pan from -1, EQ gains -24 to 24, mid
    // frequency 100 to 8000. An in-range value such as 3.5 is stored unchanged.
    const std::vector<Case> cases {
        { [&] { model.setTrackVol (t, 5.0); },        IDs::vol,        2.0 },
        { [&] { model.setTrackVol (t, -1.0); },       IDs::vol,        0.0 },
        { [&] { model.setTrackPan (t, -3.0); },       IDs::pan,       -1.0 },
        { [&] { model.setTrackEqLow (t, 40.0); },     IDs::eqLowGain, 24.0 },
        { [&] { model.setTrackEqMid (t, -40.0); },    IDs::eqMidGain, -24.0 },
        { [&] { model.setTrackEqHigh (t, 3.5); },     IDs::eqHighGain, 3.5 },
        { [&] { model.setTrackMidFreq (t, 20.0); },   IDs::eqMidFreq, 100.0 },
        { [&] { model.setTrackMidFreq (t, 9000.0); }, IDs::eqMidFreq, 8000.0 },
    };

    for (const auto& c : cases)
    {
        c.op();
        EXPECT_DOUBLE_EQ (readDouble (model.findTrack (t), c.prop), c.expected) << c.prop.toString();
    }

    // The master setters clamp to the same ranges: 7 becomes 2 and -99 becomes -24.
    model.setMasterVol (7.0);
    model.setMasterEqLow (-99.0);
    EXPECT_DOUBLE_EQ (readDouble (model.master(), IDs::vol), 2.0);
    EXPECT_DOUBLE_EQ (readDouble (model.master(), IDs::eqLowGain), -24.0);

    // Setters given an unknown track id must leave the serialised tree identical, so neither call
    // may add a node for id 99.
    const auto before = model.getState().toXmlString();
    model.setTrackVol (99, 0.5);
    model.setTrackName (99, "x");
    EXPECT_EQ (model.getState().toXmlString(), before);
}

TEST_F (ModelTest, TrackNamesAndDefaultNameRule)
{
    const int a = model.addTrack ("Lane 1");
    const int b = model.addTrack ("Track 2");
    const int c = model.addTrack ("lane 3");

    // "Lane 1" and "Track 2" count as default names but "lane 3" does not, so the rule is
    // case-sensitive; an unknown id gives false.
    EXPECT_TRUE (model.trackHasDefaultName (a));
    EXPECT_TRUE (model.trackHasDefaultName (b));
    EXPECT_FALSE (model.trackHasDefaultName (c));
    EXPECT_FALSE (model.trackHasDefaultName (42));

    // An empty track name is ignored and "Lane 1" stays, unlike markers, which accept an empty
    // name below.
    model.setTrackName (a, "");
    EXPECT_EQ (readString (model.findTrack (a), IDs::name), "Lane 1");
    model.setTrackName (a, "Kick");
    EXPECT_EQ (readString (model.findTrack (a), IDs::name), "Kick");
    EXPECT_FALSE (model.trackHasDefaultName (a));
}

TEST_F (ModelTest, MarkersClampBeatCycleColoursAndAcceptEmptyNames)
{
    // The beat -8 is clamped to 0, and the first marker gets id 1.
    const int m = model.addMarker ("Drop", -8.0);
    EXPECT_EQ (m, 1);
    EXPECT_DOUBLE_EQ (readDouble (model.findMarker (m), IDs::beat), 0.0);
    EXPECT_EQ (readString (model.findMarker (m), IDs::color), "ffff6b6b");

    const int m2 = model.addMarker ("Break", 16.0);
    EXPECT_EQ (readString (model.findMarker (m2), IDs::color), "ffffd166");

    model.renameMarker (m, "");
    EXPECT_TRUE (model.findMarker (m).hasProperty (IDs::name));
    EXPECT_EQ (readString (model.findMarker (m), IDs::name), "");

    model.setMarkerBeat (m2, -2.0);
    EXPECT_DOUBLE_EQ (readDouble (model.findMarker (m2), IDs::beat), 0.0);

    // Closing the step first means the undo restores only the removal, not the earlier rename and
    // beat change.
    nextStep();
    model.removeMarker (m);
    EXPECT_FALSE (model.findMarker (m).isValid());
    model.performUndo();
    EXPECT_TRUE (model.findMarker (m).isValid());
    EXPECT_EQ (model.markers().getNumChildren(), 2);

    // Removal does not give the id back.
    EXPECT_EQ (model.addMarker ("Next", 1.0), 3);
}

TEST_F (ModelTest, ChangesWithinOneIntervalFormOneUndoStep)
{
    const int t = model.addTrack ("Lane 1");
    // This separates the step holding addTrack from the volume changes, so one undo returns the
    // volume to a new track's 1.0 while the track itself survives.
    nextStep();

    for (double v : { 0.1, 0.2, 0.3, 0.4, 0.5 })
        model.setTrackVol (t, v);

    model.performUndo();
    EXPECT_DOUBLE_EQ (readDouble (model.findTrack (t), IDs::vol), 1.0);
    EXPECT_TRUE (model.findTrack (t).isValid());

    model.performRedo();
    EXPECT_DOUBLE_EQ (readDouble (model.findTrack (t), IDs::vol), 0.5);

    // Separated by timer ticks, every call is its own step.
    for (double v : { 0.6, 0.7, 0.8 })
    {
        nextStep();
        model.setTrackVol (t, v);
    }

    model.performUndo();
    // Each undo removes one call: 0.8 becomes 0.7, then 0.7 becomes 0.6.
    EXPECT_DOUBLE_EQ (readDouble (model.findTrack (t), IDs::vol), 0.7);
    model.performUndo();
    EXPECT_DOUBLE_EQ (readDouble (model.findTrack (t), IDs::vol), 0.6);
}

TEST_F (ModelTest, TheRunningTimerSplitsStepsOverTime)
{
    const int t = model.addTrack ("Lane 1");

    // Waits for the tick itself: it closes the open step, whenever it comes.
    auto& undo = model.getUndoManager();
    // Pumps the message loop, with 10000 as the limit passed to pumpUntil, until the open
    // transaction is empty, and reports whether that happened.
    const auto tick = [&] { return TestMessageLoop::pumpUntil ([&] { return undo.getNumActionsInCurrentTransaction() == 0; }, 10000); };
    // The open transaction must hold addTrack's actions, or the first tick would prove nothing.
    ASSERT_GT (undo.getNumActionsInCurrentTransaction(), 0);
    ASSERT_TRUE (tick()) << "the timer never closed the step";
    model.setTrackVol (t, 0.3);
    ASSERT_TRUE (tick()) << "the timer never closed the step";
    model.setTrackVol (t, 0.6);

    // Two undos, 0.6 to 0.3 and then 0.3 to 1.0, show that each tick put the setter calls into
    // separate steps.
    model.performUndo();
    EXPECT_DOUBLE_EQ (readDouble (model.findTrack (t), IDs::vol), 0.3);
    model.performUndo();
    EXPECT_DOUBLE_EQ (readDouble (model.findTrack (t), IDs::vol), 1.0);
}

// The plans the model publishes keep each track's processing state with the
// track: removing a track above and undoing that leave the others
// theirs; the restored track and the tracks of a project opened anew start
// afresh.
TEST_F (ModelTest, TracksKeepTheirProcessingStateThroughRemovalUndoAndReopening)
{
    const int a = model.addTrack ("A"), b = model.addTrack ("B"), c = model.addTrack ("C");
    model.commitChanges();
    nextStep();

    // The processor each track plays through now, kept alive so addresses stay unique.
    const auto processorOf = [this] (int trackId) -> std::shared_ptr<TrackProcessor>
    {
        // The playing snapshot's track list and its processor list are read in parallel by index;
        // an id that is not present gives null.
        const auto& playing = engine.getSnapshotHolder().getPlaying();
        for (size_t i = 0; i < playing.processors.size(); ++i)
            if (playing.snapshot->tracks[i].trackId == trackId)
                return playing.processors[i];
        return {};
    };
    const auto ofA = processorOf (a), ofB = processorOf (b), ofC = processorOf (c);
    ASSERT_TRUE (ofA && ofB && ofC);

    // b is the middle track, so c moves up one index but must keep its processor.
    model.removeTrack (b);
    model.commitChanges();
    nextStep();
    EXPECT_EQ (processorOf (a), ofA);
    EXPECT_EQ (processorOf (c), ofC) << "the track below the removed one";
    EXPECT_EQ (processorOf (b), nullptr);

    // No commitChanges follows this undo, yet the published plan already holds three tracks.
    model.performUndo();
    ASSERT_EQ (published().tracks.size(), 3u);
    EXPECT_EQ (processorOf (c), ofC);
    ASSERT_NE (processorOf (b), nullptr);
    // The restored b must differ from all three held processors, not only from its own old one.
    EXPECT_NE (processorOf (b), ofB) << "a restored track starts afresh";
    EXPECT_NE (processorOf (b), ofA);
    EXPECT_NE (processorOf (b), ofC);

    // Opening a project whose tracks have the same ids: other tracks, fresh state.
    const auto folder = makeUniqueTempFolder ("tessik-trackstate");
    const auto file = folder.getChildFile ("again.tessik");
    ASSERT_TRUE (model.saveToFile (file));
    // Holding the pointer keeps the old processor alive, so the processor created by the load
    // cannot reuse its address and compare equal.
    const auto beforeOpen = processorOf (a);
    ASSERT_TRUE (model.loadFromFile (file));
    ASSERT_NE (processorOf (a), nullptr);
    EXPECT_NE (processorOf (a), beforeOpen);
    folder.deleteRecursively();
}

TEST_F (ModelTest, UndoRebuildsAndNotifiesOnlyWhenSomethingWasUndone)
{
    // With nothing pending and nothing to undo, undo and redo must neither notify nor replace the
    // snapshot pointer.
    model.commitChanges();
    ChangeCounter changes (model);
    const int& notified = changes.count;

    const auto* before = engine.getSnapshotHolder().get();
    model.performUndo();
    model.performRedo();
    EXPECT_EQ (notified, 0);
    EXPECT_EQ (engine.getSnapshotHolder().get(), before);

    model.addTrack ("Lane 1");
    EXPECT_EQ (published().tracks.size(), 1u);
    // Whatever number of notifications the add itself causes is captured here, so the checks below
    // count only undo and redo.
    const int afterAdd = notified;

    // Undo and redo publish their plan and notify themselves, without waiting for the message loop.
    model.performUndo();
    EXPECT_EQ (notified, afterAdd + 1);
    // The notification passed to the counter is expected to flag a track change.
    EXPECT_TRUE (changes.last.tracks);
    EXPECT_EQ (engine.getSnapshotHolder().get()->tracks.size(), 0u);

    model.performRedo();
    EXPECT_EQ (notified, afterAdd + 2);
    EXPECT_EQ (engine.getSnapshotHolder().get()->tracks.size(), 1u);
}

// A plan is published only for changes that can alter the sound: an edit that
// changes nothing, or one that changes only markers, keeps the plan playing.
TEST_F (ModelTest, OnlyChangesThatCanAlterTheSoundPublishAPlan)
{
    model.addTrack ("Lane 1");
    const auto xml = model.getState().toXmlString();
    const auto* before = &published();

    // Removing the unknown id 77 leaves the XML unchanged, nothing pending and the same plan
    // object.
    model.removeTrack (77);
    EXPECT_EQ (model.getState().toXmlString(), xml);
    EXPECT_FALSE (model.getPendingChange().any());
    EXPECT_EQ (&published(), before) << "nothing changed";

    // A marker edit is flagged as pending but keeps the same plan address.
    model.addMarker ("Drop", 16.0);
    EXPECT_TRUE (model.getPendingChange().markers);
    EXPECT_EQ (&published(), before) << "markers do not sound";

    // The first track's id is read from its node. The volume of 0.5 then appears as that plan
    // track's strip gain.
    model.setTrackVol (model.tracks().getChild (0)[IDs::trackId], 0.5);
    EXPECT_NE (&published(), before);
    EXPECT_FLOAT_EQ (published().tracks[0].strip.gain, 0.5f);
}

TEST_F (ModelTest, TempoReachesTheEngineAndSeekConvertsBeats)
{
    model.setBpm (128.0);
    EXPECT_DOUBLE_EQ (model.getBpm(), 128.0);
    EXPECT_DOUBLE_EQ (engine.getBpm(), 128.0);

    model.setBpm (120.0);
    model.seekToBeat (4.0);
    // 4 beats at 120 bpm is 2 seconds, and 2 × 44100 = 88200, so the engine runs at 44100 Hz here.
    EXPECT_EQ (engine.getPositionSamples(), 88200);

    // A negative beat is clamped to sample 0.
    model.seekToBeat (-3.0);
    EXPECT_EQ (engine.getPositionSamples(), 0);

    // The conversion itself, at other rates.
    EXPECT_EQ (ProjectModel::beatToSample (4.0, 48000.0, 120.0), 96000);
    // With the tempo taken as 1: 1 × 60 / 1 × 44100 = 2646000.
    EXPECT_EQ (ProjectModel::beatToSample (1.0, 44100.0, 0.0), 2646000);   // tempo below 1 counts as 1
}

TEST_F (ModelTest, LookupsAndProjectLength)
{
    const int t = model.addTrack ("Lane 1");
    // A track with no clips gives a length of zero.
    EXPECT_DOUBLE_EQ (model.projectLengthBeats(), 0.0);

    const int s = librarySample (8.0, 0.5f, "Kick Loop");
    const int c = model.addClip (t, s, 16.0, 8.0);
    // Here the length is the one clip's end, 16 + 8 = 24 beats.
    EXPECT_DOUBLE_EQ (model.projectLengthBeats(), 24.0);

    EXPECT_EQ (model.trackIdForClip (c), t);
    // Unknown clip ids give -1 here and an empty name below.
    EXPECT_EQ (model.trackIdForClip (999), -1);
    EXPECT_EQ (model.sampleNameForClip (c), "Kick Loop");
    EXPECT_EQ (model.sampleNameForClip (999), "");
    // ValueTree equality compares the shared node, so both calls return the same node.
    EXPECT_EQ (model.findClip (c), model.findClip (c));
    EXPECT_FALSE (model.findClip (999).isValid());

    // With the library emptied and no undo recorded, the clip's name falls back to "clip "
    // followed by its id.
    model.library().removeAllChildren (nullptr);
    EXPECT_EQ (model.sampleNameForClip (c), "clip " + juce::String (c));
}
