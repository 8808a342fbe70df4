#pragma once

#include "engine/EngineSnapshot.h"
#include "engine/FastComp.h"
#include "engine/FastDelay.h"
#include "engine/FastReverb.h"
#include "engine/FastSvf.h"
#include <juce_dsp/juce_dsp.h>

// One instance of each effect kind; applies a strip's effect units in order.
// Two units of the same kind share that processor and its state.
// Used by one thread at a time (the audio thread, or an export thread).
class FxChain
{
public:
    FxChain();

    void prepare (double sampleRate, int blockSize, int numChannels);
    void reset();

    // Audio thread: no allocation.
    void process (juce::AudioBuffer<float>& buffer, int numSamples, const std::vector<FxSpec>& specs);
    void process (juce::AudioBuffer<float>& buffer, const std::vector<FxSpec>& specs)
    {
        process (buffer, buffer.getNumSamples(), specs);
    }

    void applyFilter (juce::AudioBuffer<float>& buffer, int n, const FxSpec& unit);
    void applyDelay  (juce::AudioBuffer<float>& buffer, int n, const FxSpec& unit);
    void applyReverb (juce::AudioBuffer<float>& buffer, int n, const FxSpec& unit);
    void applyComp   (juce::AudioBuffer<float>& buffer, int n, const FxSpec& unit);

    // Parameter mapping, pure so the clamps can be table-tested.
    struct FilterParams { float cutoff; float resonance; bool highPass; };
    struct DelayParams  { float delaySamples; float feedback; float mix; };
    struct ReverbParams { float roomSize; float damping; float wet; float dry; };
    struct CompParams   { float thresholdDb; float ratio; float makeupGain; };
    static FilterParams filterParams (const FxSpec& unit, double sampleRate) noexcept;
    static DelayParams  delayParams  (const FxSpec& unit, double sampleRate) noexcept;
    static ReverbParams reverbParams (const FxSpec& unit) noexcept;
    static CompParams   compParams   (const FxSpec& unit) noexcept;

private:
    double sampleRate = 44100.0;
    FastSvf filter;       // sounds like the framework's TPT state-variable filter, cheaper
    FastReverb reverb;    // sounds like the framework's reverb, cheaper
    FastComp compressor;  // sounds like the framework's compressor, cheaper
    FastDelay delayLine;  // sounds like the framework's linear delay line, cheaper

    JUCE_DECLARE_NON_COPYABLE (FxChain)
};
