// Clip components: drag zones, previews and commits, refreshes during a drag,
// the context menu and its actions, and the waveform.
#include "ArrangeTestSupport.h"
#include "look/Theme.h"

namespace
{
    using Points = std::initializer_list<juce::Point<float>>;

    // Press at a point of the lane area, drag through more of them and release at
    // the last, with events local to the clip wherever it has moved meanwhile.
    // Returns without releasing when release is false.
    void dragClip (ClipComponent& clip, juce::Point<float> from, Points path, bool release = true)
    {
        // Converts a lane-area point to clip coordinates using the clip's position at the moment
        // of each event, since a move preview shifts the component between events.
        auto local = [&clip] (juce::Point<float> p) { return p - clip.getPosition().toFloat(); };
        clip.mouseDown (UiTest::mouseEvent (clip, local (from)));
        auto last = from;
        for (auto p : path)
        {
            // The press point is re-expressed against the current position too, so both points of
            // every event stay consistent while the clip moves.
            clip.mouseDrag (UiTest::mouseEvent (clip, local (p), UiTest::leftButton(), 1, local (from), true));
            last = p;
        }
        // The release event's last flag is set only when the pointer ended away from where it was
        // pressed.
        if (release)
            clip.mouseUp (UiTest::mouseEvent (clip, local (last), UiTest::leftButton(), 1, local (from), last != from));
    }

    // The menu's items by id, submenus included.
    std::map<int, juce::PopupMenu::Item> itemsOf (const juce::PopupMenu& menu)
    {
        std::map<int, juce::PopupMenu::Item> items;
        // The second argument makes the iterator walk submenus as well; items with id 0 are left
        // out, and a repeated id keeps the last item found.
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (it.getItem().itemID != 0)
                items[it.getItem().itemID] = it.getItem();
        return items;
    }

    const juce::PopupMenu::Item* subMenuNamed (const juce::PopupMenu& menu, const juce::String& name)
    {
        // Only the top level is searched; the first submenu whose text matches is returned, and
        // nullptr when none does.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().subMenu != nullptr && it.getItem().text == name)
                return &it.getItem();
        return nullptr;
    }
}

//==============================================================================
// Three tracks; a 4-beat clip of a 4-beat sample at beat 4 of the first, so it
// spans x 96 to 192 and y 0 to 65 in the lane area.
class ClipTest : public ArrangeTest
{
protected:
    // Track ids in row order: tracks[0] is row 0, so row * 66 is a track's y in the lane area.
    int tracks[3] {};
    int sample = -1;
    int clip = -1;

    void SetUp() override
    {
        ArrangeTest::SetUp();
        for (auto& t : tracks)
            t = addTrack();
        sample = librarySample (4, "loop");
        // At 24 px a beat, beat 4 puts the clip's left edge at x 96 and makes it 96 px wide.
        clip = addClip (tracks[0], sample, 4.0, 4.0);
        model.timerCallback();
    }

    ClipComponent& view() { return clipView (clip); }

    // A fresh clip at beat 4 of the first track in place of the old one, between cases.
    void resetClip()
    {
        // Removing and re-adding gives each case the same 4-beat clip at beat 4 under a new id,
        // which is why clip is reassigned.
        model.removeClip (clip);
        clip = addClip (tracks[0], sample, 4.0, 4.0);
    }
};

TEST (ClipZones, ThePointerPositionPicksTheDragMode)
{
    // The expected modes are compared as plain ints, numbered 0 to 4 in this order.
    enum { move = 0, trimStart, resizeEnd, fadeIn, fadeOut };
    struct Case { int w, x, y, mode; };
    // At width 200 the fade handles cover the first and last 16 px (x 0 to 16, x 184 up) of the
    // top 15 rows; below y 15, trim covers x 0 to 8 and resize x 192 up. At width 32 the left
    // handles end at x 7 and the right ones start at x 25; at width 16 trim ends at x 3 and resize
    // starts at x 13. Where a fade and a trim handle overlap (x 0, y 5 of width 16), fade wins.
    const Case cases[] = {
        { 200, 10, 5, fadeIn }, { 200, 5, 30, trimStart }, { 200, 196, 30, resizeEnd }, { 200, 100, 30, move },
        { 200, 190, 5, fadeOut }, { 200, 16, 14, fadeIn }, { 200, 17, 14, move }, { 200, 184, 14, fadeOut },
        { 200, 8, 15, trimStart }, { 200, 9, 15, move }, { 200, 192, 15, resizeEnd }, { 200, 191, 15, move },
        // Short clips: every handle is at most a quarter of the width, so the middle moves.
        { 32, 7, 5, fadeIn }, { 32, 8, 5, move }, { 32, 16, 5, move }, { 32, 25, 5, fadeOut },
        { 32, 7, 40, trimStart }, { 32, 8, 40, move }, { 32, 24, 40, move }, { 32, 25, 40, resizeEnd },
        { 16, 3, 40, trimStart }, { 16, 4, 40, move }, { 16, 8, 5, move }, { 16, 12, 40, move },
        { 16, 13, 40, resizeEnd }, { 16, 0, 5, fadeIn }, { 16, 15, 5, fadeOut },
        { 8, 4, 30, move }, { 8, 0, 30, trimStart }, { 8, 7, 30, resizeEnd },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ClipComponent::modeForPos (c.x, c.y, c.w), c.mode) << "width " << c.w << " at " << c.x << ", " << c.y;
}

TEST_F (ClipTest, AMovePreviewSnapsTheClipStartAndStaysOnTheTracks)
{
    // Pressed 1.83 beats into the clip: the clip's start snaps, not the pointer.
    struct Case { juce::Point<float> to; double start; int row; };
    // The press at x 140 is 44 px, 1.83 beats, into the clip at x 96. In the first case the
    // pointer ends at 197.6 / 24 = 8.23 beats, so the start would be 6.4, snapped to 6, and y 180
    // lies in row 2 (132 to 197).
    const Case cases[] = {
        { { 197.6f, 180.0f }, 6.0, 2 },
        { { 153.0f, 30.0f }, 5.0, 0 },      // pointer at 6.38 beats, start at 4.54: snaps to 5
        { { 197.6f, 5000.0f }, 6.0, 2 },    // below the last track: the last track
        { { -200.0f, -50.0f }, 0.0, 0 },    // never left of beat 0 or above the first row
    };

    for (const auto& c : cases)
    {
        auto& v = view();
        const auto size = v.getBounds().withZeroOrigin();
        // The intermediate point (170, 60) takes the preview through another row before the
        // target; the gesture is left unreleased so the preview can be read.
        dragClip (v, { 140, 30 }, { { 170, 60 }, c.to }, false);
        EXPECT_EQ (v.getTargetRow(), c.row);
        // The preview sits at the snapped start times 24 px and at the top of its row, 66 px a
        // row.
        EXPECT_EQ (v.getPosition(), juce::Point<int> ((int) (c.start * 24), c.row * 66)) << "preview to " << c.to.toString();
        // A move changes only the component's position, never its size.
        EXPECT_EQ (v.getBounds().withZeroOrigin(), size);

        // The release commits the move; its point is made local to the previewed position, as
        // dragClip does.
        v.mouseUp (UiTest::mouseEvent (v, c.to - v.getPosition().toFloat(), UiTest::leftButton(), 1, {}, true));
        EXPECT_EQ (model.trackIdForClip (clip), tracks[c.row]) << "commit to " << c.to.toString();
        EXPECT_DOUBLE_EQ (clipProp (clip, IDs::startBeats), c.start);
        // After the commit the component stands where the committed start and track put it.
        EXPECT_EQ (view().getPosition(), juce::Point<int> ((int) (c.start * 24), c.row * 66)) << "rebuilt in place";
        resetClip();
    }
}

TEST_F (ClipTest, TrimAndResizePreviewsKeepAMinimumAndLoopPastTheSource)
{
    struct Case
    {
        const char* what;
        juce::Point<float> from, to;
        int x, width;
        double length, srcOffset;
        bool loop;
        double srcLen;
    };
    // Press x 98 is 2 px into the clip, in the trim handle; x 190 is 2 px from its right edge, in
    // the resize handle. Trim two beats: 48 px of travel is 2 beats, so the clip starts at beat 6
    // (x 144) with 2 beats left and 2 skipped in the source. Trim past the end: 302 px snaps to 13
    // beats, the start lands at beat 17 (x 408) and the length stops at 0.1 beat, which at 2.4 px
    // is drawn 8 px wide.
    const Case cases[] = {
        { "trim two beats", { 98, 30 }, { 146, 30 }, 144, 48, 2.0, 2.0, false, 0.0 },
        { "trim past the end", { 98, 30 }, { 400, 30 }, 17 * 24, 8, 0.1, 13.0, false, 0.0 },
        { "trim left of zero", { 98, 30 }, { -50, 30 }, 0, 192, 8.0, 0.0, false, 0.0 },
        { "resize past the source", { 190, 30 }, { 288, 30 }, 96, 192, 8.0, 0.0, true, 0.0 },
        { "resize within it", { 190, 30 }, { 146, 30 }, 96, 48, 2.0, 0.0, false, 2.0 },
        { "resize to nothing", { 190, 30 }, { 20, 30 }, 96, 8, 0.1, 0.0, false, 0.1 },
    };

    // Resize cases: 98 px of travel is 4.08 beats, snapped to a length of 8, past the 4-beat
    // source, so the clip loops; pulled back 44 px it snaps to 2 beats and srcLen becomes 2;
    // pulled to x 20 it stops at 0.1 beat. A trim left of zero stops at beat 0, growing the clip
    // to 8 beats with no source offset.
    for (const auto& c : cases)
    {
        auto& v = view();
        // Left pressed so the preview's geometry can be read before anything is committed.
        dragClip (v, c.from, { c.to }, false);
        EXPECT_EQ (v.getX(), c.x) << c.what;
        EXPECT_EQ (v.getWidth(), c.width) << c.what;
        EXPECT_NEAR (v.getLenBeats(), c.length, 1e-9) << c.what;
        EXPECT_NEAR (v.getSrcOffset(), c.srcOffset, 1e-9) << c.what;
        EXPECT_EQ (v.isLooping(), c.loop) << c.what;
        EXPECT_NEAR (v.getSrcLen(), c.srcLen, 1e-9) << c.what;
        // The release commits; only the loop flag is compared with the model here.
        v.mouseUp (UiTest::mouseEvent (v, c.to - v.getPosition().toFloat(), UiTest::leftButton(), 1, {}, true));
        EXPECT_EQ (TreeRead::readBool (clipNode (clip), IDs::loop), c.loop) << c.what << ": the model agrees";
        resetClip();
    }

    // Trimming the start past the end commits one trim; the model leaves 0.05 beat
    // with the right edge in place.
    dragClip (view(), { 98, 30 }, { { 400, 30 } });
    // The committed trim keeps the right edge at beat 8, so the start is 8 - 0.05 = 7.95.
    EXPECT_NEAR (clipProp (clip, IDs::lenBeats), 0.05, 1e-9);
    EXPECT_NEAR (clipProp (clip, IDs::startBeats), 7.95, 1e-9);

    // Back to 4 beats, then stretched to 8: one resize, looping.
    resetClip();
    // Two drag steps still commit a single resize at the last point: 288 - 190 = 98 px, snapped to
    // a length of 8 beats, twice the source, so the clip loops.
    dragClip (view(), { 190, 30 }, { { 240, 30 }, { 288, 30 } });
    EXPECT_DOUBLE_EQ (clipProp (clip, IDs::lenBeats), 8.0);
    EXPECT_TRUE (view().isLooping());
}

TEST_F (ClipTest, AWarpedClipPreviewsItsLoopAtTheTempoItPlaysAt)
{
    // The sample was played at 60 bpm: stretched to 120 its 4 beats last 2.
    model.findSampleNode (sample).setProperty (IDs::detectedBpm, 60.0, nullptr);
    model.setClipWarp (clip, "stretch", 0.0);
    timeline.refreshClips();
    // Here 60 / 120 gives the 0.5 play ratio, and 4 beats of source at that ratio last 2 beats of
    // timeline.
    EXPECT_DOUBLE_EQ (view().getPlayRatio(), 0.5);
    EXPECT_DOUBLE_EQ (view().sourceLengthBeats(), 2.0);

    auto& v = view();
    // The right edge goes from x 192 to x 168, a length of 3 beats, longer than the 2 beats the
    // stretched source lasts.
    dragClip (v, { 190, 30 }, { { 96 + 3 * 24, 30 } }, false);
    EXPECT_TRUE (v.isLooping()) << "3 beats of a clip whose source plays for 2";
    // Released at clip-local x 72, which is lane x 168 with the clip at x 96.
    v.mouseUp (UiTest::mouseEvent (v, { 72, 30 }, UiTest::leftButton(), 1, {}, true));
}

TEST_F (ClipTest, FadeHandlesStopAtTheClipLength)
{
    auto& v = view();
    // A press 5 px in from the left at y 5 is in the fade-in handle; at x 130 the pointer is at
    // beat 5.42, which is 1.42 beats into the clip.
    dragClip (v, { 96 + 5, 5 }, { { 130, 5 } }, false);
    EXPECT_NEAR (v.getFadeIn(), 130 / 24.0 - 4.0, 1e-9);
    // Dragged far past the right edge, the fade-in is clamped to the 4-beat clip length.
    dragClip (v, { 96 + 5, 5 }, { { 600, 5 } }, false);   // a second press restarts the gesture
    EXPECT_DOUBLE_EQ (v.getFadeIn(), 4.0);
    // The release point is past the clip as well; the committed fade is the clamped 4 beats.
    v.mouseUp (UiTest::mouseEvent (v, { 500, 5 }, UiTest::leftButton(), 1, {}, true));
    EXPECT_DOUBLE_EQ (clipProp (clip, IDs::fadeIn), 4.0);

    // A fade-out pressed 5 px inside the right edge and dragged far left clamps to 4 beats too.
    dragClip (view(), { 192 - 5, 5 }, { { -100, 5 } });
    EXPECT_DOUBLE_EQ (clipProp (clip, IDs::fadeOut), 4.0);
    EXPECT_DOUBLE_EQ (clipProp (clip, IDs::fadeIn), 4.0) << "the other fade is kept";
}

TEST_F (ClipTest, AMovementOfThreePixelsOrLessCommitsNothing)
{
    // Snap off, so the 4 px move at the end lands exactly 4 / 24 beat later rather than snapping
    // back to beat 4.
    timeline.setSnap (0.0);
    // A deep copy of the clip node, so later edits to the live node cannot change the reference.
    const auto before = clipNode (clip).createCopy();
    const auto bounds = view().getBounds();

    struct Case { const char* what; juce::Point<float> from, to; };
    // Each case moves at most 3 px along either axis; the diagonal one moves 2 px on both.
    const Case cases[] = {
        { "move", { 140, 30 }, { 143, 30 } },
        { "move diagonally", { 140, 30 }, { 142, 32 } },
        { "trim", { 98, 30 }, { 100, 30 } },
        { "resize", { 190, 30 }, { 187, 30 } },
        { "fade in", { 100, 5 }, { 103, 5 } },
        { "fade out", { 188, 5 }, { 186, 5 } },
    };

    for (const auto& c : cases)
    {
        markClipViews();
        dragClip (view(), c.from, { c.to });
        // The tree is unchanged and, with no refresh, the marked component is still the one shown.
        EXPECT_TRUE (clipNode (clip).isEquivalentTo (before)) << c.what;
        EXPECT_FALSE (wasRebuilt (clip)) << c.what << ": no refresh was needed";
        EXPECT_EQ (view().getBounds(), bounds) << c.what << ": shown where it was";
        EXPECT_DOUBLE_EQ (view().getLenBeats(), 4.0) << c.what;
        EXPECT_DOUBLE_EQ (view().getFadeIn() + view().getFadeOut(), 0.0) << c.what;
    }
    // No drag left actions in an undo transaction.
    EXPECT_EQ (model.getUndoManager().getNumActionsInCurrentTransaction(), 0) << "nothing to undo";

    // Four pixels are a gesture.
    dragClip (view(), { 140, 30 }, { { 144, 30 } });
    // 4 px at 24 px a beat is 1/6 beat, added to the start at beat 4.
    EXPECT_DOUBLE_EQ (clipProp (clip, IDs::startBeats), 4.0 + 4.0 / 24.0);
}

TEST_F (ClipTest, ARefreshDuringADragWaitsForTheRelease)
{
    // A sidecar reply adds a clip while the user drags this one.
    auto& v = view();
    markClipViews();
    // One beat of move preview, left unreleased: the clip shows at x 120.
    dragClip (v, { 140, 30 }, { { 164, 30 } }, false);
    const int added = model.addClip (tracks[1], sample, 0.0, 2.0);
    // A refresh requested mid-drag is held back rather than rebuilding the dragged component.
    timeline.refreshClips();

    ASSERT_FALSE (wasRebuilt (clip)) << "the dragged clip survives the refresh";
    EXPECT_TRUE (timeline.isRefreshPending());
    EXPECT_EQ (timeline.findClipComponent (added), nullptr);
    EXPECT_EQ (v.getX(), 5 * 24) << "the preview goes on";

    // Continuing the same gesture to x 188 is 48 px from the press, two beats, so its release
    // commits a start of 6.
    v.mouseDrag (UiTest::mouseEvent (v, juce::Point<float> (188, 30) - v.getPosition().toFloat(), UiTest::leftButton(), 1,
                                     juce::Point<float> (140, 30) - v.getPosition().toFloat(), true));
    v.mouseUp (UiTest::mouseEvent (v, juce::Point<float> (188, 30) - v.getPosition().toFloat(), UiTest::leftButton(), 1,
                                   juce::Point<float> (140, 30) - v.getPosition().toFloat(), true));
    EXPECT_DOUBLE_EQ (clipProp (clip, IDs::startBeats), 6.0) << "the gesture was not lost";
    // The release ran the held-back refresh, so the clip added during the drag now has a
    // component.
    EXPECT_FALSE (timeline.isRefreshPending());
    EXPECT_NE (timeline.findClipComponent (added), nullptr);

    // A selection listener that refreshes the clips at once (as the inspector
    // may) does not pull the clip away from under the press; a change the model
    // reports meanwhile waits as well.
    timeline.onClipSelected = [this] (int) { timeline.refreshClips(); };
    markClipViews();
    auto& held = view();
    // The clip now starts at beat 6 (x 144); the press at x 150 and 48 px of travel end with the
    // start at beat 8.
    dragClip (held, { 150, 30 }, { { 150 + 48, 30 } }, false);
    EXPECT_TRUE (timeline.isRefreshPending()) << "the refresh the selection asked for waits";
    const int duringDrag = model.addClip (tracks[2], sample, 8.0, 2.0);
    // The model's change notification arrives mid-drag and is held back like the explicit refresh.
    model.commitChanges();
    EXPECT_EQ (timeline.findClipComponent (duringDrag), nullptr) << "the model's change waits too";
    held.mouseUp (UiTest::mouseEvent (held, juce::Point<float> (198, 30) - held.getPosition().toFloat(),
                                      UiTest::leftButton(), 1, juce::Point<float> (150, 30) - held.getPosition().toFloat(), true));
    EXPECT_DOUBLE_EQ (clipProp (clip, IDs::startBeats), 8.0);
    EXPECT_FALSE (timeline.isRefreshPending()) << "the held-back refresh ran with the commit";
    EXPECT_FALSE (wasRebuilt (clip)) << "and kept the clip's component";
    expectViewsShowTheTree ("after the release");

    int menus = 0;
    // The presenter is replaced by a counter, so no real menu opens.
    timeline.clipMenuPresenter = [&] (ClipComponent&, const juce::PopupMenu&) { ++menus; };
    timeline.deselectAll();
    markClipViews();
    const int beforeMenu = model.addClip (tracks[2], sample, 12.0, 2.0);
    // A right press selects the clip, so the listener asks for a refresh during the press; with no
    // mouseUp coming after a menu, that refresh has to run by the time the menu is shown.
    view().mouseDown (UiTest::at (view(), 20, 30, UiTest::rightButton()));   // no mouseUp after a menu
    EXPECT_EQ (menus, 1);
    EXPECT_FALSE (timeline.isRefreshPending());
    EXPECT_NE (timeline.findClipComponent (beforeMenu), nullptr) << "the held-back refresh ran after a menu press too";
    EXPECT_FALSE (wasRebuilt (clip));
    expectViewsShowTheTree ("after the menu press");
    // Cleared so later presses trigger no refreshes of their own.
    timeline.onClipSelected = nullptr;

    // A press that ends without a commit still runs the refresh it held back.
    auto& w = view();
    // A left press with no movement and a matching release: there is no gesture to commit.
    w.mouseDown (UiTest::mouseEvent (w, { 30, 30 }));
    const int second = model.addClip (tracks[2], sample, 0.0, 2.0);
    timeline.refreshClips();
    EXPECT_EQ (timeline.findClipComponent (second), nullptr);
    w.mouseUp (UiTest::mouseEvent (w, { 30, 30 }));
    EXPECT_NE (timeline.findClipComponent (second), nullptr);
}

//==============================================================================
TEST_F (ClipTest, ARightClickSelectsTheClipUnlessItIsPartOfTheSelection)
{
    // Clips on rows 1 and 2 at beat 0, so a selection can hold three clips on three lanes.
    const int other = addClip (tracks[1], sample, 0.0, 4.0);
    addClip (tracks[2], sample, 0.0, 4.0);

    juce::Array<int> menusFor;
    juce::String mergeText;
    timeline.clipMenuPresenter = [&] (ClipComponent& c, const juce::PopupMenu& menu)
    {
        menusFor.add (c.getClipId());
        auto items = itemsOf (menu);
        // 187 is the merge item; its text is recorded, or an empty string when the menu lacks it.
        mergeText = items.count (187) > 0 ? items[187].text : juce::String();
    };

    // An unselected clip: it becomes the only selection, no merge offered.
    timeline.selectClip (other);
    // Right-clicking the unselected clip replaces the selection of other.
    UiTest::click (view(), 40, 30, UiTest::rightButton());
    EXPECT_EQ (timeline.getSelection(), (std::set<int> { clip }));
    EXPECT_EQ (mergeText, "");

    // A clip of a multiple selection: the selection stays, so merging is offered.
    timeline.selectAllClips();
    // All three are selected and the right-clicked clip is one of them, so the selection is kept.
    UiTest::click (view(), 40, 30, UiTest::rightButton());
    EXPECT_EQ (timeline.selectionCount(), 3);
    EXPECT_EQ (mergeText, "Merge 3 selected clips");
    EXPECT_EQ (menusFor, (juce::Array<int> { clip, clip }));
    EXPECT_FALSE (view().isBeingDragged()) << "a menu press starts no drag";

    // Merging joins clips of one lane: these three sit on three lanes, so nothing merges.
    timeline.clipMenuAction (clip, 187);
    EXPECT_EQ (clipCount(), 3) << "clips of different lanes are not merged into one";
    EXPECT_EQ (timeline.selectionCount(), 3) << "and the selection stays";
}

TEST_F (ClipTest, TheMenuShowsTheClipState)
{
    // A plain clip.
    auto items = itemsOf (view().buildContextMenu());
    // As the tests here show, 181 is follow tempo, 183 set project tempo, 187 merge, 151, 152 and
    // 153 the warp modes off, repitch and stretch, 131 loop and 133 reverse.
    EXPECT_EQ (items[181].text, "Follow project tempo");
    EXPECT_FALSE (items[181].isTicked);
    EXPECT_EQ (items.count (183), 0u) << "no detected tempo, no tempo item";
    EXPECT_EQ (items.count (187), 0u);
    EXPECT_TRUE (items[151].isTicked);
    EXPECT_FALSE (items[152].isTicked || items[153].isTicked);
    EXPECT_FALSE (items[131].isTicked || items[133].isTicked);
    // 185 acts on the clip's melody (see the melody test below) and is disabled while the clip has
    // no notes.
    EXPECT_FALSE (items[185].isEnabled);
    ASSERT_NE (subMenuNamed (view().buildContextMenu(), "Synthesize melody"), nullptr);
    EXPECT_FALSE (subMenuNamed (view().buildContextMenu(), "Synthesize melody")->isEnabled);
    // A map holds one item per id, so a count of 1 only means the item is present in the menu or a
    // submenu.
    for (int id : { 101, 102, 103, 111, 112, 113, 121, 122, 123, 124, 132, 141, 142, 161, 162, 163, 171, 172, 173,
                    174, 175, 176, 177, 178, 179, 180, 182, 184, 186, 188 })
        EXPECT_EQ (items.count (id), 1u) << "item " << id;

    // Detected tempo, stretched, looping, reversed, with a melody, three selected.
    model.findSampleNode (sample).setProperty (IDs::detectedBpm, 126.4, nullptr);
    model.setClipWarp (clip, "stretch", 0.0);
    model.setClipLoop (clip, true);
    model.setClipReverse (clip, true);
    model.addNote (clip, 60, 0.0, 1.0);
    addClip (tracks[1], sample, 0, 4);
    addClip (tracks[2], sample, 0, 4);
    timeline.selectAllClips();

    const auto menu = view().buildContextMenu();
    items = itemsOf (menu);
    EXPECT_EQ (items[181].text, juce::String (juce::CharPointer_UTF8 ("Follow project tempo (126 \xe2\x86\x92 120)")));
    EXPECT_TRUE (items[181].isTicked);
    EXPECT_EQ (items[183].text, "Set project tempo to 126 BPM");
    EXPECT_TRUE (items[153].isTicked);
    EXPECT_FALSE (items[151].isTicked);
    EXPECT_TRUE (items[131].isTicked);
    EXPECT_TRUE (items[133].isTicked);
    EXPECT_TRUE (items[185].isEnabled);
    EXPECT_TRUE (subMenuNamed (menu, "Synthesize melody")->isEnabled);
    EXPECT_EQ (items[187].text, "Merge 3 selected clips");

    // Repitch is a warp mode, but not the one follow tempo ticks.
    model.setClipWarp (clip, "repitch", 0.0);
    items = itemsOf (view().buildContextMenu());
    EXPECT_TRUE (items[152].isTicked);
    EXPECT_FALSE (items[181].isTicked);
}

TEST_F (ClipTest, EachMenuItemDoesItsOneThing)
{
    model.findSampleNode (sample).setProperty (IDs::detectedBpm, 126.0, nullptr);
    const int neighbour = addClip (tracks[0], sample, 12.0, 4.0);

    auto prop = [&] (const juce::Identifier& id) { return clipProp (clip, id); };
    auto flag = [&] (const juce::Identifier& id) { return TreeRead::readBool (clipNode (clip), id); };
    auto text = [&] (const juce::Identifier& id) { return TreeRead::readString (clipNode (clip), id); };

    struct Case { int item; double length; std::function<void()> check; };
    // The cases run in order on the same clip, each starting where the previous one left it: the
    // warp goes off, repitch, stretch, off (follow), stretch (follow again), off. The length is
    // set before each item: 102 gives 0.5 at length 2 and 1.0 at length 16, 103 gives half of 16,
    // 113 half of 6.
    const Case cases[] = {
        { 102, 2.0, [&] { EXPECT_DOUBLE_EQ (prop (IDs::fadeIn), 0.5); } },
        { 102, 16.0, [&] { EXPECT_DOUBLE_EQ (prop (IDs::fadeIn), 1.0); } },
        { 103, 16.0, [&] { EXPECT_DOUBLE_EQ (prop (IDs::fadeIn), 8.0); } },
        { 101, 4.0, [&] { EXPECT_DOUBLE_EQ (prop (IDs::fadeIn), 0.0); EXPECT_DOUBLE_EQ (prop (IDs::fadeOut), 0.5); } },
        { 112, 2.0, [&] { EXPECT_DOUBLE_EQ (prop (IDs::fadeOut), 0.5); EXPECT_DOUBLE_EQ (prop (IDs::fadeIn), 0.0); } },
        { 113, 6.0, [&] { EXPECT_DOUBLE_EQ (prop (IDs::fadeOut), 3.0); } },
        { 111, 4.0, [&] { EXPECT_DOUBLE_EQ (prop (IDs::fadeOut), 0.0); } },
        { 121, 4.0, [&] { EXPECT_DOUBLE_EQ (prop (IDs::gain), 0.5); } },
        { 123, 4.0, [&] { EXPECT_DOUBLE_EQ (prop (IDs::gain), 2.0); } },
        { 122, 4.0, [&] { EXPECT_DOUBLE_EQ (prop (IDs::gain), 1.0); } },
        { 124, 4.0, [&] { EXPECT_NEAR (prop (IDs::gain), juce::Decibels::decibelsToGain (-0.3) / 0.5, 1e-6); } },
        { 132, 4.0, [&] { EXPECT_DOUBLE_EQ (prop (IDs::srcOffset), 0.0); EXPECT_DOUBLE_EQ (prop (IDs::srcLen), 0.0); } },
        { 131, 4.0, [&] { EXPECT_TRUE (flag (IDs::loop)) << "toggled on"; } },
        { 133, 4.0, [&] { EXPECT_TRUE (flag (IDs::reverse)); } },
        { 152, 4.0, [&] { EXPECT_EQ (text (IDs::warpMode), "repitch"); } },
        { 153, 4.0, [&] { EXPECT_EQ (text (IDs::warpMode), "stretch"); } },
        { 181, 4.0, [&] { EXPECT_EQ (text (IDs::warpMode), "off") << "follow toggles off a stretched clip"; } },
        { 181, 4.0, [&] { EXPECT_EQ (text (IDs::warpMode), "stretch"); } },
        { 151, 4.0, [&] { EXPECT_EQ (text (IDs::warpMode), "off"); } },
        { 182, 4.0, [&] { EXPECT_EQ (TreeRead::readString (clipNode (neighbour), IDs::warpMode), "stretch"); } },
        { 183, 4.0, [&] { EXPECT_DOUBLE_EQ (model.getBpm(), 126.0); } },
        { 162, 4.0, [&] { EXPECT_TRUE (model.hasClipboard()); } },
        { 141, 4.0, [&] {
              const auto clips = model.findTrack (tracks[0]).getChildWithName (IDs::CLIPS);
              // The duplicate is appended as the track's third clip, at beat 8 right after the
              // original's 4 beats; the neighbour at beat 12 is the second child.
              EXPECT_EQ (clips.getNumChildren(), 3);
              EXPECT_DOUBLE_EQ (TreeRead::readDouble (clips.getChild (2), IDs::startBeats), 8.0);
          } },
        { 999, 4.0, [&] { EXPECT_DOUBLE_EQ (prop (IDs::lenBeats), 4.0); } },
    };

    // Starting state for the cases: a 0.5-beat fade-out for 101 to keep, a 1-beat source offset
    // for 132 to reset, and no warp. For 124 the sample peaks at 0.5, so -0.3 dB is reached with
    // gain decibelsToGain (-0.3) / 0.5, about 1.93.
    model.setClipFades (clip, 0.0, 0.5);
    model.setClipSourceOffset (clip, 1.0);
    model.setClipWarp (clip, "off", 0.0);
    for (const auto& c : cases)
    {
        // Sets the clip's length for this case before its item runs.
        model.resizeClipRight (clip, c.length);
        // The resize went through the model, so the views are refreshed before they are marked.
        timeline.refreshClips();
        markClipViews();
        timeline.clipMenuAction (clip, c.item);
        SCOPED_TRACE ("item " + std::to_string (c.item));
        c.check();
        expectViewsShowTheTree ("the clips show the item's result");
        EXPECT_FALSE (wasRebuilt (clip)) << "the clip keeps its component";
    }
}

TEST_F (ClipTest, MenuItemsThatRemoveOrSplitTheClipLeaveTheSelectionClear)
{
    juce::Array<int> reported;
    timeline.onClipSelected = [&] (int id) { reported.add (id); };

    timeline.selectClip (clip);
    setPlayhead (6.0);
    // 161 splits at the playhead, beat 6: the original keeps beats 4 to 6 and a second clip takes
    // the rest.
    timeline.clipMenuAction (clip, 161);
    EXPECT_DOUBLE_EQ (clipProp (clip, IDs::lenBeats), 2.0) << "split at the playhead";
    EXPECT_EQ (clipCount(), 2);

    // 163 cuts: the clip goes to the clipboard and, as it was selected, the selection is cleared
    // and -1 reported.
    timeline.clipMenuAction (clip, 163);
    EXPECT_FALSE (clipNode (clip).isValid());
    EXPECT_TRUE (model.hasClipboard());
    EXPECT_EQ (timeline.getSelectedClipId(), -1);
    EXPECT_EQ (reported.getLast(), -1);

    // The only clip left on track 0 is the part split off.
    const int rest = TreeRead::readInt (model.findTrack (tracks[0]).getChildWithName (IDs::CLIPS).getChild (0), IDs::clipId);
    timeline.selectClip (rest);
    // 142 deletes it, leaving no clips and no components.
    timeline.clipMenuAction (rest, 142);
    EXPECT_EQ (clipCount(), 0);
    EXPECT_EQ (timeline.getSelectedClipId(), -1);
    EXPECT_EQ (reported.getLast(), -1);
    EXPECT_TRUE (timeline.getClipComponents().empty());

    timeline.clipMenuAction (rest, 141);
    EXPECT_EQ (clipCount(), 0) << "a clip that is gone: nothing at all";
}

TEST_F (ClipTest, MelodyAndVocalItemsReachTheirToolsWithoutRebuildingTheClips)
{
    // A note (57) gives the melody items something to render.
    model.addNote (clip, 57, 0.0, 1.0);

    struct Case { int item; const char* newSamplePrefix; };
    const Case voices[] = {
        { 174, "Acid: " }, { 175, "Bass: " }, { 176, "Screamer: " }, { 177, "Rubber: " },
        { 178, "Hoover: " }, { 179, "Dirty bass: " }, { 180, "Pluck: " },
    };
    // Each voice item adds a library sample whose name starts with the voice's prefix; the newest
    // library entry is the one checked.
    for (const auto& c : voices)
    {
        markClipViews();
        timeline.clipMenuAction (clip, c.item);
        const auto library = model.library();
        EXPECT_TRUE (TreeRead::readString (library.getChild (library.getNumChildren() - 1), IDs::name).startsWith (c.newSamplePrefix))
            << "item " << c.item;
        EXPECT_FALSE (wasRebuilt (clip)) << "item " << c.item << " leaves the clips alone";
    }

    const int samples = model.library().getNumChildren();
    // Counted before the item, so its two new entries show as a difference of 2.
    timeline.clipMenuAction (clip, 184);
    EXPECT_EQ (model.library().getNumChildren(), samples + 2) << "acid with a sub underneath";

    // 186 starts an engine preview, stopped again so it does not run into the later steps.
    timeline.clipMenuAction (clip, 186);
    EXPECT_TRUE (engine.isPreviewing());
    engine.stopPreview();

    // The sidecar tools need the clip's source file; this one has none, which
    // each tool reports under its own name.
    struct Tool { int item; const char* log; };
    // The clip's sample was synthesised into the sample store and has no file; 171 and 172 both
    // report under the vocal analysis name.
    for (auto t : { Tool { 171, "Vocal analysis" }, Tool { 172, "Vocal analysis" }, Tool { 188, "Transcribe" },
                    Tool { 173, "Melody" } })
    {
        timeline.clipMenuAction (clip, t.item);
        EXPECT_EQ (Log::get().latest().text, juce::String (t.log) + ": clip has no source file") << "item " << t.item;
    }

    // 185 removes the note added at the start, leaving the melody with no NOTE child.
    timeline.clipMenuAction (clip, 185);
    EXPECT_FALSE (model.getClipMelody (clip).getChildWithName (IDs::NOTE).isValid());
}

//==============================================================================
namespace
{
    // Pixels of a column darker than the clip body: the waveform's extent there.
    int darkPixelsInColumn (const juce::Image& image, int x, juce::Colour body)
    {
        int n = 0;
        // Rows 4 to 60 of the 65 px clip, leaving out its top and bottom edges; a pixel counts
        // when it is more than 0.1 darker than the body.
        for (int y = 4; y < 61; ++y)
            if (image.getPixelAt (x, y).getBrightness() < body.getBrightness() - 0.1f)
                ++n;
        return n;
    }
}

TEST_F (ArrangeTest, TheWaveformShowsSilenceAndSoundWhereTheyAre)
{
    const int track = addTrack();
    const int sample = librarySample (8, "half", 0.5f, true);   // 4 beats silent, then 4 loud
    const int clip = addClip (track, sample, 0.0, 8.0);         // 192 px wide
    // Row 0's colour, the body the dark pixels are measured against.
    const auto body = timeline.trackColour (0);

    // The clip component is painted alone, so the x and y used below are clip-local.
    auto image = UiTest::paint (clipView (clip));
    UiTest::saveScreenshot (image, "clip-half-silent");

    // Silence draws only the centre line; the loud half spans 0.42 of the height
    // both ways from the centre (32.5 +- 13.65 for +-0.5).
    // Columns clear of the centred label.
    for (int x : { 20, 50, 70 })
        EXPECT_LE (darkPixelsInColumn (image, x, body), 2) << "silent column " << x;
    // Columns past x 96 are in the loud half; 13.65 px either side of the centre covers about 27
    // rows, hence 26 to 30.
    for (int x : { 120, 150, 180 })
    {
        EXPECT_GE (darkPixelsInColumn (image, x, body), 26) << "loud column " << x;
        EXPECT_LE (darkPixelsInColumn (image, x, body), 30) << "loud column " << x;
        // y 16 is above 32.5 - 13.65 = 18.85, so the body colour shows there.
        EXPECT_TRUE (UiTest::near (image.getPixelAt (x, 16), body, 8)) << "above the peak at " << x;
    }

    // Played at 120 from a source tempo of 60 it lasts 4 beats: the loud part
    // starts at beat 2 and nothing is drawn after beat 4.
    model.findSampleNode (sample).setProperty (IDs::detectedBpm, 60.0, nullptr);
    // At source tempo 60 and project tempo 120 the 8-beat sample plays in 4 beats (96 px); its
    // silent half ends at beat 2, x 48.
    model.setClipWarp (clip, "stretch", 0.0);
    timeline.refreshClips();
    image = UiTest::paint (clipView (clip));
    EXPECT_LE (darkPixelsInColumn (image, 30, body), 2);
    EXPECT_GE (darkPixelsInColumn (image, 60, body), 26) << "the loud half, where it is heard";
    EXPECT_EQ (darkPixelsInColumn (image, 150, body), 0) << "past the end of the source";
}

TEST_F (ArrangeTest, ClipsShowReverseGainAndFadesAndKeepTheirNameInView)
{
    const int track = addTrack();
    const int sample = librarySample (8, "half", 0.5f, true);   // 4 beats silent, then 4 loud
    const int clip = addClip (track, sample, 0.0, 8.0);         // 192 px wide
    const auto body = timeline.trackColour (0);
    auto paint = [&] { return UiTest::paint (clipView (clip)); };

    // Reversed: the loud half is drawn first, the silent half after it, and a mark says so.
    model.setClipReverse (clip, true);
    model.commitChanges();
    auto image = paint();
    UiTest::saveScreenshot (image, "clip-reversed");
    EXPECT_TRUE (clipView (clip).isReversed());
    // Reversed, x 0 to 95 hold the loud half and x 96 onward the silent one.
    for (int x : { 20, 50, 70 })
        EXPECT_GE (darkPixelsInColumn (image, x, body), 26) << "loud column " << x << " of the reversed clip";
    for (int x : { 110, 120 })
        EXPECT_LE (darkPixelsInColumn (image, x, body), 2) << "silent column " << x << " of the reversed clip";
    auto markInk = [&] (const juce::Image& im)
    {
        int n = 0;
        // The box is the lower right corner, x 120 to 187 and y 52 to 61, where the reverse mark
        // and the gain label are expected.
        for (int x = 120; x < 188; ++x)
            for (int y = 52; y < 62; ++y)
                if (const auto p = im.getPixelAt (x, y); juce::jmin (p.getRed(), p.getGreen(), p.getBlue()) > 215)
                    ++n;   // white text: no track colour is that light in all three
        return n;
    };
    EXPECT_GT (markInk (image), 10) << "the reverse mark";
    // Reverse is turned off before the gain check, so only the gain label can put ink in that
    // corner.
    model.setClipReverse (clip, false);

    // Half the gain: the waveform is half as tall, and the gain is written on the clip.
    model.setClipGain (clip, 0.5);
    model.commitChanges();
    image = paint();
    UiTest::saveScreenshot (image, "clip-gain-minus-6");
    // Half gain halves the 13.65 px span to about 6.8 either side of the centre, roughly 14 rows.
    for (int x : { 118, 123 })   // loud, clear of the name and of the label in the corner
    {
        EXPECT_GE (darkPixelsInColumn (image, x, body), 11) << "column " << x;
        EXPECT_LE (darkPixelsInColumn (image, x, body), 16) << "column " << x;
    }
    EXPECT_GT (markInk (image), 10) << "the dB label";
    model.setClipGain (clip, 1.0);
    model.commitChanges();
    // With gain back at 1 and reverse off, the corner has no near-white pixels.
    EXPECT_EQ (markInk (paint()), 0) << "no label at 0 dB";

    // A fade-in draws its gain line from the bottom left to the top of its end.
    model.setClipFades (clip, 2.0, 0.0);   // 48 px
    model.commitChanges();
    image = paint();
    EXPECT_GT (image.getPixelAt (24, 32).getBrightness(), 0.6f) << "the fade line's middle";

    // Scrolled so the clip starts left of the view: its name is pinned at the visible left edge.
    const int longClip = addClip (addTrack(), sample, 0.0, 60.0);
    // Scrolling puts the long clip's left edge off the view, at a negative x in the lane area.
    timeline.scrollBy (20.0);
    auto& view = clipView (longClip);
    ASSERT_LT (view.getX(), 0);
    // The label starts 8 px right of the visible left edge, which in clip coordinates is -getX() +
    // 8.
    EXPECT_EQ (view.labelArea().getX(), -view.getX() + 8);
    timeline.scrollBy (-20.0);
    EXPECT_EQ (view.labelArea().getX(), 8) << "all of it in view: the name is laid out over the whole clip";
}

TEST_F (ArrangeTest, OverlappingClipsShowTheirCrossfadeRegion)
{
    const int track = addTrack();
    const int sample = librarySample (8, "loop", 0.2f);
    addClip (track, sample, 0.0, 8.0);             // 0 .. 192 px
    const int later = addClip (track, sample, 6.0, 8.0);   // from 144 px: 48 px of overlap
    juce::ignoreUnused (later);
    auto image = UiTest::paint (lanes());
    UiTest::saveScreenshot (image, "lanes-crossfade");

    // The region's diagonals cross in its middle; outside it, the later clip's body shows as before.
    const auto inside = image.getPixelAt (144 + 24, 32);
    const auto outside = image.getPixelAt (144 + 70, 32);
    EXPECT_GT (inside.getBrightness(), outside.getBrightness() + 0.2f) << "the crossing lines over the overlap";
    // The region's edge lines at both ends of the overlap.
    EXPECT_GT (image.getPixelAt (144, 10).getBrightness(), outside.getBrightness());
}

TEST_F (ArrangeTest, ALongClipComputesOnlyTheColumnsItPaints)
{
    const int track = addTrack();
    // 2000 / 24 beats at 24 px a beat makes the component exactly 2000 px wide.
    const int clip = addClip (track, librarySample (8), 0.0, 2000.0 / 24.0);
    auto& view = clipView (clip);
    ASSERT_EQ (view.getWidth(), 2000);

    auto paintStrip = [&view] (int x, int w)
    {
        juce::Image image (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
        juce::Graphics g (image);
        // The clip region limits painting to the strip, and with it the waveform columns that get
        // computed.
        g.reduceClipRegion (x, 0, w, view.getHeight());
        view.paintEntireComponent (g, true);
    };

    paintStrip (1000, 4);
    // 4 columns are painted; the upper bound leaves slack for columns at the strip's edges.
    EXPECT_GE (view.numComputedColumns(), 4);
    EXPECT_LE (view.numComputedColumns(), 6);

    paintStrip (0, 2000);
    // Painting everything computes each column once, 2000 in all, without counting the earlier 4
    // twice.
    EXPECT_EQ (view.numComputedColumns(), 2000);

    // After zooming the component is 2500 px wide, and painting a 4 px strip must neither reuse
    // nor add to the earlier count.
    timeline.zoom (1.25);   // a new zoom level starts over
    auto& zoomed = clipView (clip);
    ASSERT_EQ (zoomed.getWidth(), 2500);
    juce::Image image (juce::Image::ARGB, 2500, 65, true);
    juce::Graphics g (image);
    g.reduceClipRegion (10, 0, 4, 65);
    zoomed.paintEntireComponent (g, true);
    EXPECT_LE (zoomed.numComputedColumns(), 6);
}

TEST_F (ArrangeTest, ScreenshotOfClips)
{
    // Height for the 28 px ruler, three 66 px rows and 14 px more.
    timeline.setSize (700, 28 + 3 * 66 + 14);
    const int kick = addTrack ("Kick"), bass = addTrack ("Bass"), vox = addTrack ("Vocal");
    const int half = librarySample (8, "half silent loop", 0.6f, true);
    const int loud = librarySample (4, "bass_Am_126", 0.4f, false, "bass", 126.0);

    const int faded = addClip (kick, half, 0.0, 8.0);
    model.setClipFades (faded, 1.5, 2.0);
    const int warped = addClip (bass, loud, 2.0, 8.0);
    model.setClipWarp (warped, "stretch", 0.0);
    const int chosen = addClip (vox, half, 4.0, 6.0);
    // Half a beat is 12 px; the check below holds the shown width to at least the minimum clip
    // width.
    const int narrow = addClip (kick, loud, 10.0, 0.5);
    addClip (bass, half, 12.0, 12.0);
    timeline.refreshClips();
    timeline.selectClip (chosen);

    const auto image = UiTest::paint (timeline);
    UiTest::saveScreenshot (image, "clips");

    EXPECT_TRUE (clipView (warped).isWarped());
    EXPECT_GE (clipView (narrow).getWidth(), TimelineComponent::minClipWidth);
    // x is the lane origin plus beat 4 plus 10 px, y the top of row 2: the upper edge of the
    // selected clip.
    EXPECT_TRUE (UiTest::near (image.getPixelAt (130 + 4 * 24 + 10, 28 + 2 * 66), juce::Colours::white, 10))
        << "the selected clip's white outline";
}
