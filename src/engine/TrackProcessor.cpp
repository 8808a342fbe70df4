#include "engine/TrackProcessor.h"
#include <cmath>

namespace
{
    constexpr double smoothingSeconds = 0.02;
    constexpr float silenceFloorDb = -100.0f;

    enum BandKind { lowShelf, peak, highShelf };

    using ArrayCoeffs = juce::dsp::IIR::ArrayCoefficients<float>;
}

AutoOverrides sampleAutomation (const std::vector<AutoLane>& lanes, juce::int64 pos) noexcept
{
    AutoOverrides ov;
    for (const auto& lane : lanes)
    {
        const float v = lane.sampleAt (pos);
        if (std::isnan (v))
            continue;

        switch (lane.target)
        {
            case 0: ov.hasGain = true;   ov.gain = v;   break;
            case 1: ov.hasPan = true;    ov.pan = v;    break;
            case 2: ov.hasEqLow = true;  ov.eqLow = v;  break;
            case 3: ov.hasEqMid = true;  ov.eqMid = v;  break;
            case 4: ov.hasEqHigh = true; ov.eqHigh = v; break;
            default: break;
        }
    }
    return ov;
}

std::pair<float, float> panGains (float pan) noexcept
{
    const float p = juce::jlimit (-1.0f, 1.0f, pan);
    const float angle = (p + 1.0f) * 0.25f * juce::MathConstants<float>::pi;
    return { std::cos (angle), std::sin (angle) };
}

TrackProcessor::TrackProcessor()
{
    // Second-order pass-through coefficients from the start, so later updates are
    // copied into the same storage and the filters never change order (no allocation).
    for (auto* f : { &lowFilter, &midFilter, &highFilter })
        f->state = new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
}

void TrackProcessor::prepare (double newSampleRate, int maxBlockSize, int numChannels)
{
    sampleRate = newSampleRate;
    const juce::dsp::ProcessSpec spec { newSampleRate, (juce::uint32) juce::jmax (1, maxBlockSize),
                                        (juce::uint32) juce::jmax (1, numChannels) };
    lowFilter.prepare (spec);
    midFilter.prepare (spec);
    highFilter.prepare (spec);
    fxChain.prepare (newSampleRate, maxBlockSize, numChannels);

    for (auto* s : { &gainSmoothed, &leftSmoothed, &rightSmoothed })
        s->reset (newSampleRate, smoothingSeconds);

    // A freshly prepared track fades in over its first 20 ms.
    gainSmoothed.setCurrentAndTargetValue (0.0f);
    leftSmoothed.setCurrentAndTargetValue (1.0f);
    rightSmoothed.setCurrentAndTargetValue (1.0f);

    reset();
}

void TrackProcessor::reset()
{
    lowFilter.reset();
    midFilter.reset();
    highFilter.reset();
    fxChain.reset();
    eqValid = false;
}

void TrackProcessor::updateBand (Filter& filter, EqBand& last, const EqBand& band, int kind)
{
    if (eqValid && ! (band != last))
        return;

    const double freq = juce::jlimit (eqMinFreq, eqMaxFreq, band.freq);
    const float q = juce::jmax (eqMinQ, band.q);
    const float gainFactor = juce::Decibels::decibelsToGain (band.gainDb, silenceFloorDb);

    switch (kind)
    {
        case lowShelf:  *filter.state = ArrayCoeffs::makeLowShelf (sampleRate, (float) freq, q, gainFactor); break;
        case peak:      *filter.state = ArrayCoeffs::makePeakFilter (sampleRate, (float) freq, q, gainFactor); break;
        default:        *filter.state = ArrayCoeffs::makeHighShelf (sampleRate, (float) freq, q, gainFactor); break;
    }
    last = band;
}

void TrackProcessor::updateFrom (const MixerStrip& strip, const AutoOverrides& ov)
{
    EqBand low = strip.low, mid = strip.mid, high = strip.high;
    if (ov.hasEqLow)  low.gainDb = ov.eqLow;
    if (ov.hasEqMid)  mid.gainDb = ov.eqMid;
    if (ov.hasEqHigh) high.gainDb = ov.eqHigh;

    updateBand (lowFilter, lastLow, low, lowShelf);
    updateBand (midFilter, lastMid, mid, peak);
    updateBand (highFilter, lastHigh, high, highShelf);
    eqValid = true;

    const float g = ov.hasGain ? ov.gain : strip.gain;
    gainSmoothed.setTargetValue (strip.audible ? juce::jmax (0.0f, g) : 0.0f);

    const auto [left, right] = panGains (ov.hasPan ? ov.pan : strip.pan);
    leftSmoothed.setTargetValue (left);
    rightSmoothed.setTargetValue (right);

    fxSpecs = &strip.fx;
}

void TrackProcessor::process (juce::AudioBuffer<float>& buffer, int numSamples)
{
    const int n = juce::jlimit (0, buffer.getNumSamples(), numSamples);
    if (n == 0)
        return;

    auto block = juce::dsp::AudioBlock<float> (buffer).getSubBlock (0, (size_t) n);
    juce::dsp::ProcessContextReplacing<float> context (block);
    lowFilter.process (context);
    midFilter.process (context);
    highFilter.process (context);

    if (fxSpecs != nullptr && ! fxSpecs->empty())
        fxChain.process (buffer, n, *fxSpecs);

    const int channels = buffer.getNumChannels();
    if (channels >= 2)
    {
        float* l = buffer.getWritePointer (0);
        float* r = buffer.getWritePointer (1);
        for (int i = 0; i < n; ++i)
        {
            const float g = gainSmoothed.getNextValue();
            l[i] *= g * leftSmoothed.getNextValue();
            r[i] *= g * rightSmoothed.getNextValue();
        }
    }
    else if (channels == 1)
    {
        float* m = buffer.getWritePointer (0);
        for (int i = 0; i < n; ++i)
        {
            leftSmoothed.getNextValue();
            rightSmoothed.getNextValue();
            m[i] *= gainSmoothed.getNextValue();
        }
    }
}
