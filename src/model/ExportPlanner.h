#pragma once

#include "engine/Exporter.h"

class ProjectModel;

// The model's side of an export: turns the project into the RenderPlan the
// engine's Exporter renders. The plan is at Exporter::exportRate, every clip's
// audio at that rate, and every warped clip plays its finished warp render
// (waited for, or made here when the background render is missing); a clip
// whose render cannot be made plays unwarped, as in playback, with a warning
// in the log. Message thread (it reads the model).
class ExportPlanner
{
public:
    explicit ExportPlanner (ProjectModel& model);

    RenderPlan makePlan();

    // The project's length at 44100 Hz plus a one-second tail for effect decay.
    juce::int64 totalSamples() const;

    // Makes the plan and renders it on this thread (the command-line tool, tests).
    RenderResult exportStems (const juce::File& folder);
    RenderResult exportMixdown (const juce::File& file);

    // Threads that render tracks at once; 0 (the default) means one per core.
    void setMaxThreads (int threads) noexcept { maxThreads = threads; }

    // A flag that stops the render between chunks when set (a signal handler
    // may set it); the render then fails with Exporter::cancelledText.
    void setCancelFlag (const std::atomic<bool>* flag) noexcept { cancel = flag; }

private:
    std::shared_ptr<EngineSnapshot> buildExportSnapshot();

    ProjectModel& model;
    int maxThreads = 0;
    const std::atomic<bool>* cancel = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ExportPlanner)
};
