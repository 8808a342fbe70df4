#include "mixer/FxUnitPanel.h"
#include "mixer/ValueGuard.h"
#include "model/ProjectModel.h"
#include "model/TreeRead.h"

namespace
{
    const juce::Colour panelFill { 28, 30, 42 };
    const juce::Colour panelOutline = juce::Colours::white.withAlpha (0.08f);
    const juce::Colour labelColour = juce::Colours::grey;
    constexpr float panelCorner = 6.0f;

    const juce::Identifier paramIds[] = { IDs::p0, IDs::p1, IDs::p2 };
}

std::vector<FxUnitPanel::ParamDef> FxUnitPanel::paramsFor (const juce::String& type)
{
    if (type == "plugin")
        return {};   // a plugin's parameters are its own, set by name
    if (type == "filter")
        return { { "Cutoff Hz", 20.0, 18000.0, 1.0, 1000.0 },
                 { "Resonance", 0.1, 8.0, 0.01, 0.0 },
                 { "Type (0LP/1HP)", 0.0, 1.0, 1.0, 0.0 } };
    if (type == "delay")
        return { { "Time ms", 1.0, 1500.0, 1.0, 300.0 },
                 { "Feedback", 0.0, 0.95, 0.01, 0.0 },
                 { "Mix", 0.0, 1.0, 0.01, 0.0 } };
    if (type == "reverb")
        return { { "Size", 0.0, 1.0, 0.01, 0.0 },
                 { "Damping", 0.0, 1.0, 0.01, 0.0 },
                 { "Mix", 0.0, 1.0, 0.01, 0.0 } };
    return { { "Threshold dB", -60.0, 0.0, 0.5, 0.0 },
             { "Ratio", 1.0, 20.0, 0.1, 0.0 },
             { "Makeup dB", 0.0, 24.0, 0.1, 0.0 } };
}

juce::String FxUnitPanel::prettyType (const juce::String& type)
{
    if (type == "filter") return "Filter";
    if (type == "delay")  return "Delay";
    if (type == "reverb") return "Reverb";
    if (type == "plugin") return "Plugin";
    return "Compressor";
}

FxUnitPanel::FxUnitPanel (ProjectModel& m, int t, int i) : model (m), trackId (t), index (i)
{
    const auto unit = getUnit();
    type = TreeRead::readString (unit, IDs::fxType);

    onSwitch.setToggleState (! TreeRead::readBool (unit, IDs::bypass, false), juce::dontSendNotification);
    onSwitch.onClick = [this] { model.setFxBypass (trackId, index, ! onSwitch.getToggleState()); };
    addAndMakeVisible (onSwitch);

    title.setText (titleFor (unit), juce::dontSendNotification);
    title.setFont (juce::Font (14.0f, juce::Font::bold));
    addAndMakeVisible (title);

    upButton.onClick     = [this] { changeChain ([this] { model.moveFx (trackId, index, -1); }); };
    downButton.onClick   = [this] { changeChain ([this] { model.moveFx (trackId, index, +1); }); };
    removeButton.onClick = [this] { changeChain ([this] { model.removeFx (trackId, index); }); };
    for (auto* b : { &upButton, &downButton, &removeButton })
        addAndMakeVisible (*b);

    rebuildControls();
}

FxUnitPanel::~FxUnitPanel() = default;

juce::String FxUnitPanel::titleFor (const juce::ValueTree& unit)
{
    if (! ProjectModel::isPluginUnit (unit))
        return prettyType (type);

    // The name, and the latency the other tracks are delayed by to match it.
    const auto name = TreeRead::readString (unit, IDs::pluginName, TreeRead::readString (unit, IDs::pluginId));
    juce::String error;
    const auto plugin = model.pluginFor (unit, error);
    if (plugin == nullptr)
        return "Missing: " + name;
    return plugin->getLatency() > 0 ? name + "  (latency " + juce::String (plugin->getLatency()) + " smp)" : name;
}

juce::ValueTree FxUnitPanel::getUnit() const
{
    return model.getFxChain (trackId).getChild (index);
}

void FxUnitPanel::changeChain (std::function<void()> operation)
{
    operation();

    // The rack rebuilds by deleting this panel; that must not happen while the
    // button's click is still on the stack.
    juce::Component::SafePointer<FxUnitPanel> safe (this);
    juce::MessageManager::callAsync ([safe]
    {
        if (safe != nullptr && safe->onChainChanged)
            safe->onChainChanged();
    });
}

void FxUnitPanel::sendParam (int param, const ParamDef& def, double value)
{
    // setFxParam stores what it is given, so the range is enforced here.
    if (const auto safe = ValueGuard::limit (value, def.minimum, def.maximum))
        model.setFxParam (trackId, index, param, *safe);
}

void FxUnitPanel::rebuildControls()
{
    sliders.clear();
    labels.clear();

    const auto unit = getUnit();
    const auto defs = paramsFor (type);
    for (size_t p = 0; p < defs.size(); ++p)
    {
        const auto def = defs[p];

        auto label = std::make_unique<juce::Label> (juce::String(), def.label);
        label->setFont (juce::Font (10.0f));
        label->setColour (juce::Label::textColourId, labelColour);
        addAndMakeVisible (*label);

        auto slider = std::make_unique<juce::Slider> (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
        slider->setTextBoxStyle (juce::Slider::TextBoxRight, false, valueBoxWidth, valueBoxHeight);
        slider->setRange (def.minimum, def.maximum, def.step);
        if (def.skewMidPoint > 0.0)
            slider->setSkewFactorFromMidPoint (def.skewMidPoint);
        slider->setValue (TreeRead::readDouble (unit, paramIds[p], 0.0), juce::dontSendNotification);

        auto* raw = slider.get();
        const int param = (int) p;
        slider->onValueChange = [this, raw, param, def] { sendParam (param, def, raw->getValue()); };
        gesture.attach (*slider);
        addAndMakeVisible (*slider);

        labels.push_back (std::move (label));
        sliders.push_back (std::move (slider));
    }
    resized();
}

void FxUnitPanel::refresh()
{
    const auto unit = getUnit();
    onSwitch.setToggleState (! TreeRead::readBool (unit, IDs::bypass, false), juce::dontSendNotification);
    for (size_t p = 0; p < sliders.size(); ++p)
        sliders[p]->setValue (TreeRead::readDouble (unit, paramIds[p], 0.0), juce::dontSendNotification);
}

void FxUnitPanel::paint (juce::Graphics& g)
{
    auto bounds = getLocalBounds().toFloat().reduced (1.0f);
    g.setColour (panelFill);
    g.fillRoundedRectangle (bounds, panelCorner);
    g.setColour (panelOutline);
    g.drawRoundedRectangle (bounds, panelCorner, 1.0f);
}

void FxUnitPanel::resized()
{
    auto r = getLocalBounds().reduced (8, 6);

    auto header = r.removeFromTop (headerHeight);
    onSwitch.setBounds (header.removeFromLeft (onWidth));
    removeButton.setBounds (header.removeFromRight (buttonWidth));
    downButton.setBounds (header.removeFromRight (buttonWidth));
    upButton.setBounds (header.removeFromRight (buttonWidth));
    title.setBounds (header);
    r.removeFromTop (4);

    for (size_t p = 0; p < sliders.size(); ++p)
    {
        auto row = r.removeFromTop (rowHeight);
        labels[p]->setBounds (row.removeFromLeft (labelWidth));
        sliders[p]->setBounds (row);
        r.removeFromTop (rowGap);
    }
}
