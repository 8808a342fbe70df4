/*
 * Tests a panel that shows and edits one clip of a project model. Each fixture test makes a track
 * and a library sample, points the inspector at a clip with setClip, and then either drives its
 * sliders, toggles, combo box and normalize button, or edits the model and calls commitChanges. It
 * then checks that the controls and the clip's tree properties agree. The changes counter counts
 * onChange calls, so tests can check that each edit reports exactly once. One test lays the panel
 * out under the sample list in a headless main window, and the last checks that a slider drag
 * groups into one undo step.
 */
#include "arrange/ClipInspector.h"
#include "app/MainComponent.h"
#include "look/TessikLNF.h"
#include "look/Theme.h"
#include "common/HeadlessWindow.h"
#include "common/UiTestSupport.h"
#include "model/ModelTestSupport.h"

using namespace TreeRead;

namespace
{
// Fixture shared by every TEST_F here; each test starts from a fresh model holding one track and
// one library sample.
class ClipInspectorTest : public ModelTest
{
protected:
    // The panel under test, built on the fixture's model; it shows nothing until setClip is
    // called.
    ClipInspector inspector { model };
    // Ids stay -1 until SetUp fills them.
    int track = -1;
    int sample = -1;
    // Counts calls to the panel's onChange callback; tests reset it to 0 when only later edits
    // should count.
    int changes = 0;

    void SetUp() override
    {
        track = model.addTrack ("Lane 1");
        sample = librarySample (8.0, 0.5f, "kick");
        // The 300 x 312 size matters: the paint test reads pixel (150, 300), near the panel's
        // bottom edge.
        inspector.setSize (300, 312);
        // The normalize test relies on this sample being a constant 0.5, so its peak is 0.5.
        inspector.onChange = [this] { ++changes; };
    }

    // The sample's library node, whose name and role make up the panel's title.
    juce::ValueTree sampleNode() { return model.findSampleNode (sample); }

    // A 32-beat clip with every property away from its default, some beyond the
    // default slider ranges (fades over 16 beats, an offset over 64, transpose over 12).
    int editedClip()
    {
        // Starts at beat 4 and lasts 32 beats, so the fade sliders reach up to 32.
        const int clip = model.addClip (track, sample, 4.0, 32.0);
        auto node = model.findClip (clip);
        node.setProperty (IDs::gain, 0.5, nullptr);
        node.setProperty (IDs::fadeIn, 20.0, nullptr);
        node.setProperty (IDs::fadeOut, 18.0, nullptr);
        node.setProperty (IDs::srcOffset, 80.0, nullptr);
        node.setProperty (IDs::loop, true, nullptr);
        node.setProperty (IDs::reverse, true, nullptr);
        node.setProperty (IDs::warpMode, "stretch", nullptr);
        node.setProperty (IDs::clipBpm, 128.0, nullptr);
        node.setProperty (IDs::transpose, 20, nullptr);
        return clip;
    }
};
} // namespace

// The dB conversion is 20 log10(gain), clamped at a -60 dB floor that stands for silence.
TEST_F (ClipInspectorTest, GainInDecibelsBothWaysWithSilenceAtTheFloor)
{
    struct Case { double gain; double db; };
    // 0.5 gives -6.0206 and 2.0 gives +6.0206; 0 and 1e-5 (-100 dB) both land on the -60 floor.
    const Case toDb[] = { { 1.0, 0.0 }, { 0.0, -60.0 }, { 0.5, -6.0206 }, { 2.0, 6.0206 }, { 1.0e-5, -60.0 } };
    for (auto c : toDb)
        EXPECT_NEAR (ClipInspector::gainToSliderDb (c.gain), c.db, 1.0e-3) << "gain " << c.gain;

    // Going back, -60 and anything below it, such as -75, give exactly 0, and +6 dB gives
    // 10^(6/20) = 1.9953.
    const Case toGain[] = { { 1.0, 0.0 }, { 0.0, -60.0 }, { 0.0, -75.0 }, { 0.5, -6.0206 }, { 1.9953, 6.0 } };
    for (auto c : toGain)
        EXPECT_NEAR (ClipInspector::sliderDbToGain (c.db), c.gain, 1.0e-3) << c.db << " dB";

    // Through the control: unity shows 0.0 dB, silence -60, and the floor stores silence.
    const int clip = model.addClip (track, sample, 0.0, 8.0);
    inspector.setClip (clip);
    EXPECT_DOUBLE_EQ (inspector.getGainSlider().getValue(), 0.0);
    EXPECT_EQ (inspector.getGainSlider().getTextFromValue (0.0), "0.0 dB");

    // The -1.0 default makes a missing property fail the check, so the floor must store an
    // explicit 0.
    inspector.getGainSlider().setValue (-60.0, juce::sendNotificationSync);
    EXPECT_EQ (readDouble (model.findClip (clip), IDs::gain, -1.0), 0.0);

    // 10^(-6/20) = 0.5012, so the stored gain is not rounded to 0.5.
    inspector.getGainSlider().setValue (-6.0, juce::sendNotificationSync);
    EXPECT_NEAR (readDouble (model.findClip (clip), IDs::gain), 0.5012, 1.0e-3);

    model.setClipGain (clip, 0.0);
    // setClip is called again so the panel reads the gain set straight on the model.
    inspector.setClip (clip);
    EXPECT_DOUBLE_EQ (inspector.getGainSlider().getValue(), -60.0);
}

// Name and role are joined by two spaces; an empty role leaves just the name, and an empty name
// falls back to "Clip <id>".
TEST_F (ClipInspectorTest, TitleNamesTheSampleAndItsRole)
{
    struct Case { const char* name; const char* role; bool inLibrary; const char* title; };
    const Case cases[] = {
        { "kick", "drums", true, "kick  (drums)" },
        { "kick", "", true, "kick" },
        { "", "drums", true, "Clip %d" },
        { "", "", false, "Clip %d" },
    };

    for (auto c : cases)
    {
        // Every case rewrites the same library node, so each case sees only its own name and role.
        auto node = sampleNode();
        node.setProperty (IDs::name, c.name, nullptr);
        node.setProperty (IDs::role, c.role, nullptr);
        // The last case uses a sample from storeSample rather than the library sample.
        const int sampleId = c.inLibrary ? sample : storeSample (4.0);
        const int clip = model.addClip (track, sampleId, 0.0, 4.0);

        inspector.setClip (clip);
        EXPECT_EQ (inspector.getTitle(), juce::String (c.title).replace ("%d", juce::String (clip)))
            << c.name << " / " << c.role;
    }

    // Renaming the sample while its clip is shown retitles the panel.
    sampleNode().setProperty (IDs::name, "big kick", nullptr);
    sampleNode().setProperty (IDs::role, "kick", nullptr);
    inspector.setClip (model.addClip (track, sample, 0.0, 4.0));
    // The role changes after setClip, with no new setClip; commitChanges alone must retitle the
    // panel.
    sampleNode().setProperty (IDs::role, "perc", nullptr);
    model.commitChanges();
    EXPECT_EQ (inspector.getTitle(), "big kick  (perc)");
}

TEST_F (ClipInspectorTest, WithoutAClipTheControlsAreHiddenAndNormalizeDoesNothing)
{
    EXPECT_FALSE (inspector.hasClip());
    EXPECT_FALSE (inspector.controlsShown());
    EXPECT_EQ (inspector.getTitle(), "No clip selected");

    const int clip = model.addClip (track, sample, 0.0, 8.0);
    inspector.setClip (clip);
    EXPECT_TRUE (inspector.controlsShown());

    // An id of -1 clears the panel the same way as never selecting a clip.
    inspector.setClip (-1);
    EXPECT_FALSE (inspector.controlsShown());
    EXPECT_EQ (inspector.getTitle(), "No clip selected");

    // With no clip shown, clicking normalize leaves the old clip's gain at 1.0 and fires no
    // onChange.
    inspector.getNormalizeButton().onClick();
    EXPECT_DOUBLE_EQ (readDouble (model.findClip (clip), IDs::gain), 1.0);
    EXPECT_EQ (changes, 0);
}

TEST_F (ClipInspectorTest, EachControlWritesOnlyItsOwnProperty)
{
    struct Case
    {
        const char* control;
        std::function<void (ClipInspector&)> touch;
        juce::Identifier property;
        juce::var expected;
    };
    // Each expected value differs from editedClip's value: the toggles go from true to false, warp
    // from "stretch" (id 3) to id 2, "repitch", and transpose from 20 to -3.
    const Case cases[] = {
        { "gain", [] (ClipInspector& i) { i.getGainSlider().setValue (-12.0, juce::sendNotificationSync); },
          IDs::gain, juce::Decibels::decibelsToGain (-12.0) },
        { "fade in", [] (ClipInspector& i) { i.getFadeInSlider().setValue (3.0, juce::sendNotificationSync); },
          IDs::fadeIn, 3.0 },
        { "fade out", [] (ClipInspector& i) { i.getFadeOutSlider().setValue (2.5, juce::sendNotificationSync); },
          IDs::fadeOut, 2.5 },
        { "src offset", [] (ClipInspector& i) { i.getSourceOffsetSlider().setValue (5.0, juce::sendNotificationSync); },
          IDs::srcOffset, 5.0 },
        { "loop", [] (ClipInspector& i) { i.getLoopToggle().setToggleState (false, juce::sendNotification); },
          IDs::loop, false },
        { "reverse", [] (ClipInspector& i) { i.getReverseToggle().setToggleState (false, juce::sendNotification); },
          IDs::reverse, false },
        { "warp", [] (ClipInspector& i) { i.getWarpBox().setSelectedId (2, juce::sendNotificationSync); },
          IDs::warpMode, "repitch" },
        { "transpose", [] (ClipInspector& i) { i.getTransposeSlider().setValue (-3.0, juce::sendNotificationSync); },
          IDs::transpose, -3 },
    };

    for (const auto& c : cases)
    {
        // A fresh edited clip per case keeps an earlier case's write from hiding a later one's
        // stray change.
        const int clip = editedClip();
        // A deep copy, because the node from findClip is live and would already show the edit.
        const auto before = model.findClip (clip).createCopy();
        inspector.setClip (clip);
        // Reset after setClip, so only the single touch below is counted.
        changes = 0;

        c.touch (inspector);

        const auto after = model.findClip (clip);
        EXPECT_EQ (changes, 1) << c.control;
        // Strings and bools must match exactly; numbers get 1e-9 of slack because gain goes
        // through decibelsToGain.
        if (c.expected.isString() || c.expected.isBool())
            EXPECT_EQ (after[c.property], c.expected) << c.control;
        else
            EXPECT_NEAR ((double) after[c.property], (double) c.expected, 1.0e-9) << c.control;
        // An equal count also catches a control that adds a property it should not.
        EXPECT_EQ (after.getNumProperties(), before.getNumProperties()) << c.control;
        for (int p = 0; p < before.getNumProperties(); ++p)
        {
            const auto name = before.getPropertyName (p);
            if (name != c.property)
                EXPECT_EQ (after[name], before[name]) << c.control << " changed " << name.toString();
        }
    }
}

// editedClip puts fades, offset and transpose beyond the default slider ranges; the panel must
// show them unclamped.
TEST_F (ClipInspectorTest, ShowsLongFadesOffsetsAndTranspositionsAsTheyAre)
{
    const int clip = editedClip();
    inspector.setClip (clip);

    EXPECT_DOUBLE_EQ (inspector.getFadeInSlider().getValue(), 20.0);
    EXPECT_DOUBLE_EQ (inspector.getFadeOutSlider().getValue(), 18.0);
    EXPECT_DOUBLE_EQ (inspector.getSourceOffsetSlider().getValue(), 80.0);
    EXPECT_DOUBLE_EQ (inspector.getTransposeSlider().getValue(), 20.0);
    EXPECT_EQ (inspector.getWarpBox().getSelectedId(), 3);
    EXPECT_TRUE (inspector.getLoopToggle().getToggleState());
    EXPECT_TRUE (inspector.getReverseToggle().getToggleState());

    // The fade sliders reach the clip's end, and follow it when it is resized.
    EXPECT_DOUBLE_EQ (inspector.getFadeInSlider().getMaximum(), 32.0);
    inspector.getFadeOutSlider().setValue (inspector.getFadeOutSlider().getMaximum(), juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (readDouble (model.findClip (clip), IDs::fadeOut), 32.0);

    // After the resize the maximum drops to 7.3, and the fade-in slider, which held 20, now shows
    // 7.3.
    model.resizeClipRight (clip, 7.3);
    model.commitChanges();
    EXPECT_DOUBLE_EQ (inspector.getFadeInSlider().getMaximum(), 7.3);
    EXPECT_DOUBLE_EQ (inspector.getFadeInSlider().getValue(), 7.3);
    // Writes still go through after the range changed.
    inspector.getFadeInSlider().setValue (5.0, juce::sendNotificationSync);
    EXPECT_NEAR (readDouble (model.findClip (clip), IDs::fadeIn), 5.0, 1.0e-9);
}

TEST_F (ClipInspectorTest, FollowsTheClipThroughEditsUndoMovesAndDeletes)
{
    const int other = model.addTrack ("Lane 2");
    const int clip = model.addClip (track, sample, 0.0, 8.0);
    inspector.setClip (clip);
    // The performUndo below takes back both the gain edit and the fade edit made between these
    // nextStep calls.
    nextStep();

    // An edit made elsewhere (a drag, the clip menu, a plan) shows with the
    // change it sends...
    model.setClipGain (clip, 0.25);
    model.commitChanges();
    // 20 log10(0.25) = -12.04, within the 0.05 slack.
    EXPECT_NEAR (inspector.getGainSlider().getValue(), -12.0, 0.05);
    model.setClipFades (clip, 1.5, 0.0);
    model.commitChanges();
    EXPECT_DOUBLE_EQ (inspector.getFadeInSlider().getValue(), 1.5);
    nextStep();

    // ...and so does its undo.
    model.performUndo();
    model.commitChanges();
    EXPECT_DOUBLE_EQ (inspector.getGainSlider().getValue(), 0.0);
    EXPECT_DOUBLE_EQ (inspector.getFadeInSlider().getValue(), 0.0);

    // A move to another lane replaces the node: the panel edits the new one.
    model.moveClip (clip, other, 2.0);
    model.commitChanges();
    EXPECT_TRUE (inspector.controlsShown());
    inspector.getGainSlider().setValue (-6.0, juce::sendNotificationSync);
    EXPECT_NEAR (readDouble (model.findClip (clip), IDs::gain), 0.5012, 1.0e-3);
    nextStep();

    // Deleting the shown clip empties the panel, and undoing the delete brings it back with its -6
    // dB gain.
    model.removeClip (clip);
    model.commitChanges();
    EXPECT_FALSE (inspector.controlsShown());
    EXPECT_EQ (inspector.getTitle(), "No clip selected");

    model.performUndo();
    model.commitChanges();
    EXPECT_TRUE (inspector.controlsShown());
    // Only the name shows, since this test gives the sample no role.
    EXPECT_EQ (inspector.getTitle(), "kick");
    EXPECT_NEAR (inspector.getGainSlider().getValue(), -6.0, 0.05);

    // Changes elsewhere leave the panel alone: a control showing something else
    // than the tree (as mid-drag) is not read again for them. The clip is on
    // the second lane now.
    const int neighbour = model.addClip (track, sample, 16.0, 4.0);
    model.commitChanges();
    // dontSendNotification moves the slider to -3 without writing the model, as during a drag, so
    // a re-read would show -6.
    inspector.getGainSlider().setValue (-3.0, juce::dontSendNotification);
    model.setClipGain (neighbour, 0.1);
    model.commitChanges();
    EXPECT_DOUBLE_EQ (inspector.getGainSlider().getValue(), -3.0) << "a clip of another track";
    // The volume of the shown clip's own track is also not a reason to re-read.
    model.setTrackVol (other, 0.3);
    model.commitChanges();
    EXPECT_DOUBLE_EQ (inspector.getGainSlider().getValue(), -3.0) << "its own track's mixer";

    model.setClipFades (neighbour, 1.0, 0.0);
    // A clip arriving on the shown clip's track does trigger a re-read, which drops the -3 and
    // shows the stored -6.
    model.moveClip (neighbour, other, 24.0);
    model.commitChanges();
    EXPECT_NEAR (inspector.getGainSlider().getValue(), -6.0, 0.05) << "a clip arriving on its track: read again";
}

TEST_F (ClipInspectorTest, FollowsAProjectOpenedFromFile)
{
    const int clip = model.addClip (track, sample, 0.0, 8.0);
    model.setClipGain (clip, 0.5);
    inspector.setClip (clip);

    // The file is written and read back in place, then committed as one change to the whole
    // document.
    const auto file = tempDir().getChildFile ("song.tessik");
    ASSERT_TRUE (model.saveToFile (file));
    ASSERT_TRUE (model.loadFromFile (file));
    model.commitChanges();   // the whole document changed

    // Values arrive as text from the file and still read right.
    EXPECT_NEAR (inspector.getGainSlider().getValue(), -6.0, 0.05);
    // Edits made after the load still reach the panel.
    model.setClipFades (clip, 2.0, 1.0);
    model.commitChanges();
    EXPECT_DOUBLE_EQ (inspector.getFadeOutSlider().getValue(), 1.0);
}

// Normalize sets the gain so the peak lands at -0.3 dB: 10^(-0.3/20) / 0.5 = 0.9661 / 0.5 = 1.932,
// which is -0.3 + 6.02 = 5.72 dB on the slider.
TEST_F (ClipInspectorTest, NormalizeSetsTheGainForThePeakAndReportsIt)
{
    const int clip = model.addClip (track, sample, 0.0, 8.0);   // a constant 0.5 sample
    inspector.setClip (clip);

    inspector.getNormalizeButton().onClick();

    EXPECT_NEAR (readDouble (model.findClip (clip), IDs::gain), juce::Decibels::decibelsToGain (-0.3) / 0.5, 1.0e-6);
    EXPECT_NEAR (inspector.getGainSlider().getValue(), 5.7, 0.051);
    // The normalize is reported through onChange once.
    EXPECT_EQ (changes, 1);
}

TEST_F (ClipInspectorTest, PaintsTheSelectedClip)
{
    TessikLNF lnf;
    // The look-and-feel is detached again before lnf, a local, goes out of scope.
    inspector.setLookAndFeel (&lnf);
    sampleNode().setProperty (IDs::role, "kick", nullptr);
    // Uses the edited clip so every control shows a value away from its default.
    const int clip = editedClip();
    inspector.setClip (clip);

    const auto image = UiTest::paint (inspector);
    // Saves the image to a file; the checks below work on the image in memory.
    UiTest::saveScreenshot (image, "clip_inspector");
    inspector.setLookAndFeel (nullptr);

    // The panel's own fill below the normalize button, the accent of the slider
    // tracks, and text in the title row.
    EXPECT_TRUE (UiTest::near (UiTest::pixel (image, 150, 300), juce::Colour (23, 25, 34)));
    // The rectangles are in panel coordinates; the last arguments are colour tolerances and the
    // minimum pixel counts.
    EXPECT_GT (UiTest::countNear (image, { 78, 30, 160, 24 }, Theme::accent, 40), 20);
    EXPECT_GT (UiTest::countNear (image, { 8, 6, 200, 20 }, Theme::txt, 60), 10);
}

// Uses the whole main component in a headless window rather than the fixture's lone panel.
TEST (Sidebar, LibraryAboveTheInspectorOfTheSelectedClip)
{
    HeadlessWindow window ("tessik-sidebar");
    auto& main = *window.main;
    auto& model = main.getModel();

    int kick = -1;
    for (auto name : { "kick_128bpm", "hat_open_128", "bass_Am_124", "pad_Fmin_124", "vocal_hook" })
    {
        // Each sample is one second of an empty mono buffer at 44100 Hz, added to the store under
        // its file-style name.
        const int id = model.getSampleStore().addSynth (name, juce::AudioBuffer<float> (1, 44100), 44100.0)->id;
        juce::ValueTree node (IDs::SAMPLE);
        node.setProperty (IDs::sampleId, id, nullptr);
        node.setProperty (IDs::name, name, nullptr);
        double bpm = 0.0;
        juce::String key, mode;
        // Reads tempo, key and mode from the name; only the values it finds are stored on the
        // node.
        ProjectModel::parseFilenameMeta (name, bpm, key, mode);
        if (bpm > 0.0)
            node.setProperty (IDs::detectedBpm, bpm, nullptr);
        if (key.isNotEmpty())
        {
            node.setProperty (IDs::musicalKey, key, nullptr);
            node.setProperty (IDs::keyMode, mode, nullptr);
        }
        model.library().appendChild (node, nullptr);
        // Keeps the first id, that of "kick_128bpm".
        kick = kick < 0 ? id : kick;
    }
    model.findSampleNode (kick).setProperty (IDs::role, "kick", nullptr);
    // Takes the track id from the first child of the state's first child, which is where the track
    // comes from.
    const int clip = model.addClip (model.getState().getChild (0).getChild (0)[IDs::trackId], kick, 0.0, 8.0);
    model.setClipFades (clip, 0.5, 2.0);
    model.commitChanges();

    // What the timeline's selection does.
    main.getInspector().setClip (clip);
    // Layout is redone after the selection, so the bounds checked below are current.
    main.resized();

    const auto inspectorBounds = main.getInspector().getBounds();
    EXPECT_EQ (inspectorBounds.getHeight(), MainComponent::inspectorHeight);
    // The sample list ends exactly where the inspector starts, with the inspector below it.
    EXPECT_EQ (main.getSampleList().getBottom(), inspectorBounds.getY());

    const auto image = UiTest::paint (main);
    UiTest::saveScreenshot (image, "sidebar_headless");
    // The title joins the file-style name with the role set above.
    EXPECT_EQ (main.getInspector().getTitle(), "kick_128bpm  (kick)");
    EXPECT_TRUE (UiTest::near (UiTest::pixel (image, inspectorBounds.getX() + 150, inspectorBounds.getBottom() - 10),
                               juce::Colour (23, 25, 34)));
}

// A drag that outlasts the model's grouping interval is still one undo step;
// a slider taken away mid-drag does not keep the step open.
TEST_F (ClipInspectorTest, ASliderDragIsOneUndoStepHoweverLongItLasts)
{
    const int clip = model.addClip (track, sample, 0.0, 8.0);
    // A new transaction first, so the undo below takes back the drag and not the clip's creation.
    model.getUndoManager().beginNewTransaction();
    inspector.setClip (clip);
    auto& slider = inspector.getGainSlider();
    ASSERT_TRUE (slider.isVisible());
    const float y = slider.getHeight() * 0.5f;
    const float x0 = 10.0f;

    // Pressing on the slider opens the model's gesture before any value changes.
    slider.mouseDown (UiTest::at (slider, x0, y));
    EXPECT_TRUE (model.isInGesture());
    for (int i = 1; i <= 4; ++i)
    {
        // Each step moves 12 pixels further from the press point, for 48 pixels in total.
        slider.mouseDrag (UiTest::mouseEvent (slider, { x0 + 12.0f * i, y }, UiTest::leftButton(), 1, { x0, y }, true));
        UiTest::pumpFor (ProjectModel::undoGroupingMs / 2 + 20);   // 4 x 195 ms: the grouping timer fires meanwhile
    }
    slider.mouseUp (UiTest::mouseEvent (slider, { x0 + 48.0f, y }, UiTest::leftButton(), 1, { x0, y }, true));
    // Releasing the mouse closes the gesture.
    EXPECT_FALSE (model.isInGesture());
    const double dragged = readDouble (model.findClip (clip), IDs::gain);
    ASSERT_NE (dragged, 1.0) << "the drag changed the gain";

    model.performUndo();
    EXPECT_DOUBLE_EQ (readDouble (model.findClip (clip), IDs::gain), 1.0) << "one undo takes back the whole drag";
    // The clip still exists, so the undo stopped at the drag.
    EXPECT_TRUE (model.findClip (clip).isValid()) << "and nothing before it";

    // A gesture whose slider is deleted mid-drag closes by itself.
    {
        // The gesture is tied to a slider made here, outside the panel.
        UndoGesture gesture (model);
        auto doomed = std::make_unique<juce::Slider>();
        gesture.attach (*doomed);
        doomed->onDragStart();
        EXPECT_TRUE (model.isInGesture());
        // The slider is deleted while its drag is still open; pumpUntil runs the message loop for
        // up to 2000 ms until the model leaves the gesture.
        doomed.reset();
        UiTest::pumpUntil ([&] { return ! model.isInGesture(); }, 2000);
        EXPECT_FALSE (model.isInGesture()) << "the step closed without a release";
    }
}
