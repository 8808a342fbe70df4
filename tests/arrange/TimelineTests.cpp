// The timeline: beat <-> pixel mapping, snapping, zoom and pinch, content and
// scroll limits, selection, the edit commands and their keys, and the playhead poll.
#include "ArrangeTestSupport.h"

using UiTest::key;

namespace
{
    // Offsets of the lane area inside the timeline. They turn lane coordinates into timeline
    // coordinates in the playhead test.
    constexpr int laneX = TimelineComponent::headerWidth;
    constexpr int laneY = TimelineComponent::rulerHeight;
}

TEST_F (ArrangeTest, BeatsAndPixelsMapBothWaysAtAnyZoomAndScroll)
{
    // The first track stays empty. The clip at beat 200 on the second track makes the content long
    // enough to scroll to beat 10.
    addTrack();
    addClip (addTrack(), librarySample (4), 200, 8);   // room to scroll

    struct Case { double zoom, scroll, x, beat; };
    // Each case holds zoom (a multiple of 24 px per beat), scroll in beats, an x in lane pixels,
    // and the beat at that x. For example, at 0.5 that is 12 px per beat, so x 60 is 5 beats past
    // the scroll of 10, giving beat 15.
    const Case cases[] = {
        { 1.0, 0.0,   0.0,  0.0 },
        { 1.0, 0.0,  12.0,  0.5 },     // half a beat at 24 px per beat
        { 1.0, 0.0, -12.0, -0.5 },     // left of the lanes maps below the scroll position
        { 2.0, 2.5,  24.0,  3.0 },     // 48 px per beat, scrolled by two and a half beats
        { 2.0, 2.5, -24.0,  2.0 },
        { 0.5, 10.0, 60.0, 15.0 },
    };

    for (const auto& c : cases)
    {
        // `zoom` multiplies the current scale. Dividing the target by the current multiple of 24
        // lands on it exactly: from 48 px per beat to 0.5, the factor is 0.5 / 2 = 0.25.
        timeline.zoom (c.zoom / (timeline.getPixelsPerBeat() / 24.0));
        // `scrollBy` is relative, so the current scroll is subtracted to reach an absolute value.
        timeline.scrollBy (c.scroll - timeline.getScrollBeats());
        // This fails early if the scroll were clamped, which would make the mapping checks
        // meaningless.
        ASSERT_DOUBLE_EQ (timeline.getScrollBeats(), c.scroll);

        EXPECT_DOUBLE_EQ (timeline.xToBeat (c.x), c.beat) << "x " << c.x << " at zoom " << c.zoom;
        EXPECT_DOUBLE_EQ (timeline.beatToX (c.beat), c.x) << "beat " << c.beat << " at zoom " << c.zoom;
    }
}

TEST_F (ArrangeTest, SnapRoundsToTheGridHalvesAwayFromZeroAndNeverBelowZero)
{
    struct Case { double snap, beat, expected; };
    // Halves round away from zero: 2.5 on a grid of 1 gives 3, 1.25 on a grid of 0.5 gives 1.5. On
    // a grid of 4, 5.9 / 4 = 1.475 gives 4, 6.0 / 4 = 1.5 gives 8, and 1.99 gives 0. Negative
    // beats end at 0 even with snapping off.
    const Case cases[] = {
        { 1.0, 2.5, 3.0 },   { 1.0, 2.49, 2.0 },  { 1.0, 7.0, 7.0 },
        { 0.5, 1.25, 1.5 },  { 0.5, 1.24, 1.0 },
        { 4.0, 5.9, 4.0 },   { 4.0, 6.0, 8.0 },   { 4.0, 1.99, 0.0 },
        { 0.0, 3.14, 3.14 }, { -1.0, 3.14, 3.14 },                   // 0 or less: no snapping
        { 0.0, -2.0, 0.0 },  { 1.0, -0.4, 0.0 },  { 1.0, -3.5, 0.0 }, // never below zero
    };

    for (const auto& c : cases)
    {
        timeline.setSnap (c.snap);
        EXPECT_DOUBLE_EQ (timeline.snapBeat (c.beat), c.expected) << "snap " << c.snap << ", beat " << c.beat;
    }
}

TEST_F (ArrangeTest, ZoomStopsAtItsLimitsAndPinchHoldsTheBeatUnderThePointer)
{
    // A clip at beat 400 keeps the scroll to beat 50 from being clamped.
    addClip (addTrack(), librarySample (4), 400, 8);
    timeline.scrollBy (50);

    // 1.25 to the 40th power is far past any limit, so the loop must end clamped at the maximum.
    for (int i = 0; i < 40; ++i)
        timeline.zoom (1.25);
    EXPECT_DOUBLE_EQ (timeline.getPixelsPerBeat(), TimelineComponent::maxPixelsPerBeat);
    // Button-style zoom keeps the left edge fixed: the scroll stays at beat 50.
    EXPECT_DOUBLE_EQ (timeline.getScrollBeats(), 50.0) << "zoom keeps the left edge";

    for (int i = 0; i < 40; ++i)
        timeline.zoom (0.8);
    EXPECT_DOUBLE_EQ (timeline.getPixelsPerBeat(), TimelineComponent::minPixelsPerBeat);
    // At the minimum zoom the lane width spans at least 2048 beats, which is 512 bars of 4 beats.
    EXPECT_GE (timeline.getLaneArea().getWidth() / timeline.getPixelsPerBeat(), 512.0 * 4)
        << "the widest view holds 512 bars";

    // Back to 24 px per beat, scrolled to beat 50; pinches arrive on the lane area
    // and travel up to the timeline.
    timeline.zoom (24.0 / timeline.getPixelsPerBeat());
    timeline.scrollBy (50 - timeline.getScrollBeats());
    ASSERT_DOUBLE_EQ (timeline.getPixelsPerBeat(), 24.0);
    const float pointerX = 300.0f;
    const double beatUnderPointer = timeline.xToBeat (pointerX);   // 62.5

    // A scale of 50 overshoots the maximum zoom. The beat under the pointer must still hold once
    // the scale is clamped, which 264 confirms.
    for (float scale : { 2.0f, 1.7f, 0.6f, 50.0f })
    {
        lanes().mouseMagnify (UiTest::at (lanes(), pointerX, 100.0f), scale);
        EXPECT_NEAR (timeline.xToBeat (pointerX), beatUnderPointer, 1e-9) << "scale " << scale;
    }
    EXPECT_DOUBLE_EQ (timeline.getPixelsPerBeat(), TimelineComponent::maxPixelsPerBeat);
    // The horizontal scroll bar is kept in step with the scroll after each pinch.
    EXPECT_NEAR (timeline.getHorizontalScrollBar().getCurrentRangeStart(), timeline.getScrollBeats(), 1e-9);

    const double before = timeline.getPixelsPerBeat();
    lanes().mouseMagnify (UiTest::at (lanes(), pointerX, 100.0f), 0.0f);
    EXPECT_DOUBLE_EQ (timeline.getPixelsPerBeat(), before) << "a pinch of scale 0 is ignored";

    // Near the start, holding the beat would scroll left of beat 0: the view stops at 0.
    timeline.scrollBy (-1000);
    // The scroll is already 0 here, and zooming out around x 300 would need a negative scroll, so
    // it is clamped to 0.
    lanes().mouseMagnify (UiTest::at (lanes(), pointerX, 100.0f), 0.5f);
    EXPECT_DOUBLE_EQ (timeline.getScrollBeats(), 0.0);
}

TEST_F (ArrangeTest, ContentRunsEightBeatsPastTheLastClipAndAtLeastTheVisibleWidth)
{
    // With no clips the content is 64 beats, more than the 44 beats that 1056 px show at 24 px per
    // beat.
    EXPECT_DOUBLE_EQ (timeline.contentBeats(), 64.0);
    EXPECT_DOUBLE_EQ (timeline.getHorizontalScrollBar().getMaximumRangeLimit(), 64.0);

    const int track = addTrack();
    // The clip ends at 92 + 8 = 100, and the content runs 8 beats past that, to 108.
    addClip (track, librarySample (4), 92, 8);   // ends at beat 100
    EXPECT_DOUBLE_EQ (timeline.contentBeats(), 108.0);
    EXPECT_DOUBLE_EQ (timeline.getHorizontalScrollBar().getMaximumRangeLimit(), 108.0);
    // One track of 66 px.
    EXPECT_EQ (timeline.contentHeight(), 66);

    // At 4 px per beat the visible 264 beats exceed the 108 beats of content, so the content grows
    // to the view and the bar's range fills it all.
    timeline.zoom (4.0 / timeline.getPixelsPerBeat());   // 4 px per beat: 1056 px show 264 beats
    EXPECT_DOUBLE_EQ (timeline.getHorizontalScrollBar().getMaximumRangeLimit(), 264.0);
    EXPECT_DOUBLE_EQ (timeline.getHorizontalScrollBar().getCurrentRangeSize(), 264.0);
}

TEST_F (ArrangeTest, ScrollStaysWithinTheContentAfterTracksAndClipsAreRemoved)
{
    for (int i = 0; i < 20; ++i)
        addTrack();
    // Rows are rebuilt so that the lane height and scroll limits reflect the 20 tracks.
    timeline.refreshClips();

    const int viewHeight = lanes().getHeight();
    ASSERT_EQ (viewHeight, 558);

    timeline.setScrollY (100000);
    // The largest vertical scroll is 20 × 66 - 558 = 762.
    EXPECT_DOUBLE_EQ (timeline.getScrollY(), 20 * 66 - viewHeight);

    for (int i = 0; i < 10; ++i)
        timeline.removeTrackAtIndex (timeline.getNumTracks() - 1);
    // With 10 tracks left the limit drops to 660 - 558 = 102, and the scroll is pulled down to it.
    EXPECT_DOUBLE_EQ (timeline.getScrollY(), 10 * 66 - viewHeight) << "the last row sits at the bottom of the view";
    EXPECT_DOUBLE_EQ (timeline.getVerticalScrollBar().getCurrentRangeStart(), timeline.getScrollY());

    while (timeline.getNumTracks() > 3)
        timeline.removeTrackAtIndex (0);
    // Three tracks are 198 px, less than the 558 px view, so no vertical scroll is possible.
    EXPECT_DOUBLE_EQ (timeline.getScrollY(), 0.0);

    // Horizontally: scrolled far right to a late clip, then the clip goes.
    const int late = addClip (timeline.trackIdForIndex (0), librarySample (4), 400, 8);
    timeline.scrollToBeat (30.0);
    // Scrolling to a beat leaves four beats of lead-in. At beat 2 that would be -2, which is
    // clamped to 0.
    EXPECT_DOUBLE_EQ (timeline.getScrollBeats(), 26.0) << "four beats of lead-in";
    timeline.scrollToBeat (2.0);
    EXPECT_DOUBLE_EQ (timeline.getScrollBeats(), 0.0);
    timeline.scrollBy (1000);
    // The content ends at 400 + 8 + 8 = 416 beats, minus 44 visible beats, giving 372.
    EXPECT_DOUBLE_EQ (timeline.getScrollBeats(), 416.0 - 44.0);
    timeline.selectClip (late);
    timeline.removeSelectedClip();
    // Without the clip the content falls back to 64 beats, so the scroll is pulled back to 64 - 44
    // = 20.
    EXPECT_DOUBLE_EQ (timeline.getScrollBeats(), 64.0 - 44.0);
    EXPECT_LE (timeline.getScrollBeats() + timeline.getHorizontalScrollBar().getCurrentRangeSize(),
               timeline.getHorizontalScrollBar().getMaximumRangeLimit() + 1e-9);
}

TEST_F (ArrangeTest, SelectionNeverNamesAClipThatIsGone)
{
    const int sample = librarySample (4);
    const int t1 = addTrack(), t2 = addTrack();
    const int a = addClip (t1, sample, 0, 4);
    const int b = addClip (t2, sample, 0, 4);
    const int c = addClip (t2, sample, 8, 4);

    juce::Array<int> reported;
    // Records every id the timeline reports, so the -1 sent after a removal can be checked.
    timeline.onClipSelected = [&] (int id) { reported.add (id); };

    timeline.selectAllClips();
    EXPECT_EQ (timeline.selectionCount(), 3);
    // After select-all, the primary selection is the first clip added.
    EXPECT_EQ (timeline.getSelectedClipId(), a);

    // The track holding the primary selection goes, through its header glyph.
    UiTest::click (timeline.getHeaders(), 130 - 14, 10);
    EXPECT_EQ (timeline.getNumTracks(), 1);
    EXPECT_EQ (timeline.getSelectedClipId(), -1);
    EXPECT_EQ (model.getSelectedClip(), -1);
    EXPECT_EQ (timeline.getSelection(), (std::set<int> { b, c }));
    EXPECT_EQ (reported.getLast(), -1) << "the inspector hears that its clip is gone";

    // A selected clip removed elsewhere (a tool, an assistant plan) leaves the
    // selection at the next refresh.
    model.removeClip (c);
    timeline.refreshClips();
    EXPECT_EQ (timeline.getSelection(), (std::set<int> { b }));
    // The surviving clip's component still draws as selected after the refresh.
    EXPECT_TRUE (timeline.findClipComponent (b)->isSelected());
}

TEST_F (ArrangeTest, PasteGoesToTheRowAndBeatUnderTheLastPressOrToTheFirstTrackAtThePlayhead)
{
    const int sample = librarySample (2);
    for (int i = 0; i < 3; ++i)
        addTrack();
    const int source = addClip (timeline.trackIdForIndex (0), sample, 0, 2);

    // Nothing copied yet.
    timeline.pasteClip();
    EXPECT_EQ (Log::get().latest().text, "Nothing to paste");
    EXPECT_EQ (Log::get().latest().level, Log::Level::Warn);
    EXPECT_EQ (clipCount(), 1);

    timeline.selectClip (source);
    timeline.copySelected();

    struct Case { float pressX, pressY; int expectedRow; double expectedBeat; };
    const Case cases[] = {
        { -1, -1, 0, 6.0 },                 // no press yet: first track at the playhead
        { 8 * 24 + 5, 2 * 66 + 30, 2, 8.0 }, // the row and snapped beat under the press
        { 100, 3 * 66 + 10, -1, 0.0 },        // below the last track: nothing
    };

    // The first case has no press yet, so the paste goes to the first track at the playhead at
    // beat 6.
    setPlayhead (6.0);
    for (const auto& c : cases)
    {
        if (c.pressX >= 0)
            UiTest::click (lanes(), c.pressX, c.pressY);

        const int before = clipCount();
        timeline.pasteClip();

        if (c.expectedRow < 0)
        {
            // A press below the last track leaves no target, so nothing is pasted.
            EXPECT_EQ (clipCount(), before) << "press at y " << c.pressY;
            continue;
        }

        ASSERT_EQ (clipCount(), before + 1) << "press at y " << c.pressY;
        // The pasted clip becomes the selection, which is how its id is found.
        const int pasted = timeline.getSelectedClipId();
        EXPECT_EQ (model.trackIdForClip (pasted), timeline.trackIdForIndex (c.expectedRow));
        EXPECT_DOUBLE_EQ (clipProp (pasted, IDs::startBeats), c.expectedBeat);
        EXPECT_NE (timeline.findClipComponent (pasted), nullptr);
        EXPECT_EQ (Log::get().latest().text, "Clip pasted");
    }
}

TEST_F (ArrangeTest, KeysEditTheSelectionAndLeaveEverythingElseToTheWindow)
{
    const int sample = librarySample (8);
    const int track = addTrack();
    addTrack();
    const int clip = addClip (track, sample, 0, 8);
    timeline.selectClip (clip);
    setPlayhead (3.0);

    // Keys the timeline leaves alone.
    EXPECT_FALSE (timeline.keyPressed (key ('S', true)));            // Cmd+S saves in the window
    EXPECT_FALSE (timeline.keyPressed (key ('A')));
    EXPECT_FALSE (timeline.keyPressed (key (juce::KeyPress::deleteKey, false, true)));
    EXPECT_EQ (clipCount(), 1);

    // S splits the selected clip at the playhead.
    EXPECT_TRUE (timeline.keyPressed (key ('s')));
    ASSERT_EQ (clipCount(), 2);
    EXPECT_DOUBLE_EQ (clipProp (clip, IDs::lenBeats), 3.0);

    // Copy, click the second row at beat 12, paste there.
    EXPECT_TRUE (timeline.keyPressed (key ('C', true)));
    // x 288 / 24 = beat 12, and y 86 is inside row 1 (66 to 132).
    UiTest::click (lanes(), 12 * 24, 66 + 20);
    timeline.selectClip (clip);
    // The paste target comes from the last press, not from the selected clip.
    EXPECT_TRUE (timeline.keyPressed (key ('V', true)));
    ASSERT_EQ (clipCount(), 3);
    const int pasted = timeline.getSelectedClipId();
    EXPECT_EQ (model.trackIdForClip (pasted), timeline.trackIdForIndex (1));
    EXPECT_DOUBLE_EQ (clipProp (pasted, IDs::startBeats), 12.0);

    // Cut removes it and clears the selection; Backspace removes the next one.
    juce::Array<int> reported;
    timeline.onClipSelected = [&] (int id) { reported.add (id); };
    // Cut removes the selected pasted clip, clears the selection, and reports -1.
    EXPECT_TRUE (timeline.keyPressed (key ('X', true)));
    EXPECT_EQ (clipCount(), 2);
    EXPECT_EQ (timeline.getSelectedClipId(), -1);
    EXPECT_EQ (reported.getLast(), -1);

    timeline.selectClip (clip);
    EXPECT_TRUE (timeline.keyPressed (key (juce::KeyPress::backspaceKey)));
    EXPECT_EQ (clipCount(), 1);
    EXPECT_FALSE (clipNode (clip).isValid());
    // Delete is still consumed when nothing is selected, so it never reaches the window.
    EXPECT_TRUE (timeline.keyPressed (key (juce::KeyPress::deleteKey))) << "consumed even with nothing selected";
    EXPECT_EQ (clipCount(), 1);
}

TEST_F (ArrangeTest, MergeAndDeleteActOnTheWholeSelectionInOneUndoStep)
{
    const int sample = librarySample (8);
    const int track = addTrack();
    const int clip = addClip (track, sample, 0, 8);
    // `splitClip` returns a new id of 0 or more on success, which leaves two halves on one track.
    ASSERT_GE (model.splitClip (clip, 4.0), 0);
    timeline.refreshClips();
    model.timerCallback();

    timeline.mergeSelectedClips();
    // Nothing is merged while fewer than two clips are selected.
    EXPECT_EQ (clipCount(), 2) << "nothing to merge without a multiple selection";

    timeline.selectAllClips();
    EXPECT_EQ (Log::get().latest().text, "Selected 2 clips");
    timeline.mergeSelectedClips();
    ASSERT_EQ (clipCount(), 1) << "two halves of one clip join back";
    // The merge keeps the first clip's id and restores its full 8 beats.
    EXPECT_DOUBLE_EQ (clipProp (clip, IDs::lenBeats), 8.0);
    EXPECT_EQ (timeline.selectionCount(), 0);
    EXPECT_EQ (Log::get().latest().text, "Merged 2 clips");

    addClip (track, sample, 16, 4);
    addClip (track, sample, 24, 4);
    model.timerCallback();
    timeline.selectAllClips();
    // With all three clips selected, this removes every one of them, not just the primary.
    timeline.removeSelectedClip();
    EXPECT_EQ (clipCount(), 0);
    EXPECT_TRUE (timeline.getClipComponents().empty());

    // The refresh is needed because undo works on the model, and the clip components are rebuilt
    // from it.
    model.performUndo();
    timeline.refreshClips();
    EXPECT_EQ (clipCount(), 3) << "one undo brings all three back";
}

TEST_F (ArrangeTest, PlayheadTickRepaintsOnlyTheStripsItLeftAndEntered)
{
    // Enough of the big arrangement to fill the view.
    const int sample = librarySample (4);
    // 12 tracks of 20 four-beat clips fill the view with 240 clips.
    for (int t = 0; t < 12; ++t)
    {
        const int track = addTrack();
        for (int c = 0; c < 20; ++c)
            model.addClip (track, sample, c * 4.0, 4.0);
    }
    timeline.refreshClips();

    auto* laneProbe = &RepaintProbe::install (lanes());
    auto* rulerProbe = &RepaintProbe::install (timeline.getRuler());

    // The playhead has not moved, so the poll repaints nothing and leaves an empty dirty region.
    timeline.timerCallback();
    EXPECT_EQ (laneProbe->total() + rulerProbe->total(), 0) << "a playhead that did not move repaints nothing";
    EXPECT_TRUE (timeline.getLastPlayheadRepaint().isEmpty());

    // Beat 10 at 24 px per beat is x 240.
    setPlayhead (10.0);   // from x 0 to x 240 in the lanes
    EXPECT_EQ (laneProbe->wholeComponent + rulerProbe->wholeComponent, 0) << "never the whole lanes or ruler";
    EXPECT_TRUE (laneProbe->areas.containsPoint ({ 0, 300 })) << "the strip it left";
    EXPECT_TRUE (laneProbe->areas.containsPoint ({ 240, 300 })) << "the strip it entered";
    EXPECT_FALSE (laneProbe->areas.containsPoint ({ 120, 300 })) << "nothing in between";
    EXPECT_TRUE (rulerProbe->areas.containsPoint ({ 240, 5 })) << "the ruler's marker";

    int area = 0;
    for (const auto* probe : { laneProbe, rulerProbe })
        for (const auto& r : probe->areas)
            area += r.getWidth() * r.getHeight();
    // The bound is two strips at most 6 px wide over the 558 px lanes, plus two ruler boxes at
    // most 15 × 12 px.
    EXPECT_LT (area, 2 * 6 * 558 + 2 * 15 * 12) << "two thin strips and two small boxes";

    // The region the benchmark paints for a tick is the same one.
    const auto& dirty = timeline.getLastPlayheadRepaint();
    // Lane points are shifted by `laneX` and `laneY` into timeline coordinates. y 2 lies in the
    // ruler above the lanes.
    EXPECT_TRUE (dirty.containsPoint ({ laneX + 240, laneY + 300 }));
    EXPECT_TRUE (dirty.containsPoint ({ laneX + 240, 2 }));
    EXPECT_FALSE (dirty.containsPoint ({ laneX + 120, laneY + 300 }));

    // Detaches the probes so that the paint below draws the lanes normally.
    lanes().setCachedComponentImage (nullptr);
    timeline.getRuler().setCachedComponentImage (nullptr);

    // And the line is drawn where it now is, over the clips.
    const auto image = UiTest::paint (lanes());
    // The playhead colour appears at its new x of 240 and not at the old x of 0.
    EXPECT_TRUE (UiTest::near (image.getPixelAt (240, 30), juce::Colour (0, 210, 168)));
    EXPECT_FALSE (UiTest::near (image.getPixelAt (0, 30), juce::Colour (0, 210, 168)));
}

TEST_F (ArrangeTest, WheelScrollsBothWaysAndAutomationModeMakesClipsTransparentToTheMouse)
{
    const int sample = librarySample (4);
    for (int i = 0; i < 20; ++i)
        addTrack();
    addClip (timeline.trackIdForIndex (0), sample, 200, 4);

    juce::MouseWheelDetails wheel {};
    wheel.deltaY = -0.5f;
    wheel.deltaX = -1.0f;
    lanes().mouseWheelMove (UiTest::at (lanes(), 100, 100), wheel);
    // A wheel deltaY of -0.5 scrolls 0.5 × 66 × 4 = 132 px, four rows per wheel unit. deltaX of -1
    // scrolls 240 px, which is 10 beats at 24 px per beat.
    EXPECT_DOUBLE_EQ (timeline.getScrollY(), 0.5 * 66 * 4);
    EXPECT_DOUBLE_EQ (timeline.getScrollBeats(), 240.0 / 24.0);

    int notified = 0;
    timeline.onAutomationChanged = [&] { ++notified; };
    timeline.toggleAutomation();
    timeline.setAutomationMode (true);
    // `toggleAutomation` switched the mode on, so setting it on again changes nothing and sends no
    // notification.
    EXPECT_EQ (notified, 1) << "no notification when nothing changed";
    for (auto& c : timeline.getClipComponents())
    {
        bool self = true, children = true;
        c->getInterceptsMouseClicks (self, children);
        // In automation mode clips ignore mouse clicks and fade to 0.45 alpha, so the lanes
        // beneath them take the input.
        EXPECT_FALSE (self);
        EXPECT_NEAR (c->getAlpha(), 0.45f, 0.01f);
    }

    timeline.refreshClips();
    EXPECT_NEAR (timeline.getClipComponents().front()->getAlpha(), 0.45f, 0.01f) << "rebuilt clips keep the mode";

    timeline.setAutoTarget ("Gain");
    // "Gain" with a capital G is not a known target, so the target stays at "gain" and no
    // notification is sent.
    EXPECT_EQ (timeline.getAutoTarget(), "gain") << "unknown target names are ignored";
    timeline.setAutoTarget ("eqMid");
    EXPECT_EQ (timeline.getAutoTarget(), "eqMid");
    // Only the real change to "eqMid" adds a notification.
    EXPECT_EQ (notified, 2);

    timeline.setAutomationMode (false);
    EXPECT_FLOAT_EQ (timeline.getClipComponents().front()->getAlpha(), 1.0f);
}

TEST_F (ArrangeTest, WheelWithCtrlZoomsAroundThePointerAndWithShiftScrollsInTime)
{
    addClip (addTrack(), librarySample (4), 400, 8);
    // The scroll to 40 makes the held beat test a non-zero scroll.
    timeline.scrollBy (40);
    const float pointerX = 500.0f;
    const double beatUnderPointer = timeline.xToBeat (pointerX);

    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.25f;
    const auto ctrl = juce::ModifierKeys (juce::ModifierKeys::commandModifier);
    auto withMods = [&] (juce::ModifierKeys mods) { return UiTest::at (lanes(), pointerX, 100.0f, mods); };
    lanes().mouseWheelMove (withMods ({}), wheel);
    EXPECT_DOUBLE_EQ (timeline.getPixelsPerBeat(), 24.0) << "a plain wheel does not zoom";

    lanes().mouseWheelMove (withMods (ctrl), wheel);
    EXPECT_GT (timeline.getPixelsPerBeat(), 24.0) << "Ctrl+wheel up zooms in";
    EXPECT_NEAR (timeline.xToBeat (pointerX), beatUnderPointer, 1e-9) << "around the pointer";
    wheel.deltaY = -0.5f;
    lanes().mouseWheelMove (withMods (ctrl), wheel);
    EXPECT_LT (timeline.getPixelsPerBeat(), 24.0) << "Ctrl+wheel down zooms out";
    EXPECT_NEAR (timeline.xToBeat (pointerX), beatUnderPointer, 1e-9);

    timeline.zoom (24.0 / timeline.getPixelsPerBeat());
    const double scroll = timeline.getScrollBeats();
    wheel.deltaY = -1.0f;
    lanes().mouseWheelMove (withMods (juce::ModifierKeys (juce::ModifierKeys::shiftModifier)), wheel);
    // Shift turns deltaY of -1 into 10 beats of time scroll and leaves the vertical scroll at 0.
    EXPECT_DOUBLE_EQ (timeline.getScrollBeats(), scroll + 240.0 / 24.0) << "Shift+wheel scrolls in time";
    EXPECT_DOUBLE_EQ (timeline.getScrollY(), 0.0);
}

TEST_F (ArrangeTest, ZoomButtonsHoldThePlayheadAndZoomToFitShowsTheWholeSong)
{
    const int track = addTrack();
    addClip (track, librarySample (4), 0, 16);
    // This clip ends at 496 + 16 = 512 beats, the song's end.
    addClip (track, librarySample (4), 128 * 4 - 16, 16);   // a 128-bar form
    timeline.scrollBy (20);

    setPlayhead (40.0);
    const double x = timeline.beatToX (40.0);
    // Zooming around the playhead keeps beat 40 at the same x, and the reverse step returns it
    // there too.
    timeline.zoomAroundPlayhead (1.5);
    EXPECT_NEAR (timeline.beatToX (40.0), x, 1e-9) << "the playhead stays where it was";
    timeline.zoomAroundPlayhead (1.0 / 1.5);
    EXPECT_NEAR (timeline.beatToX (40.0), x, 1e-9);

    timeline.zoomToFit();
    EXPECT_DOUBLE_EQ (timeline.getScrollBeats(), 0.0);
    EXPECT_DOUBLE_EQ (timeline.songEndBeats(), 512.0);
    EXPECT_LE (timeline.beatToX (512.0), lanes().getWidth()) << "the last bar is in view";
    // Zoom to fit puts beat 512 within the view but past 90 % of its width.
    EXPECT_GE (timeline.beatToX (512.0), lanes().getWidth() * 0.9) << "and the song fills the view";

    // An empty song fits four bars; a very long one stops at the widest zoom.
    model.removeTrack (track);
    timeline.refreshClips();
    timeline.zoomToFit();
    // With no clips, the full lane width shows 16 beats, which is four bars.
    EXPECT_NEAR (timeline.xToBeat (lanes().getWidth()), 4 * 4.0, 1e-9);
    // A clip at beat 16000 would need a scale below the minimum, so zoom to fit stops there.
    addClip (addTrack(), librarySample (4), 4000 * 4, 4);
    timeline.zoomToFit();
    EXPECT_DOUBLE_EQ (timeline.getPixelsPerBeat(), TimelineComponent::minPixelsPerBeat);
}

TEST_F (ArrangeTest, GridAndBarNumbersThinOutAsTheZoomGoesDown)
{
    struct Case { double pixelsPerBeat, gridBeats; int labelBars; };
    const Case cases[] = {
        { 24.0, 1.0, 1 },   // 96 px a bar: every beat, every bar number
        { 8.0, 1.0, 2 },    // 32 px a bar: numbers every other bar
        { 4.0, 4.0, 4 },    // beats 4 px apart: only bar lines
        { 1.0, 8.0, 16 },
        { 0.25, 32.0, 64 },
    };
    for (const auto& c : cases)
    {
        timeline.zoom (c.pixelsPerBeat / timeline.getPixelsPerBeat());
        ASSERT_DOUBLE_EQ (timeline.getPixelsPerBeat(), c.pixelsPerBeat);
        EXPECT_DOUBLE_EQ (timeline.gridStepBeats(), c.gridBeats) << c.pixelsPerBeat;
        EXPECT_EQ (timeline.labelStepBars(), c.labelBars) << c.pixelsPerBeat;
    }

    // Painted at the widest zoom, the ruler's numbers never run together: count
    // the runs of label ink above the bar ticks (which start 6 px down).
    timeline.zoom (TimelineComponent::minPixelsPerBeat / timeline.getPixelsPerBeat());
    auto& ruler = timeline.getRuler();
    juce::Image image (juce::Image::RGB, ruler.getWidth(), ruler.getHeight(), true);
    {
        juce::Graphics g (image);
        ruler.paintEntireComponent (g, false);
    }
    // Ink columns grouped across the small gaps inside a number: each group is
    // one label, and labels that ran together would make one long smear.
    std::vector<juce::Range<int>> labels;
    // The background is sampled at the ruler's right end on row 3, a point the test takes to be
    // free of label ink.
    const auto background = image.getPixelAt (ruler.getWidth() - 1, 3);
    for (int xx = 0; xx < image.getWidth(); ++xx)
    {
        bool ink = false;
        for (int y = 1; y < 6 && ! ink; ++y)
            ink = image.getPixelAt (xx, y).getBrightness() > background.getBrightness() + 0.2f;
        if (! ink)
            continue;
        // Columns less than 4 px apart join one label, so the digits of one number form a single
        // group.
        if (! labels.empty() && xx - labels.back().getEnd() < 4)
            labels.back().setEnd (xx + 1);
        else
            labels.push_back ({ xx, xx + 1 });
    }
    ASSERT_GE (labels.size(), 5u) << "bar numbers are drawn";
    for (const auto& l : labels)
        EXPECT_LE (l.getLength(), 24) << "a label at x " << l.getStart() << " ran into its neighbours";
}

TEST_F (ArrangeTest, WhilePlayingTheViewPagesWithThePlayheadUnlessFollowIsOff)
{
    addClip (addTrack(), librarySample (4), 0, 400);
    ASSERT_TRUE (timeline.isFollowingPlayhead()) << "on by default";
    const double visible = lanes().getWidth() / timeline.getPixelsPerBeat();   // 44 beats

    // While stopped, follow never scrolls, even when the playhead leaves the view at beat 60.
    setPlayhead (30.0);
    EXPECT_DOUBLE_EQ (timeline.getScrollBeats(), 0.0) << "stopped: the view stays";
    setPlayhead (60.0);
    EXPECT_DOUBLE_EQ (timeline.getScrollBeats(), 0.0) << "stopped: the view stays even off screen";

    engine.play();
    setPlayhead (20.0);
    EXPECT_DOUBLE_EQ (timeline.getScrollBeats(), 0.0) << "in view: no scrolling";
    // Beat 44.5 is just past the 44 visible beats, so the page turns and the scroll becomes 44.5.
    setPlayhead (visible + 0.5);
    EXPECT_DOUBLE_EQ (timeline.getScrollBeats(), visible + 0.5) << "a page turn puts the playhead at the left edge";
    // Beat 54.5 is inside the new view of 44.5 to 88.5, so the view holds.
    setPlayhead (visible + 10.0);
    EXPECT_DOUBLE_EQ (timeline.getScrollBeats(), visible + 0.5) << "then the view holds while the playhead crosses it";
    // Beat 4 lies left of the view, which pages back to put it at the left edge.
    setPlayhead (4.0);   // the loop wrapped
    EXPECT_DOUBLE_EQ (timeline.getScrollBeats(), 4.0);

    timeline.setFollowPlayhead (false);
    setPlayhead (200.0);
    EXPECT_DOUBLE_EQ (timeline.getScrollBeats(), 4.0);
    // Stops the engine so that playback does not carry into later tests.
    engine.stop();
}

TEST_F (ArrangeTest, SoloingDimsTheLanesThatAreNotHeard)
{
    // A sample level of 0.9 gives the clips a bright waveform to measure dimming against.
    const int sample = librarySample (4, "loop", 0.9f);
    const int a = addTrack(), b = addTrack(), c = addTrack();
    for (int t : { a, b, c })
        addClip (t, sample, 0, 8);

    auto brightness = [&] (int row)
    {
        juce::Image image (juce::Image::RGB, lanes().getWidth(), lanes().getHeight(), true);
        {
            juce::Graphics g (image);
            lanes().paintEntireComponent (g, false);
        }
        // One point inside the clip and one on the empty lane beside it.
        const int y = row * TimelineComponent::laneHeight + 40;
        return std::make_pair (image.getPixelAt (30, y).getBrightness(), image.getPixelAt (600, y).getBrightness());
    };
    // The reference is track b's brightness before any solo.
    const auto heardClip = brightness (1);

    model.setTrackSolo (a, true);
    // The commit makes the solo visible to the timeline's `isTrackHeard` checks and to the paint.
    model.commitChanges();
    EXPECT_TRUE (timeline.isTrackHeard (a));
    EXPECT_FALSE (timeline.isTrackHeard (b));
    EXPECT_FALSE (timeline.isTrackHeard (c));
    // The clip of the unheard lane must drop below 70 % of its heard brightness.
    EXPECT_LT (brightness (1).first, heardClip.first * 0.7f) << "the clip of an unheard lane is dimmed";
    EXPECT_LT (brightness (1).second, brightness (0).second) << "and so is its lane";
    EXPECT_FLOAT_EQ (brightness (0).first, heardClip.first) << "the soloed lane is unchanged";

    model.setTrackSolo (a, false);
    model.setTrackMute (c, true);
    model.commitChanges();
    EXPECT_TRUE (timeline.isTrackHeard (a) && timeline.isTrackHeard (b));
    EXPECT_FALSE (timeline.isTrackHeard (c)) << "a muted lane is not heard either";
    // With the solo gone, b is heard again and draws at its first brightness. Only the muted c is
    // dimmed.
    EXPECT_FLOAT_EQ (brightness (1).first, heardClip.first);
}
