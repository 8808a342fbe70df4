/*
 * Compares FastReverb with the framework reverb on the same noise and parameters, in mono and
 * stereo, across block sizes and sample rates, and checks that reset leaves no tail. A helper runs
 * one configuration and returns the largest sample difference, which the first test holds to 1e-5
 * for every case.
 */
#include "engine/FastReverb.h"
#include <gtest/gtest.h>

namespace
{
    // The channel count chooses between processMono and processStereo.
    struct Case { int channels; int blockSize; double rate; };

    // Feeds both reverbs the same noise bursts and the same parameter changes
    // (several mid-stream, one with freeze) and returns the largest difference seen.
    float worstDifference (const Case& c)
    {
        juce::Reverb reference;
        FastReverb fast;
        reference.setSampleRate (c.rate);
        fast.setSampleRate (c.rate);

        juce::Random random (1234 + c.blockSize);
        const int total = 20000;   // long enough for every line to wrap many times
        juce::AudioBuffer<float> a (c.channels, c.blockSize), b (c.channels, c.blockSize);
        float worst = 0.0f, peak = 0.0f;

        for (int done = 0, blockIndex = 0; done < total; done += c.blockSize, ++blockIndex)
        {
            // Every seventh block draws new random parameters, so changes land while earlier input
            // is still ringing.
            if (blockIndex % 7 == 0)
            {
                juce::Reverb::Parameters p;
                p.roomSize = random.nextFloat();
                p.damping = random.nextFloat();
                p.wetLevel = random.nextFloat();
                p.dryLevel = 1.0f - p.wetLevel;
                p.width = random.nextFloat();
                // Freeze is on for the fifth of every nine changes: blocks 28 to 34, then 91 to
                // 97, and so on.
                p.freezeMode = (blockIndex / 7) % 9 == 4 ? 1.0f : 0.0f;
                reference.setParameters (p);
                fast.setParameters (p);
            }

            // Blocks starting at samples 6000 to 8999, 15000 to 17999, and so on are silent.
            const bool silent = (done / 3000) % 3 == 2;   // let tails ring out too
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < c.blockSize; ++i)
                    a.setSample (ch, i, silent ? 0.0f : random.nextFloat() * 2.0f - 1.0f);
            b.makeCopyOf (a);

            if (c.channels == 2)
            {
                reference.processStereo (a.getWritePointer (0), a.getWritePointer (1), c.blockSize);
                fast.processStereo (b.getWritePointer (0), b.getWritePointer (1), c.blockSize);
            }
            else
            {
                reference.processMono (a.getWritePointer (0), c.blockSize);
                fast.processMono (b.getWritePointer (0), c.blockSize);
            }

            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < c.blockSize; ++i)
                {
                    worst = juce::jmax (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
                    peak = juce::jmax (peak, std::abs (a.getSample (ch, i)));
                }
        }

        // Guards against a pass in which both outputs are near zero and so trivially equal.
        EXPECT_GT (peak, 0.1f) << "the reference produced no signal to compare";
        return worst;
    }
}

TEST (FastReverb, MatchesFrameworkReverbSampleBySample)
{
    const Case cases[] = {
        { 2, 1, 44100.0 }, { 2, 17, 44100.0 }, { 2, 256, 44100.0 }, { 2, 1000, 44100.0 },
        { 1, 17, 44100.0 }, { 1, 256, 44100.0 },
        { 2, 256, 48000.0 }, { 2, 333, 96000.0 },
    };

    for (const auto& c : cases)
        EXPECT_LE (worstDifference (c), 1e-5f)
            << c.channels << " channels, block " << c.blockSize << ", rate " << c.rate;
}

TEST (FastReverb, ResetClearsTheTail)
{
    FastReverb r;
    r.setSampleRate (44100.0);
    juce::Reverb::Parameters p;
    p.wetLevel = 1.0f;
    p.dryLevel = 0.0f;
    r.setParameters (p);

    // A constant 0.5 over 512 samples fills the reverb with signal before the reset.
    std::vector<float> l (512, 0.5f), rr (512, 0.5f);
    r.processStereo (l.data(), rr.data(), 512);
    // With dry at 0 and wet at 1, any nonzero sample after this point can only come from state
    // left over from the first 512 samples, so the check demands exact zeros.
    r.reset();

    std::vector<float> zl (2048, 0.0f), zr (2048, 0.0f);
    r.processStereo (zl.data(), zr.data(), 2048);
    for (size_t i = 0; i < zl.size(); ++i)
        ASSERT_EQ (zl[i], 0.0f) << i;
}
