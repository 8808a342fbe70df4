/*
 * Checks that FastComp, which takes the make-up gain as a process argument, produces the same
 * samples as the framework compressor followed by a separate gain multiply. For each block size
 * both run side by side on identical stereo noise with identical settings, tracking the largest
 * per-sample difference and the reference's largest output.
 */
#include "engine/FastComp.h"
#include <juce_dsp/juce_dsp.h>
#include <gtest/gtest.h>

// The fast compressor must sound like the framework's followed by the make-up gain,
// across threshold and ratio changes between blocks, quiet and loud passages, and
// any block size.
TEST (FastComp, MatchesFrameworkCompressorSampleBySample)
{
    for (const int blockSize : { 1, 17, 256, 1000 })
    {
        juce::dsp::Compressor<float> reference;
        reference.prepare ({ 48000.0, (juce::uint32) blockSize, 2 });
        FastComp fast;
        fast.prepare (48000.0, 2);

        // Seeding from the block size keeps each run repeatable while giving every block size its
        // own noise and settings.
        juce::Random random (3 + blockSize);
        juce::AudioBuffer<float> a (2, blockSize), b (2, blockSize);
        float worst = 0.0f, peak = 0.0f, threshold = -20.0f, ratio = 4.0f, makeup = 1.0f;

        for (int done = 0, blockIndex = 0; done < 20000; done += blockSize, ++blockIndex)
        {
            if (blockIndex % 9 == 0)
            {
                threshold = -60.0f * random.nextFloat();
                ratio = 1.0f + 19.0f * random.nextFloat();
                // Half the time the gain is exactly 1, which covers the reference path that skips
                // the multiply; otherwise it lies between 0 and 24 dB, up to about 15.8 times.
                makeup = random.nextBool() ? 1.0f : juce::Decibels::decibelsToGain (24.0f * random.nextFloat());
            }
            for (auto* c : { &reference })
            {
                c->setThreshold (threshold); c->setRatio (ratio); c->setAttack (10.0f); c->setRelease (100.0f);
            }
            fast.setThreshold (threshold); fast.setRatio (ratio); fast.setAttack (10.0f); fast.setRelease (100.0f);

            // The level is fixed per block from its starting sample: blocks starting at 0 to 2999
            // get 0.9, at 3000 to 5999 get 0.01, and so on, so the compressor alternates between
            // clamping down and recovering.
            const float level = (done / 3000) % 2 == 0 ? 0.9f : 0.01f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    a.setSample (ch, i, level * (random.nextFloat() * 2.0f - 1.0f));
            b.makeCopyOf (a);

            juce::dsp::AudioBlock<float> block (a);
            reference.process (juce::dsp::ProcessContextReplacing<float> (block));
            if (makeup != 1.0f)
                block.multiplyBy (makeup);
            fast.process (b.getArrayOfWritePointers(), 2, blockSize, makeup);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    worst = juce::jmax (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
                    peak = juce::jmax (peak, std::abs (a.getSample (ch, i)));
                }
        }

        EXPECT_GT (peak, 0.1f);
        // The bound grows with the output peak, because make-up gain can lift samples well above 1
        // and float rounding scales with them.
        EXPECT_LE (worst, 1e-6f * juce::jmax (1.0f, peak)) << "block " << blockSize;
    }
}
