/*
 * Tests for the EQ curve: its static mappings between gain, frequency and pixels, its handle
 * picking, the path from a drag into the setter callbacks, and the guard that limits values before
 * they are sent. Gain runs linearly from +18 dB at the top to -18 dB at the bottom. Frequency runs
 * logarithmically from 20 Hz to 20 kHz across the width. Every mapping clamps at the edges. Drags
 * are wired to plain lambdas that record each value, so the test sees exactly what a setter would
 * receive.
 */
#include "mixer/EqCurve.h"
#include "mixer/ValueGuard.h"
#include "common/UiTestSupport.h"
#include <gtest/gtest.h>
#include <cmath>
#include <vector>

TEST (EqCurve, MapsGainAndFrequencyToPixelsAndBack)
{
    constexpr double w = 200.0, h = 100.0;
    // 20 Hz to 20 kHz spans three decades, so their geometric mean, about 632 Hz, sits at half the
    // width.
    const double centreHz = std::sqrt (20.0 * 20000.0);   // the middle of the log axis

    struct DbCase { double db, y; };
    // y = (18 - dB) / 36 * h. So 9 dB gives 9 / 36 * 100 = 25, and -4.5 dB gives 22.5 / 36 * 100 =
    // 62.5.
    const DbCase dbCases[] = { { 18.0, 0.0 }, { 0.0, 50.0 }, { -18.0, 100.0 }, { 9.0, 25.0 }, { -4.5, 62.5 } };
    for (const auto& c : dbCases)
    {
        EXPECT_NEAR (EqCurve::dbToY (c.db, h), c.y, 1.0e-9) << c.db << " dB";
        EXPECT_NEAR (EqCurve::yToDb (c.y, h), c.db, 1.0e-9) << "y " << c.y;
    }

    struct HzCase { double hz, x; };
    // x = log10(hz / 20) / 3 * w, so 200 Hz, one decade up, lands a third of the way across 200
    // px.
    const HzCase hzCases[] = { { 20.0, 0.0 }, { 20000.0, 200.0 }, { centreHz, 100.0 }, { 200.0, 200.0 / 3.0 } };
    for (const auto& c : hzCases)
    {
        EXPECT_NEAR (EqCurve::freqToX (c.hz, w), c.x, 1.0e-9) << c.hz << " Hz";
        // The tolerance scales with the frequency, because the log axis magnifies error toward the
        // top.
        EXPECT_NEAR (EqCurve::xToFreq (c.x, w), c.hz, 1.0e-6 * c.hz) << "x " << c.x;
    }

    // Beyond the edges everything is clamped to them.
    struct Clamp { double in, out; };
    for (auto c : { Clamp { 30.0, 0.0 }, Clamp { -40.0, 100.0 } })
        EXPECT_DOUBLE_EQ (EqCurve::dbToY (c.in, h), c.out);
    for (auto c : { Clamp { -10.0, 18.0 }, Clamp { 130.0, -18.0 } })
        EXPECT_DOUBLE_EQ (EqCurve::yToDb (c.in, h), c.out);
    for (auto c : { Clamp { 5.0, 0.0 }, Clamp { 50000.0, 200.0 } })
        EXPECT_DOUBLE_EQ (EqCurve::freqToX (c.in, w), c.out);
    for (auto c : { Clamp { -5.0, 20.0 }, Clamp { 250.0, 20000.0 } })
        EXPECT_NEAR (EqCurve::xToFreq (c.in, w), c.out, 1.0e-6 * c.out);

    // A curve with no size yet must not produce NaN or infinity.
    for (double size : { 0.0, -3.0 })
    {
        EXPECT_TRUE (std::isfinite (EqCurve::yToDb (0.0, size)));
        EXPECT_TRUE (std::isfinite (EqCurve::yToDb (10.0, size)));
        EXPECT_TRUE (std::isfinite (EqCurve::xToFreq (0.0, size)));
        EXPECT_TRUE (std::isfinite (EqCurve::xToFreq (10.0, size)));
    }
}

TEST (EqCurve, PicksTheNearestHandleInXWithinSixtyPixels)
{
    // w = 200: low (120 Hz) at x 51.9, mid (1 kHz) at 113.3, high (8 kHz) at 173.5.
    const double low = EqCurve::freqToX (120.0, 200.0);
    const double mid = EqCurve::freqToX (1000.0, 200.0);
    const double high = EqCurve::freqToX (8000.0, 200.0);

    struct Case { double x, width, midHz; int band; const char* why; };
    // Bands are 1 low, 2 mid, 3 high and 0 none. A handle wins if it is nearest in x and within 60
    // px, and on a tie the earlier band wins. On a 1000 px curve, low sits near 259 and mid near
    // 566, so x 400 is out of reach of both.
    const Case cases[] = {
        { low, 200.0, 1000.0, 1, "on the low handle" },
        { 0.0, 200.0, 1000.0, 1, "51.9 px left of low" },
        { mid - 1.0, 200.0, 1000.0, 2, "just left of mid" },
        { high + 20.0, 200.0, 1000.0, 3, "right of high" },
        { 200.0, 200.0, 1000.0, 3, "right edge" },
        { low, 200.0, 120.0, 1, "mid on top of low: the earlier handle wins a tie" },
        { high, 200.0, 8000.0, 2, "mid on top of high: mid wins the tie" },
        { high + 1.0, 200.0, 7000.0, 3, "high strictly closer than mid" },
        { 400.0, 1000.0, 1000.0, 0, "140 px from low, 166 from mid: none" },
        { -61.0, 1000.0, 1000.0, 0, "far left of a wide curve" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (EqCurve::pick (c.x, c.width, c.midHz), c.band) << c.why;
}

TEST (EqCurve, DragsSendOnlyFiniteValuesInsideTheSettersRanges)
{
    EqCurve curve;
    curve.setBounds (0, 0, 120, 70);

    std::vector<double> low, mid, high, freq;
    double storedMidHz = 1000.0;
    // midFreq tells the curve the current mid frequency, and setMidFreq updates it. A later pick
    // therefore sees the handle where the last drag left it.
    curve.midFreq = [&] { return storedMidHz; };
    curve.setLowGain = [&] (double v) { low.push_back (v); };
    curve.setMidGain = [&] (double v) { mid.push_back (v); };
    curve.setHighGain = [&] (double v) { high.push_back (v); };
    curve.setMidFreq = [&] (double v) { freq.push_back (v); storedMidHz = v; };

    const float midX = (float) EqCurve::freqToX (1000.0, 120.0);

    // The mid handle to the far right and far beyond the top: the curve's own axis
    // would ask for 20 kHz, the setter takes at most 8 kHz.
    UiTest::drag (curve, { midX, 35.0f }, { { 500.0f, -300.0f } });
    ASSERT_EQ (freq.size(), 2u);
    EXPECT_DOUBLE_EQ (freq.back(), 8000.0);
    EXPECT_DOUBLE_EQ (mid.back(), 18.0);

    // At w 120 the mid and high handles both sit near x 104, so x 119 is within reach of both, and
    // mid wins the tie. Dragged down and left, the setter floors of 100 Hz and -18 dB apply.
    UiTest::drag (curve, { 119.0f, 35.0f }, { { -500.0f, 900.0f } });   // picks mid again (now at 8 kHz)
    EXPECT_DOUBLE_EQ (freq.back(), 100.0);
    EXPECT_DOUBLE_EQ (mid.back(), -18.0);
    EXPECT_TRUE (low.empty());
    EXPECT_TRUE (high.empty());

    // A curve laid out at zero size still sends nothing non-finite.
    curve.setBounds (0, 0, 0, 0);
    UiTest::drag (curve, { 0.0f, 0.0f }, { { 3.0f, 4.0f } });
    for (auto* values : { &low, &mid, &high, &freq })
        for (double v : *values)
            EXPECT_TRUE (std::isfinite (v));
}

TEST (ValueGuard, DropsNonFiniteAndLimitsToTheRange)
{
    struct Case { double in; bool sent; double out; };
    const Case cases[] = {
        { std::nan (""), false, 0.0 },
        { INFINITY, false, 0.0 },
        { -INFINITY, false, 0.0 },
        { 5.0, true, 2.0 },
        { -1.0, true, 0.0 },
        { 1.5, true, 1.5 },
    };
    for (const auto& c : cases)
    {
        // limit returns no value for NaN or an infinity, and otherwise clamps into the given
        // range, here 0..2.
        const auto r = ValueGuard::limit (c.in, 0.0, 2.0);
        ASSERT_EQ (r.has_value(), c.sent) << c.in;
        if (c.sent)
            EXPECT_DOUBLE_EQ (*r, c.out) << c.in;
    }
}
