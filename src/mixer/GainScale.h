#pragma once

#include <juce_core/juce_core.h>
#include <cmath>
#include <optional>

// The one scale faders and meters share, so the dB marks beside a fader also read
// the meter next to it. Positions run 0..1 with the cube of the position giving the
// gain: 0 dB sits at 79 %, -inf at the bottom, +6 dB (a linear gain of 2) at the top.
namespace GainScale
{
    constexpr double maxGain = 2.0;

    inline double gainToPosition (double gain)
    {
        if (! std::isfinite (gain) || gain <= 0.0)
            return 0.0;
        return juce::jmin (1.0, std::cbrt (gain / maxGain));
    }

    inline double positionToGain (double position)
    {
        const double p = juce::jlimit (0.0, 1.0, position);
        return maxGain * p * p * p;
    }

    inline double gainToDb (double gain) { return gain > 0.0 ? 20.0 * std::log10 (gain) : -INFINITY; }
    inline double dbToGain (double db)   { return std::isinf (db) && db < 0.0 ? 0.0 : std::pow (10.0, db / 20.0); }

    // "-6.0 dB", "+1.5 dB", "-inf dB".
    inline juce::String gainToText (double gain)
    {
        const double db = gainToDb (gain);
        if (db < -99.95)
            return "-inf dB";
        const auto rounded = std::round (db * 10.0) / 10.0;
        return (rounded > 0.0 ? "+" : "") + juce::String (rounded == 0.0 ? 0.0 : rounded, 1) + " dB";
    }

    // Typed text read as decibels ("-6", "-6 dB", "+3", "-inf"); nothing for text
    // that holds no number. The gain is not limited here.
    inline std::optional<double> textToGain (const juce::String& typed)
    {
        const auto t = typed.trim().toLowerCase().upToFirstOccurrenceOf ("db", false, false).trim()
                           .replace (juce::String::fromUTF8 ("\xe2\x88\x92"), "-");
        if (t.isEmpty())
            return std::nullopt;
        if (t == "-inf" || t == "-" + juce::String::fromUTF8 ("\xe2\x88\x9e") || t == "off")
            return 0.0;
        if (! t.containsAnyOf ("0123456789"))
            return std::nullopt;
        const double db = t.getDoubleValue();
        return dbToGain (db);
    }
}
