#include "engine/TrackProcessor.h"
#include <gtest/gtest.h>

// The processor runs its EQ bands fused and skips a band sitting at 0 dB once its
// state has died out. Its output must still equal a plain cascade of the framework's
// shelf / peak / shelf filters, through band changes, automation of each band
// moving it to 0 dB and away again, and any block size.
TEST (TrackProcessorEq, MatchesFrameworkFilterCascade)
{
    constexpr double rate = 44100.0;
    using Coeffs = juce::dsp::IIR::Coefficients<float>;

    for (const int blockSize : { 1, 17, 256, 1000 })
    {
        TrackProcessor processor;
        processor.prepare (rate, blockSize, 2);
        juce::dsp::IIR::Filter<float> reference[3][2];

        MixerStrip strip;
        strip.pan = -1.0f;   // left gain 1, so channel 0 shows the EQ alone
        strip.low = { 6.0f, 120.0f, 0.7f };
        strip.mid = { -4.0f, 900.0f, 2.0f };
        strip.high = { 3.0f, 7000.0f, 0.7f };

        juce::Random random (5 + blockSize);
        const int total = 30000;
        float worst = 0.0f, peak = 0.0f;
        juce::AudioBuffer<float> buffer (2, blockSize);

        for (int done = 0; done < total; done += blockSize)
        {
            AutoOverrides ov;
            const int phase = (done / 4000) % 4;   // mid band: set, 0 dB, back, 0 dB by automation
            if (phase == 1) { ov.hasEqMid = true; ov.eqMid = 0.0f; }
            if (phase == 3) strip.mid.gainDb = 0.0f;
            if (phase == 2) strip.mid.gainDb = 9.0f;
            strip.high.gainDb = (done / 7000) % 2 == 0 ? 3.0f : 0.0f;

            // The shelves are automated too, away from their setting (the high one
            // onto 0 dB; a 120 Hz shelf at 0 dB is where the float reference itself
            // drifts, so the low one moves between cut and boost).
            const int shelfPhase = (done / 5000) % 3;
            if (shelfPhase == 1) { ov.hasEqLow = true; ov.eqLow = -10.0f; }
            if (shelfPhase == 2) { ov.hasEqLow = true; ov.eqLow = 4.0f; }
            if (shelfPhase == 1) { ov.hasEqHigh = true; ov.eqHigh = 0.0f; }
            if (shelfPhase == 2) { ov.hasEqHigh = true; ov.eqHigh = 6.0f; }

            processor.updateFrom (strip, ov);

            EqBand bands[3] = { strip.low, strip.mid, strip.high };
            if (ov.hasEqLow)  bands[0].gainDb = ov.eqLow;
            if (ov.hasEqMid)  bands[1].gainDb = ov.eqMid;
            if (ov.hasEqHigh) bands[2].gainDb = ov.eqHigh;
            for (int b = 0; b < 3; ++b)
            {
                const float gain = juce::Decibels::decibelsToGain (bands[b].gainDb, -100.0f);
                const auto c = b == 0 ? Coeffs::makeLowShelf (rate, bands[b].freq, bands[b].q, gain)
                             : b == 1 ? Coeffs::makePeakFilter (rate, bands[b].freq, bands[b].q, gain)
                                      : Coeffs::makeHighShelf (rate, bands[b].freq, bands[b].q, gain);
                for (auto& f : reference[b])
                    *f.coefficients = *c;
            }

            for (int i = 0; i < blockSize; ++i)
            {
                const float x = random.nextFloat() * 2.0f - 1.0f;
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            juce::AudioBuffer<float> expected;
            expected.makeCopyOf (buffer);
            for (int b = 0; b < 3; ++b)
            {
                juce::dsp::AudioBlock<float> block (expected);
                for (size_t ch = 0; ch < 2; ++ch)
                {
                    auto one = block.getSingleChannelBlock (ch);
                    reference[b][ch].process (juce::dsp::ProcessContextReplacing<float> (one));
                }
            }

            processor.process (buffer);

            for (int i = 0; i < blockSize; ++i)
                if (done + i > 2000)   // past the 20 ms fade-in of a fresh processor
                {
                    worst = juce::jmax (worst, std::abs (buffer.getSample (0, i) - expected.getSample (0, i)));
                    peak = juce::jmax (peak, std::abs (expected.getSample (0, i)));
                }
        }

        EXPECT_GT (peak, 0.5f);
        EXPECT_LE (worst, 1e-5f) << "block " << blockSize;
    }
}
