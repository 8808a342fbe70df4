#pragma once

#include "engine/FxChain.h"

// Automation values that replace mixer settings for one block. Flags and values
// are indexed like the automation targets: 0 gain, 1 pan, 2 eqLow, 3 eqMid, 4 eqHigh.
struct AutoOverrides
{
    bool hasGain = false, hasPan = false, hasEqLow = false, hasEqMid = false, hasEqHigh = false;
    float gain = 1.0f, pan = 0.0f, eqLow = 0.0f, eqMid = 0.0f, eqHigh = 0.0f;
};

// Reads every lane at pos; a later lane wins over an earlier one with the same target.
// Audio thread safe.
AutoOverrides sampleAutomation (const std::vector<AutoLane>& lanes, juce::int64 pos) noexcept;

// Equal-power pan gains (left, right) for a pan of -1 .. 1 (clamped).
std::pair<float, float> panGains (float pan) noexcept;

// Turns a track's (or the master's) raw mix into its final sound: three-band EQ,
// effect chain, then smoothed gain and pan. Used by one thread at a time.
class TrackProcessor
{
public:
    TrackProcessor();

    void prepare (double sampleRate, int maxBlockSize, int numChannels);

    // Once per block before process. Audio thread: no allocation (EQ coefficients
    // are recomputed in place, and only when a band changed).
    void updateFrom (const MixerStrip& strip, const AutoOverrides& overrides);

    // In place over the first numSamples frames.
    void process (juce::AudioBuffer<float>& buffer, int numSamples);
    void process (juce::AudioBuffer<float>& buffer) { process (buffer, buffer.getNumSamples()); }

    void reset();

    static constexpr float eqMinFreq = 20.0f;
    static constexpr float eqMaxFreq = 18000.0f;
    static constexpr float eqMinQ = 0.1f;

private:
    void updateBand (const EqBand& band, int kind);
    void processEq (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    static constexpr int numBands = 3;

    double sampleRate = 44100.0;
    // Indexed by band kind (low shelf, peak, high shelf).
    juce::dsp::IIR::Coefficients<float> coefficients[numBands];
    EqBand lastBand[numBands];
    bool eqValid = false;

    // The three bands run fused, sample by sample, so their recurrences overlap;
    // this holds the per-channel state ([band][channel][2], transposed direct
    // form II, as the framework filter keeps it).
    std::vector<float> eqState;
    int eqChannels = 0;
    bool bandIsIdentity[numBands] = { true, true, true };
    FxChain fxChain;
    const std::vector<FxSpec>* fxSpecs = nullptr;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gainSmoothed, leftSmoothed, rightSmoothed;

    JUCE_DECLARE_NON_COPYABLE (TrackProcessor)
};
