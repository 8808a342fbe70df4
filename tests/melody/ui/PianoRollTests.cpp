/*
 * Tests for the piano roll, which lays out a clip's notes on a pitch-by-beat grid and edits them
 * through clicks and drags. A fixture owns a sidecar client, the melody tools and the roll, and
 * adds a track. showNotes then creates a clip with notes and shows it at 600 x 272. layout() and
 * at() turn a beat and a pitch into the pixel at the middle of that cell, so tests can press
 * exactly where a note sits. Static rules are checked directly: key pitch classes, note names,
 * sixteenth snapping and the pixel mapping. Gestures go through the roll's mouse handlers, and the
 * last test counts repaints after committed model edits.
 */
#include "melody/ui/PianoRoll.h"
#include "melody/MelodyTools.h"
#include "look/TessikLNF.h"
#include "look/Theme.h"
#include "model/ModelTestSupport.h"
#include "common/UiTestSupport.h"
#include <gtest/gtest.h>

namespace
{
    // A note given as pitch, start beat and length in beats.
    struct N { int pitch; double start, length; };
}

class PianoRollTest : public ModelTest
{
protected:
    SidecarClient sidecar;
    MelodyTools melodyTools { model, sidecar };
    PianoRoll roll { model, melodyTools };
    int track = model.addTrack ("Lead");
    int clip = -1;

    // A clip of `beats` beats holding the given notes; the roll shows it at 600 x 272
    // (a 240-pixel note area under the 32-pixel header, 544 pixels right of the keys).
    void showNotes (std::initializer_list<N> notes, double beats = 8.0)
    {
        clip = model.addClip (track, librarySample (beats), 0.0, beats);
        for (auto& n : notes)
            model.addNote (clip, n.pitch, n.start, n.length);
        // Starts a new undo step, so the setup notes are not merged with the edits under test.
        nextStep();
        roll.setBounds (0, 0, 600, 272);
        roll.setClip (clip);
    }

    N note (int index)
    {
        // Reads the index-th note straight from the model, so checks see what an edit stored
        // rather than what the roll drew.
        const auto n = model.getClipMelody (clip).getChild (index);
        return { (int) n[IDs::pitch], (double) n[IDs::noteStart], (double) n[IDs::noteLen] };
    }

    int noteCount() { return model.getClipMelody (clip).getNumChildren(); }

    PianoRoll::Layout layout()
    {
        PianoRoll::Layout l;
        // computeLayout fails without a clip or without notes. The EXPECT turns that into a test
        // failure rather than silently returning an unset layout.
        EXPECT_TRUE (roll.computeLayout (l));
        return l;
    }

    juce::Point<float> at (const PianoRoll::Layout& l, double beat, int pitch)
    {
        // The y is the middle of the pitch's row: pitchToY gives the row's top edge, and half a
        // row height is added.
        return { (float) PianoRoll::beatToX (l, beat), (float) PianoRoll::pitchToY (l, pitch) + l.rowHeight * 0.5f };
    }
};

TEST (PianoRollRules, KeysNamesAndTheSixteenthGrid)
{
    struct Key { const char* text; int pc; };
    // The letter is read regardless of case. A '#' sharpens and a lower-case 'b' flattens, so "Cb"
    // wraps to 11 while "EB" stays E. A trailing 'm', as in "g#m", is ignored. An unknown letter
    // or an empty text gives -1.
    const Key keys[] = { { "", -1 }, { "?", -1 }, { "H", -1 }, { "C", 0 }, { "a", 9 }, { "F#", 6 },
                         { "Bb", 10 }, { "Cb", 11 }, { "EB", 4 }, { "g#m", 8 } };
    for (const auto& k : keys)
        EXPECT_EQ (PianoRoll::pitchClassForKey (k.text), k.pc) << k.text;

    struct Name { int pitch; const char* name; };
    // Octaves count from -1, so 60 is C4, and black keys are named with sharps, so 70 is A#4.
    for (auto n : { Name { 60, "C4" }, Name { 66, "F#4" }, Name { 0, "C-1" }, Name { 127, "G9" }, Name { 70, "A#4" } })
        EXPECT_EQ (PianoRoll::noteName (n.pitch), juce::String (n.name)) << n.pitch;

    struct Snap { double in, out; };
    // snap rounds to the nearest quarter beat, with halves going away from zero: 2.125 goes up to
    // 2.25 and -0.125 goes down to -0.25.
    for (auto s : { Snap { 2.3, 2.25 }, Snap { 2.125, 2.25 }, Snap { 2.1, 2.0 }, Snap { 0.05, 0.0 },
                    Snap { -0.125, -0.25 }, Snap { 7.99, 8.0 } })
        EXPECT_DOUBLE_EQ (PianoRoll::snap (s.in), s.out) << s.in;
}

TEST_F (PianoRollTest, LayoutSpansTheNotesWithTwoPitchesToSpare)
{
    struct Case { std::vector<N> notes; double clipBeats; int low, high; double totalBeats; };
    // The pitch span is the notes' lowest and highest pitch, widened by two each way and clamped
    // to 0..127. For example, 60..67 gives 58..69. The beat span is the clip's length unless a
    // note ends later, as the note ending at 10 + 3 = 13 beats does.
    const Case cases[] = {
        { { { 60, 0, 1 }, { 67, 2, 1 }, { 64, 4, 1 } }, 8.0, 58, 69, 8.0 },
        { { { 0, 0, 1 } }, 4.0, 0, 2, 4.0 },
        { { { 127, 0, 1 }, { 120, 1, 1 } }, 4.0, 118, 127, 4.0 },
        { { { 48, 10, 3 } }, 4.0, 46, 50, 13.0 },   // a note past the clip's end widens the grid
    };

    for (const auto& c : cases)
    {
        clip = model.addClip (track, librarySample (c.clipBeats), 0.0, c.clipBeats);
        for (auto& n : c.notes)
            model.addNote (clip, n.pitch, n.start, n.length);
        roll.setBounds (0, 0, 600, 272);
        roll.setClip (clip);

        const auto l = layout();
        const int rows = c.high - c.low + 1;
        EXPECT_EQ (l.lowPitch, c.low);
        EXPECT_EQ (l.highPitch, c.high);
        EXPECT_DOUBLE_EQ (l.totalBeats, c.totalBeats);
        // Rows share the 240 px note area evenly: for 58..69, 240 / 12 = 20 px each.
        EXPECT_FLOAT_EQ (l.rowHeight, 240.0f / (float) rows);
        EXPECT_FLOAT_EQ (l.pixelWidth, 544.0f);
        EXPECT_EQ (PianoRoll::yToPitch (l, 32.0 + 0.5 * l.rowHeight), c.high) << "top row";
        // y 271 is the last pixel row of the 272 px roll, so it falls in the lowest pitch. y 2000
        // is clamped to that same row.
        EXPECT_EQ (PianoRoll::yToPitch (l, 271.0), c.low) << "bottom row";
        EXPECT_EQ (PianoRoll::yToPitch (l, 2000.0), c.low) << "below the grid clamps";
        // Inside the grid, beatToX and xToBeat undo each other.
        EXPECT_NEAR (PianoRoll::xToBeat (l, PianoRoll::beatToX (l, 2.5)), 2.5, 1.0e-9);
    }

    // Nothing to lay out without a clip or without notes.
    PianoRoll::Layout l;
    roll.setClip (-1);
    EXPECT_FALSE (roll.computeLayout (l));
    roll.setClip (model.addClip (track, librarySample (4.0), 0.0, 4.0));
    // A clip with no notes also has nothing to lay out.
    EXPECT_FALSE (roll.computeLayout (l));
}

TEST_F (PianoRollTest, ClickOnAnEmptyCellAddsABeatLongNoteOnTheSixteenthGrid)
{
    // Notes at 60 and 67 give the grid 58..69 over 8 beats. Every note added below stays inside
    // that grid, so the single layout taken here holds for all cases.
    showNotes ({ { 60, 0, 1 }, { 67, 6, 1 } });
    const auto l = layout();

    struct Case { double beat; int pitch; double start; };
    // Each click snaps to the nearest sixteenth: 2.3 to 2.25, 4.1 to 4.0, 0.1 to 0.0 and 5.9 to
    // 6.0. The new note is one beat long, appended last and selected.
    const Case cases[] = { { 2.3, 64, 2.25 }, { 4.1, 61, 4.0 }, { 0.1, 66, 0.0 }, { 5.9, 59, 6.0 } };
    for (const auto& c : cases)
    {
        const auto p = at (l, c.beat, c.pitch);
        UiTest::click (roll, p.x, p.y);
        const auto added = note (noteCount() - 1);
        EXPECT_EQ (added.pitch, c.pitch) << c.beat;
        EXPECT_DOUBLE_EQ (added.start, c.start) << c.beat;
        EXPECT_DOUBLE_EQ (added.length, 1.0) << c.beat;
        EXPECT_EQ (roll.getSelectedNote(), noteCount() - 1);
    }
    EXPECT_EQ (noteCount(), 6);

    // The key column and the header add nothing.
    UiTest::click (roll, 20.0f, 100.0f);
    UiTest::click (roll, 300.0f, 10.0f);
    EXPECT_EQ (noteCount(), 6);
}

TEST_F (PianoRollTest, DragMovesOnTheGridAndResizeKeepsASixteenth)
{
    showNotes ({ { 60, 0, 1 }, { 62, 1, 2 }, { 67, 6, 1 } });
    const auto l = layout();

    // Grab the middle of the second note and move it a little over two beats and two rows up.
    UiTest::drag (roll, at (l, 1.5, 62), { at (l, 2.6, 63), at (l, 3.6, 64) });
    EXPECT_EQ (note (1).pitch, 64);
    EXPECT_DOUBLE_EQ (note (1).start, 3.0);   // 1 + 2.1 snapped
    EXPECT_DOUBLE_EQ (note (1).length, 2.0);
    EXPECT_EQ (roll.getDragMode(), 0) << "the release ends the gesture";

    // Its right edge (beat 5) dragged far to the left: one sixteenth remains.
    const auto l2 = layout();
    // The press lands 2 px inside the note's right edge at beat 3 + 2 = 5, which starts a resize
    // rather than a move.
    const juce::Point<float> edge ((float) PianoRoll::beatToX (l2, 5.0) - 2.0f, at (l2, 4.0, 64).y);
    // x 60 lies just right of the key column, near beat 0 and far left of the note's start. The
    // length is held at one sixteenth, 0.25.
    UiTest::drag (roll, edge, { { 60.0f, edge.y } });
    EXPECT_DOUBLE_EQ (note (1).start, 3.0);
    EXPECT_DOUBLE_EQ (note (1).length, 0.25);

    // And to the right again, snapped to the grid.
    const auto l3 = layout();
    const juce::Point<float> edge2 ((float) PianoRoll::beatToX (l3, 3.25), edge.y);
    // The edge now sits at 3 + 0.25 = 3.25. Released at 4.4 it snaps to 4.5, which gives a length
    // of 1.5.
    UiTest::drag (roll, edge2, { { (float) PianoRoll::beatToX (l3, 4.4), edge.y } });
    EXPECT_DOUBLE_EQ (note (1).length, 1.5);   // end 4.4 -> 4.5
}

TEST_F (PianoRollTest, ANoteHeldAtAnEdgeDoesNotRunAway)
{
    showNotes ({ { 60, 0, 1 }, { 64, 4, 2 } });
    const auto l = layout();   // pitches 58..66, 8 beats
    ASSERT_EQ (l.highPitch, 66);

    // Held at the top edge: every drag event lands on the same top row, while the
    // window repaints in between (as it does under a real pointer).
    roll.mouseDown (UiTest::mouseEvent (roll, at (l, 4.5, 64)));
    for (int i = 0; i < 12; ++i)
    {
        // y 33 is the first pixel row under the 32 px header. Twelve events with a paint between
        // each check that the grid is not refit under the held note. If it were, each event would
        // find a higher top row and the note would keep climbing.
        roll.mouseDrag (UiTest::mouseEvent (roll, { (float) PianoRoll::beatToX (l, 4.5), 33.0f }, UiTest::leftButton(), 1,
                                            at (l, 4.5, 64), true));
        UiTest::paint (roll);
    }
    EXPECT_EQ (note (1).pitch, 66) << "the top row of the grid as it was at the press";

    // Held at the right edge.
    const float right = (float) roll.getWidth() - 1.0f;
    double firstStart = -1.0;
    for (int i = 0; i < 12; ++i)
    {
        roll.mouseDrag (UiTest::mouseEvent (roll, { right, 33.0f }, UiTest::leftButton(), 1, at (l, 4.5, 64), true));
        UiTest::paint (roll);
        if (i == 0)
            firstStart = note (1).start;
    }
    EXPECT_DOUBLE_EQ (note (1).start, firstStart);
    EXPECT_DOUBLE_EQ (firstStart, PianoRoll::snap (PianoRoll::xToBeat (l, right) - 0.5));
    roll.mouseUp (UiTest::mouseEvent (roll, { right, 33.0f }));

    // After the release the grid fits the moved note.
    const auto after = layout();
    // On release the grid is laid out again. The note, now at 66, widens the top to 66 + 2 = 68,
    // and the beat span covers its 2-beat length from the new start.
    EXPECT_EQ (after.highPitch, 68);
    EXPECT_GE (after.totalBeats, firstStart + 2.0);
}

TEST_F (PianoRollTest, DoubleClickDeletesANoteAsOneUndoStep)
{
    showNotes ({ { 60, 0, 1 }, { 62, 1, 1 }, { 64, 2, 1 } });
    const auto l = layout();
    const auto p = at (l, 1.5, 62);

    // A double click on the middle note removes it as one undo step named "Delete note" and clears
    // the selection. Undo brings back pitch 62 at index 1.
    UiTest::doubleClick (roll, p.x, p.y);
    EXPECT_EQ (noteCount(), 2);
    EXPECT_EQ (roll.getSelectedNote(), -1);
    EXPECT_EQ (model.getUndoManager().getUndoDescription(), "Delete note");

    model.performUndo();
    EXPECT_EQ (noteCount(), 3);
    EXPECT_EQ (note (1).pitch, 62);
}

TEST_F (PianoRollTest, ButtonsShowWithTheMelodyAndActOnTheClip)
{
    roll.setBounds (0, 0, 800, 300);
    // Before any clip is set, only the extract button's visibility is checked.
    EXPECT_FALSE (roll.getExtractButton().isVisible()) << "no clip";
    showNotes ({});
    // The bounds are set again because showNotes lays the roll out at 600 x 272.
    roll.setBounds (0, 0, 800, 300);
    EXPECT_TRUE (roll.getExtractButton().isVisible());
    // With a clip but no notes, only extract shows. The melody controls appear once notes exist
    // and refresh is called.
    EXPECT_FALSE (roll.getClearButton().isVisible() || roll.getPreviewButton().isVisible()
                  || roll.getVoiceBox().isVisible());

    model.addNote (clip, 60, 0.0, 1.0);
    model.addNote (clip, 63, 1.0, 1.0);
    roll.refresh();
    EXPECT_TRUE (roll.getClearButton().isVisible() && roll.getSynthButton().isVisible()
                 && roll.getSubButton().isVisible() && roll.getVoiceBox().isVisible());
    EXPECT_EQ (roll.currentPreset(), "piano");
    // The extract button is 120 x 24 at y 5, 12 px from the right edge: x = 800 - 12 - 120 = 668.
    EXPECT_EQ (roll.getExtractButton().getBounds(), juce::Rectangle<int> (800 - 12 - 120, 5, 120, 24));
    EXPECT_EQ (roll.getVoiceBox().getRight(), roll.getPreviewButton().getX() - 6);

    // The play button toggles the audition.
    UiTest::click (roll.getPreviewButton(), 4.0f, 4.0f);
    EXPECT_TRUE (engine.isPreviewing());
    UiTest::click (roll.getPreviewButton(), 4.0f, 4.0f);
    EXPECT_FALSE (engine.isPreviewing());

    // "→ Synth" with the chosen voice renders a new track.
    roll.getVoiceBox().setText ("Acid", juce::dontSendNotification);
    const int tracksBefore = model.tracks().getNumChildren();
    // The synth button renders the melody to a new track, appended last and named after the voice
    // box text.
    UiTest::click (roll.getSynthButton(), 4.0f, 4.0f);
    EXPECT_EQ (model.tracks().getNumChildren(), tracksBefore + 1);
    EXPECT_EQ (model.tracks().getChild (tracksBefore)[IDs::name].toString(), "Acid");

    UiTest::click (roll.getClearButton(), 4.0f, 4.0f);
    // Clearing removes the melody node from the clip, so getClipMelody returns an invalid tree,
    // and the clear button hides.
    EXPECT_FALSE (model.getClipMelody (clip).isValid());
    EXPECT_FALSE (roll.getClearButton().isVisible());
}

TEST_F (PianoRollTest, TheKeyHighlightsItsRowsAndAScreenshotShowsTheGrid)
{
    TessikLNF lnf;
    roll.setLookAndFeel (&lnf);
    showNotes ({ { 57, 0, 1 }, { 60, 1, 0.5 }, { 64, 1.5, 0.5 }, { 69, 2, 1.5 }, { 67, 3.5, 0.5 }, { 64, 4, 1 },
                 { 62, 5, 0.75 }, { 60, 5.75, 0.25 }, { 57, 6, 2 } });
    roll.setBounds (0, 0, 900, 420);
    auto c = model.findClip (clip);
    // Key A has pitch class 9, which within this span of 55..71 tints rows 57 and 69.
    c.setProperty (IDs::melodyKey, "A", nullptr);
    c.setProperty (IDs::melodyMode, "minor", nullptr);

    const auto l = layout();
    const auto p = at (l, 3.75, 67);
    UiTest::click (roll, p.x, p.y);   // select a note
    // The click at beat 3.75 on pitch 67 falls in the fifth note (67 from beat 3.5, half a beat
    // long), so index 4 is selected.
    ASSERT_EQ (roll.getSelectedNote(), 4);

    const auto withKey = UiTest::paint (roll);
    UiTest::saveScreenshot (withKey, "piano_roll");

    // A row of the key's pitch class (A, 9) is tinted; with key "?" it is not.
    const int x = (int) PianoRoll::beatToX (l, 7.5);
    const int keyRowY = (int) (PianoRoll::pitchToY (l, 69) + l.rowHeight * 0.5f);
    const int otherRowY = (int) (PianoRoll::pitchToY (l, 65) + l.rowHeight * 0.5f);
    EXPECT_GT (withKey.getPixelAt (x, keyRowY).getGreen(), withKey.getPixelAt (x, otherRowY).getGreen() + 5);

    c.setProperty (IDs::melodyKey, "?", nullptr);
    const auto noKey = UiTest::paint (roll);
    // With key "?" no pitch class applies, and the two rows match within a tolerance of 1.
    EXPECT_TRUE (UiTest::near (noKey.getPixelAt (x, keyRowY), noKey.getPixelAt (x, otherRowY), 1));

    // The selected note is drawn in the accent, the others in accent2.
    const auto sel = at (l, 3.6, 67);
    EXPECT_TRUE (UiTest::near (withKey.getPixelAt ((int) sel.x, (int) sel.y), Theme::accent, 6));
    const auto other = at (l, 0.5, 57);
    EXPECT_TRUE (UiTest::near (withKey.getPixelAt ((int) other.x, (int) other.y), Theme::accent2, 6));
    roll.setLookAndFeel (nullptr);
}

TEST_F (PianoRollTest, FollowsTheModelForItsClipsTrackOnly)
{
    showNotes ({});
    const int other = model.addTrack ("Bass");
    const int otherClip = model.addClip (other, librarySample (4.0), 0.0, 4.0);
    roll.setVisible (true);
    model.commitChanges();

    struct Case { const char* what; std::function<void()> edit; bool repaints; bool clearShown; };
    // The roll repaints only for edits to its own clip. Another track's clip and a mixer change on
    // its own track leave it untouched. Moving the clip to another lane keeps the roll on that
    // clip, so notes added there still show.
    const Case cases[] = {
        { "notes arrive on its clip",      [&] { model.addNote (clip, 60, 0.0, 1.0); },        true,  true },
        { "another track's clip changes",  [&] { model.addNote (otherClip, 40, 0.0, 1.0); },   false, true },
        { "a mixer change on its track",   [&] { model.setTrackVol (track, 0.5); },            false, true },
        { "its melody is cleared",         [&] { model.clearMelody (clip); },                   true,  false },
        { "its clip moves to another lane", [&] { model.moveClip (clip, other, 8.0); },         true,  false },
        { "notes arrive there",            [&] { model.addNote (clip, 62, 1.0, 1.0); },        true,  true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh probe per case counts only the repaints that this case's edit causes.
        auto& probe = RepaintProbe::install (roll);
        c.edit();
        model.commitChanges();
        EXPECT_EQ (probe.total() > 0, c.repaints);
        EXPECT_EQ (roll.getClearButton().isVisible(), c.clearShown);
        // Clears the cached image before the next case installs its own probe.
        roll.setCachedComponentImage (nullptr);
    }
}
