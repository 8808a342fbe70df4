/*
 * Compresses audio in place, one channel at a time, using a peak envelope follower with separate
 * attack and release coefficients and a power-law gain once the envelope reaches the threshold;
 * the make-up gain is folded into the same loop. The setters cache derived coefficients through
 * update, so process does no decibel or exp math. prepare must run first to size the per-channel
 * envelopes, which persist across calls so consecutive blocks join without a jump.
 */
#include "engine/FastComp.h"
#include <cmath>

void FastComp::prepare (double sampleRate, int numChannels)
{
    // Base for the one-pole coefficient exp(expFactor / timeMs): at 44100 Hz it is about -0.1425,
    // so a 10 ms attack gives exp(-0.01425) ≈ 0.986 per sample.
    expFactor = -2.0 * juce::MathConstants<double>::pi * 1000.0 / sampleRate;
    envelope.assign ((size_t) juce::jmax (1, numChannels), 0.0f);
    update();
}

void FastComp::reset() noexcept
{
    std::fill (envelope.begin(), envelope.end(), 0.0f);
}

void FastComp::setThreshold (float db) noexcept { if (db != thresholdDb) { thresholdDb = db; update(); } }
void FastComp::setRatio (float r) noexcept      { if (r != ratio) { ratio = r; update(); } }
void FastComp::setAttack (float ms) noexcept    { if (ms != attackMs) { attackMs = ms; update(); } }
void FastComp::setRelease (float ms) noexcept   { if (ms != releaseMs) { releaseMs = ms; update(); } }

float FastComp::limitedCte (float timeMs) const noexcept
{
    // Times below a microsecond give a coefficient of 0, so the envelope jumps straight to the
    // input level.
    return timeMs < 1.0e-3f ? 0.0f : static_cast<float> (std::exp (expFactor / timeMs));
}

void FastComp::update() noexcept
{
    threshold = juce::Decibels::decibelsToGain (thresholdDb, -200.0f);
    thresholdInverse = 1.0f / threshold;
    ratioInverse = 1.0f / ratio;
    cteAT = limitedCte (attackMs);
    cteRL = limitedCte (releaseMs);
}

void FastComp::process (float* const* channels, int numChannels, int numSamples, float makeupGain) noexcept
{
    // Only channels that have envelope state are compressed; any further channels pass through
    // untouched.
    const int count = juce::jmin (numChannels, (int) envelope.size());
    // Above the threshold, gain = (envelope / threshold)^(1/ratio - 1): with ratio 4 and an
    // envelope twice the threshold, gain = 2^-0.75 ≈ 0.59, so the output is about 1.19 times the
    // threshold.
    const float exponent = ratioInverse - 1.0f;
    const bool applyMakeup = makeupGain != 1.0f;

    for (int ch = 0; ch < count; ++ch)
    {
        float* data = channels[ch];
        float yold = envelope[(size_t) ch];

        for (int i = 0; i < numSamples; ++i)
        {
            const float x = data[i];
            const float level = std::abs (x);
            // The attack coefficient applies while the level rises above the envelope, and the
            // release coefficient applies while it falls.
            const float cte = level > yold ? cteAT : cteRL;
            yold = level + cte * (yold - level);

            const float gain = yold < threshold ? 1.0f : std::pow (yold * thresholdInverse, exponent);
            const float y = gain * x;
            data[i] = applyMakeup ? y * makeupGain : y;
        }

        envelope[(size_t) ch] = yold;
    }
}
