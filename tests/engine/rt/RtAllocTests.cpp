// The audio callback must never allocate or free. This binary replaces the global
// allocation functions with counting versions that are armed only on the thread
// running the callback, then plays a busy plan through the engine.
#include "engine/AudioEngine.h"
#include "engine/PluginUnit.h"
#include "BusySnapshot.h"
#include "SineAmongBusyTracks.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <new>

extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void __libc_free (void*);
extern "C" void* __libc_memalign (size_t, size_t);

namespace
{
    thread_local bool armed = false;
    std::atomic<long> allocations { 0 };
    std::atomic<long> frees { 0 };

    inline void noteAlloc() { if (armed) allocations.fetch_add (1, std::memory_order_relaxed); }
    inline void noteFree (void* p) { if (armed && p != nullptr) frees.fetch_add (1, std::memory_order_relaxed); }

    struct Armed
    {
        Armed()  { allocations = 0; frees = 0; armed = true; }
        ~Armed() { armed = false; }
    };
}

// C allocation: glibc lets a program interpose these.
extern "C" void* malloc (size_t n)              { noteAlloc(); return __libc_malloc (n); }
extern "C" void* calloc (size_t a, size_t b)    { noteAlloc(); return __libc_calloc (a, b); }
extern "C" void* realloc (void* p, size_t n)    { noteAlloc(); return __libc_realloc (p, n); }
extern "C" void free (void* p)                  { noteFree (p); __libc_free (p); }
extern "C" int posix_memalign (void** out, size_t align, size_t n)
{
    noteAlloc();
    *out = __libc_memalign (align, n);
    return *out != nullptr ? 0 : 12;
}
extern "C" void* aligned_alloc (size_t align, size_t n) { noteAlloc(); return __libc_memalign (align, n); }

// C++ allocation.
void* operator new (size_t n)                                  { noteAlloc(); if (auto* p = __libc_malloc (n ? n : 1)) return p; throw std::bad_alloc(); }
void* operator new[] (size_t n)                                { noteAlloc(); if (auto* p = __libc_malloc (n ? n : 1)) return p; throw std::bad_alloc(); }
void* operator new (size_t n, const std::nothrow_t&) noexcept  { noteAlloc(); return __libc_malloc (n ? n : 1); }
void* operator new[] (size_t n, const std::nothrow_t&) noexcept { noteAlloc(); return __libc_malloc (n ? n : 1); }
void* operator new (size_t n, std::align_val_t a)              { noteAlloc(); if (auto* p = __libc_memalign ((size_t) a, n ? n : 1)) return p; throw std::bad_alloc(); }
void* operator new[] (size_t n, std::align_val_t a)            { noteAlloc(); if (auto* p = __libc_memalign ((size_t) a, n ? n : 1)) return p; throw std::bad_alloc(); }
void operator delete (void* p) noexcept                        { noteFree (p); __libc_free (p); }
void operator delete[] (void* p) noexcept                      { noteFree (p); __libc_free (p); }
void operator delete (void* p, size_t) noexcept                { noteFree (p); __libc_free (p); }
void operator delete[] (void* p, size_t) noexcept              { noteFree (p); __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept      { noteFree (p); __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept    { noteFree (p); __libc_free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept   { noteFree (p); __libc_free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { noteFree (p); __libc_free (p); }

TEST (RealTime, CounterSeesAllocationsWhenArmed)
{
    // Guards the guard: an armed allocation on this thread is counted.
    long counted = 0;
    {
        Armed a;
        auto* p = new std::vector<int> (100);
        delete p;
        void* m = std::malloc (10);
        std::free (m);
        counted = allocations.load();
    }
    EXPECT_GE (counted, 3);
}

TEST (RealTime, BusyCallbackNeverAllocatesOrFrees)
{
    AudioEngine engine (false);
    engine.setBpm (128.0);
    engine.setLoop (true, 4.0, 60.0);   // wraps many times
    engine.setMetronome (true);         // clicks across the wraps too
    engine.play();

    auto snap = BusySnapshot::make (AudioEngine::maxTracks);
    ASSERT_EQ (snap->tracks.size(), 64u);
    engine.getSnapshotHolder().publish (snap);

    juce::AudioBuffer<float> preview (2, 44100 * 4);
    preview.clear();
    for (int i = 0; i < preview.getNumSamples(); i += 100)
        preview.setSample (0, i, 0.3f);
    engine.playPreview (std::make_shared<const juce::AudioBuffer<float>> (std::move (preview)));

    juce::AudioBuffer<float> out (2, 2048);
    long totalAllocs = 0, totalFrees = 0;
    float loudest = 0.0f;

    const int blockSizes[] = { 256, 256, 128, 1000, 256, 17 };   // 1000: split into prepared-size chunks
    for (int round = 0; round < 6; ++round)
    {
        // A new plan arrives between callbacks now and then, as edits do, and
        // previews stop and start; what they replace is freed outside the callback.
        if (round == 3)
            engine.getSnapshotHolder().publish (BusySnapshot::make (AudioEngine::maxTracks));
        if (round == 4)
            engine.stopPreview();
        if (round == 5)
        {
            auto next = std::make_shared<juce::AudioBuffer<float>> (2, 4096);
            next->clear();
            engine.playPreview (std::move (next));
        }

        for (int i = 0; i < 300; ++i)
        {
            const int n = blockSizes[(size_t) (i % 6)];
            {
                Armed a;
                engine.audioDeviceIOCallbackWithContext (nullptr, 0, out.getArrayOfWritePointers(), 2, n, {});
                totalAllocs += allocations.load();
                totalFrees += frees.load();
            }
            loudest = std::max (loudest, engine.getMasterLevel());
        }
    }

    EXPECT_EQ (totalAllocs, 0);
    EXPECT_EQ (totalFrees, 0);
    EXPECT_GT (loudest, 0.01f);   // it really rendered something
    EXPECT_GT (engine.getTrackLevel (64), 0.0f);
}

// Recording 8 stereo inputs while a busy plan plays: the callback only copies
// into the recorder's FIFO, whatever the block size.
TEST (RealTime, RecordingNeverAllocatesInTheCallback)
{
    AudioEngine engine (false);
    engine.setBpm (128.0);
    engine.setMetronome (true);
    engine.play();
    auto snap = BusySnapshot::make (16);
    for (size_t t = 0; t < snap->tracks.size(); ++t)   // each listens to a pair
    {
        snap->tracks[t].monitorChannel = (int) (2 * (t % 8));
        snap->tracks[t].monitorChannels = 2;
    }
    engine.getSnapshotHolder().publish (snap);

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("tessik_rt_record", "");
    std::vector<AudioRecorder::Input> inputs;
    for (int i = 0; i < 8; ++i)
        inputs.push_back ({ i + 1, 2 * i, 2, folder.getChildFile ("take" + juce::String (i) + ".wav") });
    juce::String error;
    ASSERT_TRUE (engine.getRecorder().start (inputs, 44100.0, 128, error)) << error;

    juce::AudioBuffer<float> in (16, 2048), out (2, 2048);
    for (int ch = 0; ch < 16; ++ch)
        for (int i = 0; i < 2048; ++i)
            in.setSample (ch, i, 0.01f * (float) ((i + ch) % 50));

    long totalAllocs = 0, totalFrees = 0;
    const int blockSizes[] = { 256, 256, 128, 1000, 256, 17 };
    for (int i = 0; i < 600; ++i)
    {
        const int n = blockSizes[(size_t) (i % 6)];
        Armed a;
        engine.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 16, out.getArrayOfWritePointers(), 2, n, {});
        totalAllocs += allocations.load();
        totalFrees += frees.load();
    }

    const auto result = engine.getRecorder().stop();
    EXPECT_EQ (totalAllocs, 0);
    EXPECT_EQ (totalFrees, 0);
    ASSERT_EQ (result.takes.size(), 8u);
    EXPECT_EQ (result.droppedFrames, 0);
    EXPECT_EQ (result.takes[7].frames, 100 * (256 + 256 + 128 + 1000 + 256 + 17) - 128) << "it really recorded";
    folder.deleteRecursively();
}

// Plans that remove, restore, insert and reorder tracks hand each track's
// processor over with the plan: new ones come prepared, removed ones leave
// with the old plan, and the callback neither allocates nor frees for it.
TEST (RealTime, TracksComingAndGoingNeverAllocateInTheCallback)
{
    constexpr double rate = 44100.0;
    AudioEngine engine (false);
    engine.prepare (rate, 256);
    engine.getSnapshotHolder().publish (SineAmongBusyTracks::plan (SineAmongBusyTracks::initialOrder(), rate));
    engine.play();

    juce::AudioBuffer<float> out (2, 256);
    long totalAllocs = 0, totalFrees = 0;
    float loudestLeft = 0.0f;
    const auto play = [&] (int blocks)
    {
        for (int i = 0; i < blocks; ++i)
        {
            {
                Armed a;
                engine.audioDeviceIOCallbackWithContext (nullptr, 0, out.getArrayOfWritePointers(), 2, 256, {});
                totalAllocs += allocations.load();
                totalFrees += frees.load();
            }
            loudestLeft = std::max (loudestLeft, out.getMagnitude (0, 0, 256));
        }
    };

    play (50);
    for (const auto& edit : SineAmongBusyTracks::edits())
    {
        engine.getSnapshotHolder().publish (SineAmongBusyTracks::plan (edit.order, rate));
        play (50);
    }
    // Back and forth quickly, as repeated undo and redo do.
    for (int i = 0; i < 20; ++i)
    {
        const auto& edits = SineAmongBusyTracks::edits();
        engine.getSnapshotHolder().publish (SineAmongBusyTracks::plan (edits[(size_t) i % edits.size()].order, rate));
        play (2);
    }

    EXPECT_EQ (totalAllocs, 0);
    EXPECT_EQ (totalFrees, 0);
    EXPECT_GT (loudestLeft, 0.2f);   // the sine track really played
    EXPECT_GT (engine.getTrackLevel (SineAmongBusyTracks::sineId), 0.0f);
}

// Plugin units arrive prepared with the plan; the callback only runs them and
// sets the parameter values that changed. Real LV2 plugins (swh-lv2): a mono
// amplifier (two instances per unit) and a stereo lookahead limiter (latency,
// so the other tracks are delayed), beside a missing plugin's placeholder.
TEST (RealTime, PluginUnitsInThePlanNeverAllocateInTheCallback)
{
    constexpr double rate = 44100.0;
    PluginHost host;
    juce::String error;
    std::vector<std::shared_ptr<PluginUnit>> units;
    for (int i = 0; i < 4; ++i)
    {
        units.push_back (host.freshUnit ("LV2", i % 2 == 0 ? "http://plugin.org.uk/swh-plugins/amp"
                                                          : "http://plugin.org.uk/swh-plugins/fastLookaheadLimiter",
                                         0, {}, rate, 512, error));
        if (units.back() == nullptr)
            GTEST_SKIP() << "swh-lv2 is not installed: " << error;
    }
    ASSERT_EQ (units[0]->getNumInstances(), 2) << "a mono plugin runs once per channel";
    ASSERT_GT (units[1]->getLatency(), 0);

    const auto plan = [&] (float value)
    {
        auto snap = BusySnapshot::make (16, rate);
        for (size_t i = 0; i < units.size(); ++i)
        {
            FxSpec fx;
            fx.type = FxSpec::plugin;
            fx.hosted = units[i];
            fx.latency = units[i]->getLatency();
            for (size_t p = 0; p < units[i]->getInitialValues().size(); ++p)
                fx.pluginParams.push_back ({ (int) p, p == 0 ? value : units[i]->getInitialValues()[p] });
            snap->tracks[i].strip.fx.insert (snap->tracks[i].strip.fx.begin(), fx);
        }
        FxSpec missing;
        missing.type = FxSpec::plugin;
        snap->tracks[5].strip.fx.push_back (missing);
        alignLatencies (*snap);
        return snap;
    };

    AudioEngine engine (false);
    engine.prepare (rate, 256);
    engine.getSnapshotHolder().publish (plan (0.55f));
    engine.play();

    juce::AudioBuffer<float> out (2, 2048);
    long totalAllocs = 0, totalFrees = 0;
    float loudest = 0.0f;
    const int blockSizes[] = { 256, 128, 1000, 17 };
    for (int round = 0; round < 4; ++round)
    {
        // New values for the plugins' first parameter arrive with each plan.
        if (round > 0)
            engine.getSnapshotHolder().publish (plan (0.5f + 0.05f * (float) round));
        for (int i = 0; i < 200; ++i)
        {
            const int n = blockSizes[(size_t) (i % 4)];
            {
                Armed a;
                engine.audioDeviceIOCallbackWithContext (nullptr, 0, out.getArrayOfWritePointers(), 2, n, {});
                totalAllocs += allocations.load();
                totalFrees += frees.load();
            }
            loudest = std::max (loudest, engine.getTrackLevel (1));
        }
    }

    EXPECT_EQ (totalAllocs, 0);
    EXPECT_EQ (totalFrees, 0);
    EXPECT_GT (loudest, 0.01f) << "the amplified track really played";
}
