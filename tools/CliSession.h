#pragma once

#include "engine/AudioEngine.h"
#include "model/ProjectModel.h"
#include "base/SidecarClient.h"
#include "assistant/AssistantService.h"
#include "assistant/SampleAnalyser.h"
#include "melody/MelodyTools.h"
#include "reference/ReferenceImporter.h"
#include <functional>

// One project as the tools work on it: the model on a device-less engine
// (44100 Hz) with the services beside it, sharing one sidecar client, wired
// as the window wires them. Runs on the message thread of the tool.
class CliSession
{
public:
    CliSession();

    AudioEngine engine { false };
    ProjectModel model { engine };
    SidecarClient sidecar;
    SampleAnalyser sampleAnalyser { model, sidecar };
    MelodyTools melodyTools { model, sidecar };
    AssistantService assistant { model, sidecar };
    ReferenceImporter referenceImporter { model, sidecar };

    // A sidecar request, a queued analysis or a warp render still in flight.
    bool hasBackgroundWork();

    // Runs the message loop until no background work is left and `working`
    // (when given) says false, three rounds in a row so the completions they
    // posted have run; false when the time ran out first.
    bool waitForBackgroundWork (double seconds, std::function<bool()> working = {});

    JUCE_DECLARE_NON_COPYABLE (CliSession)
};
