#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include <vector>

class ProjectModel;

// One effect of a chain: on switch, move up / down, remove, and one slider per
// parameter. Message thread only.
class FxUnitPanel : public juce::Component
{
public:
    FxUnitPanel (ProjectModel& model, int trackId, int index);
    ~FxUnitPanel() override;

    // The chain's order or length changed; called after the click has returned.
    std::function<void()> onChainChanged;

    struct ParamDef
    {
        juce::String label;
        double minimum = 0.0, maximum = 1.0, step = 0.01, skewMidPoint = 0.0;
    };

    static std::vector<ParamDef> paramsFor (const juce::String& type);
    static juce::String prettyType (const juce::String& type);

    void rebuildControls();
    int getIndex() const noexcept { return index; }
    const juce::String& getType() const noexcept { return type; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    ProjectModel& model;
    const int trackId;
    const int index;
    juce::String type;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FxUnitPanel)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FxUnitPanel)
};
