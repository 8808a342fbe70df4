// DSP load of the audio callback and offline throughput of decoding and warping.
#include "engine/AudioEngine.h"
#include "engine/PluginUnit.h"
#include "engine/SampleStore.h"
#include "engine/WarpCache.h"
#include "../tests/engine/rt/BusySnapshot.h"
#include "../tests/common/TestAudio.h"
#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
    // Each load figure divides a block's time by the period these two values give: 256 / 44100 ≈
    // 5.805 ms.
    constexpr double rate = 44100.0;
    constexpr int block = 256;

    // Callback time as a share of the block period: the figure a device's deadline cares about.
    void measureLoad (benchmark::State& state, std::shared_ptr<EngineSnapshot> plan)
    {
        // The tracks are counted here because the publish below moves the plan away and leaves it
        // empty.
        const int tracks = (int) plan->tracks.size();
        AudioEngine engine (false);
        engine.prepare (rate, block);
        engine.setBpm (128.0);
        engine.setLoop (true, 0.0, 64.0);
        engine.getSnapshotHolder().publish (std::move (plan));
        engine.play();

        juce::AudioBuffer<float> out (2, block);
        // For example, a block that renders in 2.9 ms reports about 50% load.
        const double periodSeconds = block / rate;
        double total = 0.0, worst = 0.0;
        long count = 0;
        std::vector<double> times;
        // The registrations fix the run at 3000 iterations, so the vector never reallocates inside
        // the measured loop.
        times.reserve ((size_t) state.max_iterations);

        // These 200 blocks are rendered before timing starts, so they never reach any counter.
        for (int i = 0; i < 200; ++i)   // warm-up: caches, smoothing ramps
            engine.renderBlock (out.getArrayOfWritePointers(), 2, block);

        for (auto _ : state)
        {
            // Only renderBlock sits between the two clock reads. Under UseManualTime,
            // SetIterationTime decides the reported time, so the bookkeeping after it is not
            // counted.
            const auto t0 = std::chrono::steady_clock::now();
            engine.renderBlock (out.getArrayOfWritePointers(), 2, block);
            const double s = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
            state.SetIterationTime (s);
            total += s;
            worst = std::max (worst, s);
            times.push_back (s);
            ++count;
        }

        // The worst block on a shared machine is often another process's doing; the
        // 99th percentile shows what the engine itself needs.
        std::sort (times.begin(), times.end());
        // With no iterations, times.size() - 1 would wrap around, so the percentile is skipped.
        if (! times.empty())
            state.counters["p99LoadPct"] = 100.0 * times[(size_t) ((double) (times.size() - 1) * 0.99)] / periodSeconds;

        // std::max (1L, count) keeps the division defined if the loop never ran.
        state.counters["meanLoadPct"] = 100.0 * total / (double) std::max (1L, count) / periodSeconds;
        state.counters["worstLoadPct"] = 100.0 * worst / periodSeconds;
        state.counters["tracks"] = tracks;
    }

    void engineLoad (benchmark::State& state)
    {
        // The registration supplies 8 or 64 tracks.
        measureLoad (state, BusySnapshot::make ((int) state.range (0)));
    }

    // 64 busy tracks, with (1) or without (0) a light LV2 plugin (swh's simple
    // amplifier, two instances for stereo) before the built-in chain of each.
    void pluginLoad (benchmark::State& state)
    {
        auto plan = BusySnapshot::make (AudioEngine::maxTracks);
        PluginHost host;
        if (state.range (0) == 1)
        {
            for (auto& track : plan->tracks)
            {
                juce::String error;
                FxSpec fx;
                fx.type = FxSpec::plugin;
                // Every track gets its own unit, created in this loop.
                fx.hosted = host.freshUnit ("LV2", "http://plugin.org.uk/swh-plugins/amp", 0, {}, rate, 512, error);
                // If any unit fails to load, the whole benchmark is skipped before measureLoad
                // runs, and the partly edited plan is dropped.
                if (fx.hosted == nullptr)
                {
                    state.SkipWithError (("swh-lv2 missing: " + error).toRawUTF8());
                    return;
                }
                fx.pluginParams.push_back ({ 0, fx.hosted->normalised (0, -1.0f) });
                track.strip.fx.insert (track.strip.fx.begin(), fx);
            }
        }
        measureLoad (state, plan);
    }

    juce::File writeTestFile (double fileRate, double seconds)
    {
        // The file name is fixed, so an existing file is reused as it is, whatever rate and length
        // were asked for. decodeAndConvert deletes the file at its end.
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tessik_bench_48k.wav");
        if (f.existsAsFile())
            return f;
        // At 48000 × 240 this gives 11,520,000 frames per channel.
        const int frames = (int) (fileRate * seconds);
        juce::AudioBuffer<float> b (2, frames);
        // A fixed seed makes the noise the same in every run.
        juce::Random r (7);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i)
                b.setSample (ch, i, 0.3f * (float) std::sin (i * 0.05) + 0.05f * (r.nextFloat() - 0.5f));
        TestAudio::writeWav (f, b, fileRate, 24);
        return f;
    }

    void decodeAndConvert (benchmark::State& state)
    {
        constexpr double seconds = 240.0;
        const auto file = writeTestFile (48000.0, seconds);
        SampleStore store;
        double elapsed = 0.0;
        long runs = 0;
        for (auto _ : state)
        {
            const auto t0 = std::chrono::steady_clock::now();
            // Because the target rate is 44100, the 48 kHz to 44.1 kHz conversion falls inside the
            // timed span.
            auto s = store.load (file, rate);
            elapsed += std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
            ++runs;
            // The expected length is ceil (48000 × 240 × 44100 / 48000) = 10,584,000 frames. A
            // mismatch flags an error, but the loop keeps going.
            if (s == nullptr || s->getNumSamples() != (int) std::ceil (48000.0 * seconds * rate / 48000.0))
                state.SkipWithError ("decode failed");
            // The store is cleared so that the next iteration decodes the file again.
            store.clear();
        }
        // For example, 2 runs of 240 s of audio taking 4 s in total gives 120.
        state.counters["xRealTime"] = seconds * (double) runs / elapsed;
        file.deleteFile();
    }

    // Publishing a plan of 64 tracks on the message thread, with each track's
    // processor found by id. Arg 0: the same tracks again (an edit of one clip);
    // 1: a track removed and brought back in turn, so every other publish
    // prepares a fresh processor; 2: another project each time (opening one),
    // so all 64 are prepared afresh.
    void publishPlan (benchmark::State& state)
    {
        const int mode = (int) state.range (0);
        AudioEngine engine (false);
        engine.prepare (rate, block);
        const auto full = BusySnapshot::make (AudioEngine::maxTracks);
        // A copy of the full plan. Mode 1 removes the track at index 10, leaving 63. Mode 2
        // changes only the project value.
        auto other = std::make_shared<EngineSnapshot> (*full);
        if (mode == 1)
            other->tracks.erase (other->tracks.begin() + 10);
        if (mode == 2)
            other->project = full->project + 1;

        auto& holder = engine.getSnapshotHolder();
        holder.publish (full);
        bool flip = false;
        for (auto _ : state)
        {
            flip = ! flip;
            // Mode 0 publishes the same plan every time. Modes 1 and 2 alternate: other, full,
            // other, and so on.
            holder.publish (mode != 0 && flip ? other : full);
        }
        state.counters["tracks"] = (double) holder.get()->tracks.size();
    }

    void warpRender (benchmark::State& state)
    {
        const int mode = (int) state.range (0);
        // 32 beats × 60 / 125 = 15.36 s, which is 677,376 frames at 44.1 kHz.
        const double seconds = 32.0 * 60.0 / 125.0;   // 8 bars at 125 bpm
        const auto loop = BusySnapshot::makeLoop (1, (int) (seconds * rate), 2, 110.0);
        // 125 / 130 ≈ 0.9615.
        const double ratio = 125.0 / 130.0;
        double elapsed = 0.0;
        long runs = 0;
        for (auto _ : state)
        {
            const auto t0 = std::chrono::steady_clock::now();
            auto r = WarpCache::renderSample (loop, mode, ratio, 0);
            elapsed += std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
            ++runs;
            // DoNotOptimize keeps the render from being discarded as unused.
            benchmark::DoNotOptimize (r);
        }
        // With 2 runs this is 30.72 s of audio divided by the total render time.
        state.counters["xRealTime"] = seconds * (double) runs / elapsed;
    }

    // The callback with 16 device inputs on 8 busy tracks, recording 8 stereo
    // pairs (1) or only playing (0): what the copy into the recorder's FIFO costs.
    void recordLoad (benchmark::State& state)
    {
        const bool recording = state.range (0) != 0;
        AudioEngine engine (false);
        engine.prepare (rate, block);
        engine.setBpm (128.0);
        engine.getSnapshotHolder().publish (BusySnapshot::make (8));
        engine.play();

        // getNonexistentChildFile picks an unused name, and the folder is removed recursively
        // after the recorder stops.
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tessik_bench_rec", "");
        if (recording)
        {
            std::vector<AudioRecorder::Input> inputs;
            for (int i = 0; i < 8; ++i)
                inputs.push_back ({ i + 1, 2 * i, 2, folder.getChildFile ("take" + juce::String (i) + ".wav") });
            juce::String error;
            // If start fails, the error is set before the loop, so no iterations run. stop() is
            // still called afterwards.
            if (! engine.getRecorder().start (inputs, rate, 0, error))
                state.SkipWithError (error.toRawUTF8());
        }

        juce::AudioBuffer<float> in (16, block), out (2, block);
        for (int ch = 0; ch < 16; ++ch)
            for (int i = 0; i < block; ++i)
                in.setSample (ch, i, 0.1f * std::sin (0.01f * (float) (i + 37 * ch)));

        const double periodSeconds = block / rate;
        std::vector<double> times;
        times.reserve ((size_t) state.max_iterations);
        for (auto _ : state)
        {
            const auto t0 = std::chrono::steady_clock::now();
            // The full device callback is timed, not renderBlock alone, so the copy of the inputs
            // toward the recorder is part of the measured cost.
            engine.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 16, out.getArrayOfWritePointers(), 2, block, {});
            const double s = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
            state.SetIterationTime (s);
            times.push_back (s);
            // Paced at about four times real time, so the writer keeps up as it would live.
            std::this_thread::sleep_for (std::chrono::microseconds (1400));
        }
        // Stopping after the loop yields the recorder's drop count for the counter below.
        const auto result = engine.getRecorder().stop();
        folder.deleteRecursively();

        std::sort (times.begin(), times.end());
        double total = 0.0;
        for (double t : times)
            total += t;
        if (! times.empty())
        {
            state.counters["meanLoadPct"] = 100.0 * total / (double) times.size() / periodSeconds;
            state.counters["p99LoadPct"] = 100.0 * times[(size_t) ((double) (times.size() - 1) * 0.99)] / periodSeconds;
        }
        state.counters["droppedFrames"] = (double) result.droppedFrames;
    }
}

// Fixed at 3000 iterations, with manual time, so only the rendering inside each iteration is
// reported.
BENCHMARK (engineLoad)->Name ("EngineCallback/tracks")->Arg (8)->Arg (64)->UseManualTime()->Iterations (3000)->Unit (benchmark::kMicrosecond);
BENCHMARK (pluginLoad)->Name ("EngineCallback64/lv2PerTrack")->Arg (0)->Arg (1)->UseManualTime()->Iterations (3000)->Unit (benchmark::kMicrosecond);
// No fixed iteration count, so the framework chooses how many publishes to time.
BENCHMARK (publishPlan)->Name ("PublishPlan64Tracks/freshTracks")->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
// Each iteration decodes four minutes of audio, so two iterations are enough.
BENCHMARK (decodeAndConvert)->Name ("Decode4min48kTo44k")->Iterations (2)->Unit (benchmark::kMillisecond);
BENCHMARK (warpRender)->Name ("Warp8Bars125to130/mode")->Arg (WarpCache::stretch)->Arg (WarpCache::repitch)->Iterations (2)->Unit (benchmark::kMillisecond);
BENCHMARK (recordLoad)->Name ("EngineCallbackRecording8Stereo/recording")->Arg (0)->Arg (1)->UseManualTime()->Iterations (3000)->Unit (benchmark::kMicrosecond);
