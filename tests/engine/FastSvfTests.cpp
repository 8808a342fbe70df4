/*
 * Checks FastSvf against the framework's TPT state-variable filter on identical noise, for one to
 * three channels, several block sizes and two rates. Every fifth block both filters get the same
 * random cutoff, resonance and low-pass or high-pass choice. The largest difference in each case
 * is held to 1e-5, scaled by the output peak.
 */
#include "engine/FastSvf.h"
#include <gtest/gtest.h>

// The fast filter must sound like the framework's, including across cutoff,
// resonance and type changes between blocks, for any block size.
TEST (FastSvf, MatchesFrameworkFilterSampleBySample)
{
    struct Case { int channels; int blockSize; double rate; };
    const Case cases[] = { { 2, 1, 44100.0 }, { 2, 17, 44100.0 }, { 2, 256, 44100.0 }, { 2, 1000, 48000.0 },
                           { 1, 17, 44100.0 }, { 3, 64, 44100.0 } };

    for (const auto& c : cases)
    {
        juce::dsp::StateVariableTPTFilter<float> reference;
        reference.prepare ({ c.rate, (juce::uint32) c.blockSize, (juce::uint32) c.channels });
        FastSvf fast;
        fast.prepare (c.rate, c.channels);

        juce::Random random (99 + c.blockSize);
        juce::AudioBuffer<float> a (c.channels, c.blockSize), b (c.channels, c.blockSize);
        float worst = 0.0f, peak = 0.0f;

        for (int done = 0, blockIndex = 0; done < 12000; done += c.blockSize, ++blockIndex)
        {
            if (blockIndex % 5 == 0)
            {
                // Cutoff spans 20 Hz up to just under 0.49 of the rate, for example 20 to about
                // 21609 Hz at 44.1 kHz.
                const float cutoff = 20.0f + random.nextFloat() * (float) (0.49 * c.rate - 20.0);
                // Resonance from 0.1 to 8 includes strongly peaking settings.
                const float resonance = 0.1f + random.nextFloat() * 7.9f;
                const bool highPass = random.nextBool();
                reference.setType (highPass ? juce::dsp::StateVariableTPTFilterType::highpass
                                            : juce::dsp::StateVariableTPTFilterType::lowpass);
                reference.setCutoffFrequency (cutoff);
                reference.setResonance (resonance);
                fast.setHighPass (highPass);
                fast.setCutoffFrequency (cutoff);
                fast.setResonance (resonance);
            }

            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < c.blockSize; ++i)
                    a.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
            b.makeCopyOf (a);

            juce::dsp::AudioBlock<float> block (a);
            reference.process (juce::dsp::ProcessContextReplacing<float> (block));
            // FastSvf takes channel pointers and a channel count rather than a block, so only the
            // calling form differs from the reference.
            fast.process (b.getArrayOfWritePointers(), c.channels, c.blockSize);

            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < c.blockSize; ++i)
                {
                    worst = juce::jmax (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
                    peak = juce::jmax (peak, std::abs (a.getSample (ch, i)));
                }
        }

        EXPECT_GT (peak, 0.1f);
        // The bound is relative because high resonance can push output well above 1, and rounding
        // error grows with the signal.
        EXPECT_LE (worst, 1e-5f * juce::jmax (1.0f, peak))
            << c.channels << " channels, block " << c.blockSize << ", rate " << c.rate;
    }
}
