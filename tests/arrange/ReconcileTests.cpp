// The timeline follows the model's change notifications: each clip keeps its
// component (and waveform columns) while it exists, only the lanes a change
// names are read, and only the areas that changed are repainted.
#include "ArrangeTestSupport.h"

namespace
{
    // What a clip component shows, to tell which ones an edit changed.
    struct Shown
    {
        // Position inside the lanes component; later its Y divided by the lane height gives the
        // row a clip sits in.
        juce::Rectangle<int> bounds;
        double start = 0, length = 0, fadeIn = 0, fadeOut = 0, srcOffset = 0, srcLen = 0;
        bool loop = false, warp = false;
        // Waveform columns computed so far. sameLook leaves this out, so a clip that looks the
        // same still counts as unchanged, and the loop then checks its columns separately.
        int columns = 0;
        double gain = 1.0;
        bool reverse = false;

        // Equal when everything drawn is equal: bounds, beat range, fades, source range, loop,
        // warp, gain and reverse. The column count is not compared.
        bool sameLook (const Shown& o) const
        {
            return bounds == o.bounds && start == o.start && length == o.length && fadeIn == o.fadeIn
                && fadeOut == o.fadeOut && srcOffset == o.srcOffset && srcLen == o.srcLen && loop == o.loop
                && warp == o.warp && gain == o.gain && reverse == o.reverse;
        }
    };

    // Keyed by clip id, so a clip that moves to another lane keeps its entry. Comparing two
    // snapshots then sorts each id into changed, added or removed.
    std::map<int, Shown> shownClips (const TimelineComponent& timeline)
    {
        std::map<int, Shown> shown;
        for (const auto& c : timeline.getClipComponents())
            shown[c->getClipId()] = { c->getBounds(), c->getStartBeats(), c->getLenBeats(), c->getFadeIn(),
                                      c->getFadeOut(), c->getSrcOffset(), c->getSrcLen(), c->isLooping(),
                                      c->isWarped(), c->numComputedColumns(), c->getGain(), c->isReversed() };
        return shown;
    }

    // True only when r lies wholly inside the union of the repainted areas; touching part of it is
    // not enough.
    bool covers (const juce::RectangleList<int>& areas, juce::Rectangle<int> r)
    {
        return areas.containsRectangle (r);
    }
}

// Four tracks of five 4-beat clips at beats 0, 6, 12, 18 and 24: 96 px wide with
// 48 px between them, so no clip covers another.
class ReconcileTest : public ArrangeTest
{
protected:
    // Track ids from addTrack, in row order: tracks[0] is row 0.
    int tracks[4] {};
    // clips[t][k] is the k-th clip on tracks[t].
    int clips[4][5] {};
    int sample = -1;

    // Builds the four lanes and commits them as one change before any test runs.
    void SetUp() override
    {
        ArrangeTest::SetUp();
        // One 4-beat sample shared by every clip.
        sample = toneSample (4, "hit");
        for (int t = 0; t < 4; ++t)
        {
            tracks[t] = addTrack();
            // Clip k starts at 6k and ends 4 beats later. The last clip, k = 4, spans beats 24 to
            // 28, so beat 30 and later is free on every lane.
            for (int k = 0; k < 5; ++k)
                clips[t][k] = model.addClip (tracks[t], sample, 6.0 * k, 4.0);
        }
        model.commitChanges();
        // As in each case below, the timer callback ends the current undo step, so the tests'
        // later undos do not reach into the setup.
        model.timerCallback();
    }
};

TEST_F (ReconcileTest, AnEditKeepsEveryOtherClipViewAndRepaintsOnlyWhatChanged)
{
    // 4 tracks × 5 clips.
    ASSERT_EQ (timeline.getClipComponents().size(), 20u) << "the notification alone brought the clips in";

    // Painted once, so every clip has computed waveform columns to lose.
    UiTest::paint (lanes());
    // Kept until the end to check that the columns computed here survive the edits.
    const auto firstPaint = shownClips (timeline);
    // One column per pixel after a paint: each 4-beat clip is 96 px wide, so it has 96 columns.
    for (const auto& [id, shown] : firstPaint)
        ASSERT_EQ (shown.columns, shown.bounds.getWidth()) << "clip " << id;

    // changed, added and removed are the counts the snapshots must differ by after the edit.
    struct Case
    {
        const char* what;
        std::function<void()> edit;
        int changed, added, removed;
        int rowsFrom = -1;   // rows from here down may be repainted whole; -1: none
    };
    // The cases run in order on one model, so later counts depend on earlier ones. "Remove the
    // last track" takes 5 clips because the deleted clip was restored by undo. "Remove the first
    // track" takes 4, because clips[0][2] had moved to tracks[2]. The 11 changed are the clips
    // that move up a row: 5 from tracks[1] and 6 from tracks[2]. A move to another lane counts as
    // one change, not a removal plus an addition, since the id stays the same.
    const Case cases[] = {
        { "gain of a clip (drawn)",     [&] { model.setClipGain (clips[0][0], 0.5); },            1, 0, 0 },
        { "move within its lane",       [&] { model.moveClip (clips[0][1], tracks[0], 30.0); },   1, 0, 0 },
        { "move to another lane",       [&] { model.moveClip (clips[0][2], tracks[2], 36.0); },   1, 0, 0 },
        { "undo the move",              [&] { model.performUndo(); },                             1, 0, 0 },
        { "redo it",                    [&] { model.performRedo(); },                             1, 0, 0 },
        { "resize",                     [&] { model.resizeClipRight (clips[1][0], 2.0); },        1, 0, 0 },
        { "fades",                      [&] { model.setClipFades (clips[1][1], 1.0, 1.0); },      1, 0, 0 },
        { "delete",                     [&] { model.removeClip (clips[3][4]); },                  0, 0, 1 },
        { "undo the delete",            [&] { model.performUndo(); },                             0, 1, 0 },
        { "duplicate",                  [&] { model.duplicateClip (clips[2][4]); },               0, 1, 0 },
        { "undo the duplicate",         [&] { model.performUndo(); },                             0, 0, 1 },
        { "volume of a track",          [&] { model.setTrackVol (tracks[1], 0.3); },              0, 0, 0 },
        { "tempo (redraws every waveform)", [&] { model.setBpm (100.0); },                        0, 0, 0, 0 },
        { "add a track",                [&] { addTrack(); },                                      0, 0, 0, 4 },
        { "remove the last track",      [&] { model.removeTrack (tracks[3]); },                   0, 0, 5, 3 },
        { "remove the first track",     [&] { model.removeTrack (tracks[0]); },                   11, 0, 4, 0 },
    };

    // Each case takes fresh snapshots, marks and probe, so one case's repaints never count toward
    // the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Snapshot taken before the edit and before the probe is installed.
        const auto before = shownClips (timeline);
        // Marks the current components, so wasRebuilt can tell which ones the edit created.
        markClipViews();
        // Installed before the edit, so only repaints caused by the edit and its commit are
        // recorded.
        auto& probe = RepaintProbe::install (lanes());

        c.edit();
        // The timeline reacts only when the change is committed; the edit alone is not enough.
        model.commitChanges();

        expectViewsShowTheTree();
        // Taken after the commit, so it reflects what the timeline now shows.
        const auto after = shownClips (timeline);

        int changed = 0, added = 0, removed = 0;
        for (const auto& [id, was] : before)
        {
            const auto now = after.find (id);
            // An id that is gone was removed. The place where it was drawn must be repainted so it
            // disappears.
            if (now == after.end())
            {
                ++removed;
                EXPECT_TRUE (covers (probe.areas, was.bounds)) << "where removed clip " << id << " was";
                continue;
            }

            // Every surviving clip, changed or not, must keep the component it had before the
            // edit.
            EXPECT_FALSE (wasRebuilt (id)) << "clip " << id << " keeps its component";
            // A clip that looks different must have both its old and new rectangles repainted.
            // rowsFrom 0 allows whole rows to repaint, so that check is skipped there.
            if (! was.sameLook (now->second))
            {
                ++changed;
                if (c.rowsFrom != 0)
                {
                    EXPECT_TRUE (covers (probe.areas, was.bounds)) << "where clip " << id << " was";
                    EXPECT_TRUE (covers (probe.areas, now->second.bounds)) << "where clip " << id << " is";
                }
                continue;
            }

            // A clip that looks the same must not lose its computed waveform columns.
            EXPECT_EQ (now->second.columns, was.columns) << "clip " << id << " keeps its waveform columns";
            // Integer division: a clip whose top is at 2 × laneHeight is in row 2.
            const int row = was.bounds.getY() / timeline.getLaneHeight();
            // Unchanged clips above rowsFrom must not be touched. For example, with rowsFrom 4
            // ("add a track"), rows 0 to 3 are all checked.
            if (c.rowsFrom < 0 || row < c.rowsFrom)
                EXPECT_FALSE (probe.areas.containsPoint (was.bounds.getCentre())) << "unchanged clip " << id << " repainted";
        }
        // Ids present only after the edit are new clips. They must have fresh components and a
        // repainted area.
        for (const auto& [id, now] : after)
            if (before.count (id) == 0)
            {
                ++added;
                EXPECT_TRUE (wasRebuilt (id));
                EXPECT_TRUE (covers (probe.areas, now.bounds)) << "where new clip " << id << " is";
            }

        EXPECT_EQ (changed, c.changed);
        EXPECT_EQ (added, c.added);
        EXPECT_EQ (removed, c.removed);
        // A repaint of the entire lanes component fails every case, including the tempo case that
        // allows every row.
        EXPECT_EQ (probe.wholeComponent, 0) << "never the whole lane area at once";
        // Only "volume of a track" expects no visible change and no rows, so it must cause no
        // repaint at all.
        if (c.changed + c.added + c.removed == 0 && c.rowsFrom < 0)
            EXPECT_EQ (probe.total(), 0) << "nothing to show, nothing repainted";

        // The region a benchmark paints is the one the lanes were asked for.
        for (const auto& r : probe.areas)
            EXPECT_TRUE (timeline.getLastChangeRepaint().containsRectangle (r + lanes().getPosition()));

        // Clears the lanes' cached image before the next case installs its own probe.
        lanes().setCachedComponentImage (nullptr);
        // Ends this case's undo step, so "undo the move" undoes only the move.
        model.timerCallback();   // each case its own undo step
    }

    // The kept columns are still good: painting again resets none of them for a
    // clip whose waveform did not change since the first paint.
    UiTest::paint (lanes());
    // Skips clips that are gone or whose width, length, source range or looping differ from the
    // first paint. Every other clip must still have the same number of columns after painting
    // again.
    for (const auto& [id, was] : firstPaint)
    {
        const auto* c = timeline.findClipComponent (id);
        if (c == nullptr || c->getWidth() != was.bounds.getWidth() || c->getLenBeats() != was.length
            || c->getSrcOffset() != was.srcOffset || c->getSrcLen() != was.srcLen || c->isLooping() != was.loop)
            continue;
        EXPECT_EQ (c->numComputedColumns(), was.columns) << "clip " << id;
    }
}

TEST_F (ReconcileTest, AChangeNamingOneLaneReadsOnlyThatLane)
{
    // Both edits change the model but are not committed, so no notification has reached the
    // timeline yet.
    model.setClipFades (clips[0][0], 1.0, 0.0);
    model.setClipFades (clips[2][0], 2.0, 0.0);

    // Only the first lane is named: the third keeps what it last read.
    ProjectChange firstLane;
    // The change's clips set holds lane (track) ids, not clip ids.
    firstLane.clips.insert (tracks[0]);
    // Delivered by hand, bypassing commitChanges, so only lane 0 is read again.
    timeline.projectChanged (firstLane);
    EXPECT_DOUBLE_EQ (clipView (clips[0][0]).getFadeIn(), 1.0);
    // Lane 2 is not named, so its clip still shows the fade it had before the edit.
    EXPECT_DOUBLE_EQ (clipView (clips[2][0]).getFadeIn(), 0.0);

    // The real commit names lane 2 as well, and the 2-beat fade appears.
    model.commitChanges();
    EXPECT_DOUBLE_EQ (clipView (clips[2][0]).getFadeIn(), 2.0);
    expectViewsShowTheTree();
}

TEST_F (ReconcileTest, HeadersRulerAndAutomationRepaintOnlyTheRowsAndStripsTheyShow)
{
    const int laneH = timeline.getLaneHeight();
    const int w = lanes().getWidth(), hw = timeline.getHeaders().getWidth();
    // One full row, laneH tall, from x 0 across the given width, in the coordinates of the
    // component being probed.
    auto rowOf = [&] (int row, int width) { return juce::Rectangle<int> (0, row * laneH, width, laneH); };

    // References to three probes, one each on the lanes, the headers and the ruler.
    struct Probes { RepaintProbe& lanes; RepaintProbe& headers; RepaintProbe& ruler; };
    struct Case
    {
        const char* what;
        std::function<void()> setup, edit;
        std::function<void (const Probes&)> check;
    };
    // Each case runs its setup and commits it before the probes are installed, so only the edit's
    // own repaints are checked.
    const Case cases[] = {
        { "solo", {}, [&] { model.setTrackSolo (tracks[1], true); },
          [&] (const Probes& p) {
              // Only row 1 of the headers is repainted.
              EXPECT_EQ (p.headers.areas.getBounds(), rowOf (1, hw));
              // The other rows are no longer heard: they dim, the soloed row does not change.
              for (int row = 0; row < 4; ++row)
                  if (row == 1)
                      EXPECT_FALSE (p.lanes.areas.intersectsRectangle (rowOf (1, w).reduced (0, 1)));
                  else
                      EXPECT_TRUE (p.lanes.areas.containsRectangle (rowOf (row, w))) << row;
          } },
        { "rename", {}, [&] { model.setTrackName (tracks[2], "Bass"); },
          [&] (const Probes& p) {
              EXPECT_EQ (p.headers.areas.getBounds(), rowOf (2, hw));
              // A rename changes the header only: no lane area repaints.
              EXPECT_EQ (p.lanes.total(), 0) << "its clips look the same";
          } },
        { "colour", {}, [&] { model.setTrackProp (tracks[0], IDs::color, "ffff0000"); },
          [&] (const Probes& p) {
              // Only row 0's header is repainted.
              EXPECT_EQ (p.headers.areas.getBounds(), rowOf (0, hw));
              for (int k = 0; k < 5; ++k)
                  EXPECT_TRUE (p.lanes.areas.containsRectangle (clipView (clips[0][k]).getBounds())) << k;
              // The repainted union ends at clipHeight, the bottom of row 0's clips, so no other
              // row is touched.
              EXPECT_EQ (p.lanes.areas.getBounds().getBottom(), TimelineComponent::clipHeight) << "the first row's clips only";
          } },
        { "marker", {}, [&] { model.addMarker ("Drop", 8.0); },
          [&] (const Probes& p) {
              // Adding a marker repaints the ruler but not the headers.
              EXPECT_GT (p.ruler.total(), 0);
              EXPECT_EQ (p.headers.total(), 0);
              const auto strip = p.lanes.areas.getBounds();
              // The marker at beat 8 is at x 8 × 24 = 192. y 300 is below the first rows, so the
              // strip runs down through the lanes.
              EXPECT_TRUE (strip.contains (8 * 24, 300)) << "the marker's line";
              // A thin vertical strip at most 3 px wide, not a whole area.
              EXPECT_LE (strip.getWidth(), 3);
          } },
        { "automation while not shown", {}, [&] { model.addAutomationPoint (tracks[3], "gain", 4.0, 0.5); },
          [&] (const Probes& p) { EXPECT_EQ (p.lanes.total() + p.headers.total(), 0); } },
        { "automation while shown", [&] { timeline.setAutomationMode (true); },
          [&] { model.addAutomationPoint (tracks[3], "gain", 8.0, 0.7); },
          [&] (const Probes& p) { EXPECT_EQ (p.lanes.areas.getBounds(), rowOf (3, w)); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Only the "automation while shown" case has a setup: it turns automation mode on.
        if (c.setup)
            c.setup();
        model.commitChanges();
        const Probes probes { RepaintProbe::install (lanes()), RepaintProbe::install (timeline.getHeaders()),
                              RepaintProbe::install (timeline.getRuler()) };
        c.edit();
        model.commitChanges();
        c.check (probes);
        // Drops each probed component's cached image before the next case installs new probes.
        for (juce::Component* comp : { (juce::Component*) &lanes(), (juce::Component*) &timeline.getHeaders(),
                                       (juce::Component*) &timeline.getRuler() })
            comp->setCachedComponentImage (nullptr);
    }

    // What was repainted shows the edit: the first row's clips in the new colour.
    timeline.setAutomationMode (false);
    // Unsolo first, so the other rows are not dimmed when the colours are counted.
    model.setTrackSolo (tracks[1], false);
    model.commitChanges();
    const auto image = UiTest::paint (lanes());
    // More than 100 pixels in the first clip are within 40 of red, the colour set in the colour
    // case. None in row 1's clip are.
    EXPECT_GT (UiTest::countNear (image, clipView (clips[0][0]).getBounds(), juce::Colours::red, 40), 100);
    EXPECT_EQ (UiTest::countNear (image, clipView (clips[1][0]).getBounds(), juce::Colours::red, 40), 0);
}

TEST_F (ReconcileTest, ADocumentChangeStartsAfreshAndTheSelectionNeverNamesADeletedClip)
{
    // Selects all 20 clips; the first in arrangement order becomes primary.
    timeline.selectAllClips();
    ASSERT_EQ (timeline.selectionCount(), 20);
    const int primary = timeline.getSelectedClipId();
    EXPECT_EQ (primary, clips[0][0]) << "the first clip in arrangement order";

    juce::Array<int> reported;
    // Records each id the timeline reports as the newly selected clip.
    timeline.onClipSelected = [&] (int id) { reported.add (id); };

    // A plan deletes two selected clips, the primary among them.
    model.removeClip (primary);
    // Both deletions are committed together, so the timeline sees them in one change.
    model.removeClip (clips[2][3]);
    model.commitChanges();
    // 20 − 2 = 18 clips remain selected.
    EXPECT_EQ (timeline.selectionCount(), 18);
    EXPECT_EQ (timeline.getSelection().count (clips[2][3]), 0u);
    EXPECT_EQ (timeline.getSelectedClipId(), -1);
    // Losing the primary is reported exactly once, as −1; a deleted id is never reported.
    EXPECT_EQ (reported, juce::Array<int> ({ -1 }));

    // Another project: no component of the old one survives.
    markClipViews();
    // Every clip of the old project goes away with newProject. The single clip added afterwards
    // must get a new component.
    model.newProject();
    const int track = addTrack();
    const int fresh = model.addClip (track, librarySample (4), 0.0, 4.0);
    model.commitChanges();
    EXPECT_EQ (timeline.getClipComponents().size(), 1u);
    EXPECT_TRUE (wasRebuilt (fresh));
    EXPECT_EQ (timeline.selectionCount(), 0);
    expectViewsShowTheTree();
}

TEST_F (ReconcileTest, ADraggedClipKeepsItsComponentAndOnlyItsOldAndNewPlacesRepaint)
{
    // Row 1, clip 2, beat 12: x 288 to 384.
    const auto from = clipView (clips[1][2]).getBounds();   // row 1, beat 12
    markClipViews();
    auto& probe = RepaintProbe::install (lanes());

    // Dragged by its body to row 3, beat 32 (a free spot), through real mouse events.
    auto& v = clipView (clips[1][2]);
    const auto grab = from.getCentre().toFloat();
    // 20 beats at 24 px a beat is 480 px; two rows at 66 px is 132 px. From beat 12 in row 1 the
    // clip lands at beat 32 in row 3, where tracks[3]'s clips end at beat 28.
    const juce::Point<float> drop (grab.x + 20 * 24, grab.y + 2 * 66);
    // Mouse events take positions relative to the clip component, so its position in the lanes is
    // subtracted.
    v.mouseDown (UiTest::mouseEvent (v, grab - v.getPosition().toFloat()));
    v.mouseDrag (UiTest::mouseEvent (v, drop - v.getPosition().toFloat(), UiTest::leftButton(), 1,
                                     grab - v.getPosition().toFloat(), true));
    v.mouseUp (UiTest::mouseEvent (v, drop - v.getPosition().toFloat(), UiTest::leftButton(), 1,
                                   grab - v.getPosition().toFloat(), true));

    EXPECT_EQ (model.trackIdForClip (clips[1][2]), tracks[3]);
    EXPECT_DOUBLE_EQ (clipProp (clips[1][2], IDs::startBeats), 32.0);
    // No component was rebuilt by the drag, not even the moved clip's.
    for (const auto& c : timeline.getClipComponents())
        EXPECT_FALSE (wasRebuilt (c->getClipId())) << "clip " << c->getClipId();
    expectViewsShowTheTree();

    const auto to = clipView (clips[1][2]).getBounds();
    EXPECT_TRUE (probe.areas.containsRectangle (from));
    EXPECT_TRUE (probe.areas.containsRectangle (to));
    EXPECT_EQ (probe.wholeComponent, 0);
    // Clip 0 of row 0 is far from both places, so it must not be repainted.
    EXPECT_FALSE (probe.areas.containsPoint (clipView (clips[0][0]).getBounds().getCentre()));
    lanes().setCachedComponentImage (nullptr);

    // Painted where it landed, and gone from where it was: both spots show
    // what an empty spot of their (odd) rows shows, or the clip's body.
    const auto image = UiTest::paint (lanes());
    // 10 px right of the old place, at x 394 (beat 16.4), lies in the empty gap before the clip at
    // beat 18. It is in row 1, as is the old place.
    const auto empty = image.getPixelAt (from.getRight() + 10, from.getBottom() - 4);
    // The old place must now look like an empty part of its row.
    EXPECT_TRUE (UiTest::near (image.getPixelAt (from.getX() + 4, from.getBottom() - 4), empty, 2));
    // The new place, in row 3 (also odd, so with the same empty colour), must differ, because the
    // clip is drawn there.
    EXPECT_FALSE (UiTest::near (image.getPixelAt (to.getX() + 4, to.getBottom() - 4), empty, 10));
}
