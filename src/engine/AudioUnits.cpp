/*
 * Beat and frame conversions at a given rate and tempo; every path goes through samplesPerBeat,
 * which treats tempos below 1 bpm as 1.
 */
#include "engine/AudioUnits.h"
#include <cmath>

namespace AudioUnits
{
double samplesPerBeat (double sampleRate, double bpm) noexcept
{
    return sampleRate * 60.0 / juce::jmax (1.0, bpm);
}

juce::int64 beatsToSamples (double beats, double sampleRate, double bpm) noexcept
{
    const double samples = beats * samplesPerBeat (sampleRate, bpm);
    if (std::isnan (samples))
        return 0;
    // std::llround rounds halves away from zero.
    return (juce::int64) std::llround (juce::jlimit (-9.0e18, 9.0e18, samples));
}

double samplesToBeats (double samples, double sampleRate, double bpm) noexcept
{
    // Example: 48000 Hz at 120 bpm gives 24000 frames per beat.
    const double spb = samplesPerBeat (sampleRate, bpm);
    return spb > 0.0 ? samples / spb : 0.0;
}
}
