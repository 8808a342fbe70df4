/*
 * Reverberates mono or stereo audio in place. Per channel, eight comb filters run in parallel and
 * feed four all-passes in series; the right channel's lines are slightly longer than the left's.
 * Smoothed wet, dry and width gains mix the result back into the input. Delay lines never wrap
 * inside a run: runLength finds how many samples every line can take before its end, the run is
 * processed with plain pointers, and advance moves all indexes together. The stereo path stages
 * per-sample parameter values in 64-long arrays and runs the combs four at a time. setSampleRate
 * sizes the lines and resets the smoothers.
 */
#include "engine/FastReverb.h"

#if defined (__SSE2__) || defined (_M_X64)
 #include <xmmintrin.h>
 // The vector comb path is used only where SSE intrinsics exist; otherwise combGroup's scalar loop
 // handles every sample.
 #define TESSIK_REVERB_SSE 1
#endif

namespace
{
    constexpr short combTunings[] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };   // at 44.1 kHz
    constexpr short allPassTunings[] = { 556, 441, 341, 225 };
    constexpr int stereoSpread = 23;

    // Freeze counts as on from 0.5 upwards.
    bool isFrozen (float freezeMode) noexcept { return freezeMode >= 0.5f; }

    // One comb step. The expressions and the undenormalising are those of the
    // reference reverb on purpose: any reordering would change the rounding.
    inline float combStep (float* slot, float& last, float input, float damp, float feedbackLevel) noexcept
    {
        const float output = *slot;
        // A one-pole low-pass on the comb output: damp 0 passes the output unchanged, and values
        // near 1 dull the highs.
        last = (output * (1.0f - damp)) + (last * damp);
        JUCE_UNDENORMALISE (last);
        // New input plus the damped feedback is written back into the slot, to be read one line
        // length later.
        float temp = input + (last * feedbackLevel);
        JUCE_UNDENORMALISE (temp);
        *slot = temp;
        return output;
    }

    inline float allPassStep (float* slot, float input) noexcept
    {
        const float bufferedValue = *slot;
        float temp = input + (bufferedValue * 0.5f);
        JUCE_UNDENORMALISE (temp);
        *slot = temp;
        // The all-pass output is the buffered value minus the input, and the slot keeps the input
        // plus half the buffered value.
        return bufferedValue - input;
    }
}

void FastReverb::Line::setSize (int newSize)
{
    // A length of at least 1 keeps very low sample rates from making an empty line.
    newSize = juce::jmax (1, newSize);
    if (newSize != size)
    {
        // The index restarts only when the length changes; otherwise it keeps its place.
        index = 0;
        buffer.assign ((size_t) newSize, 0.0f);
        size = newSize;
    }
    // Clearing happens even when the size is unchanged, so a call to setSampleRate also silences
    // any tail.
    clear();
}

void FastReverb::Line::clear() noexcept
{
    last = 0.0f;
    std::fill (buffer.begin(), buffer.end(), 0.0f);
}

FastReverb::FastReverb()
{
    setParameters (Parameters());
    setSampleRate (44100.0);
}

void FastReverb::setParameters (const Parameters& newParams) noexcept
{
    const float wetScaleFactor = 3.0f;
    const float dryScaleFactor = 2.0f;

    const float wet = newParams.wetLevel * wetScaleFactor;
    dryGain.setTargetValue (newParams.dryLevel * dryScaleFactor);
    // Width 1 gives wetGain1 = wet and wetGain2 = 0, so each side hears only its own lines. For
    // example, wetLevel 0.3 gives wet 0.9, split as 0.9 and 0 at width 1, or 0.45 and 0.45 at
    // width 0.
    wetGain1.setTargetValue (0.5f * wet * (1.0f + newParams.width));
    wetGain2.setTargetValue (0.5f * wet * (1.0f - newParams.width));

    // Freeze stops new input from entering and sets feedback to 1 with no damping, so the current
    // tail recirculates unchanged.
    gain = isFrozen (newParams.freezeMode) ? 0.0f : 0.015f;

    if (isFrozen (newParams.freezeMode))
    {
        damping.setTargetValue (0.0f);
        feedback.setTargetValue (1.0f);
    }
    else
    {
        damping.setTargetValue (newParams.damping * 0.4f);
        // roomSize from 0 to 1 maps to comb feedback from 0.7 to 0.98.
        feedback.setTargetValue (newParams.roomSize * 0.28f + 0.7f);
    }
}

void FastReverb::setSampleRate (double sampleRate)
{
    const int intSampleRate = (int) sampleRate;

    for (int i = 0; i < numCombs; ++i)
    {
        // Lengths scale with the integer sample rate and truncate: at 48000 Hz, 1116 becomes
        // 48000·1116/44100 = 1214.
        comb[0][i].setSize ((intSampleRate * combTunings[i]) / 44100);
        comb[1][i].setSize ((intSampleRate * (combTunings[i] + stereoSpread)) / 44100);
    }

    for (int i = 0; i < numAllPasses; ++i)
    {
        allPass[0][i].setSize ((intSampleRate * allPassTunings[i]) / 44100);
        allPass[1][i].setSize ((intSampleRate * (allPassTunings[i] + stereoSpread)) / 44100);
    }

    const double smoothTime = 0.01;
    // Every smoother ramps to new targets over 10 ms at this rate.
    for (auto* s : { &damping, &feedback, &dryGain, &wetGain1, &wetGain2 })
        s->reset (sampleRate, smoothTime);
}

void FastReverb::reset() noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        for (auto& line : comb[c])    line.clear();
        for (auto& line : allPass[c]) line.clear();
    }
}

int FastReverb::runLength (int limit, int channels) const noexcept
{
    // The run is capped at the smallest remaining space among the lines: with limit 64 and a line
    // of size 1116 at index 1100, the run is 16.
    int run = limit;
    for (int c = 0; c < channels; ++c)
    {
        for (const auto& line : comb[c])    run = juce::jmin (run, line.size - line.index);
        for (const auto& line : allPass[c]) run = juce::jmin (run, line.size - line.index);
    }
    return juce::jmax (1, run);
}

void FastReverb::advance (int run, int channels) noexcept
{
    for (int c = 0; c < channels; ++c)
    {
        // Since a run never passes a line's end, an index reaches at most size and wraps back to
        // 0.
        for (auto& line : comb[c])    { line.index += run; if (line.index >= line.size) line.index = 0; }
        for (auto& line : allPass[c]) { line.index += run; if (line.index >= line.size) line.index = 0; }
    }
}

namespace
{
    // Bounds the stack arrays used by processStereo; runs are split so that none exceeds this
    // length.
    constexpr int chunk = 64;   // per-sample parameter values are staged in arrays this long

    // Runs four combs over m samples. The combs' own reads are added to out in comb
    // order, exactly as the per-sample loop sums them. With SSE the four combs are the
    // four lanes: a 4x4 transpose turns four samples of four lines into four steps.
    inline void combGroup (float* const* lines, float* last, const float* input, const float* damp,
                           const float* oneMinusDamp, const float* feedbackLevel, float* out, int m) noexcept
    {
        int k = 0;
       #if TESSIK_REVERB_SSE
        // Each lane holds one comb's damping state.
        __m128 lastV = _mm_loadu_ps (last);
        // Adding and then subtracting 0.1 in every lane is the vector form of the undenormalising
        // step.
        const __m128 tiny = _mm_set1_ps (0.1f);
        for (; k + 4 <= m; k += 4)
        {
            __m128 r0 = _mm_loadu_ps (lines[0] + k), r1 = _mm_loadu_ps (lines[1] + k);
            __m128 r2 = _mm_loadu_ps (lines[2] + k), r3 = _mm_loadu_ps (lines[3] + k);

            // The four combs' reads are added to out in comb order before their slots are
            // overwritten, as the scalar loop does.
            __m128 o = _mm_loadu_ps (out + k);
            o = _mm_add_ps (o, r0); o = _mm_add_ps (o, r1); o = _mm_add_ps (o, r2); o = _mm_add_ps (o, r3);
            _mm_storeu_ps (out + k, o);

            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);   // now r_t holds sample t of each comb
            __m128* rows[4] = { &r0, &r1, &r2, &r3 };
            // The four samples are stepped one after another, because each lane's damping state
            // depends on the previous sample.
            for (int t = 0; t < 4; ++t)
            {
                const __m128 d = _mm_set1_ps (damp[k + t]);
                const __m128 od = _mm_set1_ps (oneMinusDamp[k + t]);
                lastV = _mm_add_ps (_mm_mul_ps (*rows[t], od), _mm_mul_ps (lastV, d));
                lastV = _mm_sub_ps (_mm_add_ps (lastV, tiny), tiny);
                __m128 temp = _mm_add_ps (_mm_set1_ps (input[k + t]), _mm_mul_ps (lastV, _mm_set1_ps (feedbackLevel[k + t])));
                *rows[t] = _mm_sub_ps (_mm_add_ps (temp, tiny), tiny);
            }
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);   // back to one line per register

            _mm_storeu_ps (lines[0] + k, r0); _mm_storeu_ps (lines[1] + k, r1);
            _mm_storeu_ps (lines[2] + k, r2); _mm_storeu_ps (lines[3] + k, r3);
        }
        // The lane states are stored back so the scalar loop and the caller continue from them.
        _mm_storeu_ps (last, lastV);
       #endif

        // The scalar loop handles the last m % 4 samples, or every sample without SSE.
        for (; k < m; ++k)
        {
            float sum = out[k];
            for (int j = 0; j < 4; ++j)
            {
                float* slot = lines[j] + k;
                const float output = *slot;
                last[j] = (output * oneMinusDamp[k]) + (last[j] * damp[k]);
                JUCE_UNDENORMALISE (last[j]);
                float temp = input[k] + (last[j] * feedbackLevel[k]);
                JUCE_UNDENORMALISE (temp);
                *slot = temp;
                sum += output;
            }
            out[k] = sum;
        }
    }

    // An all-pass over m samples: no recurrence within a run, so the loop vectorises.
    inline void allPassRun (float* __restrict line, float* __restrict signal, int m) noexcept
    {
        // Each sample touches only its own slot k, and within a run the line does not wrap, so
        // there is no dependence across k.
        for (int k = 0; k < m; ++k)
        {
            const float input = signal[k];
            const float bufferedValue = line[k];
            float temp = input + (bufferedValue * 0.5f);
            JUCE_UNDENORMALISE (temp);
            line[k] = temp;
            signal[k] = bufferedValue - input;
        }
    }
}

void FastReverb::processStereo (float* const left, float* const right, const int numSamples) noexcept
{
    // Stack arrays keep processing allocation-free.
    float input[chunk], damp[chunk], oneMinusDamp[chunk], feedbackLevel[chunk];
    float outL[chunk], outR[chunk], dry[chunk], wet1[chunk], wet2[chunk];

    for (int start = 0; start < numSamples;)
    {
        // Within a run no line wraps, so each line is a plain pointer walk.
        const int m = runLength (juce::jmin (chunk, numSamples - start), 2);
        float* l = left + start;
        float* r = right + start;

        // Every smoother advances exactly once per sample, in the same order whatever the run
        // boundaries are.
        for (int k = 0; k < m; ++k)
        {
            // Both sides are summed into one mono input scaled by gain.
            input[k] = (l[k] + r[k]) * gain;
            damp[k] = damping.getNextValue();
            oneMinusDamp[k] = 1.0f - damp[k];
            feedbackLevel[k] = feedback.getNextValue();
            dry[k] = dryGain.getNextValue();
            wet1[k] = wetGain1.getNextValue();
            wet2[k] = wetGain2.getNextValue();
            outL[k] = 0.0f;
            outR[k] = 0.0f;
        }

        for (int c = 0; c < numChannels; ++c)
        {
            float* out = c == 0 ? outL : outR;
            // The eight combs run as two groups of four, each group reading its lines from their
            // current index.
            for (int g = 0; g < numCombs; g += 4)
            {
                float* lines[4];
                float last[4];
                for (int j = 0; j < 4; ++j)
                {
                    lines[j] = comb[c][g + j].buffer.data() + comb[c][g + j].index;
                    last[j] = comb[c][g + j].last;
                }
                combGroup (lines, last, input, damp, oneMinusDamp, feedbackLevel, out, m);
                for (int j = 0; j < 4; ++j)
                    comb[c][g + j].last = last[j];
            }

            // The all-passes run in series over the comb sum, in line order.
            for (int j = 0; j < numAllPasses; ++j)
                allPassRun (allPass[c][j].buffer.data() + allPass[c][j].index, out, m);
        }

        for (int k = 0; k < m; ++k)
        {
            // Each side gets its own wet signal times wet1, the other side's wet signal times
            // wet2, and its dry input times dry.
            l[k] = outL[k] * wet1[k] + outR[k] * wet2[k] + l[k] * dry[k];
            r[k] = outR[k] * wet1[k] + outL[k] * wet2[k] + r[k] * dry[k];
        }

        // All lines on both channels advance by the same run.
        advance (m, 2);
        start += m;
    }
}

void FastReverb::processMono (float* const samples, const int numSamples) noexcept
{
    for (int start = 0; start < numSamples;)
    {
        // Mono uses only the left-channel lines and stages nothing, so its runs are not capped at
        // chunk.
        const int run = runLength (numSamples - start, 1);

        float* c[numCombs];
        float last[numCombs];
        for (int j = 0; j < numCombs; ++j)
        {
            c[j] = comb[0][j].buffer.data() + comb[0][j].index;
            last[j] = comb[0][j].last;
        }
        float* a[numAllPasses];
        for (int j = 0; j < numAllPasses; ++j)
            a[j] = allPass[0][j].buffer.data() + allPass[0][j].index;

        float* s = samples + start;
        for (int k = 0; k < run; ++k)
        {
            const float input = s[k] * gain;
            float output = 0;
            const float damp = damping.getNextValue();
            const float feedbck = feedback.getNextValue();

            for (int j = 0; j < numCombs; ++j)
                output += combStep (c[j] + k, last[j], input, damp, feedbck);

            for (int j = 0; j < numAllPasses; ++j)
                output = allPassStep (a[j] + k, output);

            // Mono never draws from wetGain2, so that smoother does not advance here.
            const float dry = dryGain.getNextValue();
            const float wet1 = wetGain1.getNextValue();
            s[k] = output * wet1 + s[k] * dry;
        }

        for (int j = 0; j < numCombs; ++j)
            comb[0][j].last = last[j];
        advance (run, 1);
        start += run;
    }
}

void FastReverb::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    // Zero or negative lengths leave the buffer and all state untouched.
    if (numSamples <= 0)
        return;

    // Any channel count other than 1 or 2 passes through unprocessed.
    if (numChannels == 1)
        processMono (channels[0], numSamples);
    else if (numChannels == 2)
        processStereo (channels[0], channels[1], numSamples);
}
