#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <vector>

// The framework's linearly interpolating delay line, as the delay effect drives it
// (read then write each sample, one shared delay time), with the same buffer layout,
// positions and interpolation, so it sounds the same. It runs a whole channel in one
// loop without the per-sample out-of-line calls and integer modulos.
class FastDelay
{
public:
    // Allocates: not on the audio thread.
    void prepare (int numChannels, int maxDelayInSamples);
    void reset() noexcept;

    int getMaximumDelayInSamples() const noexcept { return totalSize - 1; }
    void setDelay (float delayInSamples) noexcept;

    // In place: out = x (1 - mix) + d mix, and x + d feedback goes into the line.
    void process (float* const* channels, int numChannels, int numSamples, float feedback, float mix) noexcept;

private:
    int totalSize = 4;
    std::vector<std::vector<float>> lines;
    std::vector<int> positions;   // read and write position coincide in this use
    float delay = 0.0f, delayFrac = 0.0f;
    int delayInt = 0;
};
