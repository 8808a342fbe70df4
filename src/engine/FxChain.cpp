#include "engine/FxChain.h"

namespace
{
    constexpr float silenceFloorDb = -100.0f;

    juce::dsp::AudioBlock<float> firstFrames (juce::AudioBuffer<float>& buffer, int numSamples)
    {
        return juce::dsp::AudioBlock<float> (buffer).getSubBlock (0, (size_t) juce::jlimit (0, buffer.getNumSamples(), numSamples));
    }
}

FxChain::FxChain() = default;

FxChain::FilterParams FxChain::filterParams (const FxSpec& spec, double sampleRate) noexcept
{
    FilterParams p;
    p.cutoff = juce::jlimit (20.0f, (float) (0.49 * sampleRate), spec.p0);
    const float res = spec.p1 <= 0.0f ? 0.7f : spec.p1;
    p.resonance = juce::jlimit (0.1f, 8.0f, res);
    p.highPass = spec.p2 > 0.5f;
    return p;
}

FxChain::DelayParams FxChain::delayParams (const FxSpec& spec, double sampleRate) noexcept
{
    DelayParams p;
    p.delaySamples = juce::jlimit (1.0f, (float) (2.0 * sampleRate), (float) (spec.p0 * 0.001 * sampleRate));
    p.feedback = juce::jlimit (0.0f, 0.95f, spec.p1);
    p.mix = juce::jlimit (0.0f, 1.0f, spec.p2);
    return p;
}

FxChain::ReverbParams FxChain::reverbParams (const FxSpec& spec) noexcept
{
    ReverbParams p;
    p.roomSize = juce::jlimit (0.0f, 1.0f, spec.p0);
    p.damping = juce::jlimit (0.0f, 1.0f, spec.p1);
    p.wet = juce::jlimit (0.0f, 1.0f, spec.p2);
    p.dry = 1.0f - p.wet;
    return p;
}

FxChain::CompParams FxChain::compParams (const FxSpec& spec) noexcept
{
    CompParams p;
    p.thresholdDb = juce::jlimit (-60.0f, 0.0f, spec.p0);
    const float ratio = spec.p1 < 1.0f ? 2.0f : spec.p1;
    p.ratio = juce::jlimit (1.0f, 20.0f, ratio);
    p.makeupGain = juce::Decibels::decibelsToGain (juce::jlimit (0.0f, 24.0f, spec.p2), silenceFloorDb);
    return p;
}

void FxChain::prepare (double newSampleRate, int blockSize, int numChannels)
{
    sampleRate = newSampleRate;
    const juce::dsp::ProcessSpec spec { newSampleRate, (juce::uint32) juce::jmax (1, blockSize),
                                        (juce::uint32) juce::jmax (1, numChannels) };
    filter.prepare (newSampleRate, (int) spec.numChannels);
    reverb.prepare (spec);
    compressor.prepare (newSampleRate, (int) spec.numChannels);
    delayLine.prepare ((int) spec.numChannels, (int) (2.0 * newSampleRate) + 4);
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
    for (const auto& spec : specs)
    {
        if (spec.bypass)
            continue;

        switch (spec.type)
        {
            case FxSpec::filter: applyFilter (buffer, numSamples, spec); break;
            case FxSpec::delay:  applyDelay (buffer, numSamples, spec); break;
            case FxSpec::reverb: applyReverb (buffer, numSamples, spec); break;
            case FxSpec::comp:   applyComp (buffer, numSamples, spec); break;
            default: break;
        }
    }
}

void FxChain::applyFilter (juce::AudioBuffer<float>& buffer, int numSamples, const FxSpec& spec)
{
    const auto p = filterParams (spec, sampleRate);
    filter.setHighPass (p.highPass);
    filter.setCutoffFrequency (p.cutoff);
    filter.setResonance (p.resonance);

    const int n = juce::jlimit (0, buffer.getNumSamples(), numSamples);
    filter.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
}

void FxChain::applyDelay (juce::AudioBuffer<float>& buffer, int numSamples, const FxSpec& spec)
{
    const auto p = delayParams (spec, sampleRate);
    delayLine.setDelay (juce::jmin (p.delaySamples, (float) delayLine.getMaximumDelayInSamples()));

    const int n = juce::jlimit (0, buffer.getNumSamples(), numSamples);
    delayLine.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n, p.feedback, p.mix);
}

void FxChain::applyReverb (juce::AudioBuffer<float>& buffer, int numSamples, const FxSpec& spec)
{
    const auto p = reverbParams (spec);
    FastReverb::Parameters params;
    params.roomSize = p.roomSize;
    params.damping = p.damping;
    params.wetLevel = p.wet;
    params.dryLevel = p.dry;
    params.width = 1.0f;
    params.freezeMode = 0.0f;
    reverb.setParameters (params);

    auto block = firstFrames (buffer, numSamples);
    reverb.process (juce::dsp::ProcessContextReplacing<float> (block));
}

void FxChain::applyComp (juce::AudioBuffer<float>& buffer, int numSamples, const FxSpec& spec)
{
    const auto p = compParams (spec);
    compressor.setThreshold (p.thresholdDb);
    compressor.setRatio (p.ratio);
    compressor.setAttack (10.0f);
    compressor.setRelease (100.0f);

    const int n = juce::jlimit (0, buffer.getNumSamples(), numSamples);
    compressor.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n, p.makeupGain);
}
