#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "app/TessikLNF.h"
#include "engine/AudioEngine.h"
#include "model/ProjectModel.h"

// The window's content: owns the look and feel first, then the audio engine and
// the project model, then the views. Members are destroyed in reverse order.
// Message thread only.
class MainComponent : public juce::Component
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint (juce::Graphics&) override;

    static constexpr int defaultWidth = 1200;
    static constexpr int defaultHeight = 720;

private:
    TessikLNF lnf;
    AudioEngine engine;
    ProjectModel model { engine };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
