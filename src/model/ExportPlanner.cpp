#include "model/ExportPlanner.h"
#include "model/ProjectModel.h"
#include "base/Log.h"

ExportPlanner::ExportPlanner (ProjectModel& m) : model (m) {}

juce::int64 ExportPlanner::totalSamples() const
{
    return Exporter::totalSamplesFor (model.projectLengthBeats(), model.getBpm());
}

std::shared_ptr<EngineSnapshot> ExportPlanner::buildExportSnapshot()
{
    // This build queues every warp render the project still lacks, so the ones
    // not ready yet render in the background while the clips below wait for them.
    auto snapshot = model.buildSnapshot (Exporter::exportRate);
    const double bpm = model.getBpm();
    ProjectModel::OfflineAudio audio;

    size_t index = 0;
    for (const auto& t : model.tracks())
    {
        if (! t.hasType (IDs::TRACK))
            continue;
        if (index >= snapshot->tracks.size())
            break;
        snapshot->tracks[index++].clips = model.makeOfflineClips (t, Exporter::exportRate, bpm, audio);
    }

    // Plugins of their own, in the same state: playback keeps its instances.
    model.freshPlugins (*snapshot, Exporter::exportRate);

    for (const int clipId : audio.unwarpedClips)
        Log::get().warn ("Export: clip " + juce::String (clipId) + " plays unwarped, its warp render failed");

    // Renders made here are in the cache now; playback picks them up with the next plan.
    if (audio.madeRenders)
    {
        model.invalidateSnapshotCache();
        model.requestPublish();
    }

    return snapshot;
}

RenderPlan ExportPlanner::makePlan()
{
    RenderPlan plan;
    auto snapshot = buildExportSnapshot();
    plan.totalSamples = totalSamples();

    // The snapshot holds the tracks in document order, as the names are read here.
    for (const auto& t : model.tracks())
        if (t.hasType (IDs::TRACK) && plan.trackNames.size() < (int) snapshot->tracks.size())
            plan.trackNames.add (TreeRead::readString (t, IDs::name));

    plan.snapshot = std::move (snapshot);
    return plan;
}

RenderResult ExportPlanner::exportStems (const juce::File& folder)
{
    return Exporter::renderStems (makePlan(), folder, Exporter::Options { maxThreads, {}, cancel });
}

RenderResult ExportPlanner::exportMixdown (const juce::File& file)
{
    return Exporter::renderMixdown (makePlan(), file, Exporter::Options { maxThreads, {}, cancel });
}
