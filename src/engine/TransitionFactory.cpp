/*
 * render() turns type, tempo and bar count into a frame count and allocates a silent stereo buffer
 * for one generator. Each generator computes one mono value per frame, and writeBoth() copies it
 * to every channel. The noise-based sounds then pass through applyEdgeFades().
 */
#include "engine/TransitionFactory.h"
#include "engine/AudioUnits.h"

#include <juce_dsp/juce_dsp.h>
#include <algorithm>
#include <cmath>

namespace
{
    constexpr int riserType = 0;
    constexpr int impactType = 1;
    constexpr int sweepType = 2;
    constexpr int downlifterType = 3;

    void writeBoth (juce::AudioBuffer<float>& buffer, int index, float value)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.setSample (ch, index, value);
    }

    juce::dsp::StateVariableTPTFilter<float> makeFilter (double sampleRate, int frames,
                                                         juce::dsp::StateVariableTPTFilterType type,
                                                         float resonance)
    {
        juce::dsp::StateVariableTPTFilter<float> filter;
        filter.setType (type);
        // The filter is prepared for 2 channels, but only channel 0 is ever run. The block size is
        // the whole buffer, and at least 1.
        filter.prepare ({ sampleRate, (juce::uint32) std::max (1, frames), 2 });
        filter.setResonance (resonance);
        return filter;
    }
}

juce::AudioBuffer<float> TransitionFactory::render (int type, double bpm, double sampleRate, double bars)
{
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return juce::AudioBuffer<float> (2, 1);   // constructed cleared

    // Capped so that absurd tempo and length values cannot overflow the frame count.
    const double maxFrames = AudioUnits::maxRenderSeconds * sampleRate;
    // Four beats per bar. Non-finite bars count as 0, and the beat count stops at 10^12 before
    // conversion.
    double wanted = (double) AudioUnits::beatsToSamples (std::isfinite (bars) ? juce::jmin (bars * 4.0, 1.0e12) : 0.0, sampleRate, bpm);
    if (type == impactType)
        wanted = std::min (wanted, std::round (maxImpactSeconds * sampleRate));
    const int frames = (int) juce::jlimit (1.0, maxFrames, wanted);
    juce::AudioBuffer<float> buffer (2, frames);
    buffer.clear();

    // Seeded by type, so each type repeats its noise exactly. An unknown type renders nothing and
    // returns silence of the requested length.
    juce::Random random (type + 24301);

    switch (type)
    {
        case riserType:      renderRiser (buffer, sampleRate, random, false); break;
        case impactType:     renderImpact (buffer, sampleRate, random); break;
        case sweepType:      renderSweep (buffer, sampleRate); break;
        case downlifterType: renderRiser (buffer, sampleRate, random, true); break;
        default: break;
    }

    return buffer;
}

void TransitionFactory::renderRiser (juce::AudioBuffer<float>& buffer, double sampleRate,
                                     juce::Random& random, bool down)
{
    const int n = buffer.getNumSamples();
    auto filter = makeFilter (sampleRate, n, juce::dsp::StateVariableTPTFilterType::bandpass, 0.9f);
    const double maxCutoff = 0.45 * sampleRate;

    for (int i = 0; i < n; ++i)
    {
        const float t = (float) i / (float) n;
        const float p = down ? 1.0f - t : t;
        // The cutoff 300 × 26^p runs from 300 Hz toward 7800 Hz, limited to 40 Hz up to 45% of the
        // rate. The downlifter runs the same curve backwards.
        filter.setCutoffFrequency ((float) juce::jlimit (40.0, maxCutoff, 300.0 * std::pow (26.0, (double) p)));
        // The riser swells as t², reaching half level about 71% of the way through. The downlifter
        // falls linearly from full.
        const float amplitude = down ? 1.0f - t : t * t;
        const float noise = random.nextFloat() * 2.0f - 1.0f;
        writeBoth (buffer, i, filter.processSample (0, noise * amplitude * 0.5f));
    }

    applyEdgeFades (buffer, sampleRate);
}

void TransitionFactory::renderSweep (juce::AudioBuffer<float>& buffer, double sampleRate)
{
    const int n = buffer.getNumSamples();
    // Its own seed: the sweep sounds the same whatever generator the caller holds.
    juce::Random random (1234);
    auto filter = makeFilter (sampleRate, n, juce::dsp::StateVariableTPTFilterType::lowpass, 1.4f);
    const double maxCutoff = 0.45 * sampleRate;

    for (int i = 0; i < n; ++i)
    {
        // The cutoff climbs from 120 Hz toward 7200 Hz while the noise level stays constant at
        // 0.4.
        const double cutoff = juce::jlimit (60.0, maxCutoff, 120.0 * std::pow (60.0, (double) i / n));
        filter.setCutoffFrequency ((float) cutoff);
        const float noise = random.nextFloat() * 2.0f - 1.0f;
        writeBoth (buffer, i, filter.processSample (0, noise * 0.4f));
    }

    applyEdgeFades (buffer, sampleRate);
}

void TransitionFactory::renderImpact (juce::AudioBuffer<float>& buffer, double sampleRate, juce::Random& random)
{
    const int n = buffer.getNumSamples();

    for (int i = 0; i < n; ++i)
    {
        const float t = (float) (i / sampleRate);
        // The instantaneous frequency multiplies t directly: a fast downward thump.
        const float f = 40.0f + 150.0f * std::exp (-18.0f * t);
        // The body's pitch starts at 190 Hz and settles toward 40 Hz. Its level decays to about
        // 0.5% by 0.9 s, and the noise burst decays faster still.
        const float body = std::sin (juce::MathConstants<float>::twoPi * f * t) * std::exp (-6.0f * t) * 1.1f;
        const float noise = (random.nextFloat() * 2.0f - 1.0f) * std::exp (-22.0f * t) * 0.4f;
        // The clamp is needed because a 1.1 body plus 0.4 noise can exceed full scale.
        writeBoth (buffer, i, juce::jlimit (-1.0f, 1.0f, body + noise));
    }
}

void TransitionFactory::applyEdgeFades (juce::AudioBuffer<float>& buffer, double sampleRate)
{
    const int n = buffer.getNumSamples();
    // The fade is at most 5 ms and at most an eighth of the buffer, so the two fades never
    // overlap. Example: 48 kHz and 1000 frames give min(125, 240) = 125. Under 8 frames gives 0,
    // so no fade is applied.
    const int len = std::min (n / 8, (int) (sampleRate * 0.005));

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        float* data = buffer.getWritePointer (ch);
        for (int i = 0; i < len; ++i)
        {
            // The gain climbs from 0 at each edge inward, so the first and last samples become
            // exactly 0.
            const float g = (float) i / (float) len;
            data[i] *= g;
            data[n - 1 - i] *= g;
        }
    }
}
