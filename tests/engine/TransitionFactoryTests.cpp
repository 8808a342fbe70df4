/*
 * Checks the transition sounds TransitionFactory renders: how their lengths follow tempo and bars,
 * the impact's cap and the 20-minute cap on absurd lengths, that renders repeat exactly and have
 * identical stereo channels, how level and brightness move from start to end for each type, and
 * the linear edge fades applyEdgeFades applies to riser, sweep and downlifter but not to the
 * impact. The helpers read channel 0 only. They measure level as RMS and brightness as
 * zero-crossing rate over windows of the same length, so a window at the start can be compared
 * with one at the end.
 */
#include <gtest/gtest.h>
#include "engine/TransitionFactory.h"

#include <cmath>

namespace
{
    constexpr double sr = 44100.0;
    // These are the type indices passed to render; the tests also pass 7, which lies outside them.
    enum { riser = 0, impact = 1, sweep = 2, downlifter = 3 };

    double rms (const juce::AudioBuffer<float>& b, int from, int len)
    {
        double acc = 0.0;
        for (int i = from; i < from + len; ++i)
            acc += (double) b.getSample (0, i) * b.getSample (0, i);
        return std::sqrt (acc / len);
    }

    // Counts sign changes per sample over the window as a rough brightness measure, since more
    // high-frequency content crosses zero more often; exact zeros count as non-negative.
    double crossingRate (const juce::AudioBuffer<float>& b, int from, int len)
    {
        int changes = 0;
        for (int i = from + 1; i < from + len; ++i)
            if ((b.getSample (0, i - 1) < 0.0f) != (b.getSample (0, i) < 0.0f))
                ++changes;
        return (double) changes / len;
    }

    // Compares the two channels bit for bit, to show the render puts the same signal on both.
    bool channelsEqual (const juce::AudioBuffer<float>& b)
    {
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (b.getSample (0, i) != b.getSample (1, i))
                return false;
        return true;
    }
}

TEST (TransitionFactory, LengthsFollowTempoAndBarsWithImpactCapped)
{
    struct Case { int type; double bpm; double bars; int frames; };
    // The expected frames are bars × 4 beats × 60 / bpm seconds at 44.1 kHz. For example, 2 bars
    // at 128 bpm is 3.75 s, or 165375 frames; 1 bar at 120 bpm is 2 s, or 88200; the impact's 0.9
    // s cap is 39690; and a quarter bar at 120 bpm is 0.5 s, or 22050.
    const Case cases[] = {
        { riser, 128.0, 2.0, 165375 },
        { downlifter, 128.0, 2.0, 165375 },
        { sweep, 120.0, 1.0, 88200 },
        { impact, 128.0, 4.0, 39690 },       // capped at 0.9 s
        { impact, 128.0, 0.5, 39690 },       // 0.9375 s asked, still capped
        { impact, 120.0, 0.25, 22050 },      // shorter than the cap
        { riser, 0.0, 0.01, 105840 },        // bpm 0 counts as 1: 2.4 s
        { riser, 128.0, 0.0, 1 },            // never empty
        { 7, 120.0, 1.0, 88200 },            // unknown type: silent, right length
    };

    for (const auto& c : cases)
    {
        auto b = TransitionFactory::render (c.type, c.bpm, sr, c.bars);
        EXPECT_EQ (b.getNumChannels(), 2);
        EXPECT_EQ (b.getNumSamples(), c.frames) << "type " << c.type << " bars " << c.bars;
    }

    // Absurd lengths are capped at 20 minutes instead of overflowing (low rate keeps the test small).
    EXPECT_EQ (TransitionFactory::render (sweep, 1.0, 1000.0, 1.0e9).getNumSamples(), 1200000);
    // Zero bars still gives the one-frame minimum, even at a normal tempo.
    EXPECT_EQ (TransitionFactory::render (riser, 120.0, 0.0, 2.0).getNumSamples(), 1);

    // An unknown type yields a buffer of the right length that holds only zeros.
    auto silent = TransitionFactory::render (7, 120.0, sr, 1.0);
    EXPECT_EQ (silent.getMagnitude (0, silent.getNumSamples()), 0.0f);
}

TEST (TransitionFactory, RendersAreDeterministicStereoAndDistinct)
{
    for (int type : { riser, impact, sweep, downlifter })
    {
        auto a = TransitionFactory::render (type, 128.0, sr, 1.0);
        auto b = TransitionFactory::render (type, 128.0, sr, 1.0);
        ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
        // Two renders with the same arguments must match sample for sample, so any noise must come
        // from a fixed seed.
        bool same = true;
        for (int i = 0; i < a.getNumSamples() && same; ++i)
            same = a.getSample (0, i) == b.getSample (0, i);
        EXPECT_TRUE (same) << "type " << type;
        EXPECT_TRUE (channelsEqual (a)) << "type " << type;
        EXPECT_GT (a.getMagnitude (0, a.getNumSamples()), 0.05f) << "type " << type;
        EXPECT_LE (a.getMagnitude (0, a.getNumSamples()), 1.0f) << "type " << type;
    }

    // Riser and downlifter share the generator code but not their seed or direction.
    auto r = TransitionFactory::render (riser, 128.0, sr, 1.0);
    auto d = TransitionFactory::render (downlifter, 128.0, sr, 1.0);
    // One sample well inside the buffer is enough to tell riser and downlifter apart.
    EXPECT_NE (r.getSample (0, 1000), d.getSample (0, 1000));
}

TEST (TransitionFactory, RiserRisesDownlifterFallsSweepOpens)
{
    struct Case { int type; bool louderAtEnd; bool brighterAtEnd; };
    const Case cases[] = { { riser, true, true }, { downlifter, false, false }, { sweep, true, true } };

    for (const auto& c : cases)
    {
        auto b = TransitionFactory::render (c.type, 128.0, sr, 2.0);
        const int n = b.getNumSamples(), part = n / 10;
        // head is 441 frames (10 ms), past the 220-frame fade; tail ends the same distance before
        // the last frame, so neither window sees a ramp.
        const int head = (int) (sr * 0.01), tail = n - part - head;   // clear of the edge fades
        const double rmsStart = rms (b, head, part), rmsEnd = rms (b, tail, part);
        const double zcStart = crossingRate (b, head, part), zcEnd = crossingRate (b, tail, part);

        // The sweep gets a lower threshold, since only its filter changes its level.
        if (c.type == sweep)
            EXPECT_GT (rmsEnd, 2.0 * rmsStart);   // constant noise level, but the filter opens
        else if (c.louderAtEnd)
            EXPECT_GT (rmsEnd, 10.0 * rmsStart) << "type " << c.type;
        else
            EXPECT_LT (rmsEnd * 10.0, rmsStart) << "type " << c.type;

        if (c.brighterAtEnd)
            EXPECT_GT (zcEnd, 3.0 * zcStart) << "type " << c.type;
        else
            EXPECT_LT (zcEnd * 3.0, zcStart) << "type " << c.type;
    }
}

TEST (TransitionFactory, EdgeFadesAreLinearAndImpactHasNone)
{
    // Constant input shows the ramp itself: 5 ms, or an eighth of a short buffer.
    struct Case { int frames; int fadeLen; };
    // The fade length is the shorter of 5 ms (220 frames) and an eighth of the buffer: 10000
    // frames gives 220, 400 gives 50, and 7 gives 0, so nothing is faded.
    const Case cases[] = { { 10000, 220 }, { 400, 50 }, { 7, 0 } };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> ones (2, c.frames);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (ones.getWritePointer (ch), 1.0f, c.frames);
        TransitionFactory::applyEdgeFades (ones, sr);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.frames; ++i)
            {
                const int fromEdge = std::min (i, c.frames - 1 - i);
                // A sample fromEdge frames from the nearer end must equal fromEdge / fadeLen, so
                // both end samples are exactly 0 and the ramp reaches 1 at fadeLen.
                const float expected = fromEdge < c.fadeLen ? (float) fromEdge / (float) c.fadeLen : 1.0f;
                ASSERT_FLOAT_EQ (ones.getSample (ch, i), expected) << "frames " << c.frames << " i " << i;
            }
    }

    for (int type : { riser, sweep, downlifter })
    {
        auto b = TransitionFactory::render (type, 128.0, sr, 1.0);
        const int n = b.getNumSamples();
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (b.getSample (ch, 0), 0.0f) << "type " << type;
            EXPECT_EQ (b.getSample (ch, n - 1), 0.0f) << "type " << type;
        }
    }

    // The impact starts on its noise burst (the sine is 0 at t = 0) and is cut, not faded.
    auto hit = TransitionFactory::render (impact, 128.0, sr, 1.0);
    // The impact's noise is expected to come from a juce::Random seeded with the type plus 24301
    // and scaled into ±0.4; the sine adds nothing at sample 0, so sample 0 must equal that first
    // draw exactly.
    juce::Random sameSeed (impact + 24301);
    const float firstNoise = (sameSeed.nextFloat() * 2.0f - 1.0f) * 0.4f;
    EXPECT_FLOAT_EQ (hit.getSample (0, 0), firstNoise);
    EXPECT_NE (hit.getSample (0, 0), 0.0f);
    // A nonzero last sample shows the impact is cut off rather than faded.
    EXPECT_NE (hit.getSample (0, hit.getNumSamples() - 1), 0.0f);
    // Most of its energy is early: the body decays.
    EXPECT_GT (rms (hit, 0, 4410), 5.0 * rms (hit, hit.getNumSamples() - 4410, 4410));
}
