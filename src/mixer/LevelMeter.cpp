/*
 * Turns each tick's stereo levels into a few whole-pixel lengths and repaints only when those
 * change. setLevels cleans the input, moves the per-side peak-hold lines and latches the clip
 * light. It then calls repaintIfMoved, which asks measure for bar and hold lengths on GainScale's
 * cube scale and compares them with the Drawn copy from the last repaint. paint reads only that
 * copy, never the live levels, and resized renews it so comparisons use the current size.
 */
#include "mixer/LevelMeter.h"
#include "mixer/GainScale.h"
#include "look/Theme.h"
#include <cmath>

namespace
{
    const juce::Colour trough { 12, 13, 18 };
    const juce::Colour holdLine { 225, 228, 235 };
    const juce::Colour markColour = juce::Colours::white.withAlpha (0.18f);
    const juce::Colour clipOn { 255, 60, 60 };
    const juce::Colour clipOff { 48, 26, 30 };
    constexpr int lightGap = 2;

    float sane (float v) { return std::isfinite (v) ? juce::jlimit (0.0f, (float) GainScale::maxGain, v) : 0.0f; }
}

juce::Colour LevelMeter::barColour() { return Theme::accent2; }

LevelMeter::LevelMeter (bool isVertical) : vertical (isVertical)
{
    // Opaque, so a meter tick repaints the meter alone, never what lies under it.
    setOpaque (true);
    setTooltip ("Peak level; the red light marks clipping (click to reset)");
}

// On a 100 px meter, a level of 1.0 (0 dB) gives cbrt(0.5) = 0.794, so 79 px; 0.5 (about -6 dB)
// gives cbrt(0.25) = 0.63, so 63 px.
int LevelMeter::barLength (float lvl, int len)
{
    if (! std::isfinite (lvl) || len <= 0)
        return 0;
    return juce::roundToInt ((double) len * GainScale::gainToPosition (lvl));
}

int LevelMeter::length() const noexcept
{
    return juce::jmax (0, (vertical ? getHeight() : getWidth()) - clipLightSize - lightGap);
}

juce::Rectangle<int> LevelMeter::getClipLightArea() const
{
    auto r = getLocalBounds();
    return vertical ? r.removeFromTop (clipLightSize) : r.removeFromRight (clipLightSize);
}

juce::Rectangle<int> LevelMeter::getBarArea (int side) const
{
    auto r = getLocalBounds();
    if (vertical)
    {
        r.removeFromTop (clipLightSize + lightGap);
        const int half = r.getWidth() / 2;
        // With a width of 10, half is 5: the left bar keeps columns 0..3 after its one-pixel trim
        // and the right takes 5..9, leaving column 4 as a gap. Meters 8 px wide or less get no
        // gap.
        return side == 0 ? r.removeFromLeft (half).withTrimmedRight (r.getWidth() > 4 ? 1 : 0)
                         : r.withTrimmedLeft (r.getWidth() - half);
    }
    r.removeFromRight (clipLightSize + lightGap);
    const int half = r.getHeight() / 2;
    return side == 0 ? r.removeFromTop (half).withTrimmedBottom (1) : r.withTrimmedTop (r.getHeight() - half);
}

LevelMeter::Drawn LevelMeter::measure() const
{
    Drawn d;
    const int len = length();
    for (int s = 0; s < 2; ++s)
    {
        // Lengths are whole pixels, so level changes too small to move a bar yield an equal Drawn
        // and no repaint.
        d.bar[s] = barLength (level[s], len);
        d.hold[s] = barLength (hold[s], len);
    }
    d.clip = clipped;
    return d;
}

void LevelMeter::setLevels (float left, float right)
{
    const float in[2] { sane (left), sane (right) };
    for (int s = 0; s < 2; ++s)
    {
        // Levels under restLevel (1e-4, -80 dB) show as an empty bar.
        level[s] = in[s] < restLevel ? 0.0f : in[s];
        if (level[s] >= 1.0f)
            clipped = true;

        // A peak at or above the hold restarts the holdTicks countdown. Lower levels first count
        // it down, then shrink the hold by holdDecay each tick (1.0, then 0.8, then 0.64), never
        // below the current level.
        if (level[s] >= hold[s])
        {
            hold[s] = level[s];
            holdLeft[s] = holdTicks;
        }
        else if (holdLeft[s] > 0)
        {
            --holdLeft[s];
        }
        else
        {
            hold[s] = juce::jmax (level[s], hold[s] * holdDecay);
            if (hold[s] < restLevel)
                hold[s] = 0.0f;   // at rest: no endless decay towards denormals
        }
    }
    repaintIfMoved();
}

void LevelMeter::resetClip()
{
    clipped = false;
    repaintIfMoved();
}

void LevelMeter::repaintIfMoved()
{
    const auto now = measure();
    // Equal lengths and light mean nothing visible changed, so no repaint is requested or counted.
    if (now == drawn)
        return;
    drawn = now;
    ++repaints;
    repaint();
}

void LevelMeter::mouseDown (const juce::MouseEvent&)
{
    resetClip();
}

void LevelMeter::resized()
{
    // Pixel lengths depend on size; renewing the copy here makes the next tick compare against
    // lengths at the new size.
    drawn = measure();
}

void LevelMeter::paint (juce::Graphics& g)
{
    // Few fills: this runs for every moving meter on every tick.
    g.fillAll (trough);
    const int len = length();
    // Gain 0.501 at -6 dB maps to position 0.63, so the warm colour starts at 121 px on a 192 px
    // meter.
    const int warmFrom = barLength ((float) GainScale::dbToGain (-6.0), len);
    for (int s = 0; s < 2; ++s)
    {
        const auto area = getBarArea (s);

        // The bar: the accent up to -6 dB, warmer above.
        const int bar = drawn.bar[s];
        // Spans are counted from the bottom when vertical and from the left when horizontal; an
        // empty or inverted span paints nothing.
        auto fill = [&] (int from, int to, juce::Colour c)
        {
            if (to <= from)
                return;
            g.setColour (c);
            if (vertical)
                g.fillRect (area.getX(), area.getBottom() - to, area.getWidth(), to - from);
            else
                g.fillRect (area.getX() + from, area.getY(), to - from, area.getHeight());
        };
        fill (0, juce::jmin (bar, warmFrom), barColour());
        fill (warmFrom, bar, hotColour());

        if (drawn.hold[s] > 0)
        {
            const int at = juce::jmin (drawn.hold[s], len);
            fill (at - 1, at, holdLine);
        }
    }

    // The scale's marks across both bars at once.
    const auto bars = getBarArea (0).getUnion (getBarArea (1));
    g.setColour (markColour);
    for (float db : scaleMarksDb)
    {
        const int at = barLength ((float) GainScale::dbToGain (db), len);
        if (vertical)
            g.fillRect (bars.getX(), bars.getBottom() - at, bars.getWidth(), 1);
        else
            g.fillRect (bars.getX() + at, bars.getY(), 1, bars.getHeight());
    }

    g.setColour (drawn.clip ? clipOn : clipOff);
    g.fillRect (getClipLightArea());
}
