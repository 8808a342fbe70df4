#include "assistant/SampleAnalyser.h"
#include <juce_events/juce_events.h>
#include <algorithm>
#include <cmath>

namespace
{
    juce::String joinElements (const juce::var& list, const juce::String& separator)
    {
        juce::StringArray parts;

        if (auto* items = list.getArray())
            for (auto& item : *items)
                parts.add (item.toString());

        return parts.joinIntoString (separator);
    }

    // Warping trusts the analysed tempo, so only a tempo a loop can have is
    // taken (the range of the project's own tempo); anything else counts as none.
    constexpr double minAnalysedBpm = 40.0;
    constexpr double maxAnalysedBpm = 220.0;

    double saneAnalysedBpm (const juce::var& value)
    {
        const double bpm = value.isDouble() || value.isInt() || value.isInt64() ? (double) value : 0.0;
        return std::isfinite (bpm) && bpm >= minAnalysedBpm && bpm <= maxAnalysedBpm ? bpm : 0.0;
    }
}

SampleAnalyser::SampleAnalyser (ProjectModel& m, SidecarClient& client)
    : model (m), sidecar (client)
{
    model.addSampleListener (this);
}

SampleAnalyser::~SampleAnalyser()
{
    model.removeSampleListener (this);
}

void SampleAnalyser::sampleLoaded (int sampleId, const juce::File& file)
{
    // The name's tempo and key, read the way the model read them into the entry.
    double bpm = 0.0;
    juce::String key, mode;
    ProjectModel::parseFilenameMeta (TreeRead::readString (model.findSampleNode (sampleId), IDs::name), bpm, key, mode);
    analyzeSample (sampleId, file, bpm, key, mode);
}

void SampleAnalyser::analyzeSample (int sampleId, const juce::File& file, double nameBpm,
                                    const juce::String& nameKey, const juce::String& nameMode)
{
    if (! sidecar.brainExists())
        return;

    analysisQueue.push_back ({ sampleId, file, nameBpm, nameKey, nameMode, model.getProjectGeneration() });
    startQueuedAnalyses();
}

int SampleAnalyser::pendingAnalyses() const
{
    const int generation = model.getProjectGeneration();
    return analysesRunning + (int) std::count_if (analysisQueue.begin(), analysisQueue.end(),
                                                  [generation] (const QueuedAnalysis& q)
                                                  { return q.projectGeneration == generation; });
}

namespace
{
    // Held by a running analysis's reply callback. When the last copy goes (the
    // reply was handled, dropped, or the request never started) the analyser's slot
    // is given back on the message thread, so a lost reply never blocks the queue.
    struct AnalysisSlot
    {
        explicit AnalysisSlot (std::function<void()> release) : onRelease (std::move (release)) {}
        ~AnalysisSlot() { juce::MessageManager::callAsync (onRelease); }

        std::function<void()> onRelease;
    };
}

void SampleAnalyser::startQueuedAnalyses()
{
    while (analysesRunning < maxConcurrentAnalyses && ! analysisQueue.empty())
    {
        const auto next = analysisQueue.front();
        analysisQueue.pop_front();

        // Queued for a project that has been replaced since, or removed from the
        // library while it waited: nothing to analyse.
        if (next.projectGeneration != model.getProjectGeneration() || ! model.findSampleNode (next.sampleId).isValid())
            continue;

        juce::var args (new juce::DynamicObject());
        args.getDynamicObject()->setProperty ("file", next.file.getFullPathName());

        juce::WeakReference<SampleAnalyser> weakThis (this);
        auto slot = std::make_shared<AnalysisSlot> ([weakThis]
        {
            if (auto* analyser = weakThis.get())
                analyser->analysisFinished();
        });
        ++analysesRunning;

        sidecar.requestAsync ("analyze", args, [weakThis, slot, next] (const juce::var& reply)
        {
            if (auto* analyser = weakThis.get())
                if (applySampleAnalysis (analyser->model, next.sampleId, reply, next.nameBpm, next.nameKey, next.nameMode)
                    && analyser->onSampleAnalysed)
                    analyser->onSampleAnalysed();
        });
    }
}

void SampleAnalyser::analysisFinished()
{
    analysesRunning = juce::jmax (0, analysesRunning - 1);
    startQueuedAnalyses();
}

bool SampleAnalyser::applySampleAnalysis (ProjectModel& model, int sampleId, const juce::var& reply, double nameBpm,
                                          const juce::String& nameKey, const juce::String& nameMode)
{
    if (! SidecarClient::isSuccess (reply))
        return false;

    const auto features = reply.getProperty ("features", {});

    if (features.getDynamicObject() == nullptr)
        return false;

    auto sample = model.findSampleNode (sampleId);

    if (! sample.isValid())
        return false;

    // Key and mode travel together: a name that gave a key but no mode keeps
    // the mode empty rather than borrowing the analysed one.
    const bool keyFromName = nameKey.isNotEmpty();
    const auto name = sample.getProperty (IDs::name).toString();

    // Analysis results are facts about the file, not edits: no undo.
    sample.setProperty (IDs::analyzed, true, nullptr);
    sample.setProperty (IDs::detectedBpm,
                        nameBpm > 0.0 ? nameBpm : saneAnalysedBpm (features.getProperty ("bpm", 0.0)), nullptr);
    sample.setProperty (IDs::musicalKey,
                        keyFromName ? nameKey : features.getProperty ("key", "?").toString(), nullptr);
    sample.setProperty (IDs::keyMode,
                        keyFromName ? nameMode : features.getProperty ("mode", "?").toString(), nullptr);
    sample.setProperty (IDs::energy, features.getProperty ("energy", 0.0), nullptr);
    sample.setProperty (IDs::role,
                        ProjectModel::refineRole (name, features.getProperty ("role", "other").toString()), nullptr);
    sample.setProperty (IDs::moods, joinElements (features.getProperty ("moods", {}), " ").trim(), nullptr);
    sample.setProperty (IDs::featVec, joinElements (features.getProperty ("vec", {}), ","), nullptr);

    return true;
}
