/*
 * Tests how ProjectModel batches edits into ProjectChange notifications and engine plans. The
 * fixture registers itself as a listener and records every notification. changeOf flushes anything
 * pending, runs one edit, flushes again and returns the single notification, or an empty change if
 * there were none or several. The tests check which part of the change each edit sets, that one
 * turn of many edits yields one notification and one published plan, that the plan is published
 * before listeners hear, that bulk operations publish once at their end, and that a new device
 * rate republishes without notifying.
 */
#include "ModelTestSupport.h"
#include "common/TestMessageLoop.h"
#include "assistant/AssistantService.h"

// Every kind of edit lands in the part of the change that names it, and only there.
class ProjectChangeTest : public ModelTest, private ProjectModel::Listener
{
protected:
    // Listening starts once the base fixture has built the model. TearDown removes the listener
    // before the base cleanup runs, so the model holds no pointer to this fixture during teardown.
    void SetUp() override { model.addListener (this); }
    void TearDown() override { model.removeListener (this); ModelTest::TearDown(); }

    // Runs edit on a settled model and returns what the next notification says.
    ProjectChange changeOf (const std::function<void()>& edit)
    {
        // The first flush settles setup edits so they are not counted in the result.
        model.commitChanges();
        received.clear();
        edit();
        model.commitChanges();
        // Zero or several notifications yield a default change, and the caller's checks on
        // received.size() and any() then fail.
        return received.size() == 1 ? received.front() : ProjectChange {};
    }

    std::vector<ProjectChange> received;

private:
    // Notifications are only recorded here; the tests inspect them after the flush.
    void projectChanged (const ProjectChange& c) override { received.push_back (c); }
};

// Two tracks, a library sample and a clip on track a give every case something to edit.
TEST_F (ProjectChangeTest, EachEditNamesItsPart)
{
    const int a = model.addTrack ("A");
    const int b = model.addTrack ("B");
    const int sample = librarySample (4.0);
    const int clip = model.addClip (a, sample, 0.0, 4.0);
    using Set = std::set<int>;

    struct Case
    {
        const char* what;
        std::function<void()> edit;
        std::function<bool (const ProjectChange&)> expected;
    };
    // The cases run in order on one model, and each sees what the earlier ones left. By "clip
    // gain" the clip has already moved to track b, so only b is expected. "undo" closes the step
    // and reverts the tag edit just before it, which is why it names the library.
    const Case cases[] {
        { "add track",     [&] { model.addTrack ("C"); },                [] (auto& c) { return c.tracks && c.clips.empty(); } },
        { "track volume",  [&] { model.setTrackVol (b, 0.5); },          [&] (auto& c) { return c.mixer == Set { b } && ! c.tracks; } },
        { "master volume", [&] { model.setMasterVol (0.5); },            [] (auto& c) { return c.mixer == Set { ProjectChange::masterId }; } },
        { "rename track",  [&] { model.setTrackName (b, "Bass"); },      [&] (auto& c) { return c.trackProps == Set { b } && c.mixer.empty(); } },
        { "move clip",     [&] { model.moveClip (clip, b, 8.0); },       [&] (auto& c) { return c.clips == Set { a, b } && c.fx.empty(); } },
        { "clip gain",     [&] { model.setClipGain (clip, 0.5); },       [&] (auto& c) { return c.clips == Set { b }; } },
        { "track effect",  [&] { model.addFx (a, "delay"); },            [&] (auto& c) { return c.fx == Set { a } && c.clips.empty(); } },
        { "master effect", [&] { model.addFx (-1, "reverb"); },          [] (auto& c) { return c.fx == Set { ProjectChange::masterId }; } },
        { "automation",    [&] { model.addAutomationPoint (a, "gain", 0.0, 0.5); }, [&] (auto& c) { return c.automation == Set { a }; } },
        { "tempo",         [&] { model.setBpm (130.0); },                [] (auto& c) { return c.tempo && ! c.tracks; } },
        { "marker",        [&] { model.addMarker ("Drop", 16.0); },      [] (auto& c) { return c.markers && ! c.library; } },
        { "library",       [&] { model.setSampleTags (sample, "dark"); }, [] (auto& c) { return c.library && ! c.markers; } },
        { "undo",          [&] { nextStep(); model.performUndo(); },     [] (auto& c) { return c.library; } },
        { "new project",   [&] { model.newProject(); },                  [] (auto& c) { return c.document; } },
    };

    // The ASSERT ends the test at the first case without exactly one notification, because later
    // cases rely on the edits of earlier ones.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto change = changeOf (c.edit);
        ASSERT_EQ (received.size(), 1u);
        EXPECT_TRUE (change.any());
        EXPECT_TRUE (c.expected (change));
    }
}

TEST_F (ProjectChangeTest, ManyEditsMakeOneNotificationAndNothingMakesNone)
{
    const int t = model.addTrack ("A");
    model.commitChanges();
    received.clear();

    // Fifty volume writes of 0.00 to 0.49 and one track addition all fall within one turn.
    for (int i = 0; i < 50; ++i)
        model.setTrackVol (t, i / 100.0);
    model.addTrack ("B");
    EXPECT_TRUE (received.empty());   // nothing goes out before the turn ends

    // The single flush merges everything: one notification that has the tracks flag set and only
    // track t in its mixer set.
    model.commitChanges();
    ASSERT_EQ (received.size(), 1u);
    EXPECT_TRUE (received[0].tracks);
    EXPECT_EQ (received[0].mixer, std::set<int> { t });

    // A flush with nothing pending sends nothing and leaves the pending change empty.
    model.commitChanges();
    EXPECT_EQ (received.size(), 1u);
    EXPECT_FALSE (model.getPendingChange().any());
}

// The edits of one message-loop turn reach the engine as one plan, published
// before the listeners hear of them, so a view never shows what is not playing.
TEST_F (ProjectChangeTest, OneTurnOfEditsPublishesOnePlanBeforeTheListenersHear)
{
    const int t = model.addTrack ("A");
    model.commitChanges();
    received.clear();
    const auto& holder = engine.getSnapshotHolder();
    // The edits of the turn must add exactly one plan to this count.
    const int before = holder.getNumPublished();

    size_t tracksPlayingWhenHeard = 0;
    // A second listener reads the engine's current plan at the moment it is notified, which shows
    // whether publication came first.
    struct Probe : ProjectModel::Listener
    {
        std::function<void()> heard;
        void projectChanged (const ProjectChange&) override { heard(); }
    } probe;
    probe.heard = [&] { tracksPlayingWhenHeard = holder.get()->tracks.size(); };
    model.addListener (&probe);

    for (int i = 0; i < 50; ++i)
        model.setTrackVol (t, i / 100.0);
    model.addTrack ("B");
    model.addClip (t, librarySample (2.0), 0.0, 2.0);
    EXPECT_EQ (holder.getNumPublished(), before) << "mutators change the tree only";

    // No commitChanges is called here; the flush must come from the message loop itself, within
    // the limit passed to pumpUntil.
    ASSERT_TRUE (TestMessageLoop::pumpUntil ([&] { return ! received.empty(); }, 20000)) << "the turn never ended in a flush";
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);   // room for a second flush that must not come
    model.removeListener (&probe);

    EXPECT_EQ (holder.getNumPublished(), before + 1);
    ASSERT_EQ (received.size(), 1u);
    // Two tracks were already playing when the listener ran, so track "B" was in the plan before
    // anyone heard of it.
    EXPECT_EQ (tracksPlayingWhenHeard, 2u);
    // The last of the fifty writes wins: 49 / 100 gives 0.49.
    EXPECT_FLOAT_EQ (holder.get()->tracks[0].strip.gain, 0.49f);
    // The clip added to t in the same turn reached the engine in that one plan.
    EXPECT_EQ (holder.get()->tracks[0].clips.size(), 1u);
}

// Work that runs many edits in one go ends with one plan and one notification,
// at once, without waiting for the message loop.
TEST_F (ProjectChangeTest, PlansTemplatesLoadsAndUndoPublishOnceAtTheirEnd)
{
    const int sample = librarySample (4.0);
    const auto& holder = engine.getSnapshotHolder();
    const auto file = tempDir().getChildFile ("song.tessik");
    SidecarClient sidecar;
    // The assistant is built on this model, so its plans edit the same tree and count against the
    // same holder.
    AssistantService assistant { model, sidecar };

    // Forty add_track actions, each with a name argument, wrapped as var objects in the form
    // runBrainPlan takes.
    juce::Array<juce::var> actions;
    for (int i = 0; i < 40; ++i)
    {
        auto* args = new juce::DynamicObject();
        args->setProperty ("name", "Lane " + juce::String (i));
        auto* action = new juce::DynamicObject();
        action->setProperty ("cmd", "add_track");
        action->setProperty ("args", juce::var (args));
        actions.add (juce::var (action));
    }

    struct Case { const char* what; std::function<void()> run; size_t clipsOnFirstTrack; };
    // The cases build on one another: the plan makes 40 tracks, the next case puts one clip on
    // each of the first three and saves, the arrangement leaves two clips on the first track, the
    // undo brings it back to one, and the load restores the saved one.
    const Case cases[] = {
        { "an assistant plan of 40 actions", [&] { assistant.runBrainPlan (actions); }, 0 },
        { "clips to arrange, saved", [&]
            {
                for (int i = 0; i < 3; ++i)
                    model.addClip (model.tracks().getChild (i)[IDs::trackId], sample, 0.0, 4.0);
                // The three clips publish at this flush, which is the single expected plan; the
                // save must add no further plan.
                model.commitChanges();
                ASSERT_TRUE (model.saveToFile (file));
            }, 1 },
        { "the techno arrangement", [&] { model.arrangeTechno (32); }, 2 },
        { "an undo", [&] { nextStep(); model.performUndo(); }, 1 },
        { "a load", [&] { ASSERT_TRUE (model.loadFromFile (file)); }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Settling before counting keeps leftovers from the previous case out of this case's
        // numbers.
        model.commitChanges();
        received.clear();
        const int before = holder.getNumPublished();

        c.run();

        // Each operation must publish once and notify once without the message loop running, and
        // leave nothing pending.
        EXPECT_EQ (holder.getNumPublished(), before + 1);
        EXPECT_EQ (received.size(), 1u);
        EXPECT_FALSE (model.getPendingChange().any());
        ASSERT_EQ (holder.get()->tracks.size(), 40u);
        EXPECT_EQ (holder.get()->tracks[0].clips.size(), c.clipsOnFirstTrack);
    }
}

// What changes the plan without changing the tree asks for a plan the same way:
// here the device's new sample rate.
TEST_F (ProjectChangeTest, ANewSampleRateRepublishesWithoutATreeChange)
{
    model.addClip (model.addTrack ("A"), librarySample (2.0), 0.0, 2.0);
    // Two beats at 120 bpm is one second, which is 44100 frames at the engine's starting rate.
    ASSERT_EQ (published().tracks[0].clips[0].length, 44100);
    received.clear();

    // The same one-second clip must span 48000 frames once the engine is prepared at 48000.
    engine.prepare (48000.0, 256);
    ASSERT_TRUE (TestMessageLoop::pumpUntil ([&]
    {
        return engine.getSnapshotHolder().get()->tracks[0].clips[0].length == 48000;
    }, 20000)) << "no plan at the new rate";

    EXPECT_EQ (engine.getSnapshotHolder().get()->tracks[0].clips[0].length, 48000);
    // The rebuild for the new rate publishes a plan but must not notify listeners.
    EXPECT_TRUE (received.empty()) << "the document did not change";

    const int before = engine.getSnapshotHolder().getNumPublished();
    // requestPublish asks for a plan with no tree edit, and the next flush publishes exactly one.
    model.requestPublish();
    model.commitChanges();
    EXPECT_EQ (engine.getSnapshotHolder().getNumPublished(), before + 1);
}
