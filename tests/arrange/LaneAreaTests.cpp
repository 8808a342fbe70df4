// The lane area: automation editing with the mouse, drops from the library, and
// what it paints around and over the clips.
#include "ArrangeTestSupport.h"

namespace
{
    juce::DragAndDropTarget::SourceDetails dropAt (const juce::var& description, int x, int y)
    {
        return { description, nullptr, { x, y } };
    }

    const juce::Colour gainColour { 0, 210, 168 };
}

//==============================================================================
class AutomationTest : public ArrangeTest
{
protected:
    int track = -1, second = -1;

    void SetUp() override
    {
        ArrangeTest::SetUp();
        track = addTrack();
        second = addTrack();
        timeline.refreshClips();
        timeline.setSnap (0.0);
        timeline.setAutomationMode (true);
    }

    juce::ValueTree lane (int trackId = -1) { return model.automationLane (trackId < 0 ? track : trackId, "gain"); }
    int numPoints (int trackId = -1) { return lane (trackId).getNumChildren(); }
    double pointBeat (int i) { return TreeRead::readDouble (lane().getChild (i), IDs::atBeat); }
    double pointValue (int i) { return TreeRead::readDouble (lane().getChild (i), IDs::value); }

    // Where a gain point is drawn in row 0: 24 px per beat; 1.5 at y 6, 0 at y 60.
    static juce::Point<float> pointPos (double beat, double value)
    {
        return { (float) (beat * 24.0), (float) (60.0 - value / 1.5 * 54.0) };
    }
};

TEST_F (AutomationTest, ValuesMapToTheRowInsetBySixPixels)
{
    timeline.setScrollY (0);
    struct Case { int row; double y, value; };
    const Case cases[] = {
        { 0, 6.0, 1.5 }, { 0, 60.0, 0.0 }, { 0, 33.0, 0.75 },
        { 0, -30.0, 1.5 }, { 0, 90.0, 0.0 },   // beyond the row: the limits
        { 1, 66 + 33.0, 0.75 },
    };
    for (const auto& c : cases)
    {
        EXPECT_NEAR (LaneArea::autoValueAt (timeline, c.row, c.y), c.value, 1e-9) << "row " << c.row << " y " << c.y;
        if (c.value > 0.0 && c.value < 1.5)
            EXPECT_NEAR (LaneArea::autoValueToY (timeline, c.row, c.value), c.y, 1e-9);
    }
}

TEST_F (AutomationTest, APressNearAPointGrabsItAndFartherAwayAddsOne)
{
    model.addAutomationPoint (track, "gain", 4.0, 0.75);
    const auto p = pointPos (4.0, 0.75);

    struct Case { float dx, dy; bool grabs; };
    const Case cases[] = {
        { 6, 0, true }, { 0, -6, true }, { -6, 6, true }, { 0, 0, true },
        { 7, 0, false }, { 0, 8, false }, { 8, 0, false }, { -7, -7, false },
    };

    for (const auto& c : cases)
    {
        UiTest::click (lanes(), p.x + c.dx, p.y + c.dy);
        if (c.grabs)
        {
            EXPECT_EQ (numPoints(), 1) << "press at " << c.dx << ", " << c.dy << " only grabs";
            EXPECT_DOUBLE_EQ (pointBeat (0), 4.0);
            EXPECT_NEAR (pointValue (0), 0.75, 1e-6);
        }
        else
        {
            ASSERT_EQ (numPoints(), 2) << "press at " << c.dx << ", " << c.dy << " adds a point";
            const int added = c.dx < 0 ? 0 : 1;
            EXPECT_NEAR (pointBeat (added), (p.x + c.dx) / 24.0, 1e-6);
            EXPECT_NEAR (pointValue (added), LaneArea::autoValueAt (timeline, 0, p.y + c.dy), 1e-6);
            model.removeAutomationPoint (track, "gain", added);
        }
    }
    EXPECT_EQ (numPoints (second), 0);
}

TEST_F (AutomationTest, ADraggedPointKeepsItsRowAndSnapsItsBeat)
{
    timeline.setSnap (1.0);
    model.addAutomationPoint (track, "gain", 2.0, 0.5);
    model.addAutomationPoint (track, "gain", 8.0, 0.5);
    const auto p = pointPos (8.0, 0.5);

    // Down into the second row and right: the value is read in the row of the
    // press (below it: the minimum), the beat snaps.
    UiTest::drag (lanes(), p, { { p.x + 30, p.y + 40 }, { 10.3f * 24.0f, 66.0f + 50.0f } });
    ASSERT_EQ (numPoints(), 2);
    EXPECT_DOUBLE_EQ (pointBeat (1), 10.0);
    EXPECT_DOUBLE_EQ (pointValue (1), 0.0);
    EXPECT_FALSE (lane (second).isValid()) << "the row under the pointer is not touched";

    // Above its row: the maximum; left past its neighbour: held at the neighbour.
    const auto q = pointPos (10.0, 0.0);
    UiTest::drag (lanes(), q, { { 0.0f, -20.0f } });
    EXPECT_DOUBLE_EQ (pointBeat (1), 2.0);
    EXPECT_DOUBLE_EQ (pointValue (1), 1.5);
    EXPECT_EQ (lanes().getAutoDragPoint(), -1) << "the release ends the drag";

    // In clip mode the same gesture edits nothing.
    timeline.setAutomationMode (false);
    UiTest::drag (lanes(), pointPos (2.0, 1.5), { { 200.0f, 40.0f } });
    EXPECT_DOUBLE_EQ (pointBeat (1), 2.0);
}

TEST_F (AutomationTest, DoubleClickRemovesThePointUnderThePointer)
{
    model.addAutomationPoint (track, "gain", 4.0, 0.75);
    model.addAutomationPoint (track, "gain", 12.0, 0.25);

    const auto p = pointPos (4.0, 0.75);
    UiTest::doubleClick (lanes(), p.x + 5, p.y - 5);
    ASSERT_EQ (numPoints(), 1);
    EXPECT_DOUBLE_EQ (pointBeat (0), 12.0);

    // On empty space the first press adds a point and the double-click takes it away again.
    UiTest::doubleClick (lanes(), 20 * 24, 30);
    ASSERT_EQ (numPoints(), 1);
    EXPECT_DOUBLE_EQ (pointBeat (0), 12.0);

    // The last point removed takes the lane with it.
    const auto q = pointPos (12.0, 0.25);
    UiTest::doubleClick (lanes(), q.x, q.y);
    EXPECT_FALSE (lane().isValid());

    // Below the last track nothing happens at all.
    UiTest::doubleClick (lanes(), 100, 3 * 66 + 20);
    EXPECT_FALSE (lane().isValid());
}

TEST_F (AutomationTest, CurvesPointsAndTheEmptyRowHintArePainted)
{
    model.addAutomationPoint (track, "gain", 4.0, 0.75);
    model.addAutomationPoint (track, "gain", 12.0, 0.25);
    const auto image = UiTest::paint (lanes());
    UiTest::saveScreenshot (image, "lanes-automation");

    const auto p = pointPos (4.0, 0.75);
    EXPECT_TRUE (UiTest::near (image.getPixelAt ((int) p.x, (int) p.y), gainColour)) << "a point's square";

    // The curve holds the last value to the right edge and the first to the left.
    const auto last = pointPos (12.0, 0.25);
    EXPECT_GT (UiTest::countNear (image, { 600, (int) last.y - 1, 100, 3 }, gainColour, 40), 80);
    EXPECT_GT (UiTest::countNear (image, { 0, (int) p.y - 1, 50, 3 }, gainColour, 40), 40);

    // The second row has no points: its default line (1.0 at y 66 + 24) and the
    // hint in place of a curve, which goes once the row has a point.
    const auto rowBackground = image.getPixelAt (500, 66 + 40);
    EXPECT_FALSE (UiTest::near (image.getPixelAt (500, 66 + 24), rowBackground, 4)) << "the default-value line";
    EXPECT_EQ (UiTest::countNear (image, { 300, 66, 700, 66 }, gainColour, 40), 0) << "no curve in the empty row";

    model.addAutomationPoint (second, "gain", 40.0, 1.0);
    const auto withPoint = UiTest::paint (lanes());
    int hintPixels = 0;
    for (int y = 66 + 2; y < 66 + 16; ++y)
        for (int x = 4; x < 224; ++x)
            if (! UiTest::near (image.getPixelAt (x, y), withPoint.getPixelAt (x, y), 2))
                ++hintPixels;
    EXPECT_GT (hintPixels, 30) << "the hint text";
}

//==============================================================================
TEST_F (ArrangeTest, DropsAddAClipFromAFilePathOrASampleId)
{
    for (int i = 0; i < 3; ++i)
        addTrack ("Drums " + juce::String (i));   // not default names: no renaming here
    timeline.refreshClips();
    const int known = librarySample (4, "known");
    const auto file = wavFile ("dropped", 2);

    struct Case { juce::var description; int x, y; int expectedRow; double expectedBeat; };
    const Case cases[] = {
        { file.getFullPathName(), 8 * 24 + 5, 66 + 10, 1, 8.0 },     // a file: imported, then placed
        { known, 3 * 24 - 5, 2 * 66 + 1, 2, 3.0 },                   // a library id, snapped
        { known, 40, 20 * 66, 3, 2.0 },                              // below the last track: a new lane
        { scratch.getChildFile ("missing.wav").getFullPathName(), 40, 10, -1, 0 },
        { "dropped.wav", 40, 10, -1, 0 },                            // a relative path names no file
        { 0, 40, 10, -1, 0 },
        { -5, 40, 10, -1, 0 },
    };

    for (const auto& c : cases)
    {
        const int before = clipCount();
        const int samplesBefore = model.library().getNumChildren();
        lanes().itemDragEnter (dropAt (c.description, c.x, c.y));
        EXPECT_TRUE (lanes().isDragOver());
        lanes().itemDropped (dropAt (c.description, c.x, c.y));
        EXPECT_FALSE (lanes().isDragOver());

        if (c.expectedRow < 0)
        {
            EXPECT_EQ (clipCount(), before) << c.description.toString();
            EXPECT_EQ (model.library().getNumChildren(), samplesBefore) << c.description.toString();
            continue;
        }

        ASSERT_EQ (clipCount(), before + 1) << c.description.toString();
        const auto clips = model.tracks().getChild (c.expectedRow).getChildWithName (IDs::CLIPS);
        const auto clip = clips.getChild (clips.getNumChildren() - 1);
        EXPECT_DOUBLE_EQ (TreeRead::readDouble (clip, IDs::startBeats), c.expectedBeat) << c.description.toString();
        const int sampleId = TreeRead::readInt (clip, IDs::sampleId);
        EXPECT_DOUBLE_EQ (TreeRead::readDouble (clip, IDs::lenBeats), model.sampleLengthBeats (sampleId));
        EXPECT_NE (timeline.findClipComponent (TreeRead::readInt (clip, IDs::clipId)), nullptr);
    }
    EXPECT_EQ (model.library().getNumChildren(), 2) << "the file was imported once";

    EXPECT_EQ (timeline.getNumTracks(), 4) << "one lane was added for the drop below the last";
    EXPECT_EQ (TreeRead::readString (model.tracks().getChild (3), IDs::name), "Lane 4");

    // With no tracks at all the file is imported and gets a lane of its own.
    while (timeline.getNumTracks() > 0)
        timeline.removeTrackAtIndex (0);
    lanes().itemDropped (dropAt (wavFile ("second", 1).getFullPathName(), 10, 10));
    EXPECT_EQ (model.library().getNumChildren(), 3);
    EXPECT_EQ (timeline.getNumTracks(), 1);
    EXPECT_EQ (clipCount(), 1);
}

TEST_F (ArrangeTest, DroppedLoopsFollowTheTempoOnlyWhenAskedAndClearlyOff)
{
    const int track = addTrack ("Drums");
    timeline.refreshClips();

    struct Case { bool follow; double detected; const char* expectedMode; };
    const Case cases[] = {
        { true, 121.0, "stretch" },
        { true, 120.4, "" },      // within half a beat per minute of 120: left alone
        { true, 0.0, "" },        // no known tempo
        { false, 140.0, "" },     // the toolbar switch is off
    };

    for (const auto& c : cases)
    {
        model.setFollowTempoOnDrop (c.follow);
        const int sample = librarySample (4, "loop", 0.5f, false, {}, c.detected);
        timeline.dropSampleAt (sample, 0, 0.0);
        const auto clips = model.findTrack (track).getChildWithName (IDs::CLIPS);
        EXPECT_EQ (TreeRead::readString (clips.getChild (clips.getNumChildren() - 1), IDs::warpMode), c.expectedMode)
            << "follow " << c.follow << ", detected " << c.detected;
    }
}

TEST_F (ArrangeTest, ADropNamesADefaultNamedTrackAfterTheSampleRole)
{
    struct Case { const char* trackName; const char* role; const char* expected; };
    const Case cases[] = {
        { "Lane 1", "kick", "Kick" },
        { "Track 7", "bass", "Bass" },
        { "Drums", "kick", "Drums" },     // the user named it: kept
        { "Lane 2", "other", "Lane 2" },
        { "Lane 3", "", "Lane 3" },
        { "lane 4", "vocal", "lane 4" },  // the default-name test is case-sensitive
    };

    for (const auto& c : cases)
    {
        while (timeline.getNumTracks() > 0)
            timeline.removeTrackAtIndex (0);
        const int track = addTrack (c.trackName);
        timeline.dropSampleAt (librarySample (2, "smp", 0.5f, false, c.role), 0, 4.0);
        EXPECT_EQ (TreeRead::readString (model.findTrack (track), IDs::name), juce::String (c.expected))
            << c.trackName << " with role " << c.role;
    }
}

TEST_F (ArrangeTest, LanesPaintGridRowsMarkersLoopHighlightAndDropHover)
{
    for (int i = 0; i < 3; ++i)
        addTrack();
    timeline.refreshClips();
    model.addMarker ("Drop", 16.0);

    auto image = UiTest::paint (lanes());
    const juce::Colour bg (14, 15, 19);
    EXPECT_TRUE (UiTest::near (image.getPixelAt (30, 30), bg));
    EXPECT_FALSE (UiTest::near (image.getPixelAt (4 * 24, 30), bg)) << "a bar line";
    EXPECT_FALSE (UiTest::near (image.getPixelAt (16 * 24, 30), image.getPixelAt (20 * 24, 30), 2)) << "the marker line";
    EXPECT_FALSE (UiTest::near (image.getPixelAt (30, 66 + 30), bg, 1)) << "odd rows are lighter";

    // A loop with start equal to end draws nothing; a real one a band.
    engine.setLoop (false, 8.0, 8.0);
    EXPECT_TRUE (UiTest::near (UiTest::paint (lanes()).getPixelAt (8 * 24 + 5, 30), bg));
    timeline.setLoopRegion (12.0, 8.0);
    EXPECT_TRUE (engine.isLoopEnabled());
    EXPECT_DOUBLE_EQ (timeline.loopStartBeats(), 8.0);
    const auto looped = UiTest::paint (lanes()).getPixelAt (8 * 24 + 5, 30);
    EXPECT_GT (looped.getGreen(), bg.getGreen() + 10);

    // The review highlight shows over the clips, filled in its rows only.
    const int clip = addClip (timeline.trackIdForIndex (1), librarySample (8), 20, 8);
    const auto plain = UiTest::paint (lanes());
    timeline.highlightRegion ({ timeline.trackIdForIndex (1) }, 28.0, 20.0);
    const auto oneRow = UiTest::paint (lanes());
    timeline.highlightRegion ({}, 20.0, 28.0);
    const auto allRows = UiTest::paint (lanes());
    timeline.clearHighlight();

    EXPECT_FALSE (UiTest::near (oneRow.getPixelAt (24 * 24, 66 + 30), plain.getPixelAt (24 * 24, 66 + 30), 4))
        << "visible over clip " << clip;
    EXPECT_GT (oneRow.getPixelAt (24 * 24, 30).getGreen(), plain.getPixelAt (24 * 24, 30).getGreen() + 5)
        << "the band crosses every row";
    EXPECT_GT (allRows.getPixelAt (24 * 24, 30).getGreen(), oneRow.getPixelAt (24 * 24, 30).getGreen() + 10)
        << "an empty track list fills every row";
    EXPECT_TRUE (UiTest::near (UiTest::paint (lanes()).getPixelAt (24 * 24, 30), plain.getPixelAt (24 * 24, 30), 0));

    lanes().itemDragEnter (dropAt (1, 10, 10));
    const auto hovered = UiTest::paint (lanes()).getPixelAt (30, 30);
    lanes().itemDragExit (dropAt (1, 10, 10));
    EXPECT_GT (hovered.getBlue(), bg.getBlue() + 5) << "a drag over the lanes tints them";
    EXPECT_TRUE (UiTest::near (UiTest::paint (lanes()).getPixelAt (30, 30), bg));
}
