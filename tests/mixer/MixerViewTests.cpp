/*
 * Tests for the mixer view, its channel strips, EQ curves, level meters and the text each control
 * shows or reads. The MixerViewTest fixture puts a 1200 x 560 MixerView over the fixture's model
 * and engine. Tests edit the model, publish the edits with commitChanges, and either call
 * refreshStrips or rely on the model's notifications. They then check strip bounds, control
 * values, what was written back to the ValueTree, or painted pixels. Meter tests play audio with
 * render and then poll the view with timerCallback. Each poll reads the engine's levels and
 * repaints only meters whose drawing moved.
 */
#include "mixer/MixerView.h"
#include "mixer/LevelMeter.h"
#include "mixer/GainScale.h"
#include "look/TessikLNF.h"
#include "look/Theme.h"
#include "model/ModelTestSupport.h"
#include "common/UiTestSupport.h"
#include <gtest/gtest.h>
#include <cmath>

namespace
{
    // Counts every change to the document, whoever makes it.
    struct ChangeCounter : juce::ValueTree::Listener
    {
        // Incremented by each of the four overridden callbacks. The test attaches this to the root
        // state, so changes in any subtree count too, and then expects zero.
        int changes = 0;
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { ++changes; }
        void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { ++changes; }
        void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { ++changes; }
        void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override { ++changes; }
    };

    // Text typed into a slider's value box, as the user would.
    void typeInto (juce::Slider& slider, const juce::String& text)
    {
        // Every Label child gets the text with a synchronous notification, so the slider's
        // text-to-value conversion and its write to the model finish before this returns. A slider
        // with no Label child is left as it was.
        for (auto* child : slider.getChildren())
            if (auto* box = dynamic_cast<juce::Label*> (child))
                box->setText (text, juce::sendNotificationSync);
    }

    // The tests type this and its negation to check that typed values clamp to the control's range
    // ends and never store a non-finite number.
    const juce::String overflowingNumber = juce::String::repeatedString ("9", 400);   // parses to infinity
}

// The model, engine, rate, nextStep and librarySample used below come from the ModelTest base.
class MixerViewTest : public ModelTest
{
protected:
    // Declared after the base, so the base's model and engine already exist when the view is built
    // from them.
    MixerView mixer { model, engine };
    // Two channels of 256 frames. Each render call overwrites this, and the tests read levels from
    // the engine or meters rather than from the buffer. The 256-frame block is the unit of the
    // spike arithmetic below.
    juce::AudioBuffer<float> out { 2, 256 };

    // The layout numbers asserted below assume these bounds. For example, the master's x is 1200 -
    // 132 - 6 = 1062.
    void SetUp() override { mixer.setBounds (0, 0, 1200, 560); }

    // A track with a clip of silence holding one 10-frame spike of 0.8 at `spikeFrame`.
    int trackWithSpike (int spikeFrame, int frames)
    {
        const int track = model.addTrack ("Kick");
        // A mono buffer of `frames` samples, cleared so everything but the spike is exact silence.
        juce::AudioBuffer<float> b (1, frames);
        b.clear();
        // Callers keep spikeFrame + 10 within frames. In the peak test the spike is frames 10340
        // to 10349 of 15360, inside block 40 (frames 10240 to 10495).
        for (int i = spikeFrame; i < spikeFrame + 10; ++i)
            b.setSample (0, i, 0.8f);
        const int sample = model.getSampleStore().addSynth ("spike", b, rate)->id;
        // The clip's length is derived from frames and rate, in whatever unit addClip takes.
        const int clip = model.addClip (track, sample, 0.0, frames / (rate * 0.5));
        // Looping is off so the spike plays only once and the meters can later fall to rest.
        model.setClipLoop (clip, false);
        return track;
    }

    // Plays the plan of the edits so far, as published by the next message-loop turn.
    void render (int blocks)
    {
        // Published first, so the blocks below play the edits made so far.
        model.commitChanges();
        // Each block is 256 frames into both channels of `out`.
        for (int i = 0; i < blocks; ++i)
            engine.renderBlock (out.getArrayOfWritePointers(), 2, out.getNumSamples());
    }
};

TEST_F (MixerViewTest, LaysOutOneStripPerTrackThenTheMaster)
{
    // With no tracks, refreshStrips still builds the master strip.
    mixer.refreshStrips();
    ASSERT_TRUE (mixer.getStrips().empty());
    ASSERT_NE (mixer.getMasterStrip(), nullptr);
    // 1200 - 132 - 6 = 1062: a 132 px strip with a 6 px margin on the right.
    EXPECT_EQ (mixer.getMasterStrip()->getX(), 1200 - 132 - 6) << "no tracks: only the master, pinned right";

    for (int i = 0; i < 8; ++i)
        model.addTrack ("Lane " + juce::String (i + 1));
    // Eight tracks at a 133 px pitch do not fit beside the master, which forces the scrolling case
    // checked below.
    mixer.refreshStrips();

    ASSERT_EQ (mixer.getStrips().size(), 8u);
    for (int i = 0; i < 8; ++i)
    {
        auto& s = *mixer.getStrips()[(size_t) i];
        // Strips are 132 px wide with 1 px between them, starting 6 px in, and each is 532 px
        // tall. For example, strip 3 sits at x = 6 + 399 = 405.
        EXPECT_EQ (s.getBounds(), juce::Rectangle<int> (6 + 133 * i, 6, 132, 560 - 16 - 12));
        EXPECT_EQ (s.getNameLabel().getText(), "Lane " + juce::String (i + 1));
        EXPECT_TRUE (s.getPanKnob().isVisible() && s.getMuteButton().isVisible());
    }
    auto* master = mixer.getMasterStrip();
    EXPECT_EQ (master->getBounds(), juce::Rectangle<int> (1200 - 132 - 6, 6, 132, 560 - 16 - 12));
    EXPECT_EQ (master->getNameLabel().getText(), "MASTER");
    // The master has no pan, mute or solo. These controls exist but are hidden.
    EXPECT_FALSE (master->getPanKnob().isVisible() || master->getMuteButton().isVisible()
                  || master->getSoloButton().isVisible());
    auto& viewport = mixer.getViewport();
    // 6 + 1064 + 6 = 1076 px, wider than the viewport, which ends at or before x = 1062.
    EXPECT_EQ (viewport.getViewedComponent()->getWidth(), 6 + 133 * 8 + 6);
    EXPECT_GT (viewport.getViewedComponent()->getWidth(), viewport.getWidth()) << "wider than the view: it scrolls";
    EXPECT_LE (viewport.getRight(), master->getX()) << "the tracks never pass under the master";

    // The tracks scroll; the master stays at the right edge.
    viewport.setViewPosition (20, 0);
    // Scrolling moves only the viewport's content. The master is outside the viewport, so its x
    // stays 1062.
    EXPECT_EQ (viewport.getViewPositionX(), 20);
    EXPECT_EQ (master->getX(), 1200 - 132 - 6);
    // Reset so the height checks below start unscrolled.
    viewport.setViewPosition (0, 0);

    // Shorter views: the EQ gives way (the curve folds, then the knob rows shrink)
    // and the faders keep their travel and dB box; too short even for that, the
    // view scrolls vertically instead of flattening them.
    struct Size { int height; bool curve; bool scrolls; };
    // At 560 and 400 the curve shows. At 300 it folds. At 200 even the minimum strip does not fit,
    // so the content scrolls vertically.
    const Size sizes[] = { { 560, true, false }, { 400, true, false }, { 300, false, false }, { 200, false, true } };
    for (const auto& size : sizes)
    {
        SCOPED_TRACE (size.height);
        mixer.setSize (1200, size.height);
        // Checks the first track strip and the master under the same rules.
        for (auto* s : { mixer.getStrips()[0].get(), master })
        {
            EXPECT_EQ (s->isCurveShown(), size.curve);
            EXPECT_GE (s->getFader().getHeight(), ChannelStrip::minFaderHeight);
            EXPECT_LE (s->getFader().getBottom(), s->getHeight() - ChannelStrip::margin) << "the dB box is inside";
            // A knob may shrink down to its row's minimum height less the caption, but no further.
            EXPECT_GE (s->getLowKnob().getHeight(), ChannelStrip::minKnobRowHeight - ChannelStrip::knobCaptionHeight);
            EXPECT_GE (s->getMidFreqKnob().getY(), s->getLowKnob().getBottom());
        }
        // The content counts as scrolling when it is taller than the view's height less the room
        // kept for the scroll bar.
        EXPECT_EQ (viewport.getViewedComponent()->getHeight() > size.height - MixerView::scrollBarRoom, size.scrolls);
        if (size.scrolls)
            EXPECT_EQ (mixer.getStrips()[0]->getHeight(), ChannelStrip::minHeight);
        // The master keeps the track strips' height at every size.
        EXPECT_EQ (master->getHeight(), mixer.getStrips()[0]->getHeight());
    }
}

TEST_F (MixerViewTest, FadersReadInDecibelsAndKeepTheLinearGain)
{
    const int track = model.addTrack ("Bass");
    mixer.refreshStrips();
    auto& strip = *mixer.findStrip (track);
    auto& fader = strip.getFader();

    // What the box shows for a stored gain.
    struct Shown { double gain; const char* text; };
    // The box shows 20 * log10(gain) to one decimal: 0.5 gives -6.02, shown as -6.0, and 0.1 gives
    // -20.0. A gain of 1e-7 (-140 dB) shows as -inf, just as 0 does.
    const Shown shown[] = { { 1.0, "0.0 dB" }, { 0.5, "-6.0 dB" }, { 2.0, "+6.0 dB" }, { 0.0, "-inf dB" },
                            { 1.0e-7, "-inf dB" }, { 0.1, "-20.0 dB" } };
    for (const auto& c : shown)
    {
        model.setTrackVol (track, c.gain);
        model.commitChanges();
        EXPECT_EQ (fader.getTextFromValue (fader.getValue()), c.text) << c.gain;
        // Only the display is in dB. The model keeps the linear gain.
        EXPECT_DOUBLE_EQ ((double) model.findTrack (track)[IDs::vol], c.gain) << "stored linear";
    }

    // The travel follows the dB scale: 0 dB high up, -6 dB below it, ends at the ends.
    const double p0 = fader.valueToProportionOfLength (1.0), p6 = fader.valueToProportionOfLength (0.5);
    // p0 - p6 is about 0.164, so the 6 dB below unity take about a sixth of the travel. The ends
    // of the 0 to 2 range map to 0 and 1.
    EXPECT_NEAR (p0, 0.794, 0.001);
    EXPECT_NEAR (p6, 0.63, 0.001);
    EXPECT_DOUBLE_EQ (fader.valueToProportionOfLength (0.0), 0.0);
    EXPECT_DOUBLE_EQ (fader.valueToProportionOfLength (2.0), 1.0);
    // proportionOfLengthToValue inverts the mapping: p6 reads back 0.5 within 1e-9.
    EXPECT_NEAR (fader.proportionOfLengthToValue (p6), 0.5, 1.0e-9);

    // The meter spans the fader's travel, so the marks between them read both: a
    // full-scale sine's bar ends at the fader's 0 dB mark.
    auto& meter = strip.getMeter();
    // The bar area is in the meter's coordinates. Adding the meter's position puts it in strip
    // coordinates, where faderY is measured.
    const auto bar = meter.getBarArea (0) + meter.getPosition();
    // The bar's top is at the fader's top value of 2.0, and its bottom at the fader's gain of 0.
    EXPECT_NEAR (bar.getY(), strip.faderY (2.0), 1);
    EXPECT_NEAR (bar.getBottom(), strip.faderY (0.0), 1);
    // A level of 1.0 gives a bar whose top is within a pixel of the fader's 1.0 (0 dB) position.
    EXPECT_NEAR (bar.getBottom() - LevelMeter::barLength (1.0f, bar.getHeight()), strip.faderY (1.0), 1);
    // Screen y grows downwards, so each mark must sit above the point 1 dB lower.
    for (double db : ChannelStrip::scaleMarksDb)
        EXPECT_LT (strip.faderY (GainScale::dbToGain (db)), strip.faderY (GainScale::dbToGain (db - 1.0))) << db;

    // Double-click puts every control back to its default.
    model.setTrackVol (track, 0.3);
    model.setTrackPan (track, 0.6);
    model.setTrackEqLow (track, -7.0);
    model.setTrackMidFreq (track, 4000.0);
    model.commitChanges();
    for (juce::Slider* s : { &fader, &strip.getPanKnob(), &strip.getLowKnob(), &strip.getMidFreqKnob() })
        UiTest::doubleClick (*s, (float) s->getWidth() / 2, (float) s->getHeight() / 3);
    const auto node = model.findTrack (track);
    // Defaults: unity gain, centre pan, 0 dB low band, 1000 Hz mid frequency.
    EXPECT_DOUBLE_EQ ((double) node[IDs::vol], 1.0);
    EXPECT_DOUBLE_EQ ((double) node[IDs::pan], 0.0);
    EXPECT_DOUBLE_EQ ((double) node[IDs::eqLowGain], 0.0);
    EXPECT_DOUBLE_EQ ((double) node[IDs::eqMidFreq], 1000.0);
}

TEST (ChannelStripText, KnobsShowTheirUnitsAndReadWhatIsTyped)
{
    struct Pan { double pan; const char* text; };
    // Pan is shown as a percentage rounded to a whole number. -0.126 is 12.6 %, which shows L13.
    // 0.004 rounds to 0 and shows C.
    for (auto c : { Pan { 0.0, "C" }, Pan { -0.5, "L50" }, Pan { 1.0, "R100" }, Pan { 0.004, "C" }, Pan { -0.126, "L13" } })
        EXPECT_EQ (ChannelStrip::panText (c.pan), c.text) << c.pan;

    struct Typed { const char* text; double value; };
    // The letter is case-insensitive. A bare number is signed. Values past 100 clamp, so L500
    // gives -1.0. With a letter present the number's minus sign is dropped, so R-30 reads 0.3.
    for (auto c : { Typed { "L50", -0.5 }, Typed { "r20", 0.2 }, Typed { "C", 0.0 }, Typed { "-50", -0.5 },
                     Typed { "L500", -1.0 }, Typed { "R-30", 0.3 } })
        EXPECT_DOUBLE_EQ (ChannelStrip::panFromText (c.text), c.value) << c.text;

    // Below 1 kHz frequencies show whole hertz, and at 1 kHz and above two decimals of kHz. 2500
    // therefore shows "2.50 kHz".
    EXPECT_EQ (ChannelStrip::freqText (850.0), "850 Hz");
    EXPECT_EQ (ChannelStrip::freqText (2500.0), "2.50 kHz");
    // A k suffix multiplies by 1000, with or without a space and "Hz" after it.
    for (auto c : { Typed { "2.5k", 2500.0 }, Typed { "2.5 kHz", 2500.0 }, Typed { "440", 440.0 }, Typed { "440 Hz", 440.0 } })
        EXPECT_DOUBLE_EQ (ChannelStrip::freqFromText (c.text), c.value) << c.text;

    EXPECT_EQ (ChannelStrip::eqText (3.0), "+3.0 dB");
    // -0.04 rounds to zero and shows without a sign. -12.25 shows as -12.3.
    EXPECT_EQ (ChannelStrip::eqText (-0.04), "0.0 dB");
    EXPECT_EQ (ChannelStrip::eqText (-12.25), "-12.3 dB");

    // Typed dB becomes linear gain 10^(dB / 20), so -6 gives about 0.501 and -inf gives 0.
    // value_or(-1) makes a failed parse fail the comparison.
    for (auto c : { Typed { "-6", std::pow (10.0, -6.0 / 20.0) }, Typed { "-6 dB", std::pow (10.0, -6.0 / 20.0) },
                    Typed { "+3", std::pow (10.0, 3.0 / 20.0) }, Typed { "0", 1.0 }, Typed { "-inf", 0.0 } })
        EXPECT_DOUBLE_EQ (GainScale::textToGain (c.text).value_or (-1.0), c.value) << c.text;
    // Text with no number gives an empty optional rather than a gain.
    EXPECT_FALSE (GainScale::textToGain ("loud").has_value());
}

TEST_F (MixerViewTest, StripHeadersCarryTheTrackColourAndBipolarKnobsFillFromTheCentre)
{
    const int track = model.addTrack ("Lead");
    // An ARGB hex string, read as the track's colour.
    model.findTrack (track).setProperty (IDs::color, "ff4dabf7", nullptr);
    model.commitChanges();
    mixer.refreshStrips();
    auto& strip = *mixer.findStrip (track);

    const auto header = UiTest::paint (strip);
    const auto at = strip.getNameLabel().getBounds().getTopLeft() + juce::Point<int> (2, 2);
    // The header draws the track colour at 85 % alpha over the dark strip colour. The check allows
    // a difference of 6.
    const auto expected = juce::Colour (23, 25, 34).overlaidWith (juce::Colour (0xff4dabf7).withAlpha (0.85f));
    // The sample point is 2 px inside the name label's top-left corner, so it falls on the header
    // fill.
    EXPECT_TRUE (UiTest::near (UiTest::pixel (header, at.x, at.y), expected, 6)) << UiTest::pixel (header, at.x, at.y).toString();

    // Pan at the centre draws no arc; to the left, the arc lies on the left half only.
    TessikLNF lnf;
    auto& pan = strip.getPanKnob();
    // Arc pixels are found by matching the knob's own fill colour with a tolerance of 12.
    const auto fill = pan.findColour (juce::Slider::rotarySliderFillColourId);
    auto arcPixels = [&] (bool leftHalf)
    {
        const auto image = UiTest::paint (pan);
        // Less a band in the middle, where the thumb sits when centred.
        const int w = image.getWidth(), h = image.getHeight() - 16;
        return UiTest::countNear (image, leftHalf ? juce::Rectangle<int> (0, 0, w / 2 - 5, h)
                                                   : juce::Rectangle<int> (w / 2 + 5, 0, w - w / 2 - 5, h), fill, 12);
    };
    // A centred bipolar knob has an arc of zero length.
    EXPECT_EQ (arcPixels (true) + arcPixels (false), 0) << "centred: nothing filled";
    pan.setValue (-0.8, juce::sendNotificationSync);
    // At -0.8 the arc runs from the centre towards the left only, and at 0.8 only to the right.
    EXPECT_GT (arcPixels (true), 10);
    EXPECT_EQ (arcPixels (false), 0);
    pan.setValue (0.8, juce::sendNotificationSync);
    EXPECT_EQ (arcPixels (true), 0);
    EXPECT_GT (arcPixels (false), 10);
}

TEST_F (MixerViewTest, RefreshingStripsWritesNothingToTheDocument)
{
    const int a = model.addTrack ("Bass");
    const int b = model.addTrack ("Pad");
    model.setTrackVol (a, 1.7);
    model.setTrackPan (a, -0.4);
    model.setTrackMute (b, true);
    model.setTrackMidFreq (b, 2500.0);
    model.setMasterVol (0.6);
    // Values the knobs cannot show (the model allows ±24 dB) and text as after a load:
    // a refresh that notified would write the clamped or parsed value back.
    model.setTrackEqLow (a, 24.0);
    // Stored as strings rather than numbers. A refresh that wrote back would replace them with
    // parsed doubles, which the counter would see.
    model.findTrack (b).setProperty (IDs::eqHighGain, "-7.5", nullptr);
    model.master().setProperty (IDs::eqMidGain, "30", nullptr);
    // The undo baseline is read after this, so the setup edits are not part of the comparison.
    nextStep();

    const int undoStepsBefore = model.getUndoManager().getNumActionsInCurrentTransaction();
    const auto undoDescription = model.getUndoManager().getUndoDescription();
    ChangeCounter counter;
    // A listener on the root state also hears changes in the track and master subtrees.
    model.getState().addListener (&counter);

    // Both the whole-mixer refresh and each strip's own refresh are exercised, twice for the
    // mixer.
    mixer.refreshStrips();
    for (auto& s : mixer.getStrips())
        s->refresh();
    mixer.getMasterStrip()->refresh();
    mixer.refreshStrips();

    // Removed before the checks, while the counter is still alive.
    model.getState().removeListener (&counter);
    EXPECT_EQ (counter.changes, 0);
    EXPECT_EQ (model.getUndoManager().getNumActionsInCurrentTransaction(), undoStepsBefore);
    EXPECT_EQ (model.getUndoManager().getUndoDescription(), undoDescription);

    // And the controls show what is stored.
    auto& sa = *mixer.findStrip (a);
    auto& sb = *mixer.findStrip (b);
    EXPECT_DOUBLE_EQ (sa.getFader().getValue(), 1.7);
    EXPECT_DOUBLE_EQ (sa.getPanKnob().getValue(), -0.4);
    // The knob clamps what it shows. The model keeps 24 dB, as the zero change count above proves.
    EXPECT_DOUBLE_EQ (sa.getLowKnob().getValue(), 18.0) << "24 dB shows at the knob's end";
    EXPECT_TRUE (sb.getMuteButton().getToggleState());
    EXPECT_DOUBLE_EQ (sb.getMidFreqKnob().getValue(), 2500.0);
    // The string "-7.5" is read as the number -7.5.
    EXPECT_DOUBLE_EQ (sb.getHighKnob().getValue(), -7.5);
    EXPECT_DOUBLE_EQ (mixer.getMasterStrip()->getFader().getValue(), 0.6);
    // The master's stored 30 also shows at the knob's 18 dB end.
    EXPECT_DOUBLE_EQ (mixer.getMasterStrip()->getMidKnob().getValue(), 18.0);
}

TEST_F (MixerViewTest, DraggingTheMidHandleSetsGainAndFrequencyAndTheKnobsFollow)
{
    const int track = model.addTrack ("Lead");
    mixer.refreshStrips();
    auto& strip = *mixer.findStrip (track);
    auto& curve = strip.getEqCurve();
    const double w = curve.getWidth(), h = curve.getHeight();
    ASSERT_GT (w, 0.0);

    // The mid handle starts at 1000 Hz and 0 dB, the defaults, so pressing there grabs it.
    const juce::Point<float> handle ((float) EqCurve::freqToX (1000.0, w), (float) EqCurve::dbToY (0.0, h));
    const juce::Point<float> target ((float) EqCurve::freqToX (3000.0, w), (float) EqCurve::dbToY (6.0, h));
    // One drag sets both axes: x gives the frequency and y gives the gain.
    UiTest::drag (curve, handle, { target });

    const auto node = model.findTrack (track);
    EXPECT_NEAR ((double) node[IDs::eqMidGain], 6.0, 1.0e-3);
    EXPECT_NEAR ((double) node[IDs::eqMidFreq], 3000.0, 1.0);
    // The knobs pick up the new values within 0.05 dB and 1 Hz.
    EXPECT_NEAR (strip.getMidKnob().getValue(), 6.0, 0.05);
    EXPECT_NEAR (strip.getMidFreqKnob().getValue(), 3000.0, 1.0);
    // Only the mid band moved. The low band is untouched.
    EXPECT_DOUBLE_EQ ((double) node[IDs::eqLowGain], 0.0);

    // The knob moves the curve's handle: +18 dB puts the low handle on the top edge.
    strip.getLowKnob().setValue (18.0, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ ((double) node[IDs::eqLowGain], 18.0);
    // +18 dB is the top of the curve's range, so dbToY gives y = 0.
    EXPECT_DOUBLE_EQ (EqCurve::dbToY (curve.lowGain(), h), 0.0);

    // A press more than 60 px from every handle changes nothing.
    auto& wide = strip.getEqCurve();
    // The same curve, resized so the press below can lie more than 60 px from every handle.
    wide.setSize (1000, 70);
    const auto before = model.findTrack (track).createCopy();
    // The press lands at (400, 5) and moves to (420, 60).
    UiTest::drag (wide, { 400.0f, 5.0f }, { { 420.0f, 60.0f } });
    // Compared with a deep copy taken before the press, the whole track subtree is unchanged.
    EXPECT_TRUE (model.findTrack (track).isEquivalentTo (before));
}

TEST_F (MixerViewTest, TheMasterStripWritesTheMasterAndStoresNoMidFrequency)
{
    mixer.refreshStrips();
    auto& master = *mixer.getMasterStrip();
    auto& curve = master.getEqCurve();
    const double w = curve.getWidth(), h = curve.getHeight();

    // The press is at 1000 Hz and half height, where the mid handle sits. The drag goes to 4000 Hz
    // and -9 dB.
    UiTest::drag (curve, { (float) EqCurve::freqToX (1000.0, w), (float) (h / 2) },
                  { { (float) EqCurve::freqToX (4000.0, w), (float) EqCurve::dbToY (-9.0, h) } });
    EXPECT_NEAR ((double) model.master()[IDs::eqMidGain], -9.0, 1.0e-3);
    // The gain moves, but the master's mid frequency stays at 1000 Hz whatever x the drag reaches,
    // and its knob is disabled.
    EXPECT_DOUBLE_EQ ((double) model.master()[IDs::eqMidFreq], 1000.0);
    EXPECT_FALSE (master.getMidFreqKnob().isEnabled());

    master.getFader().setValue (0.0, juce::sendNotificationSync);
    // The fader's range is 0 to 2 in linear gain, and both ends are written as they are.
    EXPECT_DOUBLE_EQ ((double) model.master()[IDs::vol], 0.0) << "the fader's bottom is silence";
    master.getFader().setValue (2.0, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ ((double) model.master()[IDs::vol], 2.0);
}

TEST_F (MixerViewTest, ControlsWriteTheirTrackAndTypedValuesStayInRange)
{
    const int track = model.addTrack ("Hat");
    mixer.refreshStrips();
    auto& strip = *mixer.findStrip (track);
    const auto node = model.findTrack (track);

    UiTest::click (strip.getMuteButton(), 5.0f, 5.0f);
    UiTest::click (strip.getSoloButton(), 5.0f, 5.0f);
    EXPECT_TRUE ((bool) node[IDs::mute]);
    EXPECT_TRUE ((bool) node[IDs::solo]);
    // A second click on mute clears it. Solo keeps the state from its single click.
    UiTest::click (strip.getMuteButton(), 5.0f, 5.0f);
    EXPECT_FALSE ((bool) node[IDs::mute]);

    strip.getPanKnob().setValue (0.35, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ ((double) node[IDs::pan], 0.35);

    struct Typed { juce::Slider* slider; juce::String text; juce::Identifier property; double stored; };
    // Fader values clamp to 0 to 2. The EQ gains clamp to ±18 dB and the mid frequency to 100 to
    // 8000 Hz. The cases run in order: "loud" expects 0 because the case before it stored 0 and
    // unreadable text changes nothing.
    const Typed cases[] = {
        { &strip.getFader(), overflowingNumber, IDs::vol, 2.0 },
        { &strip.getFader(), "-6", IDs::vol, std::pow (10.0, -6.0 / 20.0) },   // decibels
        { &strip.getFader(), "-inf", IDs::vol, 0.0 },
        { &strip.getFader(), "+20 dB", IDs::vol, 2.0 },
        { &strip.getFader(), "-" + overflowingNumber, IDs::vol, 0.0 },
        { &strip.getFader(), "loud", IDs::vol, 0.0 },   // no number: unchanged
        { &strip.getLowKnob(), overflowingNumber, IDs::eqLowGain, 18.0 },
        { &strip.getHighKnob(), "-" + overflowingNumber, IDs::eqHighGain, -18.0 },
        { &strip.getMidFreqKnob(), overflowingNumber, IDs::eqMidFreq, 8000.0 },
        { &strip.getMidFreqKnob(), "20", IDs::eqMidFreq, 100.0 },
    };
    for (const auto& c : cases)
    {
        typeInto (*c.slider, c.text);
        const double stored = node[c.property];
        // Checked first, so an infinite value cannot pass just by being compared.
        EXPECT_TRUE (std::isfinite (stored)) << c.property.toString() << " " << c.text.substring (0, 8);
        // Only the first 8 characters go in the message, so the 400-digit strings do not flood the
        // output.
        EXPECT_DOUBLE_EQ (stored, c.stored) << c.property.toString() << " " << c.text.substring (0, 8);
    }
}

TEST_F (MixerViewTest, APeakBetweenTwoPollsIsShownThenFallsToRest)
{
    // The spike sits in one 256-frame block in the middle of a poll interval.
    const int track = trackWithSpike (256 * 40 + 100, 256 * 60);
    mixer.refreshStrips();
    engine.play();
    // Blocks 0 to 35, all silent.
    render (36);            // the gain ramps settle
    mixer.timerCallback();  // the poll before the spike
    // Sixty more polls with no audio between them let any meter fall fully to zero before the
    // spike.
    for (int i = 0; i < 60; ++i)
        mixer.timerCallback();
    ASSERT_EQ (mixer.findStrip (track)->getMeterLevel(), 0.0f);
    ASSERT_EQ (mixer.getMasterStrip()->getMeterLevel(), 0.0f);

    // Blocks 36 to 43. Block 40 holds the spike.
    render (8);             // the spike in block 40, then three silent blocks
    // The engine's own level is that of the last block only. The poll below still has to show the
    // spike.
    ASSERT_EQ (engine.getTrackLevel (track), 0.0f) << "the last block alone is silent";

    const auto repaintsBefore = mixer.getMeterRepaintCount();
    mixer.timerCallback();
    auto& strip = *mixer.findStrip (track);
    // The track reads 0.8 * sqrt(0.5), about 0.566, and the master reads 0.4.
    EXPECT_NEAR (strip.getMeterLevel(), 0.8f * std::sqrt (0.5f), 0.01f);
    EXPECT_NEAR (mixer.getMasterStrip()->getMeterLevel(), 0.4f, 0.01f);
    // Exactly the two meters that moved are repainted. The other strips are not.
    EXPECT_EQ (mixer.getMeterRepaintCount() - repaintsBefore, 2) << "the track's meter and the master's";

    // The bars are really drawn, both sides: lit pixels fill each bar's lower part
    // (less the scale's marks and the hold line drawn across it).
    const auto image = UiTest::paint (strip.getMeter());
    for (int side = 0; side < 2; ++side)
    {
        const auto area = strip.getMeter().getBarArea (side);
        // The bar's expected length comes from the meter's stored level, and must be over half the
        // bar's height.
        const int expectedHeight = LevelMeter::barLength (strip.getMeter().getLevel (side), area.getHeight());
        EXPECT_GT (expectedHeight, area.getHeight() / 2);
        const int lit = UiTest::countNear (image, area, LevelMeter::barColour())
                      + UiTest::countNear (image, area, LevelMeter::hotColour());
        // Lit pixels may fall short of a full bar by up to 6 rows. That room covers the scale
        // marks and the hold line.
        EXPECT_LE (lit, expectedHeight * area.getWidth()) << side;
        EXPECT_GE (lit, (expectedHeight - 6) * area.getWidth()) << side;
        // The region from the top down to one row above the bar holds no bar colour.
        EXPECT_EQ (UiTest::countNear (image, area.withHeight (area.getHeight() - expectedHeight - 1),
                                      LevelMeter::barColour()), 0) << "nothing lit above the bar";
    }
    // 0.566 is under 0 dBFS, so the clip light stays off.
    EXPECT_FALSE (strip.getMeter().isClipped());

    // With the transport stopped the meters fall and then stay at rest: no repaints.
    engine.stop();
    for (int i = 0; i < 120; ++i)
    {
        render (1);
        mixer.timerCallback();
    }
    // After 120 polls the meter has fallen to zero.
    EXPECT_EQ (strip.getMeterLevel(), 0.0f);
    const auto atRest = mixer.getMeterRepaintCount();
    for (int i = 0; i < 200; ++i)
    {
        render (1);
        mixer.timerCallback();
    }
    // Once at rest, further polls that draw nothing new cause no repaints.
    EXPECT_EQ (mixer.getMeterRepaintCount(), atRest);
}

TEST_F (MixerViewTest, StripsFollowTheModelAndSurviveEditsOfOtherTracks)
{
    const int a = model.addTrack ("A"), b = model.addTrack ("B"), c = model.addTrack ("C");
    model.commitChanges();
    // No refreshStrips call is made here. The strips came from the model's change notification
    // after commitChanges.
    ASSERT_EQ (mixer.getStrips().size(), 3u) << "the notification alone made the strips";

    auto* master = mixer.getMasterStrip();
    for (auto& s : mixer.getStrips())
        s->getProperties().set ("marked", true);
    auto order = [&]
    {
        juce::Array<int> ids;
        for (auto& s : mixer.getStrips())
            ids.add (s->getTrackId());
        return ids;
    };
    // True only if a strip exists for the track and it still carries the mark.
    auto kept = [&] (int trackId) { auto* s = mixer.findStrip (trackId); return s != nullptr && s->getProperties().contains ("marked"); };

    // Faders showing what the tree does not (as in mid-drag) tell which strips
    // were read again.
    mixer.findStrip (a)->getFader().setValue (1.9, juce::dontSendNotification);
    master->getFader().setValue (1.8, juce::dontSendNotification);
    auto untouched = [&]
    {
        return std::abs (mixer.findStrip (a)->getFader().getValue() - 1.9) < 1.0e-9
            && std::abs (master->getFader().getValue() - 1.8) < 1.0e-9;
    };

    struct Step
    {
        const char* what;
        std::function<void()> edit;
        std::function<void()> check;
    };
    const Step steps[] = {
        { "another track's volume", [&] { model.setTrackVol (b, 0.3); },
          [&] { EXPECT_DOUBLE_EQ (mixer.findStrip (b)->getFader().getValue(), 0.3); EXPECT_TRUE (untouched()); } },
        { "another track's name", [&] { model.setTrackName (c, "Cello"); },
          [&] { EXPECT_EQ (mixer.findStrip (c)->getNameLabel().getText(), "Cello"); EXPECT_TRUE (untouched()); } },
        { "another track's mute", [&] { model.setTrackMute (c, true); },
          [&] { EXPECT_TRUE (mixer.findStrip (c)->getMuteButton().getToggleState()); EXPECT_TRUE (untouched()); } },
        { "a clip and an effect", [&] { model.addClip (a, librarySample (2.0), 0.0, 2.0); model.addFx (b, "delay"); },
          [&] { EXPECT_TRUE (untouched()); } },
        { "a track added", [&] { model.addTrack ("D"); },
          [&] {
              ASSERT_EQ (mixer.getStrips().size(), 4u);
              EXPECT_EQ (mixer.getStrips()[3]->getNameLabel().getText(), "D");
              EXPECT_EQ (mixer.getStrips()[3]->getX(), 6 + 133 * 3);
              EXPECT_EQ (master->getX(), 1200 - 132 - 6) << "pinned right";
              EXPECT_TRUE (untouched());
          } },
        { "a track removed", [&] { model.removeTrack (b); },
          [&] {
              // After b is removed the order is a, c, then D. D's id is read from the strip
              // itself.
              EXPECT_EQ (order(), juce::Array<int> ({ a, c, mixer.getStrips()[2]->getTrackId() }));
              EXPECT_EQ (mixer.findStrip (b), nullptr);
              // c moves into the freed slot: 6 + 133 = 139.
              EXPECT_EQ (mixer.findStrip (c)->getX(), 6 + 133) << "laid out again";
              EXPECT_TRUE (untouched());
          } },
        { "its removal undone", [&] { model.performUndo(); },
          [&] {
              ASSERT_EQ (order().size(), 4);
              EXPECT_EQ (order()[1], b) << "back in its place";
              // The undone track gets a new, unmarked strip, which reads b's 0.3 volume from the
              // tree.
              EXPECT_FALSE (kept (b)) << "a new strip for it";
              EXPECT_DOUBLE_EQ (mixer.findStrip (b)->getFader().getValue(), 0.3);
          } },
        { "the master's volume", [&] { model.setMasterVol (0.5); },
          [&] {
              EXPECT_DOUBLE_EQ (master->getFader().getValue(), 0.5);
              // A master edit re-reads only the master. Track a's fader still shows 1.9.
              EXPECT_NEAR (mixer.findStrip (a)->getFader().getValue(), 1.9, 1.0e-9);
          } },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.edit();
        model.commitChanges();
        step.check();
        // Checked after every step, so no edit of another track rebuilds a or c.
        EXPECT_TRUE (kept (a) && kept (c)) << "the other strips are the same objects";
        EXPECT_EQ (mixer.getMasterStrip(), master);
        // Because of this, performUndo above reverses only the removal.
        nextStep();   // each step its own undo step
    }

    // Another project: its tracks, and the master read afresh.
    model.newProject();
    model.addTrack ("New");
    model.commitChanges();
    ASSERT_EQ (mixer.getStrips().size(), 1u);
    EXPECT_EQ (mixer.getStrips()[0]->getNameLabel().getText(), "New");
    // The master strip object is kept, but it reads the new project's default volume.
    EXPECT_DOUBLE_EQ (master->getFader().getValue(), 1.0);
}

TEST (LevelMeter, RepaintsOnlyWhenWhatItDrawsMoves)
{
    LevelMeter meter;
    meter.setSize (90, 12);   // the toolbar's: 82 px of bar, then the clip light
    // 8 px of the 90 px width go to the clip light.
    ASSERT_EQ (meter.getBarArea (0).getWidth(), 82);

    // Bar lengths on the dB scale: 0.5 (-6 dB) at 63 %, the top at +6 dB.
    struct Step { float level; float stored; int length; bool repaint; };
    // 0.5 gives 52 px, since 63 % of 82 is 51.7. 0.5001 gives the same length, so it causes no
    // repaint. 3.0 and 2.5 both store the 2.0 top. NaN stores 0 and repaints because the bar
    // shrinks. -1 stores 0 with nothing to redraw.
    const Step steps[] = {
        { 0.0f, 0.0f, 0, false },
        { 0.5f, 0.5f, 52, true },
        { 0.5001f, 0.5001f, 52, false },
        { 0.56f, 0.56f, 54, true },
        { 3.0f, 2.0f, 82, true },
        { 2.5f, 2.0f, 82, false },
        { std::nanf (""), 0.0f, 0, true },
        { -1.0f, 0.0f, 0, false },
    };
    for (const auto& s : steps)
    {
        const auto before = meter.getRepaintCount();
        meter.setLevels (s.level, 0.0f);
        EXPECT_FLOAT_EQ (meter.getLevel (0), s.stored) << s.level;
        EXPECT_EQ (LevelMeter::barLength (meter.getLevel (0), 82), s.length) << s.level;
        // Each step allows exactly one repaint or none, even when the clip light changes with the
        // bar.
        EXPECT_EQ (meter.getRepaintCount() - before, s.repaint ? 1 : 0) << s.level;
    }
    EXPECT_FLOAT_EQ (meter.getLevel (1), 0.0f) << "the sides are apart";

    // Over 0 dBFS lit the clip light, which stays lit through quiet ticks and goes
    // out only when clicked.
    EXPECT_TRUE (meter.isClipped());
    auto image = UiTest::paint (meter);
    const auto light = meter.getClipLightArea();
    EXPECT_EQ (UiTest::pixel (image, light.getCentreX(), light.getCentreY()).getRed(), 255);
    for (int i = 0; i < 5; ++i)
        meter.setLevels (0.1f, 0.1f);
    EXPECT_TRUE (meter.isClipped());
    const auto beforeClick = meter.getRepaintCount();
    UiTest::click (meter, (float) light.getCentreX(), (float) light.getCentreY());
    EXPECT_FALSE (meter.isClipped());
    // The click clears the light with a single repaint.
    EXPECT_EQ (meter.getRepaintCount() - beforeClick, 1);
    image = UiTest::paint (meter);
    EXPECT_LT (UiTest::pixel (image, light.getCentreX(), light.getCentreY()).getRed(), 100);

    // The peak-hold line waits, then falls; the bar below it is drawn apart.
    for (int i = 0; i < 80; ++i)
        meter.setLevels (0.0f, 0.0f);
    meter.setLevels (0.8f, 0.8f);
    // For holdTicks quiet ticks the hold stays at the peak, and it starts to fall on the next one.
    for (int i = 0; i < LevelMeter::holdTicks; ++i)
        meter.setLevels (0.05f, 0.05f);
    EXPECT_FLOAT_EQ (meter.getHold (0), 0.8f) << "held for a second";
    EXPECT_FLOAT_EQ (meter.getHold (1), 0.8f);
    meter.setLevels (0.05f, 0.05f);
    EXPECT_LT (meter.getHold (0), 0.8f);
    image = UiTest::paint (meter);
    const auto bar = meter.getBarArea (0);
    // The hold line's last pixel is at the bar's x plus the hold's bar length, minus 1.
    const int holdX = bar.getX() + LevelMeter::barLength (meter.getHold (0), bar.getWidth()) - 1;
    EXPECT_GT (UiTest::pixel (image, holdX, bar.getCentreY()).getBrightness(), 0.7f) << "the hold line";
    // Near the bar's start the bar colour shows, not the hold line.
    EXPECT_TRUE (UiTest::near (UiTest::pixel (image, bar.getX() + 2, bar.getCentreY()), LevelMeter::barColour()));

    // Falling to rest, then no more repaints.
    for (int i = 0; i < 80; ++i)
        meter.setLevels (0.0f, 0.0f);
    // Eighty silent ticks take the hold all the way to zero.
    EXPECT_EQ (meter.getHold (0), 0.0f);
    const auto atRest = meter.getRepaintCount();
    for (int i = 0; i < 100; ++i)
        meter.setLevels (0.0f, 0.0f);
    EXPECT_EQ (meter.getRepaintCount(), atRest);
}

TEST (LevelMeter, VerticalMetersGrowUpwardsWithTheLightOnTop)
{
    // `true` makes the meter vertical: bars grow upwards and the clip light sits on top.
    LevelMeter meter (true);
    meter.setSize (12, 208);
    const auto left = meter.getBarArea (0), right = meter.getBarArea (1);
    // 8 of the 208 px go to the light at y = 0. The two bars sit side by side.
    EXPECT_EQ (left.getHeight(), 200);
    EXPECT_LE (left.getRight(), right.getX());
    EXPECT_EQ (meter.getClipLightArea().getY(), 0);

    meter.setLevels (0.2f, 1.0f);
    const auto image = UiTest::paint (meter);
    const int leftLength = LevelMeter::barLength (0.2f, 200), rightLength = LevelMeter::barLength (1.0f, 200);
    EXPECT_LT (leftLength, rightLength);
    // Each side lit from the bottom to its own length, and unlit just above.
    EXPECT_TRUE (UiTest::near (UiTest::pixel (image, left.getX() + 1, left.getBottom() - 2), LevelMeter::barColour()));
    // 3 px above the left bar's length the pixel is not bar colour.
    EXPECT_FALSE (UiTest::near (UiTest::pixel (image, left.getX() + 1, left.getBottom() - leftLength - 3), LevelMeter::barColour()));
    // Near its top, the full-scale right bar is drawn in the hot colour.
    EXPECT_TRUE (UiTest::near (UiTest::pixel (image, right.getX() + 1, right.getBottom() - rightLength + 3), LevelMeter::hotColour()));
    EXPECT_TRUE (meter.isClipped()) << "0 dBFS is a clip";
}

TEST_F (MixerViewTest, ScreenshotOfEightTracksAndTheMaster)
{
    TessikLNF lnf;
    mixer.setLookAndFeel (&lnf);
    // At 1240 px wide, the 1076 px of track strips fit left of the master at x = 1102.
    mixer.setSize (1240, 560);   // every strip and the master without scrolling

    const char* names[] = { "Kick", "Bass", "Hats", "Clap", "Pad", "Lead", "Vox", "FX" };
    for (int i = 0; i < 8; ++i)
    {
        const int t = model.addTrack (names[i]);
        // Volumes run from 0.4 to 1.45 and pans from -0.8 to 0.6. The mid frequency steps 700 Hz
        // from 300 Hz.
        model.setTrackVol (t, 0.4 + 0.15 * i);
        model.setTrackPan (t, -0.8 + 0.2 * i);
        model.setTrackEqLow (t, i % 3 == 0 ? 6.0 : -3.0);
        model.setTrackEqMid (t, -9.0 + 2.5 * i);
        model.setTrackMidFreq (t, 300.0 + 700.0 * i);
        model.setTrackEqHigh (t, i % 2 == 0 ? 4.0 : -6.0);
        // Only track 3, "Clap", is muted.
        model.setTrackMute (t, i == 3);

        juce::AudioBuffer<float> tone (1, 44100);
        for (int f = 0; f < tone.getNumSamples(); ++f)
            tone.setSample (0, f, (0.15f + 0.1f * (float) i) * std::sin ((float) f * 0.05f));
        model.addClip (t, model.getSampleStore().addSynth ("tone", tone, rate)->id, 0.0, 2.0);
    }
    model.setMasterEqHigh (3.0);
    mixer.refreshStrips();

    engine.play();
    render (40);
    // One poll after 40 blocks loads the meters before the paint.
    mixer.timerCallback();

    const auto image = UiTest::paint (mixer);
    UiTest::saveScreenshot (image, "mixer_8_tracks");
    // Reset before `lnf` goes out of scope, so the mixer does not keep pointing at it.
    mixer.setLookAndFeel (nullptr);

    // A playing, unmuted track shows its meter; the muted one does not.
    auto meterPixels = [&] (int track)
    {
        auto* s = mixer.findStrip (track);
        // The meter area is shifted by the strip's position into the mixer image's coordinates.
        // Lit meter pixels are counted by the accent2 colour.
        return UiTest::countNear (image, s->getMeterArea() + s->getPosition(), Theme::accent2);
    };
    const int kick = mixer.getStrips()[0]->getTrackId();
    // Strips follow the order the tracks were added, so strip 3 is the muted Clap.
    const int clap = mixer.getStrips()[3]->getTrackId();
    EXPECT_GT (meterPixels (kick), 0);
    EXPECT_EQ (meterPixels (clap), 0);
}
