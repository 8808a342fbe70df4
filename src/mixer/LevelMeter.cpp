#include "mixer/LevelMeter.h"
#include "look/Theme.h"
#include <cmath>

namespace
{
    const juce::Colour trough { 12, 13, 18 };
}

int LevelMeter::barWidth (float lvl, int width)
{
    if (! std::isfinite (lvl) || width <= 0)
        return 0;
    return juce::roundToInt ((float) width * juce::jlimit (0.0f, 1.0f, lvl));
}

void LevelMeter::setLevel (float newLevel)
{
    level = std::isfinite (newLevel) ? juce::jlimit (0.0f, 1.0f, newLevel) : 0.0f;

    const int w = barWidth (level, getWidth());
    if (w == drawnWidth)
        return;
    drawnWidth = w;
    ++repaints;
    repaint();
}

void LevelMeter::resized()
{
    drawnWidth = barWidth (level, getWidth());
}

void LevelMeter::paint (juce::Graphics& g)
{
    auto bounds = getLocalBounds().toFloat();
    g.setColour (trough);
    g.fillRoundedRectangle (bounds, cornerRadius);
    if (drawnWidth > 0)
    {
        g.setColour (Theme::accent2);
        g.fillRoundedRectangle (bounds.withWidth ((float) drawnWidth), cornerRadius);
    }
}
