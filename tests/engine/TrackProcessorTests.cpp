/*
 * Tests the track processor's mixer strip (pan law, fade-in and mute ramps, three EQ bands and
 * their clamps, automation overrides) and the effect chain's parameter clamps, units and bypass.
 * Every test drives a processor the same way: prepare once, then for each block call updateFrom
 * with the strip and overrides, then process the buffer in place. The helpers repeat that loop
 * until transients settle and read only the last block. Reverb output is compared with the
 * framework's own reverb, and compressor levels are worked out in dB from threshold and ratio.
 */
#include "engine/TrackProcessor.h"
#include "EngineTestUtils.h"
#include <gtest/gtest.h>

using namespace EngineTestUtils;

namespace
{
    // Every prepare and parameter conversion uses this rate, so times map to samples at it: 10 ms
    // is 441 samples and the 20 ms fade is 882.
    constexpr double rate = 44100.0;

    // Runs a processor over `blocks` blocks of a constant input and returns the last block.
    juce::AudioBuffer<float> runConstant (TrackProcessor& p, const MixerStrip& strip, int blocks,
                                          float value = 1.0f, int n = 256, AutoOverrides ov = {})
    {
        juce::AudioBuffer<float> b (2, n);
        for (int i = 0; i < blocks; ++i)
        {
            // Refilled every block because process writes in place; after the loop the buffer
            // holds only the final processed block.
            b = constant (2, n, value);
            // The strip and overrides are pushed before each block, in the same order the engine
            // uses, so ramps advance block by block.
            p.updateFrom (strip, ov);
            p.process (b);
        }
        return b;
    }

    // Steady-state gain of a processor for a sine at freq.
    float gainAt (const MixerStrip& strip, double freq)
    {
        TrackProcessor p;
        // One 4096-sample block per pass, so each of the six passes below is exactly one block.
        p.prepare (rate, 4096, 2);
        auto stripCentredLeft = strip;
        stripCentredLeft.pan = -1.0f;   // left gain 1: channel 0 shows the EQ alone
        juce::AudioBuffer<float> b;
        // Six blocks (24576 samples, about 0.56 s) let the fade-in and the filters' start-up
        // transients die out before measuring.
        for (int i = 0; i < 6; ++i)
        {
            b = sine (2, 4096, freq, rate, 0.5f);
            p.updateFrom (stripCentredLeft, {});
            p.process (b);
        }
        // RMS over the second half of the last block, divided by the RMS of a 0.5-amplitude sine
        // (0.5 / sqrt 2, about 0.354), so 1.0 means unity gain at freq.
        return b.getRMSLevel (0, 2048, 2048) / (0.5f / std::sqrt (2.0f));
    }
}

TEST (TrackProcessor, EqualPowerPanLaw)
{
    struct Case { float pan; float left, right; };
    // Centre gives 0.7071 to each side, so left squared plus right squared is 1; pans of 3 and -7
    // must act as hard right and hard left.
    for (const auto& c : { Case { 0.0f, 0.70710678f, 0.70710678f }, Case { 1.0f, 0.0f, 1.0f },
                           Case { -1.0f, 1.0f, 0.0f }, Case { 3.0f, 0.0f, 1.0f }, Case { -7.0f, 1.0f, 0.0f } })
    {
        const auto [l, r] = panGains (c.pan);
        EXPECT_NEAR (l, c.left, 1.0e-6f) << c.pan;
        EXPECT_NEAR (r, c.right, 1.0e-6f) << c.pan;

        TrackProcessor p;
        p.prepare (rate, 256, 2);
        MixerStrip strip;
        strip.pan = c.pan;
        // Eight 256-sample blocks (2048 samples) are well past the 882-sample fade-in, so sample
        // 255 shows the settled pan gain.
        const auto out = runConstant (p, strip, 8);
        EXPECT_NEAR (out.getSample (0, 255), c.left, 1.0e-4f) << c.pan;
        EXPECT_NEAR (out.getSample (1, 255), c.right, 1.0e-4f) << c.pan;
    }

    // A mono buffer gets the gain only.
    TrackProcessor mono;
    // With one channel the pan of 1.0 must not zero the signal; only the 0.5 gain applies.
    mono.prepare (rate, 256, 1);
    MixerStrip strip;
    strip.gain = 0.5f;
    strip.pan = 1.0f;
    juce::AudioBuffer<float> b;
    for (int i = 0; i < 8; ++i)
    {
        b = constant (1, 256, 1.0f);
        mono.updateFrom (strip, {});
        mono.process (b);
    }
    EXPECT_NEAR (b.getSample (0, 255), 0.5f, 1.0e-4f);
}

TEST (TrackProcessor, FreshTrackFadesInAndMuteFadesOutOverTwentyMs)
{
    TrackProcessor p;
    p.prepare (rate, 1024, 2);
    MixerStrip strip;
    strip.pan = -1.0f;

    juce::AudioBuffer<float> b = constant (2, 1024, 1.0f);
    p.updateFrom (strip, {});
    p.process (b);
    EXPECT_LT (b.getSample (0, 0), 0.01f);
    // Sample 441 is half of the 882-sample ramp, and 0.5 there means the ramp rises linearly from
    // 0.
    EXPECT_NEAR (b.getSample (0, 441), 0.5f, 0.01f);
    EXPECT_NEAR (b.getSample (0, 1000), 1.0f, 1.0e-4f);

    // Muting ramps down from full gain over the same 882 samples instead of cutting at once.
    strip.audible = false;
    b = constant (2, 1024, 1.0f);
    p.updateFrom (strip, {});
    p.process (b);
    EXPECT_GT (b.getSample (0, 0), 0.99f);          // no cut
    EXPECT_NEAR (b.getSample (0, 441), 0.5f, 0.01f); // halfway down the ramp
    EXPECT_EQ (b.getSample (0, 900), 0.0f);         // silent after 882 samples

    // Negative gain automation is floored at 0; a gain override replaces the strip.
    strip.audible = true;
    AutoOverrides ov;
    ov.hasGain = true;
    ov.gain = -3.0f;
    // A gain of -3 is floored to 0, so the settled output is exact silence; 1.5 below passes
    // through with no ceiling at 1.
    EXPECT_EQ (runConstant (p, strip, 8, 1.0f, 256, ov).getSample (0, 255), 0.0f);
    ov.gain = 1.5f;
    EXPECT_NEAR (runConstant (p, strip, 8, 1.0f, 256, ov).getSample (0, 255), 1.5f, 1.0e-4f);
}

TEST (TrackProcessor, EqBandsShapeTheSpectrumAndClampTheirSettings)
{
    const MixerStrip flat;
    EXPECT_NEAR (gainAt (flat, 1000.0), 1.0f, 0.02f);

    MixerStrip lowCut = flat;
    lowCut.low.gainDb = -12.0f;
    // -12 dB is about 0.251; 40 Hz lies far below the 120 Hz-style shelf corner so it takes the
    // full cut, while 8 kHz stays at unity.
    EXPECT_NEAR (gainAt (lowCut, 40.0), juce::Decibels::decibelsToGain (-12.0f), 0.05f);
    EXPECT_NEAR (gainAt (lowCut, 8000.0), 1.0f, 0.05f);

    MixerStrip midBoost = flat;
    midBoost.mid.gainDb = 12.0f;
    // +12 dB is about 3.98 at the band's own centre.
    EXPECT_NEAR (gainAt (midBoost, 1000.0), juce::Decibels::decibelsToGain (12.0f), 0.1f);

    // A peak at 5 Hz is moved to 20 Hz, one at 30 kHz to 18 kHz, and Q 0 becomes 0.1:
    // each must still behave like a filter at the clamped setting, not blow up.
    struct Case { float freq, q; double probe; bool boosted; };
    // The probe sits at the clamped frequency; a gain above 2 (over +6 dB) shows the boost is
    // still there, and isfinite catches an unstable filter.
    for (const auto& c : { Case { 5.0f, 0.9f, 20.0, true }, Case { 30000.0f, 0.9f, 18000.0, true },
                           Case { 1000.0f, 0.0f, 1000.0, true } })
    {
        MixerStrip s = flat;
        s.mid = { 12.0f, c.freq, c.q };
        const float g = gainAt (s, c.probe);
        EXPECT_TRUE (std::isfinite (g));
        EXPECT_GT (g, 2.0f) << c.freq << " " << c.q;
    }

    // A mid automation override replaces the band gain.
    TrackProcessor p;
    p.prepare (rate, 4096, 2);
    MixerStrip s = flat;
    s.pan = -1.0f;
    AutoOverrides ov;
    ov.hasEqMid = true;
    ov.eqMid = -24.0f;
    juce::AudioBuffer<float> b;
    for (int i = 0; i < 6; ++i)
    {
        b = sine (2, 4096, 1000.0, rate, 0.5f);
        p.updateFrom (s, ov);
        p.process (b);
    }
    // -24 dB is about 0.063, so the level must fall below a tenth of the input RMS although the
    // strip's mid band is flat.
    EXPECT_LT (b.getRMSLevel (0, 2048, 2048), 0.5f / std::sqrt (2.0f) * 0.1f);
}

TEST (FxChain, ParameterClamps)
{
    struct FilterCase { float p0, p1, p2; float cutoff, res; bool hp; };
    // Cutoff is clamped to 20..21609; resonance of 0 or below becomes 0.7, otherwise clamped to
    // 0.1..8; a third parameter above 0.5 selects high-pass, and exactly 0.5 does not.
    for (const auto& c : { FilterCase { 1000, 0, 0, 1000, 0.7f, false }, FilterCase { 5, -1, 1, 20, 0.7f, true },
                           FilterCase { 40000, 50, 0.6f, 21609, 8, true }, FilterCase { 300, 0.01f, 0.5f, 300, 0.1f, false } })
    {
        FxSpec s { FxSpec::filter, false, c.p0, c.p1, c.p2, 0 };
        const auto p = FxChain::filterParams (s, rate);
        EXPECT_FLOAT_EQ (p.cutoff, c.cutoff);
        EXPECT_FLOAT_EQ (p.resonance, c.res);
        EXPECT_EQ (p.highPass, c.hp);
    }

    struct DelayCase { float p0, p1, p2; float samples, fb, mix; };
    // Delay time in ms: 0 gives the one-sample minimum, 5000 is capped at 88200 samples (2 s
    // here), 100 ms is 4410; feedback is clamped to 0..0.95 and mix to 0..1.
    for (const auto& c : { DelayCase { 0, 0.5f, 0.5f, 1, 0.5f, 0.5f }, DelayCase { 5000, 2, 3, 88200, 0.95f, 1 },
                           DelayCase { 100, -1, -1, 4410, 0, 0 } })
    {
        FxSpec s { FxSpec::delay, false, c.p0, c.p1, c.p2, 0 };
        const auto p = FxChain::delayParams (s, rate);
        EXPECT_FLOAT_EQ (p.delaySamples, c.samples);
        EXPECT_FLOAT_EQ (p.feedback, c.fb);
        EXPECT_FLOAT_EQ (p.mix, c.mix);
    }

    // Room size is clamped to at most 1 and damping to at least 0; dry is derived as 1 minus wet,
    // so 0.3 wet gives 0.7 dry.
    const auto r = FxChain::reverbParams ({ FxSpec::reverb, false, 2.0f, -1.0f, 0.3f, 0 });
    EXPECT_FLOAT_EQ (r.roomSize, 1.0f);
    EXPECT_FLOAT_EQ (r.damping, 0.0f);
    EXPECT_FLOAT_EQ (r.wet, 0.3f);
    EXPECT_FLOAT_EQ (r.dry, 0.7f);

    struct CompCase { float p0, p1, p2; float thr, ratio, makeup; };
    // Threshold is clamped to -60..0 dB; a ratio of 0 or 0.5 becomes 2 and 50 is capped at 20;
    // make-up is clamped to 0..24 dB and returned as linear gain, so -3 dB gives 1.
    for (const auto& c : { CompCase { -20, 0, 0, -20, 2, 1 }, CompCase { -90, 50, 30, -60, 20, juce::Decibels::decibelsToGain (24.0f) },
                           CompCase { 6, 0.5f, -3, 0, 2, 1 }, CompCase { -10, 4, 6, -10, 4, juce::Decibels::decibelsToGain (6.0f) } })
    {
        FxSpec s { FxSpec::comp, false, c.p0, c.p1, c.p2, 0 };
        const auto p = FxChain::compParams (s);
        EXPECT_FLOAT_EQ (p.thresholdDb, c.thr);
        EXPECT_FLOAT_EQ (p.ratio, c.ratio);
        EXPECT_FLOAT_EQ (p.makeupGain, c.makeup);
    }
}

namespace
{
    // A unit sample at index 0 on both channels, so a single echo shows as one peak at the delay.
    juce::AudioBuffer<float> impulse (int n)
    {
        juce::AudioBuffer<float> b (2, n);
        b.clear();
        b.setSample (0, 0, 1.0f);
        b.setSample (1, 0, 1.0f);
        return b;
    }
}

TEST (FxChain, DelayTimesAndSharedDelayLine)
{
    struct Case { float ms; int expectedDelay; };
    // With feedback 0 and mix 1 the output is one echo of the impulse; 0 ms still delays by one
    // sample and 5000 ms stops at the 88200-sample cap.
    for (const auto& c : { Case { 0.0f, 1 }, Case { 10.0f, 441 }, Case { 5000.0f, 88200 } })
    {
        FxChain chain;
        // The block is prepared as large as the buffer so the whole response, up to 88200 samples
        // in, comes out of one process call.
        chain.prepare (rate, 100000, 2);
        auto b = impulse (100000);
        chain.process (b, { FxSpec { FxSpec::delay, false, c.ms, 0.0f, 1.0f, 0 } });
        EXPECT_EQ (indexOfPeak (b.getReadPointer (0), b.getNumSamples()), c.expectedDelay) << c.ms;
        EXPECT_NEAR (b.getSample (0, c.expectedDelay), 1.0f, 1.0e-5f);
    }

    // Two delay units feed one line: within a 256-sample block the second unit reads
    // (441 - 256 = 185 samples in) what the first one pushed. Separate lines would
    // stay silent for this whole block.
    FxChain chain;
    chain.prepare (rate, 256, 2);
    auto b = impulse (256);
    const FxSpec d { FxSpec::delay, false, 10.0f, 0.0f, 1.0f, 0 };
    chain.process (b, { d, d });
    EXPECT_EQ (indexOfPeak (b.getReadPointer (0), 256), 185);
    EXPECT_NEAR (b.getSample (0, 185), 1.0f, 1.0e-5f);
}

TEST (FxChain, BypassedUnitLeavesBufferAndStateUntouched)
{
    FxChain chain;
    chain.prepare (rate, 512, 2);
    const FxSpec delay { FxSpec::delay, false, 5.0f, 0.5f, 0.5f, 0 };   // 220 samples
    auto bypassed = delay;
    bypassed.bypass = true;

    auto b = impulse (512);
    // Bypassed, the impulse stays at sample 0 and nothing appears at 220, where an active 5 ms
    // delay would echo.
    chain.process (b, { bypassed });
    EXPECT_EQ (b.getSample (0, 0), 1.0f);
    EXPECT_EQ (b.getMagnitude (0, 1, 511), 0.0f);

    // The line stayed empty while bypassed: the next active block starts clean.
    auto silent = juce::AudioBuffer<float> (2, 512);
    silent.clear();
    // Had the bypassed pass written the impulse into the line, its echo at sample 220 would show
    // up in this silent block.
    chain.process (silent, { delay });
    EXPECT_EQ (silent.getMagnitude (0, 0, 512), 0.0f);
}

TEST (FxChain, EveryUnitProcessesFiniteAudio)
{
    FxChain chain;
    chain.prepare (rate, 512, 2);
    // The 3 ms delay with 0.9 feedback keeps recirculating through all 50 blocks, which tests that
    // the loop stays bounded.
    const std::vector<FxSpec> specs {
        { FxSpec::filter, false, 800.0f, 0.0f, 1.0f, 0 },
        { FxSpec::comp, false, -30.0f, 0.0f, 6.0f, 0 },
        { FxSpec::reverb, false, 0.7f, 0.5f, 0.4f, 0 },
        { FxSpec::delay, false, 3.0f, 0.9f, 0.5f, 0 },
        { 9, false, 0, 0, 0, 0 },   // unknown kinds do nothing
    };
    float energy = 0.0f;
    for (int i = 0; i < 50; ++i)
    {
        auto b = sine (2, 512, 2000.0, rate);
        chain.process (b, specs);
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < 512; ++s)
                ASSERT_TRUE (std::isfinite (b.getSample (ch, s)));
        energy += b.getRMSLevel (0, 0, 512);
    }
    EXPECT_GT (energy, 0.0f);

    // The high-pass at 800 Hz keeps a 4 kHz tone and removes a 50 Hz one.
    for (const auto& [freq, keep] : { std::pair { 4000.0, true }, std::pair { 50.0, false } })
    {
        FxChain hp;
        hp.prepare (rate, 4096, 2);
        auto b = sine (2, 4096, freq, rate);
        hp.process (b, { FxSpec { FxSpec::filter, false, 800.0f, 0.0f, 1.0f, 0 } });
        // Normalised as in gainAt: 1.0 means the tone passes at full level.
        const float level = b.getRMSLevel (0, 2048, 2048) / (0.5f / std::sqrt (2.0f));
        if (keep) EXPECT_GT (level, 0.9f); else EXPECT_LT (level, 0.05f);
    }
}

// Each unit inside a chain gets its own parameters. A reverb rings on after
// its input stops, as the framework's reverb does with the same settings, and
// a dry one leaves nothing behind.
TEST (FxChain, ReverbInTheChainTakesItsSettings)
{
    constexpr int block = 512, blocks = 40, burstBlocks = 4;
    const auto input = [] (int index)
    {
        // Four blocks of 440 Hz followed by silence, so everything after block 3 is the units'
        // tail alone.
        return index < burstBlocks ? sine (2, block, 440.0, rate) : constant (2, block, 0.0f);
    };

    struct Case { float room, damping, wet; };
    for (const auto& c : { Case { 0.8f, 0.3f, 0.5f }, Case { 0.2f, 0.9f, 1.0f }, Case { 0.8f, 0.3f, 0.0f } })
    {
        SCOPED_TRACE (c.wet);
        FxChain chain;
        chain.prepare (rate, block, 2);
        juce::Reverb reference;
        reference.setSampleRate (rate);
        juce::Reverb::Parameters params;
        params.roomSize = c.room;
        params.damping = c.damping;
        params.wetLevel = c.wet;
        // Same dry rule as reverbParams, so the reference and the chain mix identically.
        params.dryLevel = 1.0f - c.wet;
        params.width = 1.0f;
        reference.setParameters (params);

        float worst = 0.0f, tail = 0.0f;
        for (int i = 0; i < blocks; ++i)
        {
            auto b = input (i);
            auto expected = input (i);
            chain.process (b, { FxSpec { FxSpec::reverb, false, c.room, c.damping, c.wet, 0 } });
            reference.processStereo (expected.getWritePointer (0), expected.getWritePointer (1), block);
            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < block; ++s)
                    worst = juce::jmax (worst, std::abs (b.getSample (ch, s) - expected.getSample (ch, s)));
            // The tail is measured only over the silent blocks; with wet 0 the dry path has
            // nothing left to pass, so the tail must be exactly zero.
            if (i >= burstBlocks)
                tail = juce::jmax (tail, b.getMagnitude (0, block));
        }

        EXPECT_LT (worst, 1.0e-4f);
        if (c.wet > 0.0f)
            EXPECT_GT (tail, 0.01f) << "a wet reverb rings on after the dry signal ends";
        else
            EXPECT_EQ (tail, 0.0f);
    }
}

// A compressor in the chain turns a steady level above its threshold down by
// its ratio (the framework's peak detector settles on a constant input), leaves
// a level below it alone, and adds its make-up gain to both.
TEST (FxChain, CompressorInTheChainFollowsItsRatio)
{
    struct Case { float inDb, thresholdDb, ratio, makeupDb, outDb; };
    const Case cases[] = {
        { -6.0f, -30.0f, 4.0f, 0.0f, -24.0f },
        { -6.0f, -18.0f, 2.0f, 3.0f, -9.0f },
        { -6.0f, -10.0f, 20.0f, 0.0f, -9.8f },
        { -40.0f, -30.0f, 4.0f, 3.0f, -37.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.inDb) + " dB through " + juce::String (c.thresholdDb) + " dB, " + juce::String (c.ratio) + ":1");
        FxChain chain;
        chain.prepare (rate, 4096, 2);
        juce::AudioBuffer<float> b;
        for (int i = 0; i < 20; ++i)   // about two seconds: long past the 100 ms release
        {
            // A constant positive level gives the detector a steady input, so the last sample
            // shows the settled gain.
            b = constant (2, 4096, juce::Decibels::decibelsToGain (c.inDb));
            chain.process (b, { FxSpec { FxSpec::comp, false, c.thresholdDb, c.ratio, c.makeupDb, 0 } });
        }
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (juce::Decibels::gainToDecibels (b.getSample (ch, 4095)), c.outDb, 0.05f);
    }
}

// Bypassing every unit gives back the input bit for bit, block after block,
// even after the units have run and hold state.
TEST (FxChain, BypassingEveryUnitRestoresTheInputExactly)
{
    std::vector<FxSpec> specs {
        { FxSpec::filter, false, 800.0f, 2.0f, 1.0f, 0 },
        { FxSpec::comp, false, -30.0f, 4.0f, 6.0f, 0 },
        { FxSpec::reverb, false, 0.7f, 0.5f, 0.4f, 0 },
        { FxSpec::delay, false, 3.0f, 0.9f, 0.5f, 0 },
    };
    FxChain chain;
    chain.prepare (rate, 512, 2);
    // Eight blocks leave state in every unit: filter memory, compressor envelope, reverb and delay
    // lines.
    for (int i = 0; i < 8; ++i)
    {
        auto b = sine (2, 512, 2000.0, rate);
        chain.process (b, specs);
    }

    for (auto& unit : specs)
        unit.bypass = true;
    for (int i = 0; i < 8; ++i)
    {
        const auto in = sine (2, 512, 300.0 + 100.0 * i, rate);
        auto b = in;
        chain.process (b, specs);
        // An exact comparison: any leftover reverb or delay tail, or filter state, would change at
        // least one sample.
        ASSERT_TRUE (TestAudio::sameAudio (b, in)) << "block " << i;
    }
}

TEST (TrackProcessor, SampleAutomationLaterLaneWinsAndSkipsUnknownTargets)
{
    std::vector<AutoLane> lanes (4);
    // Lanes 0 and 2 both target gain: at time 50 lane 0 alone would give 0.5, but the later lane 2
    // wins with 0.25; lane 3 targets 9, which is ignored.
    lanes[0].target = 0;  lanes[0].points = { { 0, 0.0f }, { 100, 1.0f } };
    lanes[1].target = 1;  lanes[1].points = { { 0, -1.0f } };
    lanes[2].target = 0;  lanes[2].points = { { 0, 0.25f } };
    lanes[3].target = 9;  lanes[3].points = { { 0, 5.0f } };

    const auto ov = sampleAutomation (lanes, 50);
    EXPECT_TRUE (ov.hasGain);
    EXPECT_FLOAT_EQ (ov.gain, 0.25f);
    EXPECT_TRUE (ov.hasPan);
    EXPECT_FLOAT_EQ (ov.pan, -1.0f);
    EXPECT_FALSE (ov.hasEqLow || ov.hasEqMid || ov.hasEqHigh);

    // Each target lands on its own override and nowhere else.
    struct Target { int target; bool AutoOverrides::* has; float AutoOverrides::* value; };
    // Target numbers map to overrides in this order: 0 gain, 1 pan, 2 low, 3 mid, 4 high.
    const Target targets[] = {
        { 0, &AutoOverrides::hasGain, &AutoOverrides::gain },   { 1, &AutoOverrides::hasPan, &AutoOverrides::pan },
        { 2, &AutoOverrides::hasEqLow, &AutoOverrides::eqLow }, { 3, &AutoOverrides::hasEqMid, &AutoOverrides::eqMid },
        { 4, &AutoOverrides::hasEqHigh, &AutoOverrides::eqHigh },
    };
    for (const auto& t : targets)
    {
        std::vector<AutoLane> one (1);
        one[0].target = t.target;
        one[0].points = { { 0, -7.5f } };
        const auto single = sampleAutomation (one, 10);
        for (const auto& other : targets)
            EXPECT_EQ (single.*(other.has), other.target == t.target) << t.target << " sets " << other.target;
        EXPECT_FLOAT_EQ (single.*(t.value), -7.5f) << t.target;
    }

    lanes.resize (1);
    // Between points (0, 0) and (100, 1) the value is interpolated linearly, so 50 gives 0.5;
    // before the first point it holds 0, after the last it holds 1, and no lanes give no override.
    EXPECT_FLOAT_EQ (sampleAutomation (lanes, 50).gain, 0.5f);
    EXPECT_FLOAT_EQ (sampleAutomation (lanes, -5).gain, 0.0f);
    EXPECT_FLOAT_EQ (sampleAutomation (lanes, 500).gain, 1.0f);
    EXPECT_FALSE (sampleAutomation ({}, 0).hasGain);
}
