// Memory of warp renders while the tempo moves: four warped two-second stereo
// loops, the tempo swept from 120 to 130 bpm in steps of 1. With the argument 1
// every step's renders are left to finish before the next step (the worst case:
// a slow sweep); with 0 the steps come at once, as a slider drag sends them.
//
// Counters: one_set_mb (the renders the project needs at one tempo),
// cache_peak_mb (the most the warp cache held after any step), and
// rss_growth_peak_mb (the process's resident memory above where the sweep
// started, at its highest: renders still held by recent plans count here).
#include "engine/AudioEngine.h"
#include "model/ProjectModel.h"
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include <cmath>
#include <unistd.h>

namespace
{
    constexpr double rate = 44100.0;
    constexpr int loops = 4;
    constexpr int loopFrames = 88200;

    double residentMb()
    {
        long pages = 0, resident = 0;
        if (FILE* f = std::fopen ("/proc/self/statm", "r"))
        {
            if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
                resident = 0;
            std::fclose (f);
        }
        return (double) resident * (double) ::sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
    }
}

static void BM_WarpTempoSweepMemory (benchmark::State& state)
{
    const bool waitEachStep = state.range (0) != 0;
    double cachePeak = 0.0, rssPeak = 0.0, oneSet = 0.0;

    for (auto _ : state)
    {
        AudioEngine engine (false);
        ProjectModel model (engine);
        auto& cache = model.getWarpCache();

        juce::Random random (11);
        for (int i = 0; i < loops; ++i)
        {
            juce::AudioBuffer<float> audio (2, loopFrames);
            for (int ch = 0; ch < 2; ++ch)
                for (int f = 0; f < loopFrames; ++f)
                    audio.setSample (ch, f, 0.3f * (float) std::sin (f * 0.03 * (i + 1)) + 0.05f * (random.nextFloat() - 0.5f));
            const auto sample = model.getSampleStore().addSynth ("loop" + juce::String (i), std::move (audio), rate);
            const int track = model.addTrack ("Loop " + juce::String (i));
            const int clip = model.addClip (track, sample->id, 0.0, 16.0);
            model.setClipWarp (clip, "stretch", 124.0);
        }
        cache.waitUntilIdle (600000);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        oneSet = (double) cache.getCachedBytes() / (1024.0 * 1024.0);

        const double rssStart = residentMb();
        const auto sample = [&]
        {
            cachePeak = std::max (cachePeak, (double) cache.getCachedBytes() / (1024.0 * 1024.0));
            rssPeak = std::max (rssPeak, residentMb() - rssStart);
        };

        for (int bpm = 120; bpm <= 130; ++bpm)
        {
            model.setBpm (bpm);
            if (waitEachStep)
            {
                cache.waitUntilIdle (600000);
                juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            }
            sample();
        }

        cache.waitUntilIdle (600000);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        sample();
    }

    state.counters["one_set_mb"] = oneSet;
    state.counters["cache_peak_mb"] = cachePeak;
    state.counters["rss_growth_peak_mb"] = rssPeak;
}
BENCHMARK (BM_WarpTempoSweepMemory)->Name ("WarpTempoSweepMemory/waitEachStep")->Arg (1)->Arg (0)
    ->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
