#pragma once

#include "model/ProjectModel.h"
#include "base/SidecarClient.h"
#include <juce_core/juce_core.h>
#include <deque>
#include <functional>

// Background analysis of library samples by the sidecar (tempo, key, role,
// moods, feature vector). Every file the model loads into the library is
// queued at once (the analyser listens to the model's sample loads); analyses
// run a few at a time, and each reply is written into its sample without undo.
// Failures are silent by design: a sample that could not be analysed simply
// stays unanalysed.
// Message thread only. Owned beside the model and the client (by whoever owns
// them) and destroyed before them.
class SampleAnalyser : private ProjectModel::SampleListener
{
public:
    SampleAnalyser (ProjectModel& model, SidecarClient& sidecar);
    ~SampleAnalyser() override;

    // Called after a reply was written into its sample; may be empty.
    std::function<void()> onSampleAnalysed;

    // Asks the sidecar to analyse a library sample; returns at once. What the
    // file name gave (tempo above 0, a non-empty key) wins over the analysis.
    void analyzeSample (int sampleId, const juce::File& file, double nameBpm,
                        const juce::String& nameKey, const juce::String& nameMode);

    // Analyses wait in a queue and run a few at a time, so importing hundreds of
    // files never starts hundreds of sidecar processes at once (each request's time
    // limit counts from the start of its own process).
    static constexpr int maxConcurrentAnalyses = 3;
    // Analyses queued for the current project or running.
    int pendingAnalyses() const;

    // Writes an "analyze" reply into the sample, without undo. False, and no
    // change, when the reply is not a success with features or the sample is gone.
    static bool applySampleAnalysis (ProjectModel& model, int sampleId, const juce::var& reply, double nameBpm,
                                     const juce::String& nameKey, const juce::String& nameMode);

private:
    struct QueuedAnalysis
    {
        int sampleId = -1;
        juce::File file;
        double nameBpm = 0.0;
        juce::String nameKey, nameMode;
        int projectGeneration = 0;   // analyses queued for a project since replaced are dropped
    };

    void sampleLoaded (int sampleId, const juce::File& file) override;
    void startQueuedAnalyses();
    void analysisFinished();

    ProjectModel& model;
    SidecarClient& sidecar;
    std::deque<QueuedAnalysis> analysisQueue;
    int analysesRunning = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SampleAnalyser)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleAnalyser)
};
