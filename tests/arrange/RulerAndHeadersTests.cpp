// The ruler (scrub, loop drag, markers) and the track headers (remove, solo, mute).
#include "ArrangeTestSupport.h"
#include "look/Theme.h"

namespace
{
    // The ruler's plain background. A pixel near this colour means nothing was drawn there.
    const juce::Colour rulerBg { 19, 20, 27 };
    // Colour of the playhead triangle, compared at its tip.
    const juce::Colour teal { 0, 210, 168 };
}

class RulerTest : public ArrangeTest
{
protected:
    void SetUp() override
    {
        ArrangeTest::SetUp();
        for (int i = 0; i < 3; ++i)
            addTrack();
        // Shows the three new tracks before any test runs.
        timeline.refreshClips();
    }

    RulerComponent& ruler() { return timeline.getRuler(); }
    // Read from the engine, not from the ruler, so a test sees where the press actually moved the
    // playhead.
    double playhead() { return engine.getPlayheadBeats(); }
};

TEST_F (RulerTest, MarkerLabelsAreSevenPixelsACharacterAndAtLeast24)
{
    struct Case { int chars, width; };
    // The width is 7 px a character plus 12, but never under 24: 2 characters give 26, 10 give 82,
    // and 0 or 1 give 24.
    for (auto c : { Case { 0, 24 }, Case { 1, 24 }, Case { 2, 26 }, Case { 10, 82 } })
        EXPECT_EQ (RulerComponent::markerLabelWidth (c.chars), c.width) << c.chars << " characters";
}

TEST_F (RulerTest, MarkerLabelsTakePressesOverTheirWholeWidthBelowTheLoopBand)
{
    // 4 characters: 7 × 4 + 12 = 40 px, starting at beat 4 × 24 = x 96.
    const int drop = model.addMarker ("Drop", 4.0);           // label from x 96 to 136
    const int intro = model.addMarker ("Intro section", 5.0); // x 120, overlapping: Drop is first

    struct Case { float x, y; int expected; };
    // Labels take presses for y from 14 to 26; y 13 belongs to the loop band above. x runs from
    // the label's left edge to its right edge inclusive: Intro reaches 120 + 103 = 223, so 224
    // misses. Between 120 and 136 both labels overlap, and the first marker added wins.
    const Case cases[] = {
        { 96, 14, drop }, { 136, 26, drop }, { 116, 20, drop }, { 130, 20, drop },
        { 137, 20, intro }, { 120 + 103, 20, intro },
        { 95, 20, -1 }, { 116, 13, -1 }, { 224, 20, -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ruler().markerAtLabel (c.x, c.y), c.expected) << c.x << ", " << c.y;

    // Presses elsewhere move the playhead.
    setPlayhead (1.0);
    // x 95 is just left of Drop's label, so the press scrubs to 95 / 24 beats.
    UiTest::click (ruler(), 95, 20);
    EXPECT_NEAR (playhead(), 95 / 24.0, 1e-3);
}

TEST_F (RulerTest, TheMarkerDialogRenamesOnOkDeletesAnEmptyNameAndCancelKeepsIt)
{
    const int marker = model.addMarker ("Drop", 4.0);
    auto name = [&] { return TreeRead::readString (model.findMarker (marker), IDs::name); };

    // The second argument is the dialog result: 0 (Cancel) keeps the marker as it is, whatever the
    // name.
    ruler().applyMarkerRename (marker, 0, {});
    EXPECT_EQ (name(), "Drop") << "Cancel with an empty name";
    ruler().applyMarkerRename (marker, 0, "Break");
    EXPECT_EQ (name(), "Drop") << "Cancel with a new name";
    ruler().applyMarkerRename (marker, 1, "Break");
    EXPECT_EQ (name(), "Break");
    // OK with an empty name deletes the marker.
    ruler().applyMarkerRename (marker, 1, {});
    EXPECT_FALSE (model.findMarker (marker).isValid());
    // Renaming an id that no longer exists adds nothing.
    ruler().applyMarkerRename (marker, 1, "Ghost");
    EXPECT_EQ (model.markers().getNumChildren(), 0) << "a marker that is gone stays gone";

    // The "New section" dialog's completion, at the snapped beat under the double-click.
    timeline.applyNewMarker (0, "Intro", 8.0);
    // OK with an empty name adds no marker, just as Cancel adds none.
    timeline.applyNewMarker (1, {}, 8.0);
    EXPECT_EQ (model.markers().getNumChildren(), 0);
    timeline.applyNewMarker (1, "Intro", 8.0);
    ASSERT_EQ (model.markers().getNumChildren(), 1);
    EXPECT_EQ (TreeRead::readString (model.markers().getChild (0), IDs::name), "Intro");
    EXPECT_DOUBLE_EQ (TreeRead::readDouble (model.markers().getChild (0), IDs::beat), 8.0);
}

TEST_F (RulerTest, AMarkerScrolledJustOffTheLeftIsHiddenButItsLabelStillTakesPresses)
{
    // 7 × 13 + 12 = 103 px wide.
    const int marker = model.addMarker ("Intro section", 10.0);   // 13 characters: 103 px
    // Scrolled by 10 beats plus 3 px, beat 10 sits at x −3.
    timeline.scrollBy (10.0 + 3.0 / 24.0);                         // its x is -3
    ASSERT_NEAR (timeline.beatToX (10.0), -3.0, 1e-9);

    EXPECT_TRUE (UiTest::near (UiTest::paint (ruler()).getPixelAt (2, 26), rulerBg)) << "not drawn at x -3";
    // The hidden label still spans −3 to 100, so a press at x 50 finds it.
    EXPECT_EQ (ruler().markerAtLabel (50, 20), marker);

    // Scrolls back 2 px to x −1, where the label is drawn again.
    timeline.scrollBy (-2.0 / 24.0);   // x -1: drawn, partly
    const auto colour = TimelineComponent::colourFromHex (TreeRead::readString (model.findMarker (marker), IDs::color), {});
    EXPECT_TRUE (UiTest::near (UiTest::paint (ruler()).getPixelAt (60, 26), colour));
}

TEST_F (RulerTest, AScrubMovesThePlayheadAndOnlyARealDragSetsTheLoop)
{
    // With a 1-beat snap, loop ends are rounded to whole beats.
    timeline.setSnap (1.0);

    struct Case
    {
        const char* what;
        juce::Point<float> from, to;
        double expectedPlayhead;
        bool loopChanges;
        double loopStart, loopEnd;
    };
    // The playhead starts at beat 4 (x 96) each time.
    const Case cases[] = {
        { "grab the playhead and scrub", { 100, 5 }, { 200, 5 }, 200 / 24.0, false, 0, 0 },
        { "a drag below the grab zone", { 100, 20 }, { 200, 20 }, 100 / 24.0, true, 4.0, 8.0 },
        { "a drag away from the playhead", { 300, 5 }, { 150, 5 }, 300 / 24.0, true, 6.0, 13.0 },
        { "a plain click", { 300, 20 }, { 300, 20 }, 300 / 24.0, false, 0, 0 },
        { "a move of three pixels", { 300, 20 }, { 303, 20 }, 300 / 24.0, false, 0, 0 },
    };

    for (const auto& c : cases)
    {
        engine.setLoop (false, 0.0, 0.0);
        setPlayhead (4.0);
        UiTest::drag (ruler(), c.from, { c.to });
        EXPECT_NEAR (playhead(), c.expectedPlayhead, 1e-3) << c.what;
        EXPECT_EQ (timeline.isLoopEnabled(), c.loopChanges) << c.what;
        if (c.loopChanges)
        {
            EXPECT_DOUBLE_EQ (timeline.loopStartBeats(), c.loopStart) << c.what;
            EXPECT_DOUBLE_EQ (timeline.loopEndBeats(), c.loopEnd) << c.what;
        }
        // Every gesture, loop or scrub, ends with the ruler back in drag mode 0.
        EXPECT_EQ (ruler().getDragMode(), 0);
    }
}

TEST_F (RulerTest, PaintsTicksFromTheFirstVisibleBeatTheLoopAndThePlayhead)
{
    // With the view scrolled by 2.5 beats, beat b is at x (b − 2.5) × 24. Beat 3 is at x 12, beat
    // 4 at 36 and beat 6 at 84.
    timeline.scrollBy (2.5);
    setPlayhead (6.0);   // x 84
    // A loop that starts and ends at beat 8 is empty, so the band at beat 10 stays background.
    engine.setLoop (false, 8.0, 8.0);

    auto image = UiTest::paint (ruler());
    UiTest::saveScreenshot (image, "ruler");
    EXPECT_FALSE (UiTest::near (image.getPixelAt (12, 20), rulerBg)) << "beat 3 is the first tick, at x 12";
    EXPECT_TRUE (UiTest::near (image.getPixelAt (12, 8), rulerBg)) << "a beat tick starts at y 12";
    EXPECT_FALSE (UiTest::near (image.getPixelAt (36, 8), rulerBg)) << "bar 2 (beat 4) starts at y 6";
    EXPECT_TRUE (UiTest::near (image.getPixelAt (84, 3), teal)) << "the playhead triangle";
    EXPECT_TRUE (UiTest::near (image.getPixelAt (180, 5), rulerBg)) << "an empty loop is not drawn";

    // Beats 8 to 12 cover x 132 to 228; the pixel at x 180 is beat 10.
    timeline.setLoopRegion (8.0, 12.0);
    image = UiTest::paint (ruler());
    const auto on = image.getPixelAt (180, 5);   // beat 10
    EXPECT_GT (on.getGreen(), 60);
    timeline.setLoopEnabled (false);
    const auto off = UiTest::paint (ruler()).getPixelAt (180, 5);
    // Turned off, the band is still greener than the background, but less green than when it is
    // on.
    EXPECT_GT (off.getGreen(), rulerBg.getGreen() + 10) << "a loop that is off is still shown, dimmer";
    EXPECT_LT (off.getGreen(), on.getGreen());
}

//==============================================================================
TEST_F (RulerTest, HeaderClicksRemoveSoloAndMuteTheRowUnderThem)
{
    auto& headers = timeline.getHeaders();
    const int first = timeline.trackIdForIndex (0);
    const int second = timeline.trackIdForIndex (1);
    // A clip on the second track, so removing that row must also remove the clip.
    addClip (second, librarySample (4), 0, 4);

    auto solo = [&] (int id) { return TreeRead::readBool (model.findTrack (id), IDs::solo); };
    auto mute = [&] (int id) { return TreeRead::readBool (model.findTrack (id), IDs::mute); };

    struct Case { float x, y; bool rightButton; bool soloFirst, muteFirst; };
    // All clicks fall in the first row (y below 66). Each click toggles only the button under it,
    // so the expected state carries over from one case to the next.
    const Case cases[] = {
        { 20, 35, false, true, false },    // S
        { 56, 45, true, true, true },      // M, with the right button alike
        { 12, 30, false, false, true },    // S again, at its corner
        { 36, 38, false, false, true },    // between the buttons
        { 50, 10, false, false, true },    // on the name
        { 20, 50, false, false, true },    // below the buttons
    };

    for (const auto& c : cases)
    {
        UiTest::click (headers, c.x, c.y, c.rightButton ? UiTest::rightButton() : UiTest::leftButton());
        EXPECT_EQ (solo (first), c.soloFirst) << c.x << ", " << c.y;
        EXPECT_EQ (mute (first), c.muteFirst) << c.x << ", " << c.y;
        EXPECT_FALSE (solo (second) || mute (second));
    }

    // The painted buttons follow the state.
    const auto image = UiTest::paint (headers);
    EXPECT_TRUE (UiTest::near (image.getPixelAt (40, 32), Theme::hot)) << "mute on";
    EXPECT_TRUE (UiTest::near (image.getPixelAt (14, 32), Theme::panel2)) << "solo off";
    // Row 1 starts at y 66, and its colour strip runs along the left edge.
    EXPECT_TRUE (UiTest::near (image.getPixelAt (2, 66 + 30), timeline.trackColour (1))) << "colour strip";

    // Below the last track nothing happens; the glyph removes the row with its clips.
    UiTest::click (headers, 120, 3 * 66 + 10);
    EXPECT_EQ (timeline.getNumTracks(), 3);
    // x 110, 14 px into row 1, is the remove glyph of the second track.
    UiTest::click (headers, 110, 66 + 14);
    EXPECT_EQ (timeline.getNumTracks(), 2);
    EXPECT_FALSE (model.findTrack (second).isValid());
    EXPECT_EQ (clipCount(), 0);
    EXPECT_TRUE (timeline.getClipComponents().empty());
}
