/*
 * Checks FastDelay against the framework's linearly interpolated delay line, both limited to 3000
 * samples and fed the same stereo noise. The reference is driven one sample at a time with
 * feedback and a dry/wet mix, FastDelay gets whole blocks, and the largest difference must stay
 * within an absolute 1e-6.
 */
#include "engine/FastDelay.h"
#include <juce_dsp/juce_dsp.h>
#include <gtest/gtest.h>

// The fast delay must sound like the framework's linear delay line driven read-then-
// write per sample, across delay changes (fractional, shorter than a block, near the
// maximum, so reads wrap) and any block size.
TEST (FastDelay, MatchesFrameworkDelayLineSampleBySample)
{
    for (const int blockSize : { 1, 17, 256, 1000 })
    {
        const int maxDelay = 3000;
        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> reference { 96000 };
        reference.prepare ({ 44100.0, (juce::uint32) blockSize, 2 });
        reference.setMaximumDelayInSamples (maxDelay);
        FastDelay fast;
        fast.prepare (2, maxDelay);

        juce::Random random (17 + blockSize);
        const float delays[] = { 1.0f, 5.5f, 300.25f, 2999.9f, 3000.0f, 40.0f, 1234.75f };
        juce::AudioBuffer<float> a (2, blockSize), b (2, blockSize);
        float worst = 0.0f, peak = 0.0f;

        for (int done = 0, blockIndex = 0; done < 20000; done += blockSize, ++blockIndex)
        {
            // The delay steps through the table every 2500 samples; 20000 samples make 8 steps, so
            // the last step reuses the first entry.
            const float delay = delays[(done / 2500) % 7];
            // Feedback is 0.9 for the first 5000 samples, 0.3 for the next 5000, and so on.
            const float feedback = (done / 5000) % 2 == 0 ? 0.9f : 0.3f;
            const float mix = 0.6f;
            // Each line clamps the request to the maximum it reports itself, so the entries at or
            // near 3000 stay in range.
            reference.setDelay (juce::jmin (delay, (float) reference.getMaximumDelayInSamples()));
            fast.setDelay (juce::jmin (delay, (float) fast.getMaximumDelayInSamples()));

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    a.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
            b.makeCopyOf (a);

            for (int ch = 0; ch < 2; ++ch)
            {
                float* data = a.getWritePointer (ch);
                for (int i = 0; i < blockSize; ++i)
                {
                    const float x = data[i];
                    // Popping before pushing means the sample just written is not heard in the
                    // same step. The delayed value returns into the line scaled by feedback, and
                    // the output is 0.4 dry plus 0.6 delayed.
                    const float d = reference.popSample (ch);
                    reference.pushSample (ch, x + d * feedback);
                    data[i] = x * (1.0f - mix) + d * mix;
                }
            }
            fast.process (b.getArrayOfWritePointers(), 2, blockSize, feedback, mix);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    worst = juce::jmax (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
                    peak = juce::jmax (peak, std::abs (a.getSample (ch, i)));
                }
        }

        EXPECT_GT (peak, 0.5f);
        EXPECT_LE (worst, 1e-6f) << "block " << blockSize;
    }
}
