#pragma once

#include "look/UndoGesture.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include <vector>

class ProjectModel;

// One effect of a chain: on switch, move up / down, remove, and one slider per
// parameter. Up, down and remove change the chain at once but announce it only
// after the click has returned, because the rack answers by deleting every
// panel, this one included. Message thread only.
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
        juce::String unit;            // shown after the value ("Hz", "ms", "dB", "%": 0..1 read as percent)
        juce::StringArray choices;    // a menu instead of a slider, one item per whole value
    };
    // A parameter's value as its box shows it, and typed text read back.
    static juce::String valueText (const ParamDef&, double value);
    static double valueFromText (const ParamDef&, const juce::String&);

    static std::vector<ParamDef> paramsFor (const juce::String& type);
    static juce::String prettyType (const juce::String& type);

    static constexpr int panelHeight = 112;
    static constexpr int headerHeight = 24, onWidth = 48, buttonWidth = 26, rowHeight = 22, rowGap = 2,
                         labelWidth = 96, valueBoxWidth = 64, valueBoxHeight = 18;

    void rebuildControls();
    // Re-reads the on switch and the parameter values, sending nothing back.
    void refresh();
    int getIndex() const noexcept { return index; }
    int getTrackId() const noexcept { return trackId; }
    const juce::String& getType() const noexcept { return type; }

    juce::ToggleButton& getOnSwitch() noexcept { return onSwitch; }
    juce::TextButton& getUpButton() noexcept { return upButton; }
    juce::TextButton& getDownButton() noexcept { return downButton; }
    juce::TextButton& getRemoveButton() noexcept { return removeButton; }
    juce::Label& getTitle() noexcept { return title; }
    const std::vector<std::unique_ptr<juce::Slider>>& getSliders() const noexcept { return sliders; }
    const std::vector<std::unique_ptr<juce::Label>>& getLabels() const noexcept { return labels; }
    // The menu of a choice parameter (its slider is hidden and follows it); null for the others.
    juce::ComboBox* getChoiceBox (size_t param) const noexcept { return param < menus.size() ? menus[param].get() : nullptr; }
    bool isDimmed() const noexcept { return dimmed; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::ValueTree getUnit() const;
    juce::String titleFor (const juce::ValueTree& unit);
    void sendParam (int param, const ParamDef& def, double value);
    // Runs the chain operation now and tells the rack on the next message.
    void changeChain (std::function<void()> operation);

    ProjectModel& model;
    UndoGesture gesture { model };   // a drag is one undo step
    const int trackId;
    const int index;
    juce::String type;
    juce::ToggleButton onSwitch { "on" };
    juce::Label title;
    juce::TextButton upButton { "^" }, downButton { "v" }, removeButton { "x" };
    std::vector<std::unique_ptr<juce::Slider>> sliders;
    std::vector<std::unique_ptr<juce::Label>> labels;
    std::vector<std::unique_ptr<juce::ComboBox>> menus;   // per parameter, null unless a choice
    bool dimmed = false;
    // A bypassed unit is dimmed: its controls still work.
    void showBypass (bool bypassed);

    JUCE_DECLARE_WEAK_REFERENCEABLE (FxUnitPanel)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FxUnitPanel)
};
