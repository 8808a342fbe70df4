/*
 * Tests for the effects rack. The rack shows one FxUnitPanel of three sliders per unit in the
 * active track's chain, plus controls to pick the track, apply a preset and add a unit. Panels are
 * also built and checked on their own against a model chain. Helpers read the unit types from the
 * model and the panel titles from the rack, so each test can compare the document with the view.
 * Clicks on a unit's buttons change the model at once, but the panels are rebuilt only after a
 * posted message arrives. That is why several checks pump the message loop until the rebuild
 * lands.
 */
#include "mixer/FxRackView.h"
#include "look/TessikLNF.h"
#include "model/ModelTestSupport.h"
#include "common/UiTestSupport.h"
#include <gtest/gtest.h>
#include <cmath>

namespace
{
    // Lists the fxType of each unit in the track's chain, in chain order. A track id of -1 reads
    // the master chain.
    juce::StringArray chainTypes (ProjectModel& model, int trackId)
    {
        juce::StringArray types;
        for (const auto& unit : model.getFxChain (trackId))
            types.add (unit[IDs::fxType].toString());
        return types;
    }

    juce::StringArray panelTitles (FxRackView& rack)
    {
        juce::StringArray titles;
        for (auto& p : rack.getPanels())
            titles.add (p->getTitle().getText());
        return titles;
    }

    void clickButton (juce::Button& b) { UiTest::click (b, 4.0f, 4.0f); }

    // Sets the text of the slider's text-box labels with a synchronous notification, standing in
    // for a typed value.
    void typeInto (juce::Slider& slider, const juce::String& text)
    {
        for (auto* child : slider.getChildren())
            if (auto* box = dynamic_cast<juce::Label*> (child))
                box->setText (text, juce::sendNotificationSync);
    }

    // Lets the chain-changed message posted by a unit's button arrive.
    bool rebuiltTo (FxRackView& rack, size_t panels)
    {
        // Waits up to 5000 ms for the panel count to reach the expected size.
        return UiTest::pumpUntil ([&] { return rack.getPanels().size() == panels; }, 5000);
    }
}

class FxRackTest : public ModelTest
{
protected:
    int first = model.addTrack ("Lane 1");
    int second = model.addTrack ("Lane 2");
    FxRackView rack { model };

    void SetUp() override { rack.setBounds (0, 0, 900, 600); }
};

TEST_F (FxRackTest, SlidersCarryTheRangesStepsAndMidpointsOfTheirUnitType)
{
    struct Param { const char* label; double min, max, step, middle; };
    struct Case { const char* type; const char* title; Param params[3]; };
    // The midpoints show each slider's skew. The cutoff puts 1000 Hz at half travel, where a
    // linear 20..18000 range would put 9010. The others are linear; for example, ratio 1..20 puts
    // 10.5 in the middle.
    const Case cases[] = {
        { "filter", "Filter", { { "Cutoff", 20, 18000, 1, 1000 }, { "Resonance", 0.1, 8, 0.01, 4.05 },
                                { "Type", 0, 1, 1, 0.5 } } },
        { "delay", "Delay", { { "Time", 1, 1500, 1, 300 }, { "Feedback", 0, 0.95, 0.01, 0.475 },
                              { "Mix", 0, 1, 0.01, 0.5 } } },
        { "reverb", "Reverb", { { "Size", 0, 1, 0.01, 0.5 }, { "Damping", 0, 1, 0.01, 0.5 }, { "Mix", 0, 1, 0.01, 0.5 } } },
        { "comp", "Compressor", { { "Threshold", -60, 0, 0.5, -30 }, { "Ratio", 1, 20, 0.1, 10.5 },
                                  { "Makeup", 0, 24, 0.1, 12 } } },
        // Any other type is shown and edited as a compressor.
        { "wobbler", "Compressor", { { "Threshold", -60, 0, 0.5, -30 }, { "Ratio", 1, 20, 0.1, 10.5 },
                                     { "Makeup", 0, 24, 0.1, 12 } } },
    };

    for (const auto& c : cases)
    {
        const int index = model.addFx (first, c.type);
        FxUnitPanel panel (model, first, index);
        panel.setBounds (0, 0, 500, FxUnitPanel::panelHeight);
        EXPECT_EQ (panel.getTitle().getText(), juce::String (c.title)) << c.type;
        ASSERT_EQ (panel.getSliders().size(), 3u) << c.type;

        for (int p = 0; p < 3; ++p)
        {
            const auto& expected = c.params[p];
            auto& slider = *panel.getSliders()[(size_t) p];
            const auto what = juce::String (c.type) + " " + expected.label;
            EXPECT_EQ (panel.getLabels()[(size_t) p]->getText(), juce::String (expected.label)) << what;
            EXPECT_DOUBLE_EQ (slider.getMinimum(), expected.min) << what;
            EXPECT_DOUBLE_EQ (slider.getMaximum(), expected.max) << what;
            EXPECT_DOUBLE_EQ (slider.getInterval(), expected.step) << what;
            // The tolerance scales with each range's maximum.
            EXPECT_NEAR (slider.proportionOfLengthToValue (0.5), expected.middle, 1.0e-6 * std::abs (expected.max)) << what;
            // The stored value, set without writing back.
            const juce::Identifier ids[] = { IDs::p0, IDs::p1, IDs::p2 };
            // The expected value is the stored one clamped into the slider's range.
            EXPECT_DOUBLE_EQ (slider.getValue(), juce::jlimit (expected.min, expected.max,
                                                               (double) model.getFxChain (first).getChild (index)[ids[p]]))
                << what;
        }
    }

    // The filter's type switch takes only 0 or 1.
    FxUnitPanel filter (model, first, 0);
    auto& typeSlider = *filter.getSliders()[2];
    typeSlider.setValue (0.7, juce::sendNotificationSync);
    // The switch slider steps by 1, so 0.7 is stored as 1.0.
    EXPECT_DOUBLE_EQ ((double) model.getFxChain (first).getChild (0)[IDs::p2], 1.0);
}

TEST_F (FxRackTest, ValuesShowUnitsChoicesAreMenusAndBypassedUnitsAreDimmed)
{
    const int filterIndex = model.addFx (first, "filter");
    const int delayIndex = model.addFx (first, "delay");
    const int compIndex = model.addFx (first, "comp");
    FxUnitPanel filter (model, first, filterIndex), delay (model, first, delayIndex), comp (model, first, compIndex);
    for (auto* p : { &filter, &delay, &comp })
        p->setBounds (0, 0, 500, FxUnitPanel::panelHeight);

    struct Shown { FxUnitPanel* panel; size_t param; double value; const char* text; };
    // Values print with their units and parse back from the same text. The cutoff also accepts a
    // "k" suffix, so "2.5k" reads as 2500.
    const Shown shown[] = {
        { &filter, 0, 1000.0, "1000 Hz" }, { &filter, 1, 0.7, "0.70 Q" }, { &delay, 0, 300.0, "300 ms" },
        { &delay, 2, 0.25, "25 %" },       { &comp, 0, -12.5, "-12.5 dB" }, { &comp, 1, 4.0, "4.0:1" },
    };
    for (const auto& c : shown)
    {
        auto& slider = *c.panel->getSliders()[c.param];
        EXPECT_EQ (slider.getTextFromValue (c.value), c.text);
        EXPECT_NEAR (slider.getValueFromText (c.text), c.value, 1.0e-9) << c.text << ": typed back";
    }
    EXPECT_NEAR (filter.getSliders()[0]->getValueFromText ("2.5k"), 2500.0, 1.0e-9);

    // The filter's type is a menu; its slider stays hidden and stores the choice.
    auto* menu = filter.getChoiceBox (2);
    ASSERT_NE (menu, nullptr);
    EXPECT_EQ (filter.getChoiceBox (0), nullptr);
    EXPECT_TRUE (menu->isVisible());
    EXPECT_FALSE (filter.getSliders()[2]->isVisible());
    EXPECT_EQ (menu->getText(), "Low-pass");
    menu->setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ ((double) model.getFxChain (first).getChild (filterIndex)[IDs::p2], 1.0);
    model.setFxParam (first, filterIndex, 2, 0.0);
    filter.refresh();
    // After the model is set back to 0 and refresh is called, the menu shows "Low-pass" again.
    EXPECT_EQ (menu->getText(), "Low-pass") << "follows the model";

    // Bypassed: dimmed, controls still there; on again: full strength.
    EXPECT_FALSE (delay.isDimmed());
    // Clicking the on switch sets the unit's bypass flag. refresh then dims every control except
    // the switch itself.
    UiTest::click (delay.getOnSwitch(), 5.0f, 5.0f);
    delay.refresh();
    EXPECT_TRUE ((bool) model.getFxChain (first).getChild (delayIndex)[IDs::bypass]);
    EXPECT_TRUE (delay.isDimmed());
    EXPECT_LT (delay.getSliders()[0]->getAlpha(), 0.6f);
    EXPECT_FLOAT_EQ (delay.getOnSwitch().getAlpha(), 1.0f) << "the switch that turns it on stays clear";
    FxUnitPanel again (model, first, delayIndex);
    EXPECT_TRUE (again.isDimmed()) << "a panel made for a bypassed unit starts dimmed";
    UiTest::click (delay.getOnSwitch(), 5.0f, 5.0f);
    delay.refresh();
    EXPECT_FALSE (delay.isDimmed());
    EXPECT_FLOAT_EQ (delay.getSliders()[0]->getAlpha(), 1.0f);
}

TEST_F (FxRackTest, AnEmptyChainSaysHowToAddAndTheAddControlsAreNeverClipped)
{
    rack.refreshTracks();
    ASSERT_TRUE (rack.getPanels().empty());
    rack.setSize (900, 400);

    // The hint's text: light pixels below the bar in the rack's own painting, none
    // once a unit is there.
    auto lightBelowBar = [&]
    {
        juce::Image image (juce::Image::ARGB, rack.getWidth(), rack.getHeight(), true);
        {
            juce::Graphics g (image);
            rack.paint (g);
        }
        int n = 0;
        for (int y = 50; y < 90; ++y)
            for (int x = 10; x < 400; ++x)
                n += image.getPixelAt (x, y).getBrightness() > 0.4f ? 1 : 0;
        return n;
    };
    EXPECT_GT (lightBelowBar(), 50);
    EXPECT_TRUE (FxRackView::emptyHint().contains ("Add"));
    model.addFx (first, "delay");
    rack.rebuildChain();
    ASSERT_EQ (rack.getPanels().size(), 1u);
    EXPECT_EQ (lightBelowBar(), 0) << "no hint over a unit";

    // From wide to narrow, the Add button stays whole inside the view, clear of the rest.
    for (int width : { 900, 760, 600, 430 })
    {
        rack.setSize (width, 400);
        const auto add = rack.getAddButton().getBounds();
        EXPECT_TRUE (rack.getLocalBounds().contains (add)) << width;
        EXPECT_EQ (add.getWidth(), 54) << width;
        for (auto* c : rack.getChildren())
            if (c != &rack.getAddButton() && c->isVisible() && c != rack.getAddButton().getParentComponent())
                EXPECT_FALSE (c->getBounds().intersects (add)) << width;
    }
}

TEST_F (FxRackTest, TypedParameterValuesNeverLeaveTheSliderRange)
{
    model.addFx (first, "filter");
    rack.refreshTracks();
    auto& cutoff = *rack.getPanels()[0]->getSliders()[0];
    const auto unit = model.getFxChain (first).getChild (0);

    struct Typed { juce::String text; double stored; };
    const Typed cases[] = {
        { juce::String::repeatedString ("9", 400), 18000.0 },   // parses to infinity
        { "-50", 20.0 },
        { "2500", 2500.0 },
    };
    for (const auto& c : cases)
    {
        typeInto (cutoff, c.text);
        const double stored = unit[IDs::p0];
        EXPECT_TRUE (std::isfinite (stored)) << c.text.substring (0, 8);
        EXPECT_DOUBLE_EQ (stored, c.stored) << c.text.substring (0, 8);
    }
}

TEST_F (FxRackTest, PresetAndAddChangeTheShownChainAtOnce)
{
    rack.refreshTracks();
    EXPECT_EQ (rack.getActiveTrack(), first);
    EXPECT_TRUE (rack.getPanels().empty());

    // Combo ids are list index + 1. With dontSendNotification nothing happens until Apply is
    // clicked.
    rack.getPresetBox().setSelectedId (ProjectModel::fxPresetNames.indexOf ("Dub Echo") + 1, juce::dontSendNotification);
    clickButton (rack.getApplyButton());
    EXPECT_EQ (chainTypes (model, first), juce::StringArray ("delay", "reverb"));
    EXPECT_EQ (panelTitles (rack), juce::StringArray ("Delay", "Reverb"));
    // The preset stores 375 for the delay's time, and the panel shows it.
    EXPECT_DOUBLE_EQ (rack.getPanels()[0]->getSliders()[0]->getValue(), 375.0);

    // Type id 4 adds a compressor and id 1 a filter, each appended at the end of the chain.
    rack.getTypeBox().setSelectedId (4, juce::dontSendNotification);
    clickButton (rack.getAddButton());
    rack.getTypeBox().setSelectedId (1, juce::dontSendNotification);
    clickButton (rack.getAddButton());
    EXPECT_EQ (chainTypes (model, first), juce::StringArray ("delay", "reverb", "comp", "filter"));
    EXPECT_EQ (panelTitles (rack), juce::StringArray ("Delay", "Reverb", "Compressor", "Filter"));
    // Panels stack from y 4 at panelPitch intervals, so the fourth sits at 4 + 3 * panelPitch.
    EXPECT_EQ (rack.getPanels()[3]->getY(), 4 + 3 * FxRackView::panelPitch);

    // Another track and back: each chain lives in the document only.
    rack.setActiveTrack (second);
    EXPECT_TRUE (rack.getPanels().empty());
    rack.setActiveTrack (first);
    EXPECT_EQ (panelTitles (rack), juce::StringArray ("Delay", "Reverb", "Compressor", "Filter"));
    EXPECT_TRUE (chainTypes (model, second).isEmpty());

    // Applying "Clean" leaves no panels.
    rack.getPresetBox().setSelectedId (ProjectModel::fxPresetNames.indexOf ("Clean") + 1, juce::dontSendNotification);
    clickButton (rack.getApplyButton());
    EXPECT_TRUE (rack.getPanels().empty());
}

TEST_F (FxRackTest, BypassReorderAndRemoveThroughTheUnitButtons)
{
    model.addFx (first, "filter");
    model.addFx (first, "delay");
    model.addFx (first, "reverb");
    rack.refreshTracks();
    ASSERT_EQ (rack.getPanels().size(), 3u);

    // The on switch bypasses the unit; the panel stays.
    auto& onSwitch = rack.getPanels()[1]->getOnSwitch();
    EXPECT_TRUE (onSwitch.getToggleState());
    // The switch reads on for an active unit, and each click flips the stored bypass flag.
    clickButton (onSwitch);
    EXPECT_TRUE ((bool) model.getFxChain (first).getChild (1)[IDs::bypass]);
    clickButton (rack.getPanels()[1]->getOnSwitch());
    EXPECT_FALSE ((bool) model.getFxChain (first).getChild (1)[IDs::bypass]);

    // "v" on the first unit: the chain changes at once, the panels on the next message.
    juce::Component::SafePointer<FxUnitPanel> oldFirst (rack.getPanels()[0].get());
    clickButton (rack.getPanels()[0]->getDownButton());
    EXPECT_EQ (chainTypes (model, first), juce::StringArray ("delay", "filter", "reverb"));
    EXPECT_NE (oldFirst.getComponent(), nullptr) << "the clicked panel outlives its click";
    ASSERT_TRUE (UiTest::pumpUntil ([&] { return oldFirst == nullptr; }, 5000));
    EXPECT_EQ (panelTitles (rack), juce::StringArray ("Delay", "Filter", "Reverb"));

    // "^" on the first unit changes nothing in the chain but still rebuilds.
    oldFirst = rack.getPanels()[0].get();
    // Moving the first unit up leaves the chain as it is, yet the panel is still replaced.
    clickButton (rack.getPanels()[0]->getUpButton());
    ASSERT_TRUE (UiTest::pumpUntil ([&] { return oldFirst == nullptr; }, 5000));
    EXPECT_EQ (chainTypes (model, first), juce::StringArray ("delay", "filter", "reverb"));
    EXPECT_EQ (panelTitles (rack), juce::StringArray ("Delay", "Filter", "Reverb"));

    // "x" removes the unit; the panel whose button was clicked is deleted only
    // after the click has returned.
    juce::Component::SafePointer<FxUnitPanel> middle (rack.getPanels()[1].get());
    // The click returns with the panel still alive; rebuiltTo then waits for the rebuild down to
    // two panels.
    clickButton (middle->getRemoveButton());
    EXPECT_EQ (chainTypes (model, first), juce::StringArray ("delay", "reverb"));
    EXPECT_NE (middle.getComponent(), nullptr);
    ASSERT_TRUE (rebuiltTo (rack, 2));
    EXPECT_EQ (middle.getComponent(), nullptr);
    EXPECT_EQ (panelTitles (rack), juce::StringArray ("Delay", "Reverb"));

    // Removing the last unit, then the remaining one.
    clickButton (rack.getPanels()[1]->getRemoveButton());
    ASSERT_TRUE (rebuiltTo (rack, 1));
    clickButton (rack.getPanels()[0]->getRemoveButton());
    ASSERT_TRUE (rebuiltTo (rack, 0));
    EXPECT_TRUE (chainTypes (model, first).isEmpty());
}

TEST_F (FxRackTest, TheChosenChainSurvivesRefreshesWhileItExists)
{
    // A reverb on the master chain (-1) gives the master item something to show once picked.
    model.addFx (-1, "reverb");
    rack.refreshTracks();
    EXPECT_EQ (rack.getActiveTrack(), first) << "before any choice the first track is shown";

    // The user picks the master in the track box.
    rack.getTrackBox().setSelectedId (FxRackView::masterItemId, juce::sendNotificationSync);
    EXPECT_EQ (rack.getActiveTrack(), -1);
    EXPECT_EQ (panelTitles (rack), juce::StringArray ("Reverb"));

    for (int i = 0; i < 3; ++i)
        rack.refreshTracks();   // what every undo or view switch does
    EXPECT_EQ (rack.getActiveTrack(), -1);
    EXPECT_EQ (rack.getTrackBox().getSelectedId(), FxRackView::masterItemId);
    EXPECT_EQ (panelTitles (rack), juce::StringArray ("Reverb"));

    // Track items are listed under id trackId + 1.
    rack.getTrackBox().setSelectedId (second + 1, juce::sendNotificationSync);
    rack.refreshTracks();
    EXPECT_EQ (rack.getActiveTrack(), second);
    EXPECT_EQ (rack.getTrackBox().getText(), "Lane 2");

    // The chosen track goes away: back to the first track.
    model.removeTrack (second);
    rack.refreshTracks();
    EXPECT_EQ (rack.getActiveTrack(), first);
    EXPECT_EQ (rack.getTrackBox().getSelectedId(), first + 1);
}

TEST_F (FxRackTest, PanelsAreRebuiltOnlyWhenTheChainsUnitsChange)
{
    model.addFx (first, "filter");
    model.addFx (first, "delay");
    model.commitChanges();
    ASSERT_EQ (panelTitles (rack), juce::StringArray ("Filter", "Delay")) << "the notification alone showed the chain";

    // Each entry is a SafePointer to a panel shown before the edit. samePanels holds only if the
    // rack still has those very objects, in the same order. This tells an in-place update apart
    // from a rebuild.
    std::vector<juce::Component::SafePointer<FxUnitPanel>> shown;
    auto remember = [&]
    {
        shown.clear();
        for (auto& p : rack.getPanels())
            shown.emplace_back (p.get());
    };
    auto samePanels = [&]
    {
        return shown.size() == rack.getPanels().size()
            && std::equal (shown.begin(), shown.end(), rack.getPanels().begin(),
                           [] (auto& was, auto& now) { return was.getComponent() == now.get(); });
    };

    struct Step
    {
        const char* what;
        std::function<void()> edit;
        bool rebuilt;
        std::function<void()> check;
    };
    // Parameter, bypass and undo changes update the existing panels, as do edits to another chain
    // or to the track's name. Adding or reordering units, or removing the track, rebuilds them.
    // After the first track goes, the rack shows the second, whose chain got its reverb in the
    // fourth step.
    const Step steps[] = {
        { "a parameter", [&] { model.setFxParam (first, 0, 0, 500.0); }, false,
          [&] { EXPECT_DOUBLE_EQ (rack.getPanels()[0]->getSliders()[0]->getValue(), 500.0); } },
        { "bypass", [&] { model.setFxBypass (first, 1, true); }, false,
          [&] { EXPECT_FALSE (rack.getPanels()[1]->getOnSwitch().getToggleState()); } },
        { "its undo", [&] { model.performUndo(); }, false,
          [&] { EXPECT_TRUE (rack.getPanels()[1]->getOnSwitch().getToggleState()); } },
        { "another chain", [&] { model.addFx (second, "reverb"); }, false, [] {} },
        { "the track's name", [&] { model.setTrackName (first, "Lead"); }, false,
          [&] { EXPECT_EQ (rack.getTrackBox().getText(), "Lead"); } },
        { "a unit added", [&] { model.addFx (first, "comp"); }, true,
          [&] { EXPECT_EQ (panelTitles (rack), juce::StringArray ("Filter", "Delay", "Compressor")); } },
        { "units reordered", [&] { model.moveFx (first, 0, +1); }, true,
          [&] { EXPECT_EQ (panelTitles (rack), juce::StringArray ("Delay", "Filter", "Compressor")); } },
        { "the track removed", [&] { model.removeTrack (first); }, true,
          [&] {
              EXPECT_EQ (rack.getActiveTrack(), second);
              EXPECT_EQ (panelTitles (rack), juce::StringArray ("Reverb"));
          } },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        // Commits before taking the snapshot, so it reflects all earlier steps.
        model.commitChanges();
        remember();
        step.edit();
        model.commitChanges();
        EXPECT_EQ (samePanels(), ! step.rebuilt);
        step.check();
        nextStep();   // each step its own undo step
    }
}

TEST (FxRackNoTracks, ShowsTheMasterChain)
{
    // The model has no tracks at all, so the rack falls back to the master chain.
    AudioEngine engine { false };
    ProjectModel model { engine };
    model.addFx (-1, "delay");
    FxRackView rack (model);
    rack.setBounds (0, 0, 900, 400);
    rack.refreshTracks();
    EXPECT_EQ (rack.getActiveTrack(), -1);
    EXPECT_EQ (rack.getTrackBox().getText(), "MASTER");
    EXPECT_EQ (panelTitles (rack), juce::StringArray ("Delay"));

    // Type id 3 adds a reverb, appended after the delay on the master chain.
    rack.getTypeBox().setSelectedId (3, juce::dontSendNotification);
    clickButton (rack.getAddButton());
    EXPECT_EQ (chainTypes (model, -1), juce::StringArray ("delay", "reverb"));
}

TEST_F (FxRackTest, ScreenshotWithAllFourUnitTypes)
{
    TessikLNF lnf;
    rack.setLookAndFeel (&lnf);
    for (auto type : { "filter", "delay", "reverb", "comp" })
        model.addFx (first, type);
    // The third unit, the reverb, is bypassed so the screenshot shows a dimmed panel.
    model.setFxBypass (first, 2, true);
    rack.refreshTracks();

    const auto image = UiTest::paint (rack);
    UiTest::saveScreenshot (image, "fx_rack_four_units");
    rack.setLookAndFeel (nullptr);

    EXPECT_EQ (panelTitles (rack), juce::StringArray ("Filter", "Delay", "Reverb", "Compressor"));
    EXPECT_FALSE (rack.getPanels()[2]->getOnSwitch().getToggleState());
    const auto panelFill = juce::Colour (28, 30, 42);
    const auto& last = *rack.getPanels()[3];
    // The fourth panel's bounds in the rack's coordinates. The pixel 20 px in from its right and 4
    // px up from its bottom must carry the panel fill.
    const auto lastOnScreen = rack.getLocalArea (&last, last.getLocalBounds());
    EXPECT_TRUE (UiTest::near (image.getPixelAt (lastOnScreen.getRight() - 20, lastOnScreen.getBottom() - 4), panelFill))
        << "the fourth panel is painted inside the view";
}
