/*
 * Checks WarpCache, which makes stretched or re-pitched copies of a loaded sample and caches them
 * under a key built from the sample id, the mode, the ratio rounded to thousandths and the
 * transpose. The static render functions are tested for length, timing, pitch and cancellation.
 * The cache object is tested with a renderer swapped in through setRendererForTesting, which lets
 * each test block, count, cancel or fail the renders on the worker threads. Completions arrive on
 * the message thread, so the tests pump the message loop before they check callbacks, and they use
 * waitUntilIdle to wait for the workers.
 */
#include "engine/WarpCache.h"
#include "EngineTestUtils.h"
#include "common/TestMessageLoop.h"
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

using namespace EngineTestUtils;
using TestMessageLoop::pumpUntil;   // the renders report on the message thread

namespace
{
    constexpr double rate = 44100.0;

    // Builds a silent buffer with one full-scale sample at frame at on every channel, so the
    // position of the peak after rendering shows where that instant moved.
    juce::AudioBuffer<float> clickAt (int frames, int at, int channels = 2)
    {
        juce::AudioBuffer<float> b (channels, frames);
        b.clear();
        for (int ch = 0; ch < channels; ++ch)
            b.setSample (ch, at, 1.0f);
        return b;
    }
}

TEST (WarpCache, KeyRoundsRatioToThreeDecimals)
{
    struct Case { int id, mode; double ratio; int transpose; const char* key; };
    // The key is id|mode|round(ratio × 1000)|transpose: 1.16667, 1.1666 and 1.1668 all give 1167,
    // and 125/130 = 0.96154 gives 962.
    const Case cases[] = {
        { 12, 2, 1.16667, 0, "12|2|1167|0" },
        { 12, 2, 1.1666, 0, "12|2|1167|0" },
        { 12, 2, 1.1668, 0, "12|2|1167|0" },
        { 3, 1, 0.5, -5, "3|1|500|-5" },
        { 3, 1, 1.0005, 0, "3|1|1001|0" },     // halves away from zero
        { 3, 1, 1.0004999, 0, "3|1|1000|0" },
        { 7, 2, 125.0 / 130.0, 2, "7|2|962|2" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (WarpCache::makeKey (c.id, c.mode, c.ratio, c.transpose), juce::String (c.key)) << c.ratio;
}

TEST (WarpCache, RenderIsRoundedSourceTimesRatioLongAndCarriesSignalToItsEnd)
{
    struct Case { int frames; double ratio; };
    for (const auto& c : { Case { 44100, 2.0 }, Case { 30001, 1.0 / 3.0 }, Case { 22050, 125.0 / 130.0 },
                           Case { 123457, 1.04 }, Case { 66150, 3.7 } })
    {
        const auto in = sine (2, c.frames, 220.0, rate);
        // The expected length is the source length times the ratio, rounded, with a minimum of 1;
        // for example, 30001 / 3 = 10000.33 gives 10000.
        const int expected = juce::jmax (1, (int) std::llround (c.frames * c.ratio));
        for (const int mode : { (int) WarpCache::repitch, (int) WarpCache::stretch })
        {
            SCOPED_TRACE (juce::String (c.frames) + " x " + juce::String (c.ratio) + (mode == WarpCache::stretch ? " stretch" : " repitch"));
            const auto out = mode == WarpCache::repitch ? WarpCache::renderRepitch (in, c.ratio)
                                                        : WarpCache::renderStretch (in, rate, c.ratio, 0);
            ASSERT_EQ (out.getNumSamples(), expected);

            // A sine at 0.5 has an RMS of 0.354 wherever there is signal: in the
            // middle, and over the last 5 % (where the stretcher's window leaves
            // a little less), which a render that stopped draining early would
            // have left silent.
            const int tail = expected / 20;
            EXPECT_NEAR (rms (out, 0, expected / 2 - tail, tail), 0.354f, 0.05f);
            EXPECT_GT (rms (out, 0, expected - tail, tail), 0.354f * 0.5f);
            EXPECT_GT (rms (out, 1, expected - tail, tail), 0.354f * 0.5f);
        }
    }
    // 3 × 0.1 = 0.3 frames rounds to 0 and is raised to the one-frame minimum, while an empty
    // input gives an empty output rather than that minimum.
    EXPECT_EQ (WarpCache::renderRepitch (sine (1, 3, 220.0, rate), 0.1).getNumSamples(), 1);
    EXPECT_EQ (WarpCache::renderRepitch ({}, 2.0).getNumSamples(), 0);
    EXPECT_EQ (WarpCache::renderStretch ({}, rate, 2.0, 0).getNumSamples(), 0);
}

TEST (WarpCache, ClickStaysAtItsTimeAfterStretchAndRepitch)
{
    const int clickFrame = 22050;   // 0.5 s into a 2 s sample
    const auto in = clickAt (88200, clickFrame);

    // The stretcher places a lone click within one analysis hop (512 output frames at
    // ratio 2, about 5 ms of the source); an unremoved latency would be thousands off.
    struct Case { double ratio; int stretchTolerance; };
    for (const auto& c : { Case { 2.0, 512 }, Case { 1.04, 64 }, Case { 0.75, 64 } })
    {
        // The click should move to its source time scaled by the ratio; for example, 22050 × 0.75
        // = 16537.5 rounds to 16538.
        const int expected = (int) std::llround (clickFrame * c.ratio);

        const auto stretched = WarpCache::renderStretch (in, rate, c.ratio, 0);
        const int stretchPeak = indexOfPeak (stretched.getReadPointer (0), stretched.getNumSamples());
        EXPECT_NEAR (stretchPeak, expected, c.stretchTolerance) << "stretch " << c.ratio;
        // Both channels carry the same click, so the stretcher must place the two peaks within 2
        // frames of each other.
        EXPECT_NEAR (indexOfPeak (stretched.getReadPointer (1), stretched.getNumSamples()), stretchPeak, 2);

        const auto repitched = WarpCache::renderRepitch (in, c.ratio);
        // Re-pitching must place the click within one frame.
        EXPECT_NEAR (indexOfPeak (repitched.getReadPointer (0), repitched.getNumSamples()), expected, 1) << "repitch " << c.ratio;
    }
}

TEST (WarpCache, StretchKeepsPitchRepitchAndTransposeMoveIt)
{
    const auto in = sine (1, 44100, 440.0, rate);

    struct Case { int mode; double ratio; int transpose; double expectedHz; };
    // Stretching changes the length but keeps the pitch unless it is transposed by semitones (−7
    // gives 440 × 2^(−7/12), about 293.7 Hz). Re-pitching at ratio 2 plays twice as long and an
    // octave lower, and it ignores transpose.
    const Case cases[] = {
        { WarpCache::stretch, 2.0, 0, 440.0 },     // longer, same pitch
        { WarpCache::stretch, 0.8, 0, 440.0 },
        { WarpCache::stretch, 1.0, 12, 880.0 },    // same length, an octave up
        { WarpCache::stretch, 1.0, -7, 440.0 * std::pow (2.0, -7.0 / 12.0) },
        { WarpCache::repitch, 2.0, 0, 220.0 },     // slower, an octave down
        { WarpCache::repitch, 2.0, 12, 220.0 },    // transpose has no effect when re-pitching
    };

    for (const auto& c : cases)
    {
        const auto s = WarpCache::renderSample (makeSample (juce::AudioBuffer<float> (in)), c.mode, c.ratio, c.transpose);
        ASSERT_NE (s, nullptr);
        const int n = s->getNumSamples();
        EXPECT_EQ (n, (int) std::llround (44100 * c.ratio));
        // Measured in the middle, away from the stretcher's edges.
        const double hz = measureFrequency (s->buffer.getReadPointer (0, n / 4), n / 2, rate);
        EXPECT_NEAR (hz, c.expectedHz, c.expectedHz * 0.01) << "mode " << c.mode << " ratio " << c.ratio << " transpose " << c.transpose;
    }
}

TEST (WarpCache, RenderedSampleKeepsIdentityButNoPath)
{
    // This sample is given a 48 kHz rate and id 42; the rendered copy must keep both and the name,
    // but carry no file path.
    auto src = makeSample (sine (2, 1000, 440.0, 48000.0), 48000.0, 42);
    src->path = "/some/file.wav";
    const auto r = WarpCache::renderSample (src, WarpCache::repitch, 1.5, 0);
    ASSERT_NE (r, nullptr);
    EXPECT_EQ (r->id, 42);
    EXPECT_EQ (r->name, src->name);
    EXPECT_DOUBLE_EQ (r->sampleRate, 48000.0);
    EXPECT_TRUE (r->path.isEmpty());
    EXPECT_EQ (r->peakMax.size(), 2000u);
    EXPECT_EQ (r->getNumChannels(), 2);

    // renderSample returns null for no sample, for an empty sample, and for a zero ratio.
    EXPECT_EQ (WarpCache::renderSample (nullptr, 1, 2.0, 0), nullptr);
    EXPECT_EQ (WarpCache::renderSample (makeSample ({}), 1, 2.0, 0), nullptr);
    EXPECT_EQ (WarpCache::renderSample (src, 2, 0.0, 0), nullptr);
}

TEST (WarpCache, OneRenderPerKeyThenCachedAndCallbackRuns)
{
    WarpCache cache;
    std::atomic<int> renders { 0 };
    juce::WaitableEvent release;
    // The renderer blocks for up to 10 s until release is signalled, so all the later requests
    // arrive while the first render is still pending.
    cache.setRendererForTesting ([&] (const LoadedSample::Ptr& s, int mode, double ratio, int transpose, const std::atomic<bool>* cancel)
    {
        ++renders;
        release.wait (10000);
        return WarpCache::renderSample (s, mode, ratio, transpose, cancel);
    });

    const auto sample = makeSample (sine (1, 2000, 440.0, rate), rate, 5);
    int callbacks = 0;
    EXPECT_EQ (cache.getOrRender (sample, WarpCache::repitch, 1.5, 0, [&] { ++callbacks; }), nullptr);
    // 1.5001 rounds to the same 1500 key, so this request joins the pending render instead of
    // starting another.
    EXPECT_EQ (cache.getOrRender (sample, WarpCache::repitch, 1.5001, 0, [&] { ++callbacks; }), nullptr);   // same key
    EXPECT_TRUE (cache.isPending ("5|1|1500|0"));
    // Mode none and a null sample both return null at once.
    EXPECT_EQ (cache.getOrRender (sample, WarpCache::none, 1.5, 0, {}), nullptr);
    EXPECT_EQ (cache.getOrRender (nullptr, WarpCache::repitch, 1.5, 0, {}), nullptr);

    release.signal();
    // Completions come on the message thread, so the loop must be pumped; renders stays at 1
    // across both requests for the key.
    ASSERT_TRUE (pumpUntil ([&] { return callbacks == 1; }));
    EXPECT_EQ (renders.load(), 1);

    // This request is served from the cache without another render: 2000 frames × 1.5 gives 3000.
    const auto rendered = cache.getOrRender (sample, WarpCache::repitch, 1.5, 0, {});
    ASSERT_NE (rendered, nullptr);
    EXPECT_EQ (rendered->getNumSamples(), 3000);
    EXPECT_FALSE (cache.isPending ("5|1|1500|0"));
    EXPECT_TRUE (cache.isCached ("5|1|1500|0"));
    EXPECT_EQ (renders.load(), 1);
}

TEST (WarpCache, FailedRenderIsNotRestartedByTheRebuildItTriggers)
{
    WarpCache cache;
    std::atomic<int> renders { 0 };
    // Every render fails by returning an empty pointer.
    cache.setRendererForTesting ([&] (const LoadedSample::Ptr&, int, double, int, const std::atomic<bool>*)
    {
        ++renders;
        return LoadedSample::Ptr();
    });

    const auto sample = makeSample (sine (1, 2000, 440.0, rate), rate, 9);
    int rebuilds = 0;
    // The model's completion is a rebuild, which asks the cache again.
    std::function<void()> rebuild;
    // The rebuild asks the cache again from inside the completion; if a failed key were retried,
    // render and rebuild would keep triggering each other.
    rebuild = [&]
    {
        ++rebuilds;
        EXPECT_EQ (cache.getOrRender (sample, WarpCache::stretch, 2.0, 0, rebuild), nullptr);
    };

    EXPECT_EQ (cache.getOrRender (sample, WarpCache::stretch, 2.0, 0, rebuild), nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return rebuilds >= 1; }));
    // Extra pumping gives any second completion time to arrive before the counts are checked.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

    EXPECT_EQ (renders.load(), 1);
    EXPECT_EQ (rebuilds, 1);
    // The key is remembered as failed and no longer pending, so the request inside the rebuild
    // returned null without starting a render.
    EXPECT_TRUE (cache.hasFailed ("9|2|2000|0"));
    EXPECT_FALSE (cache.isPending ("9|2|2000|0"));

    // Another ratio of the same sample is a new key and gets its own attempt.
    EXPECT_EQ (cache.getOrRender (sample, WarpCache::stretch, 3.0, 0, {}), nullptr);
    ASSERT_TRUE (cache.waitUntilIdle (10000));
    EXPECT_EQ (renders.load(), 2);
}

TEST (WarpCache, DestroyedWhileRenderingDropsTheCompletion)
{
    bool called = false;
    std::atomic<bool> sawCancel { false };
    {
        WarpCache cache;
        // Polls the cancel flag every millisecond for up to 5 s, so the destructor's cancel is
        // what ends this render.
        cache.setRendererForTesting ([&] (const LoadedSample::Ptr& s, int, double, int, const std::atomic<bool>* cancel)
        {
            // A long render that stops when asked to.
            for (int i = 0; i < 5000 && ! cancel->load(); ++i)
                juce::Thread::sleep (1);
            sawCancel = cancel->load();
            return s;
        });
        cache.getOrRender (makeSample (sine (1, 100, 440.0, rate)), WarpCache::stretch, 2.0, 0, [&] { called = true; });
        // Gives the worker time to start the render before the cache goes out of scope.
        juce::Thread::sleep (20);
    }   // the destructor cancels and waits for the render thread

    EXPECT_TRUE (sawCancel.load());
    // Pumping after destruction shows that no completion was posted for the abandoned render.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_FALSE (called);

    // A real stretch render hears the destructor's cancel: the renderer that the
    // cache runs gets the flag set and gives up (returns nothing).
    std::atomic<bool> gaveUp { false };
    {
        WarpCache cache;
        std::atomic<bool> started { false };
        cache.setRendererForTesting ([&] (const LoadedSample::Ptr& s, int mode, double ratio, int transpose, const std::atomic<bool>* cancel)
        {
            started = true;
            auto result = WarpCache::renderSample (s, mode, ratio, transpose, cancel);
            gaveUp = cancel->load() && result == nullptr;
            return result;
        });
        // A 60-second stereo sample keeps the real stretch running long enough to still be busy
        // when the cache is destroyed; the spin below only waits until it has started.
        cache.getOrRender (makeSample (sine (2, 44100 * 60, 440.0, rate)), WarpCache::stretch, 1.3, 0, [&] { called = true; });
        while (! started.load())
            juce::Thread::yield();
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_FALSE (called);
    EXPECT_TRUE (gaveUp.load());
}

// A stretch stops within one chunk of input once its cancel flag is set, in
// either pass, instead of stretching the rest.
TEST (WarpCache, CancelledStretchStopsWithinAChunk)
{
    constexpr juce::int64 chunk = 4096;
    const auto in = sine (2, 44100 * 4, 440.0, rate);
    const juce::int64 frames = in.getNumSamples();

    // The cancel points are the first progress report, a third of the way through the first pass,
    // and halfway through the second pass. Progress counts the frames taken over both passes, so
    // it exceeds the input length once the second pass begins.
    for (const juce::int64 cancelAt : { (juce::int64) 0, frames / 3, frames + frames / 2 })
    {
        std::atomic<bool> cancel { false };
        juce::int64 furthest = -1;
        // The progress callback receives the total frames taken so far and sets the flag itself
        // once cancelAt is reached.
        const auto out = WarpCache::renderStretch (in, rate, 1.25, 0, &cancel, [&] (juce::int64 taken)
        {
            furthest = taken;
            if (taken >= cancelAt)
                cancel = true;
        });
        // A cancelled stretch returns an empty buffer, and its last reported progress must be no
        // more than one 4096-frame chunk past the cancel point.
        EXPECT_EQ (out.getNumSamples(), 0) << cancelAt;
        EXPECT_GE (furthest, cancelAt);
        EXPECT_LE (furthest, cancelAt + chunk) << "kept stretching after the cancel at " << cancelAt;
    }

    // Never cancelled, the same render takes both passes and delivers.
    juce::int64 taken = 0;
    std::atomic<bool> never { false };
    const auto whole = WarpCache::renderStretch (in, rate, 1.25, 0, &never, [&] (juce::int64 t) { taken = t; });
    EXPECT_GT (whole.getNumSamples(), 0);
    // Progress beyond the input length shows that the second pass ran.
    EXPECT_GT (taken, frames);
}

TEST (WarpCache, NoMoreRendersRunAtOnceThanItWasGiven)
{
    WarpCache cache (2);
    std::atomic<int> running { 0 }, most { 0 }, renders { 0 };
    cache.setRendererForTesting ([&] (const LoadedSample::Ptr& s, int mode, double ratio, int transpose, const std::atomic<bool>* cancel)
    {
        const int now = ++running;
        // Raises most to now with a compare-exchange loop, because several workers update it at
        // once; on failure compare_exchange_weak reloads seen and the loop tries again while now
        // is still larger.
        for (int seen = most.load(); now > seen && ! most.compare_exchange_weak (seen, now);) {}
        // Holding each render for 20 ms makes the renders overlap, so the limit of 2 is actually
        // reached.
        juce::Thread::sleep (20);
        ++renders;
        --running;
        return WarpCache::renderSample (s, mode, ratio, transpose, cancel);
    });

    const auto sample = makeSample (sine (1, 1000, 440.0, rate), rate, 3);
    // Ratios 1.1 to 1.8 give eight distinct keys, so no request joins another's render.
    for (int i = 0; i < 8; ++i)
        cache.getOrRender (sample, WarpCache::repitch, 1.1 + i * 0.1, 0, {});

    ASSERT_TRUE (cache.waitUntilIdle (30000));
    EXPECT_EQ (renders.load(), 8);
    EXPECT_EQ (most.load(), 2);
    // Without an argument, the limit is the number of CPUs.
    EXPECT_EQ (WarpCache().getMaxConcurrentRenders(), juce::SystemStats::getNumCpus());
}

TEST (WarpCache, RendersNoLongerNeededAreDroppedAndObsoleteOnesCancelled)
{
    WarpCache cache (1);
    juce::WaitableEvent release;
    std::atomic<int> cancelled { 0 };
    std::atomic<bool> holding { false };
    cache.setRendererForTesting ([&] (const LoadedSample::Ptr& s, int mode, double ratio, int transpose, const std::atomic<bool>* cancel)
    {
        // Renders at ratio 3 hold the only worker until released or cancelled.
        holding = ratio > 2.5;
        // Ratios above 2.5 wait on release in 2 ms steps, check the cancel flag between waits, and
        // return an empty pointer once it is set.
        while (ratio > 2.5 && ! release.wait (2))
            if (cancel->load())
            {
                ++cancelled;
                return LoadedSample::Ptr();
            }
        return WarpCache::renderSample (s, mode, ratio, transpose, cancel);
    });

    const auto sample = makeSample (sine (2, 4410, 440.0, rate), rate, 4);
    const auto doubled = WarpCache::makeKey (4, WarpCache::repitch, 2.0, 0);
    cache.getOrRender (sample, WarpCache::repitch, 2.0, 0, {});
    ASSERT_TRUE (cache.waitUntilIdle (10000));
    ASSERT_TRUE (cache.isCached (doubled));
    const auto kept = cache.getOrRender (sample, WarpCache::repitch, 2.0, 0, {});
    // Ratio 2 on 4410 frames gives 8820 frames; with 2 channels of floats the cache reports 70560
    // bytes.
    EXPECT_EQ (cache.getCachedBytes(), (size_t) 2 * 8820 * sizeof (float));

    // Ratio 3 renders, 4 waits behind it; then the tempo moves on to ratio 2 again.
    cache.getOrRender (sample, WarpCache::repitch, 3.0, 0, {});
    cache.getOrRender (sample, WarpCache::repitch, 4.0, 0, {});
    // Waits up to 5 s for the ratio-3 render to reach its hold, so retainOnly finds it running.
    for (int i = 0; i < 5000 && ! holding.load(); ++i)
        juce::Thread::sleep (1);
    ASSERT_TRUE (holding.load());
    // Keeping only the ratio-2 key cancels the running ratio-3 render and drops the queued ratio-4
    // one. The cancelled key is then neither pending, cached nor failed.
    cache.retainOnly ({ doubled });
    ASSERT_TRUE (cache.waitUntilIdle (10000));
    EXPECT_EQ (cancelled.load(), 1) << "the running render stops; the queued one never starts";
    EXPECT_FALSE (cache.isPending ("4|1|3000|0") || cache.isCached ("4|1|3000|0") || cache.hasFailed ("4|1|3000|0"));
    EXPECT_FALSE (cache.isCached ("4|1|4000|0"));
    EXPECT_TRUE (cache.isCached (doubled));

    // Nothing needs it any more: it leaves the cache, while a holder keeps its audio.
    cache.retainOnly ({});
    EXPECT_FALSE (cache.isCached (doubled));
    EXPECT_EQ (cache.getCachedBytes(), 0u);
    EXPECT_EQ (kept->getNumSamples(), 8820);

    // Asked for again after being dropped, it renders again.
    release.signal();
    EXPECT_EQ (cache.getOrRender (sample, WarpCache::repitch, 3.0, 0, {}), nullptr);
    ASSERT_TRUE (cache.waitUntilIdle (10000));
    EXPECT_TRUE (cache.isCached ("4|1|3000|0"));
}

TEST (WarpCache, RenderNowWaitsForTheRunningRenderOrMakesItItself)
{
    WarpCache cache (1);
    std::atomic<int> renders { 0 };
    cache.setRendererForTesting ([&] (const LoadedSample::Ptr& s, int mode, double ratio, int transpose, const std::atomic<bool>* cancel)
    {
        ++renders;
        juce::Thread::sleep (100);
        return WarpCache::renderSample (s, mode, ratio, transpose, cancel);
    });

    const auto sample = makeSample (sine (1, 1000, 440.0, rate), rate, 6);
    int callbacks = 0;
    cache.getOrRender (sample, WarpCache::repitch, 1.5, 0, [&] { ++callbacks; });   // taken by the worker
    cache.getOrRender (sample, WarpCache::repitch, 2.5, 0, [&] { ++callbacks; });   // queued behind it
    // Gives the single worker time to take the ratio-1.5 request.
    juce::Thread::sleep (20);

    // For the running key, renderNow waits for the worker's result. For the queued key and the new
    // 0.5 key, it makes the render itself, and renders ends at 3, so no key is rendered twice.
    const auto first = cache.renderNow (sample, WarpCache::repitch, 1.5, 0);
    const auto second = cache.renderNow (sample, WarpCache::repitch, 2.5, 0);
    const auto third = cache.renderNow (sample, WarpCache::repitch, 0.5, 0);       // never asked for before
    ASSERT_TRUE (first != nullptr && second != nullptr && third != nullptr);
    EXPECT_EQ (first->getNumSamples(), 1500);
    EXPECT_EQ (second->getNumSamples(), 2500);
    EXPECT_EQ (third->getNumSamples(), 500);
    EXPECT_EQ (renders.load(), 3) << "each key rendered once";
    // renderNow's result is stored in the cache, so a later request gets the same pointer.
    EXPECT_EQ (cache.getOrRender (sample, WarpCache::repitch, 2.5, 0, {}), second);

    // Whoever rendered them, the completions of the requests still arrive.
    ASSERT_TRUE (pumpUntil ([&] { return callbacks == 2; }));
    // Like getOrRender, renderNow returns null for a null sample or for mode none.
    EXPECT_EQ (cache.renderNow (nullptr, WarpCache::repitch, 1.5, 0), nullptr);
    EXPECT_EQ (cache.renderNow (sample, WarpCache::none, 1.5, 0), nullptr);
}
