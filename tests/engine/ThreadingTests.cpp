// Concurrency checks meant to run under ThreadSanitizer (scripts/tsan-tests); they
// also hold as plain functional tests.
#include "engine/SnapshotHolder.h"
#include "engine/WarpCache.h"
#include "engine/Exporter.h"
#include "engine/AudioEngine.h"
#include "model/ProjectModel.h"
#include "base/Log.h"
#include "EngineTestUtils.h"
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <set>
#include <thread>

using namespace EngineTestUtils;

TEST (ThreadingSnapshot, ReaderAlwaysSeesACompletePlanWhilePublishing)
{
    SnapshotHolder holder;
    std::atomic<bool> done { false };
    std::atomic<long> reads { 0 };
    std::atomic<long> torn { 0 };

    // Each plan is self-consistent: every track id equals the number of tracks.
    std::thread reader ([&]
    {
        while (! done.load())
        {
            const EngineSnapshot* snap = holder.get();
            const auto n = (int) snap->tracks.size();
            for (const auto& t : snap->tracks)
                if (t.trackId != n)
                    torn.fetch_add (1);
            reads.fetch_add (1);
        }
    });

    while (reads.load() == 0)
        std::this_thread::yield();

    // The ring's guarantee holds while fewer than 16 plans are published during one
    // read (one audio callback); edits come far slower than that, so pace likewise.
    long lastSeen = reads.load();
    for (int i = 1; i <= 3000; ++i)
    {
        if (i % 4 == 0)
        {
            while (reads.load() < lastSeen + 2)
                std::this_thread::yield();
            lastSeen = reads.load();
        }

        auto snap = std::make_shared<EngineSnapshot>();
        snap->tracks.resize ((size_t) (i % 8) + 1);
        for (auto& t : snap->tracks)
            t.trackId = (int) snap->tracks.size();
        holder.publish (snap);
    }
    done = true;
    reader.join();

    EXPECT_EQ (torn.load(), 0);
    EXPECT_GT (reads.load(), 0);
}

TEST (ThreadingWarpCache, ConcurrentRequestsRenderEachKeyOnce)
{
    WarpCache cache;
    std::atomic<int> renders { 0 };
    cache.setRendererForTesting ([&] (const LoadedSample::Ptr& s, int mode, double ratio, int transpose, const std::atomic<bool>* cancel)
    {
        renders.fetch_add (1);
        juce::Thread::sleep (5);
        return WarpCache::renderSample (s, mode, ratio, transpose, cancel);
    });

    std::vector<LoadedSample::Ptr> samples;
    for (int i = 0; i < 4; ++i)
        samples.push_back (makeSample (sine (1, 4000, 220.0 * (i + 1), 44100.0), 44100.0, i + 1));

    int completions = 0;
    for (int round = 0; round < 3; ++round)
        for (const auto& s : samples)
            for (const double ratio : { 0.5, 1.5, 2.0 })
                cache.getOrRender (s, WarpCache::repitch, ratio, 0, [&] { ++completions; });

    ASSERT_TRUE (cache.waitUntilIdle (30000));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

    EXPECT_EQ (renders.load(), 12);
    EXPECT_EQ (completions, 12);
    for (const auto& s : samples)
        for (const double ratio : { 0.5, 1.5, 2.0 })
        {
            const auto r = cache.getOrRender (s, WarpCache::repitch, ratio, 0, {});
            ASSERT_NE (r, nullptr);
            EXPECT_EQ (r->getNumSamples(), (int) std::llround (4000 * ratio));
        }
}

TEST (ThreadingLog, ConcurrentAddsKeepTheNewestBounded)
{
    const int versionBefore = Log::get().getVersion();
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back ([w]
        {
            for (int i = 0; i < 300; ++i)
                Log::get().info ("threading test writer " + juce::String (w) + " line " + juce::String (i));
        });

    std::atomic<bool> done { false };
    std::thread reader ([&]
    {
        while (! done.load())
        {
            const auto entries = Log::get().snapshot();
            ASSERT_LE ((int) entries.size(), Log::maxEntries);
            Log::get().latest();
        }
    });

    for (auto& t : writers)
        t.join();
    done = true;
    reader.join();

    EXPECT_EQ (Log::get().getVersion() - versionBefore, 1200);
    EXPECT_EQ ((int) Log::get().snapshot().size(), Log::maxEntries);
}

TEST (ThreadingWarpCache, CancellingAndRenderingNowWhileWorkersRun)
{
    WarpCache cache (2);
    cache.setRendererForTesting ([] (const LoadedSample::Ptr& s, int mode, double ratio, int transpose, const std::atomic<bool>* cancel)
    {
        for (int i = 0; i < 5 && ! cancel->load(); ++i)
            juce::Thread::sleep (1);
        return cancel->load() ? LoadedSample::Ptr() : WarpCache::renderSample (s, mode, ratio, transpose, cancel);
    });

    const auto sample = makeSample (sine (1, 2000, 220.0, 44100.0), 44100.0, 9);
    for (int round = 0; round < 6; ++round)
    {
        std::set<juce::String> kept;
        for (int k = 0; k < 6; ++k)
        {
            const double ratio = 0.5 + 0.25 * k + 0.01 * round;
            cache.getOrRender (sample, WarpCache::repitch, ratio, 0, [] {});
            if (k % 2 == 0)
                kept.insert (WarpCache::makeKey (9, WarpCache::repitch, ratio, 0));
        }
        cache.retainOnly (kept);
        const double now = 0.5 + 0.01 * round;
        ASSERT_NE (cache.renderNow (sample, WarpCache::repitch, now, 0), nullptr);
        ASSERT_TRUE (cache.waitUntilIdle (30000));
        for (const auto& key : kept)
            EXPECT_TRUE (cache.isCached (key)) << key;
        EXPECT_FALSE (cache.isCached (WarpCache::makeKey (9, WarpCache::repitch, 0.75 + 0.01 * round, 0)));
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}

TEST (ThreadingExport, TracksRenderOnSeveralThreads)
{
    AudioEngine engine (false);
    ProjectModel model (engine);
    for (int t = 0; t < 5; ++t)
    {
        const int sample = model.getSampleStore().addSynth ("s", sine (2, 20000, 110.0 * (t + 1), 44100.0), 44100.0)->id;
        const int track = model.addTrack ("T" + juce::String (t));
        model.addClip (track, sample, 0.0, 12.0);
        model.addFx (track, "reverb");
    }

    TempDir tmp;
    Exporter exporter (model);
    exporter.setMaxThreads (3);
    EXPECT_EQ (exporter.exportStems (tmp.dir), 5);
    EXPECT_TRUE (exporter.exportMixdown (tmp.file ("mix.wav")));
    EXPECT_GT (tmp.file ("mix.wav").getSize(), 12 * 22050 * 6);
}
