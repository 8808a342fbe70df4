#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Lagrange resampling shared by rate conversion and re-pitch.
namespace Resampler
{
    // Produces numOut samples reading the input at `speed` input samples per output
    // sample. Output sample k lies at input position k * speed (the interpolator's
    // latency is compensated); positions past the input's end read as silence.
    void lagrange (const float* input, int numInput, float* output, int numOut, double speed);

    // Every channel of `in` resampled to numOut frames at `speed`.
    juce::AudioBuffer<float> lagrange (const juce::AudioBuffer<float>& in, int numOut, double speed);
}
