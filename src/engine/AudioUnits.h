#pragma once

#include <juce_core/juce_core.h>

// The conversions and limits every part of the core shares, so beats turn into
// frames with one rounding rule and a level floor means the same everywhere.
// Pure functions: safe on any thread, the audio thread included.
namespace AudioUnits
{
    // Decibels at or below this turn into a gain of 0 (the framework's dB <-> gain floor).
    constexpr float silenceFloorDb = -100.0f;

    // Gains shown or typed in decibels stop here: -60 dB stands for silence.
    constexpr double gainDisplayFloorDb = -60.0;

    // The longest piece of audio made in one go (a bounce, a synth or transition
    // render): longer requests can only come from damaged documents.
    constexpr double maxRenderSeconds = 1200.0;

    // Frames per beat at this rate; tempos below 1 bpm count as 1.
    double samplesPerBeat (double sampleRate, double bpm) noexcept;

    // Beats to frames, rounded to the nearest frame with halves away from zero.
    // Not-a-number gives 0; huge values stay inside the 64-bit range.
    juce::int64 beatsToSamples (double beats, double sampleRate, double bpm) noexcept;

    // Frames to beats, without rounding.
    double samplesToBeats (double samples, double sampleRate, double bpm) noexcept;
}
