// Project model costs on a large arrangement: 64 tracks of 64 clips each, two
// automation lanes and two effects per track. The figure that matters is one
// edit plus rebuild (target: under 2 ms), measured both on a project built in
// memory (typed properties) and on one loaded from a file (every property text).
// The edit's plan is published by the change flush; commitChanges() runs it here.
#include "model/ProjectModel.h"
#include "engine/AudioEngine.h"
#include "assistant/AssistantService.h"
#include "../tests/common/BigProject.h"
#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
    using BigProject::numTracks;
    using BigProject::clipsPerTrack;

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

    void buildProject (ProjectModel& model) { BigProject::build (model); }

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
            model.moveClip (clipId, trackId, start);
            model.commitChanges();   // the one plan published for the edit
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

// One assistant action on a project of 4 000 tracks, with its plan published:
// what the window waits for when a plan of one add_track runs. The project
// grows by one track per iteration; nothing here may walk all of it per action.
static void BM_AddTrackActionOn4000Tracks (benchmark::State& state)
{
    BenchProject project;
    auto& model = project.model;
    for (int i = 0; i < 4000; ++i)
        model.addTrack ("Lane " + juce::String (i + 1));
    model.commitChanges();

    auto* args = new juce::DynamicObject();
    args->setProperty ("name", "Added");
    auto* action = new juce::DynamicObject();
    action->setProperty ("cmd", "add_track");
    action->setProperty ("args", juce::var (args));
    const juce::var plan (juce::Array<juce::var> { juce::var (action) });
    SidecarClient sidecar;
    AssistantService assistant { model, sidecar };

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (assistant.runBrainPlan (plan));
        model.timerCallback();
    }
    state.counters["tracks"] = (double) model.tracks().getNumChildren();
}
BENCHMARK (BM_AddTrackActionOn4000Tracks)->Unit (benchmark::kMillisecond);
