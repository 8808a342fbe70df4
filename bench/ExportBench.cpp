#include <benchmark/benchmark.h>
#include "engine/AudioEngine.h"
#include "model/ExportPlanner.h"
#include "model/ProjectModel.h"
#include "../tests/common/TestAudio.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

// Offline export of a full song: 16 tracks, 128 bars at 128 bpm (240 s), every
// track with EQ and an effect chain (filter, reverb, and a compressor or a
// delay). The same mix is done by sox (the same loops repeated, with bass,
// equalizer, treble, low-pass, reverb and compand or echo per track, mixed)
// in the same run, so the figures compare on this machine at this moment.
//
// Counters: x_realtime (song seconds per second of export), sox_x_realtime,
// and speedup_vs_sox (sox time / export time; above 1 means faster than sox).

namespace
{
    constexpr int numTracks = 16;
    constexpr int bars = 128;
    constexpr double bpm = 128.0;
    constexpr double rate = 44100.0;
    constexpr double songSeconds = bars * 4 * 60.0 / bpm;

    // CPU seconds used by this process (all threads) or by its finished children.
    double cpuSeconds (int who)
    {
        rusage usage {};
        getrusage (who, &usage);
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1.0e6;
    }

    // One bar of a different tone-and-noise loop per track.
    juce::AudioBuffer<float> makeLoop (int index)
    {
        const int frames = (int) std::lround (4 * 60.0 / bpm * rate);
        juce::AudioBuffer<float> b (2, frames);
        juce::Random random (index + 1);
        const double freq = 55.0 * std::pow (2.0, index / 5.0);
        for (int i = 0; i < frames; ++i)
        {
            const double env = std::exp (-8.0 * std::fmod (i / rate, 60.0 / bpm));
            const float tone = (float) (0.3 * env * std::sin (2.0 * juce::MathConstants<double>::pi * freq * i / rate));
            const float noise = 0.05f * (random.nextFloat() * 2.0f - 1.0f);
            b.setSample (0, i, tone + noise);
            b.setSample (1, i, tone - noise);
        }
        return b;
    }

    void buildSong (ProjectModel& model, const juce::File& folder)
    {
        model.setBpm (bpm);
        for (int t = 0; t < numTracks; ++t)
        {
            const auto loop = makeLoop (t);
            const auto file = folder.getChildFile ("loop" + juce::String (t) + ".wav");
            TestAudio::writeWav (file, loop, rate, 24);
            const int sample = model.getSampleStore().addSynth ("loop" + juce::String (t), juce::AudioBuffer<float> (loop), rate)->id;

            const int track = model.addTrack ("Track " + juce::String (t + 1));
            model.addClip (track, sample, 0.0, bars * 4.0);
            model.setTrackEqLow (track, 3.0);
            model.setTrackEqMid (track, -2.0);
            model.setTrackEqHigh (track, 2.0);
            model.setTrackPan (track, (t % 5 - 2) * 0.3);
            model.setTrackVol (track, 0.4);

            model.addFx (track, "filter");   // low-pass at 1200 Hz
            model.addFx (track, "reverb");
            model.addFx (track, t % 2 == 0 ? "comp" : "delay");
        }
    }

    juce::String soxCommand (const juce::File& folder, const juce::File& out)
    {
        juce::String cmd ("sox -V1 -m");
        for (int t = 0; t < numTracks; ++t)
        {
            const auto loop = folder.getChildFile ("loop" + juce::String (t) + ".wav").getFullPathName();
            cmd << " -v 0.4 \"|sox " << loop << " -p repeat " << (bars - 1)
                << " bass 3 equalizer 1000 0.9q -2 treble 2 lowpass 1200 reverb 50 50 100 "
                << (t % 2 == 0 ? "compand 0.01,0.1 -60,-60,-18,-12 3" : "echo 0.8 0.7 351 0.4") << "\"";
        }
        cmd << " -b 24 " << out.getFullPathName().quoted();
        return cmd;
    }
}

static void BM_ExportMixdown16Tracks128Bars (benchmark::State& state)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("tessik-export-bench", "");
    folder.createDirectory();

    AudioEngine engine (false);
    ProjectModel model (engine);
    buildSong (model, folder);

    ExportPlanner exporter (model);
    double exportSeconds = 0.0, exportCpu = 0.0;
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const double cpuStart = cpuSeconds (RUSAGE_SELF);
        if (! exporter.exportMixdown (folder.getChildFile ("tessik.wav")).ok)
            state.SkipWithError ("export failed");
        exportCpu = cpuSeconds (RUSAGE_SELF) - cpuStart;
        exportSeconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    }

    // The peer, timed once in the same run. Wall time depends on what else runs
    // on the machine, so CPU time (all threads, all sox processes) is reported too.
    const auto soxStart = juce::Time::getMillisecondCounterHiRes();
    const double soxCpuStart = cpuSeconds (RUSAGE_CHILDREN);
    const int soxStatus = std::system (soxCommand (folder, folder.getChildFile ("sox.wav")).toRawUTF8());
    const double soxCpu = cpuSeconds (RUSAGE_CHILDREN) - soxCpuStart;
    const double soxSeconds = (juce::Time::getMillisecondCounterHiRes() - soxStart) / 1000.0;

    state.counters["x_realtime"] = songSeconds / exportSeconds;
    state.counters["x_realtime_per_cpu_s"] = songSeconds / exportCpu;
    if (soxStatus == 0 && folder.getChildFile ("sox.wav").getSize() > 0)
    {
        state.counters["sox_x_realtime"] = songSeconds / soxSeconds;
        state.counters["sox_x_realtime_per_cpu_s"] = songSeconds / soxCpu;
        state.counters["speedup_vs_sox"] = soxSeconds / exportSeconds;
        state.counters["cpu_speedup_vs_sox"] = soxCpu / exportCpu;
    }
    else
    {
        state.SetLabel ("sox not available or failed");
    }

    folder.deleteRecursively();
}
BENCHMARK (BM_ExportMixdown16Tracks128Bars)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();

// Memory of the same export by thread count: the growth of the process's resident
// memory at its peak during the mixdown (sampled every 5 ms), against the size of
// one full-length stereo buffer (the mix itself). It stays near the mix plus a
// little per thread, whatever the number of threads.
static void BM_ExportMixdownMemory (benchmark::State& state)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("tessik-export-memory", "");
    folder.createDirectory();

    AudioEngine engine (false);
    ProjectModel model (engine);
    buildSong (model, folder);

    ExportPlanner exporter (model);
    exporter.setMaxThreads ((int) state.range (0));
    const double mixMb = (double) exporter.totalSamples() * 2 * sizeof (float) / (1024.0 * 1024.0);

    const auto residentMb = []
    {
        long pages = 0, resident = 0;
        if (FILE* f = std::fopen ("/proc/self/statm", "r"))
        {
            if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
                resident = 0;
            std::fclose (f);
        }
        return (double) resident * (double) ::sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
    };

    double peakGrowth = 0.0;
    for (auto _ : state)
    {
        const double start = residentMb();
        std::atomic<bool> done { false };
        std::atomic<double> peak { 0.0 };
        std::thread sampler ([&]
        {
            while (! done.load())
            {
                peak = std::max (peak.load(), residentMb() - start);
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        });
        if (! exporter.exportMixdown (folder.getChildFile ("tessik.wav")).ok)
            state.SkipWithError ("export failed");
        done = true;
        sampler.join();
        peakGrowth = peak.load();
    }

    state.counters["threads"] = (double) state.range (0);
    state.counters["mix_mb"] = mixMb;
    state.counters["rss_growth_peak_mb"] = peakGrowth;
    folder.deleteRecursively();
}
BENCHMARK (BM_ExportMixdownMemory)->Arg (1)->Arg (2)->Arg (8)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
