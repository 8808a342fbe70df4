/*
 * Draws a three-band EQ response on a log-frequency, linear-dB grid, and turns mouse presses and
 * drags into gain and mid-frequency writes. paint reads the four values through readValues,
 * rebuilds the cached path only when they or the bounds have changed, then draws one handle per
 * band. mouseDown picks a band once per press with pick, and each later drag goes through
 * applyDrag to the matching setters. The static mappings are shared by drawing, picking and
 * dragging, so a handle's drawn position and its drag target agree.
 */
#include "mixer/EqCurve.h"
#include "mixer/ValueGuard.h"
#include "look/Theme.h"
#include <cmath>

namespace
{
    const juce::Colour curveBackground { 12, 13, 17 };
    const juce::Colour zeroLine = juce::Colours::white.withAlpha (0.06f);
    const juce::Colour lowHandle = juce::Colours::orange;
    const juce::Colour midHandle = juce::Colours::violet;
    const juce::Colour highHandle = juce::Colours::aqua;
    constexpr float curveThickness = 1.8f;

    // Computed once: with the 20 Hz to 20 kHz range, logSpan is 3 decades, so each decade takes a
    // third of the width.
    const double logMin = std::log10 (EqCurve::minDisplayFreq);
    const double logSpan = std::log10 (EqCurve::maxDisplayFreq) - std::log10 (EqCurve::minDisplayFreq);

    // A Gaussian bump in log-frequency: width decades from the centre it falls to gain * e^-1,
    // about 37 %. With width 0.6, the 120 Hz low band reaches that point near 478 Hz.
    double bell (double gain, double centreHz, double width, double logHz)
    {
        const double d = (logHz - std::log10 (centreHz)) / width;
        return gain * std::exp (-(d * d));
    }

    // Values from a damaged document (NaN, infinity) draw as the defaults.
    double finiteOr (double v, double fallback) { return std::isfinite (v) ? v : fallback; }
}

EqCurve::EqCurve()
{
    setOpaque (true);
}

double EqCurve::dbToY (double db, double h)
{
    // Maps +rangeDb to the top, 0 dB to the middle and -rangeDb to the bottom, clamping anything
    // beyond ±18 dB. For h = 100, 9 dB gives 100 * (0.5 - 0.25) = 25.
    return h * (0.5 - 0.5 * juce::jlimit (-rangeDb, rangeDb, finiteOr (db, 0.0)) / rangeDb);
}

double EqCurve::yToDb (double y, double h)
{
    // A non-positive or NaN height, or a non-finite y, reads as 0 dB instead of dividing.
    if (! (h > 0.0) || ! std::isfinite (y))
        return 0.0;
    // The inverse of dbToY: for h = 100, y = 25 gives (0.5 - 0.25) * 36 = 9 dB.
    return juce::jlimit (-rangeDb, rangeDb, (0.5 - y / h) * 2.0 * rangeDb);
}

double EqCurve::freqToX (double hz, double w)
{
    const double clamped = juce::jlimit (minDisplayFreq, maxDisplayFreq, finiteOr (hz, defaultMidFreq));
    // For w = 300, 200 Hz lies one decade above 20 Hz, so x = 300 * 1 / 3 = 100.
    return w * (std::log10 (clamped) - logMin) / logSpan;
}

double EqCurve::xToFreq (double x, double w)
{
    // Positions outside the curve clamp to its edges; a zero width or a non-finite x yields 20 Hz.
    const double proportion = (w > 0.0 && std::isfinite (x)) ? juce::jlimit (0.0, 1.0, x / w) : 0.0;
    return std::pow (10.0, logMin + proportion * logSpan);
}

int EqCurve::pick (double x, double w, double midFrequency)
{
    const double handles[] = { freqToX (lowFreq, w), freqToX (midFrequency, w), freqToX (highFreq, w) };
    int band = 0;
    // Starting at pickDistance means a press 60 px or more from every handle leaves band 0, and
    // applyDrag then writes nothing.
    double best = pickDistance;
    for (int i = 0; i < 3; ++i)
    {
        const double d = std::abs (x - handles[i]);
        if (d < best)
        {
            best = d;
            band = i + 1;
        }
    }
    return band;
}

double EqCurve::displayedDb (double logHz, double low, double mid, double high, double midFrequency)
{
    return bell (low, lowFreq, 0.6, logHz)
         + bell (mid, midFrequency, 0.4, logHz)
         + bell (high, highFreq, 0.6, logHz);
}

EqCurve::Values EqCurve::readValues() const
{
    Values v;
    // An empty supplier or a non-finite value gives 0 dB, or the default mid frequency.
    v.low  = lowGain  ? finiteOr (lowGain(), 0.0) : 0.0;
    v.mid  = midGain  ? finiteOr (midGain(), 0.0) : 0.0;
    v.high = highGain ? finiteOr (highGain(), 0.0) : 0.0;
    v.freq = midFreq  ? finiteOr (midFreq(), defaultMidFreq) : defaultMidFreq;
    // bell takes log10 of the mid frequency, so a zero or negative value is replaced here.
    if (v.freq <= 0.0)
        v.freq = defaultMidFreq;
    return v;
}

void EqCurve::paint (juce::Graphics& g)
{
    const double w = getWidth(), h = getHeight();
    g.fillAll (curveBackground);
    g.setColour (zeroLine);
    g.drawHorizontalLine (getHeight() / 2, 0.0f, (float) w);

    // The cache test compares doubles exactly; this works because readValues never returns NaN,
    // which would differ from itself and force a rebuild on every paint.
    const Values v = readValues();

    // The path only changes when a value or the size does.
    if (! pathValid || ! (v == cachedValues) || cachedBounds != getLocalBounds())
    {
        cachedPath.clear();
        // One vertex per pixel column, both edges included; each column's frequency comes from
        // xToFreq and its summed bell gain is mapped to y.
        for (int x = 0; x <= getWidth(); ++x)
        {
            const double logHz = std::log10 (xToFreq (x, w));
            const auto y = (float) dbToY (displayedDb (logHz, v.low, v.mid, v.high, v.freq), h);
            if (x == 0)
                cachedPath.startNewSubPath ((float) x, y);
            else
                cachedPath.lineTo ((float) x, y);
        }
        cachedValues = v;
        cachedBounds = getLocalBounds();
        pathValid = true;
    }

    g.setColour (Theme::accent2);
    g.strokePath (cachedPath, juce::PathStrokeType (curveThickness));

    // Each handle sits at its band's centre frequency and its own gain, not at the summed curve
    // height.
    auto handle = [&] (double hz, double db, juce::Colour colour)
    {
        g.setColour (colour);
        g.fillEllipse (juce::Rectangle<float> (handleSize, handleSize)
                           .withCentre ({ (float) freqToX (hz, w), (float) dbToY (db, h) }));
    };
    handle (lowFreq, v.low, lowHandle);
    handle (v.freq, v.mid, midHandle);
    handle (highFreq, v.high, highHandle);
}

void EqCurve::mouseDown (const juce::MouseEvent& e)
{
    // The band is chosen once per press and kept for the whole drag, so a drag that passes another
    // handle does not switch bands.
    pickedBand = pick (e.position.x, getWidth(), readValues().freq);
    applyDrag (e.position);
}

void EqCurve::mouseDrag (const juce::MouseEvent& e)
{
    applyDrag (e.position);
}

void EqCurve::applyDrag (juce::Point<float> position)
{
    const double db = yToDb (position.y, getHeight());

    // A value goes out only when a setter is installed and ValueGuard::limit yields a result for
    // the given range.
    auto send = [] (const std::function<void (double)>& consumer, double value, double lo, double hi)
    {
        if (consumer)
            if (auto safe = ValueGuard::limit (value, lo, hi))
                consumer (*safe);
    };

    switch (pickedBand)
    {
        case 1: send (setLowGain, db, -rangeDb, rangeDb); break;
        case 2:
            // The mid handle moves on both axes: gain from y and frequency from x.
            send (setMidGain, db, -rangeDb, rangeDb);
            // The display reaches 20 kHz, the mid band only 100 Hz to 8 kHz.
            send (setMidFreq, xToFreq (position.x, getWidth()), minMidFreq, maxMidFreq);
            break;
        case 3: send (setHighGain, db, -rangeDb, rangeDb); break;
        // Band 0 writes nothing, but the repaint still follows.
        default: break;
    }
    repaint();
}
