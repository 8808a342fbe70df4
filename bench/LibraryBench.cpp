/*
 * Times three offline jobs: importing 100 loop files into a fresh project model, rendering 64
 * synth notes, and rendering a two-bar transition. loopFiles() writes the loops once into a folder
 * held by a function-local static. Every iteration therefore reads the same files, and the folder
 * is removed when statics are destroyed at exit. Both render benchmarks add up the length of each
 * output and report it as a rate over the measured time.
 */
#include <benchmark/benchmark.h>
#include "model/ProjectModel.h"
#include "engine/AudioEngine.h"
#include "engine/MelodySynth.h"
#include "engine/TransitionFactory.h"
#include "../tests/common/TestAudio.h"
#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
    constexpr double benchRate = 44100.0;
    constexpr int loopCount = 100;

    // 100 one-bar stereo 24-bit loops at 128 bpm (1.875 s each), written once per run.
    struct TempFolder
    {
        // getNonexistentChildFile gives each run an unused folder name.
        juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getNonexistentChildFile ("tessik-library-bench", "");
        TempFolder() { dir.createDirectory(); }
        // Runs at static destruction, so the files remain for every benchmark in the run.
        ~TempFolder() { dir.deleteRecursively(); }
    };

    const juce::Array<juce::File>& loopFiles()
    {
        static juce::Array<juce::File> files;
        static TempFolder folder;
        // Once files is filled, later calls return it without writing anything. If every write
        // failed, it stays empty and the next call tries again.
        if (! files.isEmpty())
            return files;

        const auto& dir = folder.dir;

        // 44100 × 240 / 128 = 82,687.5, which truncates to 82,687 frames, about 1.875 s.
        const int frames = (int) (benchRate * 240.0 / 128.0);
        juce::AudioBuffer<float> loop (2, frames);
        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < 2; ++ch)
                loop.setSample (ch, i, 0.3f * std::sin (0.05f * (float) i + (float) ch));

        for (int n = 0; n < loopCount; ++n)
        {
            auto f = dir.getChildFile ("Bench_Loop_" + juce::String (n) + "_128bpm_Am.wav");
            // Only files that were written are kept, so the list can hold fewer than 100. The
            // import counters use files.size() for that reason.
            if (TestAudio::writeWav (f, loop, benchRate, 24))
                files.add (f);
        }
        return files;
    }

    std::vector<SynthNote> sixtyFourNotes()
    {
        std::vector<SynthNote> notes;
        const int line[] = { 45, 45, 57, 45, 48, 45, 52, 55 };
        for (int i = 0; i < 64; ++i)
            notes.push_back ({ line[i % 8], i * 0.25, (i % 3 == 0) ? 0.25 : 0.2 });
        return notes;
    }
}

// Files imported per second: decode, library entry, log line. No sample analyser
// sits beside the model: analysis runs in the background and is not part of the import.
static void BM_ImportHundredLoops (benchmark::State& state)
{
    const auto& files = loopFiles();
    for (auto _ : state)
    {
        // Building the engine and model is left out of the timing.
        state.PauseTiming();
        auto engine = std::make_unique<AudioEngine> (false);
        auto model = std::make_unique<ProjectModel> (*engine);
        state.ResumeTiming();

        for (auto& f : files)
            benchmark::DoNotOptimize (model->loadSampleFile (f, "manual"));

        // Tearing them down is excluded too, so only the loads are timed.
        state.PauseTiming();
        model.reset();
        engine.reset();
        state.ResumeTiming();
    }
    // Items per iteration equal the number of files written, normally 100.
    state.SetItemsProcessed (state.iterations() * files.size());
    state.counters["files_per_s"] = benchmark::Counter ((double) state.iterations() * files.size(), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_ImportHundredLoops)->Unit (benchmark::kMillisecond)->UseRealTime();

// 64 sixteenth notes at 128 bpm (16 beats, 7.5 s + tail): "x_realtime" is audio seconds per second of work.
static void BM_SynthSixtyFourNotes (benchmark::State& state)
{
    const auto notes = sixtyFourNotes();
    double audioSeconds = 0.0;
    for (auto _ : state)
    {
        auto out = MelodySynth::render (notes, 128.0, benchRate, "acid");
        // Uses the rendered length, including any tail, rather than the nominal 7.5 s.
        audioSeconds += out.getNumSamples() / benchRate;
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
    state.counters["x_realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK (BM_SynthSixtyFourNotes)->Unit (benchmark::kMillisecond)->UseRealTime();

// A 2-bar riser at 128 bpm (3.75 s of stereo audio).
static void BM_RenderTwoBarRiser (benchmark::State& state)
{
    double audioSeconds = 0.0;
    for (auto _ : state)
    {
        auto out = TransitionFactory::render (0, 128.0, benchRate, 2.0);
        audioSeconds += out.getNumSamples() / benchRate;
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
    state.counters["x_realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK (BM_RenderTwoBarRiser)->Unit (benchmark::kMillisecond)->UseRealTime();
