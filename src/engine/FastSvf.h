#pragma once

#include <juce_dsp/juce_dsp.h>
#include <vector>

// The framework's TPT state-variable filter (low-pass or high-pass), with the same
// coefficient formulas, per-sample expressions and end-of-block snap to zero, but
// with the state in locals and both channels in one loop: the framework version
// makes an out-of-line call per sample and its two channels' recurrences cannot
// overlap, so it is bound by latency rather than arithmetic.
class FastSvf
{
public:
    // Allocates the per-channel state: not on the audio thread.
    void prepare (double newSampleRate, int numChannels);
    void reset() noexcept;

    void setHighPass (bool shouldBeHighPass) noexcept { highPass = shouldBeHighPass; }
    void setCutoffFrequency (float hz) noexcept;
    void setResonance (float newResonance) noexcept;

    // In place over up to the prepared number of channels.
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

private:
    void update() noexcept;

    double sampleRate = 44100.0;
    float cutoffFrequency = 1000.0f;
    float resonance = 1.0f / juce::MathConstants<float>::sqrt2;
    float g = 0.0f, h = 0.0f, R2 = 0.0f;
    bool highPass = false;
    std::vector<float> s1 = std::vector<float> (2), s2 = std::vector<float> (2);
};
