/*
 * Runs a track's sound chain one block at a time. updateFrom() turns a mixer strip plus automation
 * overrides into EQ coefficients, smoother targets and an effect-list pointer. process() then
 * applies EQ, the effect chain and gain/pan, in that order. prepare() must come first, since it
 * sizes the EQ state and sets the smoothers' rate. processEq() gathers the bands that are not
 * pass-through, and runBands() cascades them per sample over channel pairs, using one flat state
 * vector.
 */
#include "engine/TrackProcessor.h"
#include "engine/AudioUnits.h"
#include <cmath>

namespace
{
    // Every gain and pan change ramps linearly over 20 ms, which is 960 frames at 48 kHz.
    constexpr double smoothingSeconds = 0.02;

    enum BandKind { lowShelf, peak, highShelf };

    using ArrayCoeffs = juce::dsp::IIR::ArrayCoefficients<float>;

    // A band at 0 dB is H(z) = 1; it is skipped once the previous setting's ringing has
    // died below this level (-120 dB), so skipping cannot cut off an audible tail.
    constexpr float identityStateFloor = 1.0e-6f;

    struct Biquad
    {
        float b0, b1, b2, a1, a2;
        // Points at the band's state block. An offset of 2 × channel gives that channel's pair,
        // and the next channel's pair follows directly.
        float* state;   // two values per channel
    };

    // Same expressions, in the same order, as the framework's second-order IIR filter.
    inline float biquadStep (float input, float b0, float b1, float b2, float a1, float a2, float& lv1, float& lv2) noexcept
    {
        const float output = (input * b0) + lv1;
        lv1 = (input * b1) - (output * a1) + lv2;
        lv2 = (input * b2) - (output * a2);
        return output;
    }

    // Cascades the bands over a pair of channels (or one, when r is null) in one pass.
    template <int numActive>
    void runBands (const Biquad* bands, float* l, float* r, int lIndex, int numSamples) noexcept
    {
        // Coefficients and state are copied into fixed-size local arrays for the loops and written
        // back once after them. Passing numActive as a template argument fixes the array sizes at
        // compile time.
        float b0[numActive], b1[numActive], b2[numActive], a1[numActive], a2[numActive];
        float l1[numActive], l2[numActive], r1[numActive], r2[numActive];
        for (int b = 0; b < numActive; ++b)
        {
            b0[b] = bands[b].b0; b1[b] = bands[b].b1; b2[b] = bands[b].b2; a1[b] = bands[b].a1; a2[b] = bands[b].a2;
            float* s = bands[b].state + 2 * lIndex;
            l1[b] = s[0]; l2[b] = s[1];
            // With no right channel, the right state starts at zero and is never stored back.
            r1[b] = r != nullptr ? s[2] : 0.0f;
            r2[b] = r != nullptr ? s[3] : 0.0f;
        }

        if (r != nullptr)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                float x = l[i], y = r[i];
                for (int b = 0; b < numActive; ++b)
                {
                    // Each sample passes through every active band, in order, before the next
                    // sample starts, with both channels handled side by side.
                    x = biquadStep (x, b0[b], b1[b], b2[b], a1[b], a2[b], l1[b], l2[b]);
                    y = biquadStep (y, b0[b], b1[b], b2[b], a1[b], a2[b], r1[b], r2[b]);
                }
                l[i] = x;
                r[i] = y;
            }
        }
        else
        {
            for (int i = 0; i < numSamples; ++i)
            {
                float x = l[i];
                for (int b = 0; b < numActive; ++b)
                    x = biquadStep (x, b0[b], b1[b], b2[b], a1[b], a2[b], l1[b], l2[b]);
                l[i] = x;
            }
        }

        for (int b = 0; b < numActive; ++b)
        {
            float* s = bands[b].state + 2 * lIndex;
            // snapToZero sets near-zero values to zero before storing, so a decayed tail's state
            // ends at exactly zero.
            juce::dsp::util::snapToZero (l1[b]); s[0] = l1[b];
            juce::dsp::util::snapToZero (l2[b]); s[1] = l2[b];
            if (r != nullptr)
            {
                juce::dsp::util::snapToZero (r1[b]); s[2] = r1[b];
                juce::dsp::util::snapToZero (r2[b]); s[3] = r2[b];
            }
        }
    }
}

AutoOverrides sampleAutomation (const std::vector<AutoLane>& lanes, juce::int64 pos) noexcept
{
    AutoOverrides ov;
    for (const auto& lane : lanes)
    {
        const float v = lane.sampleAt (pos);
        // NaN means the lane gives no value at this position, so the mixer setting stays.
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
    // Pan -1..1 maps to an angle of 0..π/2, and cos² + sin² = 1 keeps the power constant. Example:
    // pan 0 gives π/4, about 0.707 on each side; pan -1 gives (1, 0).
    const float angle = (p + 1.0f) * 0.25f * juce::MathConstants<float>::pi;
    return { std::cos (angle), std::sin (angle) };
}

TrackProcessor::TrackProcessor()
{
    // Second-order pass-through coefficients from the start, so later updates are
    // copied into the same storage and never change order (no allocation).
    for (auto& c : coefficients)
        c = juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
}

void TrackProcessor::prepare (double newSampleRate, int maxBlockSize, int numChannels)
{
    sampleRate = newSampleRate;
    // There is always at least one channel, so the state holds 3 bands × channels × 2 values, e.g.
    // 12 floats for stereo.
    eqChannels = juce::jmax (1, numChannels);
    eqState.assign ((size_t) (numBands * eqChannels * 2), 0.0f);
    fxChain.prepare (newSampleRate, maxBlockSize, numChannels);

    for (auto* s : { &gainSmoothed, &leftSmoothed, &rightSmoothed })
        s->reset (newSampleRate, smoothingSeconds);

    // A freshly prepared track fades in over its first 20 ms.
    gainSmoothed.setCurrentAndTargetValue (0.0f);
    // Pan factors start at 1, so the first updateFrom() ramps them toward the panGains() values
    // while the gain rises from 0.
    leftSmoothed.setCurrentAndTargetValue (1.0f);
    rightSmoothed.setCurrentAndTargetValue (1.0f);

    // reset() also clears eqValid, so the first updateFrom() computes all three bands at the new
    // rate.
    reset();
}

void TrackProcessor::reset()
{
    std::fill (eqState.begin(), eqState.end(), 0.0f);
    fxChain.reset();
    // The next updateFrom() then recomputes every band even if it matches lastBand. The smoothers
    // keep their values.
    eqValid = false;
}

void TrackProcessor::updateBand (const EqBand& band, int kind)
{
    auto& last = lastBand[kind];
    // Only EqBand's operator != is used here. An unchanged band keeps its coefficients and its
    // identity flag.
    if (eqValid && ! (band != last))
        return;

    const double freq = juce::jlimit (eqMinFreq, eqMaxFreq, band.freq);
    const float q = juce::jmax (eqMinQ, band.q);
    const float gainFactor = juce::Decibels::decibelsToGain (band.gainDb, AudioUnits::silenceFloorDb);

    switch (kind)
    {
        case lowShelf:  coefficients[kind] = ArrayCoeffs::makeLowShelf (sampleRate, (float) freq, q, gainFactor); break;
        case peak:      coefficients[kind] = ArrayCoeffs::makePeakFilter (sampleRate, (float) freq, q, gainFactor); break;
        default:        coefficients[kind] = ArrayCoeffs::makeHighShelf (sampleRate, (float) freq, q, gainFactor); break;
    }
    last = band;
    // Exactly 0 dB makes a shelf or peak a pass-through, which processEq() may then skip.
    bandIsIdentity[kind] = gainFactor == 1.0f;
}

void TrackProcessor::processEq (juce::AudioBuffer<float>& buffer, int n) noexcept
{
    const int channels = juce::jmin (buffer.getNumChannels(), eqChannels);
    Biquad active[numBands];
    int numActive = 0;
    for (int b = 0; b < numBands; ++b)
    {
        float* state = eqState.data() + b * eqChannels * 2;

        if (bandIsIdentity[b])
        {
            bool quiet = true;
            // Only the channels present in this buffer are checked. Both state values of each must
            // be at or below -120 dB.
            for (int k = 0; k < channels * 2; ++k)
                quiet = quiet && std::abs (state[k]) <= identityStateFloor;

            if (quiet)
            {
                // The state is zeroed so that a band which turns back on starts from rest, not
                // from a tiny leftover state.
                std::fill (state, state + eqChannels * 2, 0.0f);
                continue;
            }
        }

        const float* c = coefficients[b].getRawCoefficients();
        // Bands enter the active array in low, mid, high order, so the cascade order does not
        // depend on which bands are skipped.
        active[numActive++] = { c[0], c[1], c[2], c[3], c[4], state };
    }

    // Channels run in pairs (0-1, 2-3, …), and an odd last channel runs alone with r null. With no
    // active band (all at 0 dB and quiet) the buffer is left untouched.
    for (int ch = 0; ch < channels; ch += 2)
    {
        float* l = buffer.getWritePointer (ch);
        float* r = ch + 1 < channels ? buffer.getWritePointer (ch + 1) : nullptr;
        switch (numActive)
        {
            case 1: runBands<1> (active, l, r, ch, n); break;
            case 2: runBands<2> (active, l, r, ch, n); break;
            case 3: runBands<3> (active, l, r, ch, n); break;
            default: break;
        }
    }
}

void TrackProcessor::updateFrom (const MixerStrip& strip, const AutoOverrides& ov)
{
    // Automation replaces only each band's gain. Frequency and Q always come from the strip.
    EqBand low = strip.low, mid = strip.mid, high = strip.high;
    if (ov.hasEqLow)  low.gainDb = ov.eqLow;
    if (ov.hasEqMid)  mid.gainDb = ov.eqMid;
    if (ov.hasEqHigh) high.gainDb = ov.eqHigh;

    updateBand (low, lowShelf);
    updateBand (mid, peak);
    updateBand (high, highShelf);
    eqValid = true;

    const float g = ov.hasGain ? ov.gain : strip.gain;
    // An inaudible strip ramps down to 0 rather than cutting off, and negative gains clamp to 0.
    gainSmoothed.setTargetValue (strip.audible ? juce::jmax (0.0f, g) : 0.0f);

    const auto [left, right] = panGains (ov.hasPan ? ov.pan : strip.pan);
    leftSmoothed.setTargetValue (left);
    rightSmoothed.setTargetValue (right);

    // Only the pointer is kept, so the strip's fx vector must stay alive until process() has run.
    fxSpecs = &strip.fx;
}

void TrackProcessor::process (juce::AudioBuffer<float>& buffer, int numSamples)
{
    // A request longer than the buffer is cut to the buffer's length. A request of 0 frames
    // changes nothing, not even the smoothers.
    const int n = juce::jlimit (0, buffer.getNumSamples(), numSamples);
    if (n == 0)
        return;

    processEq (buffer, n);

    if (fxSpecs != nullptr && ! fxSpecs->empty())
        fxChain.process (buffer, n, *fxSpecs);

    // Only channels 0 and 1 get gain and pan. Any further channels pass on after EQ and effects,
    // and a buffer with no channels is left alone.
    const int channels = buffer.getNumChannels();
    const bool settled = ! gainSmoothed.isSmoothing() && ! leftSmoothed.isSmoothing() && ! rightSmoothed.isSmoothing();

    if (settled && channels >= 2)
    {
        // No ramp running: the same products with constant factors, which vectorise.
        const float g = gainSmoothed.getTargetValue();
        const float gl = g * leftSmoothed.getTargetValue();
        const float gr = g * rightSmoothed.getTargetValue();
        float* l = buffer.getWritePointer (0);
        float* r = buffer.getWritePointer (1);
        for (int i = 0; i < n; ++i)
        {
            l[i] *= gl;
            r[i] *= gr;
        }
    }
    else if (settled && channels == 1)
    {
        const float g = gainSmoothed.getTargetValue();
        float* m = buffer.getWritePointer (0);
        for (int i = 0; i < n; ++i)
            m[i] *= g;
    }
    else if (channels >= 2)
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
            // Mono ignores pan, but both pan smoothers still advance so their ramps end together
            // with the gain's and the settled path can take over.
            leftSmoothed.getNextValue();
            rightSmoothed.getNextValue();
            m[i] *= gainSmoothed.getNextValue();
        }
    }
}
