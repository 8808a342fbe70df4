/*
 * Tests for the melody list. They check a pure age formatter against a fixed clock. A fixture then
 * adds two clips that carry notes, an extraction time, a key and a mode, and the tests check
 * ordering, subtitles, click zones and refresh behaviour. SetUp builds both clips, routes
 * onClipChosen into the chosen array and calls refresh, so each test starts with the newer clip in
 * row 0 and the older in row 1. Model edits reach the list in two ways: directly through refresh
 * and handleRowClick, or through commitChanges, which the last test uses to check when the list
 * follows the model.
 */
#include "melody/ui/MelodyList.h"
#include "look/TessikLNF.h"
#include "model/ModelTestSupport.h"
#include "common/UiTestSupport.h"
#include <gtest/gtest.h>

TEST (MelodyListAgo, SaysHowLongAgoWithAnInjectedClock)
{
    // A fixed now, passed to ago as its second argument, keeps the expected texts independent of
    // the wall clock.
    const juce::int64 now = juce::Time (2024, 4, 15, 12, 0, 0).toMilliseconds();
    constexpr juce::int64 s = 1000;

    struct Case { juce::int64 ms; juce::String text; };
    // The cases run along the thresholds. Anything under 60 s reads "just now". Minutes are
    // floored, so 90 s is 1m. 3600 s starts hours. From two days back the text is the Time date
    // string. A zero or negative time gives an empty string, and a time in the future also reads
    // "just now".
    const Case cases[] = {
        { 0, "" },
        { -5, "" },
        { now, "just now" },
        { now - 59 * s - 999, "just now" },
        { now + 5 * s, "just now" },               // a clock that went back
        { now - 60 * s, "1m ago" },
        { now - 90 * s, "1m ago" },
        { now - 3599 * s, "59m ago" },
        { now - 3600 * s, "1h ago" },
        { now - 2 * 3600 * s, "2h ago" },
        { now - 86399 * s, "23h ago" },
        { now - 2 * 86400 * s, juce::Time (now - 2 * 86400 * s).toString (true, false) },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MelodyList::ago (c.ms, now), c.text) << (now - c.ms) / s << " s";

    // Two days ago is a date, not an age.
    const auto date = MelodyList::ago (now - 2 * 86400 * s, now);
    EXPECT_FALSE (date.endsWith ("ago"));
    EXPECT_TRUE (date.contains ("2024"));
}

class MelodyListTest : public ModelTest
{
protected:
    MelodyList list { model };
    int track = model.addTrack ("Vox");
    int older = -1, newer = -1;
    juce::Array<int> chosen;

    void SetUp() override
    {
        // The older clip is two hours old with three notes and the newer is 90 s old with two. The
        // list should therefore put newer first, and their subtitles read 2h and 1m.
        older = clipWithNotes ("hook", 3, juce::Time::currentTimeMillis() - 2 * 3600 * 1000);
        newer = clipWithNotes ("verse", 2, juce::Time::currentTimeMillis() - 90 * 1000);
        // Every chosen clip id is recorded, so tests can check what a click chose.
        list.onClipChosen = [this] (int id) { chosen.add (id); };
        list.setBounds (0, 0, 300, 400);
        list.refresh();
    }

    // Adds a 4-beat clip holding `notes` one-beat notes at pitches 57 upward, stamps the melody's
    // extraction time and gives the clip the key A minor.
    int clipWithNotes (const juce::String& name, int notes, juce::int64 extractedAt)
    {
        const int clip = model.addClip (track, librarySample (4.0, 0.5f, name), 0.0, 4.0);
        for (int i = 0; i < notes; ++i)
            model.addNote (clip, 57 + i, i, 1.0);
        auto melody = model.getClipMelody (clip);
        melody.setProperty (IDs::extractedAt, extractedAt, nullptr);
        auto c = model.findClip (clip);
        c.setProperty (IDs::melodyKey, "A", nullptr);
        c.setProperty (IDs::melodyMode, "minor", nullptr);
        return clip;
    }
};

TEST_F (MelodyListTest, ListsNewestFirstWithKeyNotesAndAge)
{
    // Newest first: the 90 s clip comes before the 2 h clip.
    ASSERT_EQ (list.getClipIds(), juce::Array<int> ({ newer, older }));
    const auto now = juce::Time::currentTimeMillis();
    EXPECT_EQ (list.subtitleFor (newer, now), juce::String (juce::CharPointer_UTF8 ("A minor  \xe2\x80\xa2  2 notes  \xe2\x80\xa2  1m ago")));
    EXPECT_EQ (list.subtitleFor (older, now), juce::String (juce::CharPointer_UTF8 ("A minor  \xe2\x80\xa2  3 notes  \xe2\x80\xa2  2h ago")));

    // Notes drawn by hand have no key: the line starts with the count.
    auto c = model.findClip (older);
    // An empty key together with a missing mode drops the key part of the subtitle. Both are set
    // back afterwards so the screenshot below shows them.
    c.setProperty (IDs::melodyKey, "", nullptr);
    c.removeProperty (IDs::melodyMode, nullptr);
    EXPECT_EQ (list.subtitleFor (older, now), juce::String (juce::CharPointer_UTF8 ("3 notes  \xe2\x80\xa2  2h ago")));
    c.setProperty (IDs::melodyKey, "A", nullptr);
    c.setProperty (IDs::melodyMode, "minor", nullptr);

    TessikLNF lnf;
    list.setLookAndFeel (&lnf);
    list.setSelectedClip (older);
    // The screenshot is painted with the older row selected. The look-and-feel is detached before
    // lnf goes out of scope.
    UiTest::saveScreenshot (UiTest::paint (list), "melody_list");
    list.setLookAndFeel (nullptr);
}

TEST_F (MelodyListTest, RowClickZonesDeletePreviewOrChoose)
{
    // At width 300 the cases put the play column at x 250 to 269 and the delete column from 270 to
    // the edge. The boundary between plain choosing and previewing lies somewhere above x 243.
    struct Case { int x; bool cleared, previewing, chosen; const char* why; };
    const Case cases[] = {
        { 120, false, false, true, "the title: choose" },
        { 243, false, false, true, "just left of the play column" },
        { 250, false, true, true, "the play column: preview, then choose" },
        { 269, false, true, true, "the play column's right end" },
        { 270, true, false, false, "the delete column: clear only" },
        { 299, true, false, false, "the right edge" },
    };

    for (const auto& c : cases)
    {
        // Every case starts with no preview, nothing chosen and no selection. A melody cleared by
        // the previous case gets a note back, so row 0 is the newer clip again.
        model.stopPreview();
        chosen.clear();
        list.setSelectedClip (-1);
        if (model.getClipMelody (newer).getNumChildren() == 0)
        {
            model.addNote (newer, 60, 0.0, 1.0);
            list.refresh();
        }
        ASSERT_EQ (list.getClipIds()[0], newer);

        list.handleRowClick (0, c.x, 300);

        // Each zone is checked for all of its effects together. A clear removes the row once the
        // list refreshes. Preview and choose go together in the play column. The older clip keeps
        // its three notes throughout.
        EXPECT_EQ (model.getClipMelody (newer).getNumChildren() == 0, c.cleared) << c.why;
        EXPECT_EQ (model.isPreviewing(), c.previewing) << c.why;
        EXPECT_EQ (chosen.contains (newer), c.chosen) << c.why;
        EXPECT_EQ (list.getSelectedClip() == newer, c.chosen) << c.why;
        EXPECT_EQ (list.getClipIds().contains (newer), ! c.cleared) << c.why << ": the list refreshed";
        EXPECT_EQ (model.getClipMelody (older).getNumChildren(), 3) << c.why << ": the other row untouched";
    }
    // Stops any audition left running by the last case.
    model.stopPreview();
}

TEST_F (MelodyListTest, AClickOnARowReachesItThroughTheListBox)
{
    // The row component under a point of the second row.
    auto rowAt = [this] { return list.getListBox().getComponentAt (60, MelodyList::rowHeight + 20); };
    auto* row = rowAt();
    ASSERT_NE (row, nullptr);
    // The hit must be a row component and not the list box itself, otherwise the click below would
    // test nothing.
    ASSERT_NE (row, &list.getListBox());
    UiTest::click (*row, 60.0f, 20.0f);
    EXPECT_EQ (chosen, juce::Array<int> ({ older }));
    EXPECT_EQ (list.getSelectedClip(), older);

    row = rowAt();
    // Ten pixels from the row's right edge lands in the delete column. The older clip's row goes,
    // and no second choice is recorded.
    UiTest::click (*row, (float) row->getWidth() - 10.0f, 20.0f);
    EXPECT_EQ (list.getClipIds(), juce::Array<int> ({ newer }));
    EXPECT_EQ (chosen.size(), 1) << "deleting does not choose";
}

TEST_F (MelodyListTest, FollowsTheModelAtOnceWhenShownAndOnShowingWhenHidden)
{
    // Flushes the fixture's own edits, so only later changes reach the list.
    model.commitChanges();
    ASSERT_FALSE (list.isVisible());

    // Hidden: a new melody marks the list stale and it catches up when shown.
    const int third = clipWithNotes ("chorus", 1, juce::Time::currentTimeMillis());
    model.commitChanges();
    EXPECT_EQ (list.getClipIds(), juce::Array<int> ({ newer, older }));
    EXPECT_TRUE (list.isStale());
    list.setVisible (true);
    EXPECT_FALSE (list.isStale());
    EXPECT_EQ (list.getClipIds(), juce::Array<int> ({ third, newer, older }));

    // Shown: at once; changes that touch no clip leave it alone.
    model.clearMelody (newer);
    model.commitChanges();
    EXPECT_EQ (list.getClipIds(), juce::Array<int> ({ third, older }));

    list.setVisible (false);
    // Mixer and tempo changes touch no clip, so a hidden list is not marked stale.
    model.setTrackVol (track, 0.5);
    model.setBpm (140.0);
    model.commitChanges();
    EXPECT_FALSE (list.isStale()) << "no clip changed";
}
