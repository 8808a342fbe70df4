/*
 * Runs a list of effect specs in order over a buffer, in place. The chain holds one filter, delay,
 * reverb and compressor, so two specs of the same type share one instance and its state; plugin
 * specs call their hosted unit. Each apply step turns the spec's raw p0..p2 into clamped values
 * through the static Params functions before handing them to the effect, so out-of-range values
 * never reach the processors. prepare sizes every effect for the rate, the channel count and a
 * two-second delay, then resets them.
 */
#include "engine/FxChain.h"
#include "engine/PluginUnit.h"
#include "engine/AudioUnits.h"

namespace
{
    constexpr float compAttackMs = 10.0f, compReleaseMs = 100.0f;
}

FxChain::FxChain() = default;

FxChain::FilterParams FxChain::filterParams (const FxSpec& unit, double sampleRate) noexcept
{
    FilterParams p;
    // The cutoff is clamped from 20 Hz to just under Nyquist: 30000 Hz at 44100 Hz becomes 21609
    // Hz.
    p.cutoff = juce::jlimit (20.0f, (float) (0.49 * sampleRate), unit.p0);
    // A zero or negative resonance falls back to 0.7.
    const float res = unit.p1 <= 0.0f ? 0.7f : unit.p1;
    p.resonance = juce::jlimit (0.1f, 8.0f, res);
    p.highPass = unit.p2 > 0.5f;
    return p;
}

FxChain::DelayParams FxChain::delayParams (const FxSpec& unit, double sampleRate) noexcept
{
    DelayParams p;
    // p0 is in milliseconds: 250 ms at 44100 Hz gives 11025 samples, clamped between 1 sample and
    // two seconds.
    p.delaySamples = juce::jlimit (1.0f, (float) (2.0 * sampleRate), (float) (unit.p0 * 0.001 * sampleRate));
    // Feedback stays below 1, so repeats always decay.
    p.feedback = juce::jlimit (0.0f, 0.95f, unit.p1);
    p.mix = juce::jlimit (0.0f, 1.0f, unit.p2);
    return p;
}

FxChain::ReverbParams FxChain::reverbParams (const FxSpec& unit) noexcept
{
    ReverbParams p;
    p.roomSize = juce::jlimit (0.0f, 1.0f, unit.p0);
    p.damping = juce::jlimit (0.0f, 1.0f, unit.p1);
    p.wet = juce::jlimit (0.0f, 1.0f, unit.p2);
    // Dry is the complement of wet, so the two always sum to 1.
    p.dry = 1.0f - p.wet;
    return p;
}

FxChain::CompParams FxChain::compParams (const FxSpec& unit) noexcept
{
    CompParams p;
    p.thresholdDb = juce::jlimit (-60.0f, 0.0f, unit.p0);
    // A ratio below 1 falls back to 2, and the result is then clamped to 1..20.
    const float ratio = unit.p1 < 1.0f ? 2.0f : unit.p1;
    p.ratio = juce::jlimit (1.0f, 20.0f, ratio);
    // Make-up gain of 0 to 24 dB becomes a linear factor; 6 dB gives about 1.995.
    p.makeupGain = juce::Decibels::decibelsToGain (juce::jlimit (0.0f, 24.0f, unit.p2), AudioUnits::silenceFloorDb);
    return p;
}

void FxChain::prepare (double newSampleRate, int blockSize, int numChannels)
{
    sampleRate = newSampleRate;
    const int channels = juce::jmax (1, numChannels);
    filter.prepare (newSampleRate, channels);
    reverb.setSampleRate (newSampleRate);
    compressor.prepare (newSampleRate, channels);
    // Attack and release are fixed and set once here, since the specs carry no values for them.
    compressor.setAttack (compAttackMs);
    compressor.setRelease (compReleaseMs);
    // The line holds two seconds plus a margin, so any delay that delayParams allows fits.
    delayLine.prepare (channels, (int) (2.0 * newSampleRate) + 4);
    reset();
}

void FxChain::reset()
{
    filter.reset();
    reverb.reset();
    compressor.reset();
    delayLine.reset();
}

void FxChain::process (juce::AudioBuffer<float>& buffer, int numSamples, const std::vector<FxSpec>& specs)
{
    // The sample count is clamped to the buffer length; 0 makes every effect a no-op.
    const int n = juce::jlimit (0, buffer.getNumSamples(), numSamples);

    for (const auto& unit : specs)
    {
        if (unit.bypass)
            continue;

        switch (unit.type)
        {
            case FxSpec::filter: applyFilter (buffer, n, unit); break;
            case FxSpec::delay:  applyDelay (buffer, n, unit); break;
            case FxSpec::reverb: applyReverb (buffer, n, unit); break;
            case FxSpec::comp:   applyComp (buffer, n, unit); break;
            case FxSpec::plugin:
                // A plugin spec with no hosted unit is skipped.
                if (unit.hosted != nullptr)
                    unit.hosted->process (buffer, n, unit.pluginParams);
                break;
            default: break;
        }
    }
}

void FxChain::applyFilter (juce::AudioBuffer<float>& buffer, int n, const FxSpec& unit)
{
    const auto p = filterParams (unit, sampleRate);
    filter.setHighPass (p.highPass);
    filter.setCutoffFrequency (p.cutoff);
    filter.setResonance (p.resonance);

    filter.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
}

void FxChain::applyDelay (juce::AudioBuffer<float>& buffer, int n, const FxSpec& unit)
{
    const auto p = delayParams (unit, sampleRate);
    delayLine.setDelay (p.delaySamples);   // within the line: at most two seconds
    delayLine.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n, p.feedback, p.mix);
}

void FxChain::applyReverb (juce::AudioBuffer<float>& buffer, int n, const FxSpec& unit)
{
    const auto p = reverbParams (unit);
    FastReverb::Parameters params;
    params.roomSize = p.roomSize;
    params.damping = p.damping;
    params.wetLevel = p.wet;
    params.dryLevel = p.dry;
    // Width is always 1 and freeze is always off; only room size, damping and the wet/dry balance
    // come from the spec.
    params.width = 1.0f;
    params.freezeMode = 0.0f;
    reverb.setParameters (params);

    reverb.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
}

void FxChain::applyComp (juce::AudioBuffer<float>& buffer, int n, const FxSpec& unit)
{
    const auto p = compParams (unit);
    compressor.setThreshold (p.thresholdDb);
    compressor.setRatio (p.ratio);
    compressor.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n, p.makeupGain);
}
