// Project model costs on a large arrangement: 64 tracks of 64 clips each, two
// automation lanes and two effects per track. The figure that matters is one
// edit plus rebuild (target: under 2 ms), measured both on a project built in
// memory (typed properties) and on one loaded from a file (every property text).
#include "model/ProjectModel.h"
#include "engine/AudioEngine.h"
#include "../tests/common/TestAudio.h"
#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
    constexpr int numTracks = 64;
    constexpr int clipsPerTrack = 64;
    constexpr int numSamples = 8;

    juce::File benchFolder()
    {
        static const juce::File folder = []
        {
            auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tessik-model-bench");
            f.createDirectory();
            return f;
        }();
        return folder;
    }

    juce::File writeSampleFile (int index)
    {
        auto file = benchFolder().getChildFile ("sample" + juce::String (index) + ".wav");
        if (file.existsAsFile())
            return file;

        juce::AudioBuffer<float> buffer (2, 44100);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, 0.3f * std::sin ((float) i * 0.01f * (float) (index + 1)));

        TestAudio::writeWav (file, buffer, 44100.0, 16);
        return file;
    }

    // Builds the arrangement through the model's operations.
    void buildProject (ProjectModel& model)
    {
        juce::Array<int> sampleIds;
        for (int s = 0; s < numSamples; ++s)
        {
            const auto file = writeSampleFile (s);
            auto sample = model.getSampleStore().load (file, 44100.0);
            juce::ValueTree entry (IDs::SAMPLE);
            entry.setProperty (IDs::sampleId, sample->id, nullptr);
            entry.setProperty (IDs::name, sample->name, nullptr);
            entry.setProperty (IDs::filePath, file.getFullPathName(), nullptr);
            model.library().appendChild (entry, nullptr);
            sampleIds.add (sample->id);
        }

        for (int t = 0; t < numTracks; ++t)
        {
            const int track = model.addTrack ("Lane " + juce::String (t + 1));
            for (int c = 0; c < clipsPerTrack; ++c)
            {
                const int clip = model.addClip (track, sampleIds[(t + c) % numSamples], c * 2.0, 2.5);
                if (c % 4 == 0)
                    model.setClipFades (clip, 0.25, 0.25);
            }

            for (int p = 0; p < 16; ++p)
            {
                model.addAutomationPoint (track, "gain", p * 8.0, 0.5 + 0.03 * p);
                model.addAutomationPoint (track, "pan", p * 8.0, -0.5 + 0.05 * p);
            }

            model.addFx (track, "filter");
            model.addFx (track, "delay");
            model.timerCallback();
        }
    }

    struct BenchProject
    {
        AudioEngine engine { false };
        ProjectModel model { engine };
    };

    BenchProject& builtProject()
    {
        static BenchProject* project = []
        {
            auto* p = new BenchProject();
            buildProject (p->model);
            return p;
        }();
        return *project;
    }

    // The project built once, saved once; each benchmark loads or reuses it.
    juce::File savedProject()
    {
        static const juce::File file = []
        {
            auto f = benchFolder().getChildFile ("big.tessik");
            builtProject().model.saveToFile (f);
            return f;
        }();
        return file;
    }

    BenchProject& loadedProject()
    {
        static BenchProject* project = []
        {
            auto* p = new BenchProject();
            p->model.loadFromFile (savedProject());
            return p;
        }();
        return *project;
    }

    // Every track converted (what a tempo change or a load costs).
    void rebuildFull (benchmark::State& state, ProjectModel& model)
    {
        for (auto _ : state)
        {
            model.invalidateSnapshotCache();
            benchmark::DoNotOptimize (model.buildSnapshot (44100.0));
        }
    }

    void moveAndRebuild (benchmark::State& state, ProjectModel& model)
    {
        // A clip in the middle of the project, moved back and forth.
        const int clipId = numTracks / 2 * clipsPerTrack + clipsPerTrack / 2;
        const int trackId = model.trackIdForClip (clipId);
        double start = 64.0;

        for (auto _ : state)
        {
            start = start == 64.0 ? 65.0 : 64.0;
            model.moveClip (clipId, trackId, start);   // includes the rebuild and its publication
            model.timerCallback();
        }
    }
}

static void BM_BuildSnapshotFullBuilt (benchmark::State& state)
{
    rebuildFull (state, builtProject().model);
}
BENCHMARK (BM_BuildSnapshotFullBuilt)->Unit (benchmark::kMillisecond);

static void BM_BuildSnapshotFullLoaded (benchmark::State& state)
{
    rebuildFull (state, loadedProject().model);
}
BENCHMARK (BM_BuildSnapshotFullLoaded)->Unit (benchmark::kMillisecond);

// Nothing changed since the last build: every track plan is reused.
static void BM_BuildSnapshotCached (benchmark::State& state)
{
    auto& model = loadedProject().model;
    for (auto _ : state)
        benchmark::DoNotOptimize (model.buildSnapshot (44100.0));
}
BENCHMARK (BM_BuildSnapshotCached)->Unit (benchmark::kMillisecond);

static void BM_MoveClipAndRebuildBuilt (benchmark::State& state)
{
    moveAndRebuild (state, builtProject().model);
}
BENCHMARK (BM_MoveClipAndRebuildBuilt)->Unit (benchmark::kMillisecond);

static void BM_MoveClipAndRebuildLoaded (benchmark::State& state)
{
    moveAndRebuild (state, loadedProject().model);
}
BENCHMARK (BM_MoveClipAndRebuildLoaded)->Unit (benchmark::kMillisecond);

static void BM_SaveProject (benchmark::State& state)
{
    auto& model = builtProject().model;
    const auto file = benchFolder().getChildFile ("save.tessik");
    for (auto _ : state)
        benchmark::DoNotOptimize (model.saveToFile (file));
    state.counters["bytes"] = (double) file.getSize();
}
BENCHMARK (BM_SaveProject)->Unit (benchmark::kMillisecond);

static void BM_LoadProject (benchmark::State& state)
{
    const auto file = savedProject();
    BenchProject project;
    for (auto _ : state)
        benchmark::DoNotOptimize (project.model.loadFromFile (file));   // includes decoding the 8 samples
}
BENCHMARK (BM_LoadProject)->Unit (benchmark::kMillisecond);
