#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <vector>

// The framework's compressor (peak ballistics envelope, then a power-law gain above
// the threshold) with the same constants and per-sample expressions, so it sounds
// the same; it processes a channel in one inlined loop and folds in the make-up gain.
class FastComp
{
public:
    // Allocates the envelope state: not on the audio thread.
    void prepare (double sampleRate, int numChannels);
    void reset() noexcept;

    void setThreshold (float thresholdDb) noexcept;
    void setRatio (float newRatio) noexcept;
    void setAttack (float ms) noexcept;
    void setRelease (float ms) noexcept;

    // In place; the make-up gain multiplies the compressed sample.
    void process (float* const* channels, int numChannels, int numSamples, float makeupGain) noexcept;

private:
    void update() noexcept;
    float limitedCte (float timeMs) const noexcept;

    double expFactor = -0.142;
    float thresholdDb = 0.0f, ratio = 1.0f, attackMs = 1.0f, releaseMs = 100.0f;
    float threshold = 1.0f, thresholdInverse = 1.0f, ratioInverse = 1.0f, cteAT = 0.0f, cteRL = 0.0f;
    std::vector<float> envelope = std::vector<float> (2);
};
