#include "ModelTestSupport.h"

// Every kind of edit lands in the part of the change that names it, and only there.
class ProjectChangeTest : public ModelTest, private ProjectModel::Listener
{
protected:
    void SetUp() override { model.addListener (this); }
    void TearDown() override { model.removeListener (this); ModelTest::TearDown(); }

    // Runs edit on a settled model and returns what the next notification says.
    ProjectChange changeOf (const std::function<void()>& edit)
    {
        model.commitChanges();
        received.clear();
        edit();
        model.commitChanges();
        return received.size() == 1 ? received.front() : ProjectChange {};
    }

    std::vector<ProjectChange> received;

private:
    void projectChanged (const ProjectChange& c) override { received.push_back (c); }
};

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

    for (int i = 0; i < 50; ++i)
        model.setTrackVol (t, i / 100.0);
    model.addTrack ("B");
    EXPECT_TRUE (received.empty());   // nothing goes out before the turn ends

    model.commitChanges();
    ASSERT_EQ (received.size(), 1u);
    EXPECT_TRUE (received[0].tracks);
    EXPECT_EQ (received[0].mixer, std::set<int> { t });

    model.commitChanges();
    EXPECT_EQ (received.size(), 1u);
    EXPECT_FALSE (model.getPendingChange().any());
}
