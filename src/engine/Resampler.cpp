/*
 * Changes a signal's rate or pitch with a Lagrange interpolator. The input is padded with zeros,
 * so reads past its end are silent, and the interpolator's start-up output is thrown away. The
 * buffer form resamples each channel on its own.
 */
#include "engine/Resampler.h"
#include <cmath>
#include <vector>

namespace Resampler
{
void lagrange (const float* input, int numInput, float* output, int numOut, double speed)
{
    if (numOut <= 0)
        return;

    // Two samples to prime the interpolator's history plus whatever it may read past
    // the end, all zero beyond the real input.
    constexpr int latency = 2;
    // For 100 output samples at speed 0.5 this is 2 + 50 + 8 = 60; the padded copy is never
    // shorter than the input plus 10.
    const auto needed = (size_t) latency + (size_t) std::ceil ((double) numOut * speed) + 8;
    std::vector<float> padded (juce::jmax (needed, (size_t) numInput + latency + 8), 0.0f);
    if (numInput > 0)
        std::copy (input, input + numInput, padded.begin());

    juce::LagrangeInterpolator interpolator;
    float primed[latency];
    // Two samples at speed 1.0 fill the interpolator's history and are discarded. The real run
    // starts two samples in, so output k lands at input position k × speed.
    interpolator.process (1.0, padded.data(), primed, latency);
    interpolator.process (speed, padded.data() + latency, output, numOut);
}

juce::AudioBuffer<float> lagrange (const juce::AudioBuffer<float>& in, int numOut, double speed)
{
    // An input with no channels still gives one channel of numOut frames, read from empty input
    // and so silent.
    const int channels = juce::jmax (1, in.getNumChannels());
    juce::AudioBuffer<float> out (channels, juce::jmax (0, numOut));
    out.clear();

    for (int ch = 0; ch < channels; ++ch)
    {
        const bool hasChannel = ch < in.getNumChannels();
        lagrange (hasChannel ? in.getReadPointer (ch) : nullptr, hasChannel ? in.getNumSamples() : 0,
                  out.getWritePointer (ch), numOut, speed);
    }
    return out;
}
}
