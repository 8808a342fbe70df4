#include "mixer/ChannelStrip.h"
#include "mixer/ValueGuard.h"
#include "model/ProjectModel.h"
#include "model/TreeRead.h"
#include "engine/AudioEngine.h"
#include "look/Theme.h"
#include <cmath>
#include <limits>

namespace
{
    const juce::Colour masterFill { 30, 26, 40 };
    const juce::Colour trackFill { 23, 25, 34 };
    const juce::Colour outline = juce::Colours::white.withAlpha (0.08f);
    const juce::Colour meterTrough = juce::Colours::black;
    const juce::Colour meterBar = Theme::accent2;
    const juce::Colour captionColour = juce::Colours::grey;
}

void ChannelStrip::StripLNF::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                             const juce::Colour& backgroundColour,
                                                             bool highlighted, bool down)
{
    auto bounds = button.getLocalBounds().toFloat().reduced (0.5f);
    // The colour passed in is already the on-colour when the toggle is on.
    auto fill = buttonFillColour (backgroundColour, false, highlighted, down);
    g.setColour (fill);
    g.fillRoundedRectangle (bounds, cornerRadius);
    g.setColour (juce::Colours::white.withAlpha (highlighted ? 0.12f : 0.05f));
    g.drawRoundedRectangle (bounds, cornerRadius, 1.0f);
}

void ChannelStrip::StripLNF::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                               float startAngle, float endAngle, juce::Slider& slider)
{
    const auto bounds = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (2.0f);
    const float radius = juce::jmin (bounds.getWidth(), bounds.getHeight()) / 2.0f;
    const float lineW = juce::jmin (4.0f, radius * 0.3f);
    const float arcRadius = radius - lineW * 0.5f;
    const float toAngle = startAngle + sliderPos * (endAngle - startAngle);
    const auto centre = bounds.getCentre();

    auto arc = [&] (float to, juce::Colour colour)
    {
        juce::Path p;
        p.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, startAngle, to, true);
        g.setColour (colour);
        g.strokePath (p, juce::PathStrokeType (lineW, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    };
    arc (endAngle, slider.findColour (juce::Slider::rotarySliderOutlineColourId));
    if (slider.isEnabled())
        arc (toAngle, slider.findColour (juce::Slider::rotarySliderFillColourId));

    const juce::Point<float> thumb (centre.x + arcRadius * std::cos (toAngle - juce::MathConstants<float>::halfPi),
                                    centre.y + arcRadius * std::sin (toAngle - juce::MathConstants<float>::halfPi));
    g.setColour (slider.findColour (juce::Slider::thumbColourId).withMultipliedAlpha (slider.isEnabled() ? 1.0f : 0.4f));
    g.fillEllipse (juce::Rectangle<float> (lineW * 2.0f, lineW * 2.0f).withCentre (thumb));
}

ChannelStrip::ChannelStrip (ProjectModel& m, AudioEngine& e, int id, bool isMaster)
    : model (m), engine (e), trackId (id), master (isMaster)
{
    setOpaque (true);

    nameLabel.setJustificationType (juce::Justification::centred);
    nameLabel.setFont (juce::Font (12.0f, juce::Font::bold));
    addAndMakeVisible (nameLabel);

    addAndMakeVisible (curve);

    for (auto* knob : { &lowKnob, &midKnob, &highKnob })
        setUpKnob (*knob, -eqRangeDb, eqRangeDb, eqStepDb, 40, true);
    setUpKnob (midFreqKnob, midFreqMin, midFreqMax, 1.0, 46, true);
    midFreqKnob.setSkewFactorFromMidPoint (midFreqSkewMid);
    midFreqKnob.setValue (EqCurve::defaultMidFreq, juce::dontSendNotification);

    for (auto* caption : { &lowCaption, &midCaption, &highCaption })
    {
        caption->setFont (juce::Font (9.0f));
        caption->setJustificationType (juce::Justification::centred);
        caption->setColour (juce::Label::textColourId, captionColour);
        addAndMakeVisible (*caption);
    }

    lowKnob.onValueChange  = [this] { setEq (0, lowKnob.getValue()); };
    midKnob.onValueChange  = [this] { setEq (1, midKnob.getValue()); };
    highKnob.onValueChange = [this] { setEq (2, highKnob.getValue()); };
    midFreqKnob.onValueChange = [this] { setMidFreq (midFreqKnob.getValue()); };

    fader.setSliderStyle (juce::Slider::LinearVertical);
    fader.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 44, 16);
    fader.setRange (0.0, volMax, volStep);
    fader.setValue (1.0, juce::dontSendNotification);
    fader.onValueChange = [this] { sendVolume (fader.getValue()); };
    addAndMakeVisible (fader);
    for (auto* s : { &lowKnob, &midKnob, &highKnob, &midFreqKnob, &fader })
        gesture.attach (*s);

    if (! master)
    {
        setUpKnob (panKnob, -1.0, 1.0, panStep, 40, false);
        panKnob.onValueChange = [this] { sendPan (panKnob.getValue()); };
        gesture.attach (panKnob);

        for (auto* b : { &muteButton, &soloButton })
        {
            b->setClickingTogglesState (true);
            b->setLookAndFeel (&stripLnf.get());
            addAndMakeVisible (*b);
        }
        muteButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::orange);
        soloButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::yellow);
        soloButton.setColour (juce::TextButton::textColourOnId, juce::Colours::black);
        muteButton.onClick = [this] { model.setTrackMute (trackId, muteButton.getToggleState()); };
        soloButton.onClick = [this] { model.setTrackSolo (trackId, soloButton.getToggleState()); };
    }
    else
    {
        // The master has no mid-frequency setter: its knob shows the stored value
        // but cannot move, and the curve's mid handle moves in gain only.
        midFreqKnob.setEnabled (false);
    }

    curve.lowGain  = [this] { return getNodeDb (IDs::eqLowGain); };
    curve.midGain  = [this] { return getNodeDb (IDs::eqMidGain); };
    curve.highGain = [this] { return getNodeDb (IDs::eqHighGain); };
    curve.midFreq  = [this] { return TreeRead::readDouble (getNode(), IDs::eqMidFreq, EqCurve::defaultMidFreq); };
    curve.setLowGain  = [this] (double db) { setEq (0, db); };
    curve.setMidGain  = [this] (double db) { setEq (1, db); };
    curve.setHighGain = [this] (double db) { setEq (2, db); };
    if (! master)
        curve.setMidFreq = [this] (double hz) { setMidFreq (hz); };

    refresh();
}

ChannelStrip::~ChannelStrip()
{
    for (juce::Component* c : { (juce::Component*) &muteButton, (juce::Component*) &soloButton,
                                (juce::Component*) &lowKnob, (juce::Component*) &midKnob, (juce::Component*) &highKnob,
                                (juce::Component*) &midFreqKnob, (juce::Component*) &panKnob })
        c->setLookAndFeel (nullptr);
}

void ChannelStrip::setUpKnob (juce::Slider& knob, double minimum, double maximum, double step,
                              int boxWidth, bool editable)
{
    knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, ! editable, boxWidth, 14);
    knob.setRange (minimum, maximum, step);
    knob.setValue (0.0, juce::dontSendNotification);
    knob.setLookAndFeel (&stripLnf.get());
    addAndMakeVisible (knob);
}

//==============================================================================
juce::ValueTree ChannelStrip::getNode() const
{
    return master ? model.master() : model.findTrack (trackId);
}

double ChannelStrip::getNodeDb (const juce::Identifier& property) const
{
    return TreeRead::readDouble (getNode(), property, 0.0);
}

void ChannelStrip::refresh()
{
    const auto node = getNode();
    if (! node.isValid())
        return;

    using namespace TreeRead;
    nameLabel.setText (master ? juce::String ("MASTER") : readString (node, IDs::name), juce::dontSendNotification);
    lowKnob.setValue (readDouble (node, IDs::eqLowGain, 0.0), juce::dontSendNotification);
    midKnob.setValue (readDouble (node, IDs::eqMidGain, 0.0), juce::dontSendNotification);
    highKnob.setValue (readDouble (node, IDs::eqHighGain, 0.0), juce::dontSendNotification);
    midFreqKnob.setValue (readDouble (node, IDs::eqMidFreq, EqCurve::defaultMidFreq), juce::dontSendNotification);
    fader.setValue (readDouble (node, IDs::vol, 1.0), juce::dontSendNotification);

    if (! master)
    {
        panKnob.setValue (readDouble (node, IDs::pan, 0.0), juce::dontSendNotification);
        muteButton.setToggleState (readBool (node, IDs::mute, false), juce::dontSendNotification);
        soloButton.setToggleState (readBool (node, IDs::solo, false), juce::dontSendNotification);
    }

    // The curve is the costly part of the strip to paint: only when it changed.
    const std::array<double, 4> eq { readDouble (node, IDs::eqLowGain, 0.0), readDouble (node, IDs::eqMidGain, 0.0),
                                     readDouble (node, IDs::eqHighGain, 0.0),
                                     readDouble (node, IDs::eqMidFreq, EqCurve::defaultMidFreq) };
    if (eq != drawnEq)
    {
        drawnEq = eq;
        curve.repaint();
    }
}

void ChannelStrip::setEq (int band, double db)
{
    const auto safe = ValueGuard::limit (db, -eqRangeDb, eqRangeDb);
    if (! safe)
        return;

    if (master)
    {
        if (band == 0)      model.setMasterEqLow (*safe);
        else if (band == 1) model.setMasterEqMid (*safe);
        else if (band == 2) model.setMasterEqHigh (*safe);
    }
    else
    {
        if (band == 0)      model.setTrackEqLow (trackId, *safe);
        else if (band == 1) model.setTrackEqMid (trackId, *safe);
        else if (band == 2) model.setTrackEqHigh (trackId, *safe);
    }
    refresh();
}

void ChannelStrip::setMidFreq (double hz)
{
    if (! master)
        if (const auto safe = ValueGuard::limit (hz, midFreqMin, midFreqMax))
            model.setTrackMidFreq (trackId, *safe);
    refresh();
}

void ChannelStrip::sendVolume (double value)
{
    const auto safe = ValueGuard::limit (value, 0.0, volMax);
    if (! safe)
        return;
    if (master)
        model.setMasterVol (*safe);
    else
        model.setTrackVol (trackId, *safe);
}

void ChannelStrip::sendPan (double value)
{
    if (const auto safe = ValueGuard::limit (value, -1.0, 1.0))
        model.setTrackPan (trackId, *safe);
}

//==============================================================================
int ChannelStrip::meterBarHeight (float lvl, int areaHeight)
{
    if (! std::isfinite (lvl) || areaHeight <= 0)
        return 0;
    return juce::roundToInt ((float) areaHeight * juce::jlimit (0.0f, 1.0f, lvl));
}

bool ChannelStrip::updateMeter()
{
    float peak = master ? engine.takeMasterPeak() : engine.takeTrackPeak (trackId);
    if (! std::isfinite (peak))
        peak = 0.0f;

    level = juce::jmax (peak, level * meterDecay);
    if (level < restLevel)
        level = 0.0f;   // at rest: no endless decay towards denormals

    const int height = meterBarHeight (level, meterArea.getHeight());
    if (height == drawnMeterHeight)
        return false;

    drawnMeterHeight = height;
    repaint (meterArea);
    return true;
}

//==============================================================================
void ChannelStrip::paint (juce::Graphics& g)
{
    g.fillAll (master ? masterFill : trackFill);

    // The outline as four integer fills: drawRect builds an edge table of the whole
    // strip even when only a meter is being repainted, which made a meter tick
    // cost 20 microseconds per strip.
    const auto r = getLocalBounds();
    g.setColour (outline);
    g.fillRect (r.withHeight (1));
    g.fillRect (r.withTop (r.getBottom() - 1));
    g.fillRect (r.withWidth (1).reduced (0, 1));
    g.fillRect (r.withLeft (r.getRight() - 1).reduced (0, 1));

    g.setColour (meterTrough);
    g.fillRect (meterArea);
    g.setColour (meterBar);
    g.fillRect (meterArea.withTop (meterArea.getBottom() - drawnMeterHeight));
}

void ChannelStrip::resized()
{
    auto r = getLocalBounds().reduced (margin);

    nameLabel.setBounds (r.removeFromTop (nameHeight));
    r.removeFromTop (gap);
    curve.setBounds (r.removeFromTop (curveHeight));
    r.removeFromTop (gap);

    auto knobRow = r.removeFromTop (knobRowHeight);
    const int third = knobRow.getWidth() / 3;
    juce::Slider* knobs[] = { &lowKnob, &midKnob, &highKnob };
    juce::Label* captions[] = { &lowCaption, &midCaption, &highCaption };
    for (int i = 0; i < 3; ++i)
    {
        auto column = i < 2 ? knobRow.removeFromLeft (third) : knobRow;
        captions[i]->setBounds (column.removeFromTop (knobCaptionHeight));
        knobs[i]->setBounds (column);
    }

    midFreqKnob.setBounds (r.removeFromTop (midFreqHeight).reduced (r.getWidth() / 4, 0));
    r.removeFromTop (gap);

    if (! master)
    {
        panKnob.setBounds (r.removeFromTop (panHeight).reduced (r.getWidth() / 4, 0));
        auto buttons = r.removeFromTop (buttonRowHeight);
        muteButton.setBounds (buttons.removeFromLeft (buttons.getWidth() / 2).reduced (2));
        soloButton.setBounds (buttons.reduced (2));
        r.removeFromTop (gap);
    }

    meterArea = r.removeFromRight (meterWidth).reduced (0, meterInset);
    fader.setBounds (r);
    drawnMeterHeight = meterBarHeight (level, meterArea.getHeight());
}
