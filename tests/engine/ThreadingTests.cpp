// Concurrency checks meant to run under ThreadSanitizer (scripts/tsan-tests); they
// also hold as plain functional tests.
#include "engine/SnapshotHolder.h"
#include "engine/WarpCache.h"
#include "model/ExportPlanner.h"
#include "engine/AudioEngine.h"
#include "model/ProjectModel.h"
#include "base/Log.h"
#include "EngineTestUtils.h"
#include "common/TestMessageLoop.h"
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <cstdint>
#include <set>
#include <thread>

using namespace EngineTestUtils;

namespace
{
    // A plan that marks itself dead when freed and carries a serial number: a
    // reader that finds the mark, or another serial than it started with (the
    // memory already reused by a newer plan), read a freed plan.
    // AddressSanitizer reports the read itself.
    struct CanaryPlan : EngineSnapshot
    {
        static constexpr std::uint64_t alive = 0x5eedfeedc0ffee11ull, dead = 0xdeadbeefdeadbeefull;
        ~CanaryPlan() { canary = dead; serial = 0; }
        std::uint64_t canary = alive;
        std::uint64_t serial = 0;
    };

    std::shared_ptr<const EngineSnapshot> canaryPlan (int numTracks, std::uint64_t serial)
    {
        auto plan = std::make_shared<CanaryPlan>();
        plan->serial = serial;
        plan->tracks.resize ((size_t) numTracks);
        for (auto& t : plan->tracks)
            t.trackId = numTracks;
        return plan;
    }
}

// Thousands of plans published as fast as the message thread can, while a
// reader holds each plan it gets for a while, as a long callback would: the
// plan it holds is never freed, and replaced plans do not pile up.
TEST (ThreadingSnapshot, ReaderAlwaysSeesACompletePlanWhilePublishing)
{
    constexpr int numPlans = 10000;
    SnapshotHolder holder;
    holder.publish (canaryPlan (1, 1));

    std::atomic<bool> done { false };
    std::atomic<long> reads { 0 }, torn { 0 }, freedWhileRead { 0 };
    size_t mostRetired = 0;

    // Each plan is self-consistent: every track id equals the number of tracks.
    std::thread reader ([&]
    {
        while (! done.load())
        {
            const SnapshotHolder::Reader read (holder.handover());
            const auto* plan = static_cast<const CanaryPlan*> (read->snapshot.get());
            const auto serial = plan->serial;
            for (int pass = 0; pass < 200; ++pass)
            {
                if (plan->canary != CanaryPlan::alive || plan->serial != serial)
                    freedWhileRead.fetch_add (1);
                const auto n = (int) plan->tracks.size();
                for (const auto& t : plan->tracks)
                    if (t.trackId != n)
                        torn.fetch_add (1);
            }
            reads.fetch_add (1);
        }
    });

    while (reads.load() == 0)
        std::this_thread::yield();

    for (int i = 1; i <= numPlans; ++i)
    {
        holder.publish (canaryPlan (i % 8 + 1, (std::uint64_t) i + 1));
        mostRetired = std::max (mostRetired, holder.numRetired());
    }
    done = true;
    reader.join();

    EXPECT_EQ (freedWhileRead.load(), 0);
    EXPECT_EQ (torn.load(), 0);
    EXPECT_GT (reads.load(), 1);
    EXPECT_LE (mostRetired, 1u) << "only the plan the reader holds may wait";

    // With the reader gone, everything replaced is freed.
    holder.collect();
    EXPECT_EQ (holder.numRetired(), 0u);
    EXPECT_EQ (holder.get()->tracks.size(), (size_t) (numPlans % 8 + 1));
}

// The real callback on its own thread, playing while the message thread
// publishes thousands of plans (each the only owner of its audio) and starts
// and stops previews: nothing the callback reads is freed under it.
TEST (ThreadingEngine, CallbackPlaysThroughThousandsOfPublishesAndPreviews)
{
    constexpr int numPlans = 10000;
    AudioEngine engine (false);
    engine.play();

    const auto planWithOwnAudio = [] (int i)
    {
        auto plan = std::make_shared<EngineSnapshot>();
        for (int t = 0; t < 2; ++t)
        {
            SnapshotTrack track;
            track.trackId = t + 1;
            ScheduledClip clip;
            clip.sample = makeSample (constant (1 + t, 4096, 0.1f + 0.001f * (float) (i % 100)), 44100.0, i);
            clip.length = 1 << 30;
            clip.loop = true;
            clip.gain = 1.0f;
            track.clips.push_back (clip);
            plan->tracks.push_back (std::move (track));
        }
        return plan;
    };

    std::atomic<bool> done { false };
    std::atomic<long> callbacks { 0 };
    std::atomic<float> loudest { 0.0f };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> out (2, 256);
        while (! done.load())
        {
            engine.renderBlock (out.getArrayOfWritePointers(), 2, 256);
            loudest = std::max (loudest.load(), out.getMagnitude (0, 256));
            callbacks.fetch_add (1);
        }
    });

    while (callbacks.load() == 0)
        std::this_thread::yield();

    for (int i = 1; i <= numPlans; ++i)
    {
        engine.getSnapshotHolder().publish (planWithOwnAudio (i));
        if (i % 10 == 0)
            engine.playPreview (std::make_shared<const juce::AudioBuffer<float>> (constant (2, 2048, 0.05f)));
        if (i % 70 == 0)
            engine.stopPreview();
    }
    done = true;
    audio.join();

    EXPECT_GT (callbacks.load(), 1);
    EXPECT_GT (loudest.load(), 0.1f);
    engine.collectRetired();
    EXPECT_EQ (engine.getSnapshotHolder().numRetired(), 0u);
}

// Tracks coming and going while the callback plays on its own thread: each
// new track's processor is prepared here and handed over with its plan, and a
// removed track's processor is freed here once no plan the callback may read
// holds it.
TEST (ThreadingEngine, TrackProcessorsComeAndGoWhileTheCallbackPlays)
{
    constexpr int numPlans = 400;
    AudioEngine engine (false);
    engine.play();

    const auto planOf = [] (std::vector<int> ids)
    {
        auto plan = std::make_shared<EngineSnapshot>();
        for (int id : ids)
        {
            SnapshotTrack track;
            track.trackId = id;
            ScheduledClip clip;
            clip.sample = makeSample (constant (2, 4096, 0.01f * (float) id), 44100.0, id);
            clip.length = 1 << 30;
            track.clips.push_back (clip);
            track.strip.fx = { { FxSpec::reverb, false, 0.7f, 0.3f, 0.4f, 0 }, { FxSpec::delay, false, 50.0f, 0.5f, 0.5f, 0 } };
            plan->tracks.push_back (std::move (track));
        }
        return plan;
    };

    std::atomic<bool> done { false };
    std::atomic<long> callbacks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> out (2, 256);
        while (! done.load())
        {
            engine.renderBlock (out.getArrayOfWritePointers(), 2, 256);
            callbacks.fetch_add (1);
        }
    });

    while (callbacks.load() == 0)
        std::this_thread::yield();

    // Track 2 leaves and comes back; track 100 + i is new in every plan and
    // leaves with the next; tracks 1 and 3 stay and swap places.
    std::weak_ptr<TrackProcessor> firstVisitor;
    for (int i = 0; i < numPlans; ++i)
    {
        engine.getSnapshotHolder().publish (i % 2 == 0 ? planOf ({ 1, 2, 100 + i, 3 }) : planOf ({ 3, 100 + i, 1 }));
        if (i == 0)
            firstVisitor = engine.getSnapshotHolder().getPlaying().processors[2];
    }
    done = true;
    audio.join();

    EXPECT_GT (callbacks.load(), 1);
    engine.collectRetired();
    EXPECT_EQ (engine.getSnapshotHolder().numRetired(), 0u);
    EXPECT_TRUE (firstVisitor.expired()) << "a removed track's processor outlived every plan that held it";
    EXPECT_EQ (engine.getSnapshotHolder().getPlaying().processors.size(), 3u);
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
    // The completions are posted to the message thread: wait until they have all run.
    ASSERT_TRUE (TestMessageLoop::pumpUntil ([&] { return completions >= 12; }, 30000));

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
    ExportPlanner exporter (model);
    exporter.setMaxThreads (3);
    EXPECT_EQ (exporter.exportStems (tmp.dir).written, 5);
    EXPECT_TRUE (exporter.exportMixdown (tmp.file ("mix.wav")).ok);
    EXPECT_GT (tmp.file ("mix.wav").getSize(), 12 * 22050 * 6);
}
