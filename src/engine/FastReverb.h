#pragma once

#include <juce_dsp/juce_dsp.h>
#include <array>
#include <vector>

// Freeverb with the framework reverb's exact tunings, damping, gains, width and
// parameter smoothing, so it sounds the same sample for sample. It is cheaper
// because it walks the delay lines in runs that end where the first of them wraps,
// instead of paying an integer modulo for each of its 24 lines on every sample.
// Used by one thread at a time; process is allocation-free.
class FastReverb
{
public:
    using Parameters = juce::Reverb::Parameters;

    FastReverb();

    void setParameters (const Parameters& newParams) noexcept;

    // Allocates the delay lines: not on the audio thread.
    void setSampleRate (double sampleRate);
    void reset() noexcept;

    void processStereo (float* left, float* right, int numSamples) noexcept;
    void processMono (float* samples, int numSamples) noexcept;

    // In place over mono or stereo audio; other channel counts pass through.
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    static constexpr int numCombs = 8, numAllPasses = 4, numChannels = 2;

private:
    struct Line
    {
        std::vector<float> buffer;
        int size = 0, index = 0;
        float last = 0.0f;   // the comb's damping one-pole; unused by all-passes

        void setSize (int newSize);
        void clear() noexcept;
    };

    // Samples until the first line wraps, capped at limit (at least 1).
    int runLength (int limit, int channels) const noexcept;
    void advance (int run, int channels) noexcept;

    float gain = 0.015f;
    Line comb[numChannels][numCombs];
    Line allPass[numChannels][numAllPasses];
    juce::SmoothedValue<float> damping, feedback, dryGain, wetGain1, wetGain2;

    JUCE_DECLARE_NON_COPYABLE (FastReverb)
};
