/*
 * Builds one mixer strip for a track or the master and keeps it in step with the project model.
 * The constructor creates the knobs, fader, buttons and EQ curve, then wires each control's change
 * callback to a setter that limits the value, writes it to the model and, for EQ, calls refresh so
 * knobs and curve follow. refresh reads the node back into the controls without notifications, so
 * reading never writes. A timer elsewhere calls updateMeter each tick, and resized shares vertical
 * space between the EQ, the buttons and the fader, with the meter and dB scale aligned to the
 * fader's travel.
 */
#include "mixer/ChannelStrip.h"
#include "mixer/ValueGuard.h"
#include "model/ProjectModel.h"
#include "model/TreeRead.h"
#include "engine/AudioEngine.h"
#include "look/Theme.h"
#include "mixer/GainScale.h"
#include <cmath>
#include <limits>

namespace
{
    const juce::Colour masterFill { 30, 26, 40 };
    const juce::Colour trackFill { 23, 25, 34 };
    const juce::Colour outline = juce::Colours::white.withAlpha (0.08f);
    const juce::Colour captionColour = juce::Colours::grey;
    const juce::Colour scaleColour = juce::Colours::white.withAlpha (0.45f);

    // Bipolar knobs (pan, EQ gains) draw their arc from the centre.
    const juce::Identifier bipolarProperty { "bipolar" };
}

// The value is clamped before rounding, so -0.5 gives "L50", 1.7 gives "R100", and 0.004 rounds to
// 0 and gives "C".
juce::String ChannelStrip::panText (double pan)
{
    const int percent = juce::roundToInt (juce::jlimit (-1.0, 1.0, pan) * 100.0);
    if (percent == 0)
        return "C";
    return (percent < 0 ? "L" : "R") + juce::String (std::abs (percent));
}

// A leading L or R sets the side and the sign of the number is dropped ("R-30" gives 0.3); a bare
// number keeps its sign ("-50" gives -0.5). Text without a number reads as 0, and a non-finite
// result goes to 1 when positive and to -1 otherwise.
double ChannelStrip::panFromText (const juce::String& typed)
{
    const auto t = typed.trim().toUpperCase();
    if (t.isEmpty() || t == "C")
        return 0.0;
    const double side = t.startsWithChar ('L') ? -1.0 : 1.0;
    const bool named = t.startsWithChar ('L') || t.startsWithChar ('R');
    const double amount = (named ? t.substring (1) : t).getDoubleValue() / 100.0;
    const double pan = named ? side * std::abs (amount) : amount;
    return std::isfinite (pan) ? juce::jlimit (-1.0, 1.0, pan) : (pan > 0.0 ? 1.0 : -1.0);
}

juce::String ChannelStrip::freqText (double hz)
{
    if (hz >= 1000.0)
        return juce::String (hz / 1000.0, hz < 9995.0 ? 2 : 1) + " kHz";
    return juce::String (juce::roundToInt (hz)) + " Hz";
}

// Any "k" in the text multiplies by 1000, so "2.5k" and "2.5 kHz" both give 2500. There is no
// range limit here; the value passes through ValueGuard::limit in setMidFreq before it reaches the
// model.
double ChannelStrip::freqFromText (const juce::String& typed)
{
    const auto t = typed.trim().toLowerCase();
    const double value = t.getDoubleValue();
    return t.contains ("k") ? value * 1000.0 : value;
}

juce::String ChannelStrip::eqText (double db)
{
    // Rounding to tenths can give negative zero: -0.04 rounds to -0.0, which compares equal to 0.0
    // and is replaced by it, so the box shows "0.0 dB" and never "-0.0 dB". 2.96 shows "+3.0 dB".
    const double rounded = std::round (db * 10.0) / 10.0;
    return (rounded > 0.0 ? "+" : "") + juce::String (rounded == 0.0 ? 0.0 : rounded, 1) + " dB";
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

juce::Font ChannelStrip::StripLNF::getLabelFont (juce::Label& label)
{
    if (dynamic_cast<juce::Slider*> (label.getParentComponent()) != nullptr)
        return juce::Font (10.0f);
    return TessikLNF::getLabelFont (label);
}

void ChannelStrip::StripLNF::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                               float startAngle, float endAngle, juce::Slider& slider)
{
    const auto bounds = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (2.0f);
    const float radius = juce::jmin (bounds.getWidth(), bounds.getHeight()) / 2.0f;
    // The stroke is capped at 4 px and at 30 % of the radius, and the arc is inset by half the
    // stroke so it stays inside the bounds; a radius of 10 gives a 3 px line on an 8.5 px arc.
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
    {
        // For a bipolar knob the fill starts at the angle of value 0, which is the middle of the
        // pan range -1 to 1; min and max order the two angles so the arc is drawn whichever side
        // of 0 the value lies.
        const bool bipolar = slider.getProperties()[bipolarProperty];
        const float fromAngle = bipolar ? startAngle + (float) slider.valueToProportionOfLength (0.0) * (endAngle - startAngle)
                                        : startAngle;
        juce::Path p;
        p.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f,
                         juce::jmin (fromAngle, toAngle), juce::jmax (fromAngle, toAngle), true);
        g.setColour (slider.findColour (juce::Slider::rotarySliderFillColourId));
        g.strokePath (p, juce::PathStrokeType (lineW, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // Subtracting half pi makes the angle count from twelve o'clock, as the arcs do, before cos
    // and sin give the point. A disabled knob has no fill arc and its thumb is drawn at 40 %
    // alpha.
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

    // The knobs' change callbacks are attached only after this setup, so the silent setValue calls
    // here and in setUpKnob never write to the model.
    for (auto* knob : { &lowKnob, &midKnob, &highKnob })
    {
        setUpKnob (*knob, -eqRangeDb, eqRangeDb, eqStepDb, 42, true);
        knob->getProperties().set (bipolarProperty, true);
        knob->textFromValueFunction = [] (double db) { return eqText (db); };
        // getDoubleValue reads the leading number, so the box's own text "+3.0 dB" typed back
        // gives 3.
        knob->valueFromTextFunction = [] (const juce::String& t) { return t.getDoubleValue(); };
        knob->setDoubleClickReturnValue (true, eqDefault);
        knob->updateText();
    }
    setUpKnob (midFreqKnob, midFreqMin, midFreqMax, 1.0, 52, true);
    // The skew puts 1 kHz at the centre of the knob's travel over 100 to 8000 Hz.
    midFreqKnob.setSkewFactorFromMidPoint (midFreqSkewMid);
    midFreqKnob.textFromValueFunction = [] (double hz) { return freqText (hz); };
    midFreqKnob.valueFromTextFunction = [] (const juce::String& t) { return freqFromText (t); };
    midFreqKnob.setDoubleClickReturnValue (true, EqCurve::defaultMidFreq);
    midFreqKnob.setValue (EqCurve::defaultMidFreq, juce::dontSendNotification);
    midFreqKnob.updateText();

    for (auto* caption : { &lowCaption, &midCaption, &highCaption, &freqCaption, &panCaption })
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

    // The fader moves along the shared dB scale; its value stays the linear gain.
    fader.setSliderStyle (juce::Slider::LinearVertical);
    fader.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 60, faderBoxHeight);
    // The fader's position from 0 to 1 maps through GainScale to a linear gain, and the snapping
    // function clamps any gain to 0 to volMax, so the value the model receives stays linear.
    fader.setNormalisableRange ({ 0.0, volMax,
                                  [] (double, double, double p) { return GainScale::positionToGain (p); },
                                  [] (double, double, double g) { return GainScale::gainToPosition (g); },
                                  [] (double, double, double g) { return juce::jlimit (0.0, volMax, g); } });
    fader.textFromValueFunction = [] (double gain) { return GainScale::gainToText (gain); };
    fader.valueFromTextFunction = [this] (const juce::String& typed)
    {
        const auto gain = GainScale::textToGain (typed);
        if (! gain)
            return fader.getValue();   // no number: keep what was there
        // A non-finite gain becomes volMax.
        return std::isfinite (*gain) ? juce::jlimit (0.0, volMax, *gain) : volMax;
    };
    fader.setDoubleClickReturnValue (true, volDefault);
    fader.setValue (volDefault, juce::dontSendNotification);
    fader.updateText();
    // The callback is set after the default value is put in place, so that value is not sent to
    // the model.
    fader.onValueChange = [this] { sendVolume (fader.getValue()); };
    addAndMakeVisible (fader);
    addAndMakeVisible (meter);
    for (auto* s : { &lowKnob, &midKnob, &highKnob, &midFreqKnob, &fader })
        gesture.attach (*s);

    if (! master)
    {
        setUpKnob (panKnob, -1.0, 1.0, panStep, 42, true);
        panKnob.getProperties().set (bipolarProperty, true);
        panKnob.textFromValueFunction = [] (double pan) { return panText (pan); };
        panKnob.valueFromTextFunction = [] (const juce::String& t) { return panFromText (t); };
        panKnob.setDoubleClickReturnValue (true, panDefault);
        panKnob.updateText();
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
        // Each click has already toggled the button, so the new toggle state is what is written;
        // refresh later sets the state from the model without notification.
        muteButton.onClick = [this] { model.setTrackMute (trackId, muteButton.getToggleState()); };
        soloButton.onClick = [this] { model.setTrackSolo (trackId, soloButton.getToggleState()); };
    }
    else
    {
        // The master has no mid-frequency setter: its knob shows the stored value
        // but cannot move, and the curve's mid handle moves in gain only.
        midFreqKnob.setEnabled (false);
        panCaption.setVisible (false);
    }

    // The curve reads the node afresh on each call and writes through the same setters as the
    // knobs, so both views share one path to the model.
    curve.lowGain  = [this] { return getNodeDb (IDs::eqLowGain); };
    curve.midGain  = [this] { return getNodeDb (IDs::eqMidGain); };
    curve.highGain = [this] { return getNodeDb (IDs::eqHighGain); };
    curve.midFreq  = [this] { return TreeRead::readDouble (getNode(), IDs::eqMidFreq, EqCurve::defaultMidFreq); };
    curve.setLowGain  = [this] (double db) { setEq (0, db); };
    curve.setMidGain  = [this] (double db) { setEq (1, db); };
    curve.setHighGain = [this] (double db) { setEq (2, db); };
    // On the master, setMidFreq stays unset.
    if (! master)
        curve.setMidFreq = [this] (double hz) { setMidFreq (hz); };

    // Fills every control from the model once the callbacks are in place; the silent setValue
    // calls fire none of them.
    refresh();
}

// Clears the look-and-feel from each child given StripLNF, so none of them still points at the
// shared instance when it is released; the fader never received it.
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
    // The text box is read-only when the knob is not editable.
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, ! editable, boxWidth, 14);
    knob.setRange (minimum, maximum, step);
    knob.setValue (0.0, juce::dontSendNotification);
    knob.setLookAndFeel (&stripLnf.get());
    addAndMakeVisible (knob);
}

//==============================================================================
juce::ValueTree ChannelStrip::getNode() const
{
    // An invalid tree comes back when no track has this id, and refresh then leaves the controls
    // untouched.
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
    if (! master)
    {
        // The header carries the track's colour, as its lane does.
        const auto hex = readString (node, IDs::color);
        // The hex text is read as an ARGB value; a missing colour falls back to grey, and bright
        // headers take black text above a perceived brightness of 0.55.
        const auto colour = hex.isEmpty() ? juce::Colours::grey : juce::Colour ((juce::uint32) hex.getHexValue64());
        nameLabel.setColour (juce::Label::backgroundColourId, colour.withAlpha (0.85f));
        nameLabel.setColour (juce::Label::textColourId, colour.getPerceivedBrightness() > 0.55f ? juce::Colours::black
                                                                                              : juce::Colours::white);
    }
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
    // drawnEq starts with a NaN, and NaN compares unequal to every value, so the first refresh
    // always repaints the curve.
    if (eq != drawnEq)
    {
        drawnEq = eq;
        curve.repaint();
    }
}

// Band 0 is low, 1 mid and 2 high; any other band writes nothing but still refreshes. A value
// rejected by ValueGuard returns at once without a refresh. The refresh moves the knobs after a
// curve drag, and as it sets values without notification it cannot call back into this method.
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
    // The master writes nothing, but the refresh still resets the knob and curve to the stored
    // frequency.
    if (! master)
        if (const auto safe = ValueGuard::limit (hz, midFreqMin, midFreqMax))
            model.setTrackMidFreq (trackId, *safe);
    refresh();
}

// Unlike setEq, no refresh follows; the fader already shows the value it sent.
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
    // The meter area keeps room for the clip light and a 2 px gap above the bar, which is why
    // resized makes the meter that much taller than the fader's travel.
    return LevelMeter::barLength (lvl, areaHeight - LevelMeter::clipLightSize - 2);
}

bool ChannelStrip::updateMeter()
{
    const auto peak = master ? engine.takeMasterPeaks() : engine.takeTrackPeaks (trackId);
    const float in[2] { peak.left, peak.right };
    for (int side = 0; side < 2; ++side)
    {
        // A non-finite peak counts as silence. With no new peak a level falls by the decay each
        // tick: 0.5, then 0.425, then about 0.361.
        const float p = std::isfinite (in[side]) ? in[side] : 0.0f;
        level[side] = juce::jmax (p, level[side] * meterDecay);
        if (level[side] < restLevel)
            level[side] = 0.0f;   // at rest: no endless decay towards denormals
    }

    // The meter's repaint counter tells whether setLevels actually repainted, which is what this
    // method reports.
    const auto before = meter.getRepaintCount();
    meter.setLevels (level[0], level[1]);
    return meter.getRepaintCount() != before;
}

int ChannelStrip::faderY (double gain) const
{
    // getPositionOfValue is relative to the fader, so its top is added to give strip coordinates;
    // resized must set the fader's bounds before calling this.
    return fader.getY() + juce::roundToInt (fader.getPositionOfValue (gain));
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

    // The dB scale between the fader and the meter, which share it.
    if (! scaleArea.isEmpty())
    {
        g.setColour (scaleColour);
        g.setFont (juce::Font (9.0f));
        // Each mark is a 3 px tick at the right edge of the scale and a 10 px high label centred
        // on it, right-aligned 4 px short of the tick.
        auto mark = [&] (double gain, const juce::String& text)
        {
            const int y = faderY (gain);
            g.fillRect (scaleArea.getRight() - 3, y, 3, 1);
            g.drawText (text, scaleArea.getX(), y - 5, scaleArea.getWidth() - 4, 10, juce::Justification::centredRight, false);
        };
        for (double db : scaleMarksDb)
            mark (GainScale::dbToGain (db), (db > 0.0 ? "+" : "") + juce::String ((int) db));
        // The bottom mark sits at gain 0, the fader's lowest position.
        mark (0.0, juce::String::fromUTF8 ("\xe2\x88\x92\xe2\x88\x9e"));
    }
}

void ChannelStrip::resized()
{
    auto r = getLocalBounds().reduced (margin);

    nameLabel.setBounds (r.removeFromTop (nameHeight));
    r.removeFromTop (gap);

    // The EQ gives way before the fader: first the curve shrinks and then folds
    // away, then the knob rows shrink.
    const int buttons = master ? 0 : buttonRowHeight + gap;
    // Worked example for a track strip 400 px high: 366 px remain after margins, name and gap;
    // forEq is 366 - 26 - 110 = 230, and curveH is min(70, 230 - 108 - 8) = 70.
    const int forEq = r.getHeight() - buttons - minFaderHeight;
    int rowHeight = knobRowHeight;
    int curveH = juce::jmin (curveHeight, forEq - 2 * rowHeight - 2 * gap);
    // At 260 px high forEq is 90, the curve folds away, and each row gets jlimit(42, 54, 43) = 43
    // px.
    if (curveH < minCurveHeight)
    {
        curveH = 0;
        rowHeight = juce::jlimit (minKnobRowHeight, knobRowHeight, (forEq - gap) / 2);
    }
    curve.setVisible (curveH > 0);
    if (curveH > 0)
    {
        curve.setBounds (r.removeFromTop (curveH));
        r.removeFromTop (gap);
    }

    auto layRow = [this] (juce::Rectangle<int> row, std::initializer_list<std::pair<juce::Slider*, juce::Label*>> cells)
    {
        const int columns = (int) cells.size();
        const int width = row.getWidth() / columns;
        int i = 0;
        for (auto [knob, caption] : cells)
        {
            // Every cell but the last takes the integer width and the last takes the rest, so 100
            // px over three columns gives 33, 33 and 34.
            auto cell = ++i < columns ? row.removeFromLeft (width) : row;
            caption->setBounds (cell.removeFromTop (knobCaptionHeight));
            knob->setBounds (cell);
            // The box width is capped at 56 px and at the cell width, and the box keeps whether it
            // was editable.
            knob->setTextBoxStyle (juce::Slider::TextBoxBelow, knob->isTextBoxEditable() ? false : true,
                                   juce::jmin (cell.getWidth(), 56), 14);
        }
    };
    layRow (r.removeFromTop (rowHeight), { { &lowKnob, &lowCaption }, { &midKnob, &midCaption }, { &highKnob, &highCaption } });
    // The master's pan knob is laid out here too, although it was never made visible.
    layRow (r.removeFromTop (rowHeight), { { &midFreqKnob, &freqCaption }, { &panKnob, &panCaption } });
    r.removeFromTop (gap);

    if (! master)
    {
        auto row = r.removeFromTop (buttonRowHeight);
        muteButton.setBounds (row.removeFromLeft (row.getWidth() / 2).reduced (2, 0));
        soloButton.setBounds (row.reduced (2, 0));
        r.removeFromTop (gap);
    }

    // From the right: meter column, then the scale, and the fader takes what is left.
    auto meterColumn = r.removeFromRight (meterWidth);
    scaleArea = r.removeFromRight (scaleWidth);
    fader.setBounds (r);

    // The meter spans the fader's travel, so the scale reads both.
    const int top = faderY (volMax), bottom = faderY (0.0);
    // The meter starts above the fader's top by the clip light and 2 px, so its bar runs over
    // exactly the fader's travel.
    meter.setBounds (meterColumn.getX(), top - LevelMeter::clipLightSize - 2, meterColumn.getWidth(),
                     bottom - top + LevelMeter::clipLightSize + 2);
    // The scale reaches 6 px past each end of the travel, so the end labels, drawn 5 px either
    // side of their ticks, fall inside it.
    scaleArea = scaleArea.withY (top - 6).withBottom (bottom + 6);
}
