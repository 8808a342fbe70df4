/*
 * Applies a topology-preserving state-variable filter in place, as a low-pass or high-pass, with
 * two integrator states per channel kept between calls. The cutoff and resonance setters recompute
 * g, R2 and h only when a value changes. prepare sizes the state and computes the coefficients,
 * and must run first. process pairs channels so that two independent recurrences share one loop.
 */
#include "engine/FastSvf.h"

namespace
{
    // One sample of the TPT structure, written exactly as the reference filter does
    // so the rounding is the same.
    inline float svfStep (float x, float& ls1, float& ls2, float g, float h, float R2, bool highPass) noexcept
    {
        // The high-pass output solves the feedback loop, and then the band-pass and low-pass
        // integrators update their states from it.
        const float yHP = h * (x - ls1 * (g + R2) - ls2);

        const float yBP = yHP * g + ls1;
        ls1 = yHP * g + yBP;

        const float yLP = yBP * g + ls2;
        ls2 = yBP * g + yLP;

        return highPass ? yHP : yLP;
    }
}

void FastSvf::prepare (double newSampleRate, int numChannels)
{
    sampleRate = newSampleRate;
    s1.assign ((size_t) juce::jmax (1, numChannels), 0.0f);
    s2.assign (s1.size(), 0.0f);
    reset();
    update();
}

void FastSvf::reset() noexcept
{
    std::fill (s1.begin(), s1.end(), 0.0f);
    std::fill (s2.begin(), s2.end(), 0.0f);
}

void FastSvf::setCutoffFrequency (float hz) noexcept
{
    if (hz != cutoffFrequency)
    {
        cutoffFrequency = hz;
        update();
    }
}

void FastSvf::setResonance (float newResonance) noexcept
{
    if (newResonance != resonance)
    {
        resonance = newResonance;
        update();
    }
}

void FastSvf::update() noexcept
{
    // The cutoff is prewarped: 1000 Hz at 44100 Hz gives g = tan(0.0712) ≈ 0.0714. Resonance
    // 0.7071 gives R2 ≈ 1.414, and then h = 1 / (1 + 0.101 + 0.005) ≈ 0.904.
    g  = static_cast<float> (std::tan (juce::MathConstants<double>::pi * cutoffFrequency / sampleRate));
    R2 = static_cast<float> (1.0 / resonance);
    h  = static_cast<float> (1.0 / (1.0 + R2 * g + g * g));
}

void FastSvf::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    const float lg = g, lh = h, lR2 = R2;
    // Channels beyond the prepared count pass through unfiltered.
    const int channelsToDo = juce::jmin (numChannels, (int) s1.size());
    int ch = 0;

    // Two channels at a time, so their recurrences overlap.
    for (; ch + 1 < channelsToDo; ch += 2)
    {
        float* l = channels[ch];
        float* r = channels[ch + 1];
        float l1 = s1[(size_t) ch], l2 = s2[(size_t) ch], r1 = s1[(size_t) ch + 1], r2 = s2[(size_t) ch + 1];

        // The filter-type test sits outside the sample loop, so each loop body has no branch.
        if (highPass)
            for (int i = 0; i < numSamples; ++i)
            {
                l[i] = svfStep (l[i], l1, l2, lg, lh, lR2, true);
                r[i] = svfStep (r[i], r1, r2, lg, lh, lR2, true);
            }
        else
            for (int i = 0; i < numSamples; ++i)
            {
                l[i] = svfStep (l[i], l1, l2, lg, lh, lR2, false);
                r[i] = svfStep (r[i], r1, r2, lg, lh, lR2, false);
            }

        s1[(size_t) ch] = l1; s2[(size_t) ch] = l2; s1[(size_t) ch + 1] = r1; s2[(size_t) ch + 1] = r2;
    }

    // An odd channel left over from pairing is run alone.
    if (ch < channelsToDo)
    {
        float* m = channels[ch];
        float m1 = s1[(size_t) ch], m2 = s2[(size_t) ch];
        for (int i = 0; i < numSamples; ++i)
            m[i] = svfStep (m[i], m1, m2, lg, lh, lR2, highPass);
        s1[(size_t) ch] = m1; s2[(size_t) ch] = m2;
    }

    // States are snapped to zero once per block rather than per sample, clearing tiny values so
    // they do not linger.
    for (auto* v : { &s1, &s2 })
        for (auto& e : *v)
            juce::dsp::util::snapToZero (e);
}
