/*
 * Builds the controls for one effect unit at a fixed track and chain position, and writes their
 * changes to the model. paramsFor gives each effect type up to three parameter definitions.
 * rebuildControls turns each definition into a label and a slider, or a menu driving a hidden
 * slider, and loads the stored values without sending them back; sendParam limits every edit
 * before it reaches setFxParam. refresh re-reads the same controls, and chain edits from the
 * header buttons go through changeChain, so the owner learns of them only on a later message.
 * Every read fetches the unit again by index.
 */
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

    // Parameter p is stored under paramIds[p]; paramsFor returns at most three definitions,
    // matching these three keys.
    const juce::Identifier paramIds[] = { IDs::p0, IDs::p1, IDs::p2 };
}

std::vector<FxUnitPanel::ParamDef> FxUnitPanel::paramsFor (const juce::String& type)
{
    // Plugins get no sliders, so their panel shows only the header.
    if (type == "plugin")
        return {};   // a plugin's parameters are its own, set by name
    // Fields in order: label, minimum, maximum, step, skew midpoint, unit, choices. Cutoff's skew
    // midpoint of 1000 puts 1 kHz at the centre of the slider.
    if (type == "filter")
        return { { "Cutoff", 20.0, 18000.0, 1.0, 1000.0, "Hz" },
                 { "Resonance", 0.1, 8.0, 0.01, 0.0, "Q" },
                 { "Type", 0.0, 1.0, 1.0, 0.0, {}, { "Low-pass", "High-pass" } } };
    if (type == "delay")
        return { { "Time", 1.0, 1500.0, 1.0, 300.0, "ms" },
                 { "Feedback", 0.0, 0.95, 0.01, 0.0, "%" },
                 { "Mix", 0.0, 1.0, 0.01, 0.0, "%" } };
    if (type == "reverb")
        return { { "Size", 0.0, 1.0, 0.01, 0.0, "%" },
                 { "Damping", 0.0, 1.0, 0.01, 0.0, "%" },
                 { "Mix", 0.0, 1.0, 0.01, 0.0, "%" } };
    // Any other type, an empty one included, gets the compressor's parameters, just as prettyType
    // names it Compressor.
    return { { "Threshold", -60.0, 0.0, 0.5, 0.0, "dB" },
             { "Ratio", 1.0, 20.0, 0.1, 0.0, ":1" },
             { "Makeup", 0.0, 24.0, 0.1, 0.0, "dB" } };
}

juce::String FxUnitPanel::valueText (const ParamDef& def, double value)
{
    // The value is rounded and clamped to an item: 0.6 shows "High-pass", and 5 shows the last
    // item.
    if (! def.choices.isEmpty())
        return def.choices[juce::jlimit (0, def.choices.size() - 1, juce::roundToInt (value))];
    // Values from 0 to 1 show as whole percent: 0.35 shows "35 %".
    if (def.unit == "%")
        return juce::String (juce::roundToInt (value * 100.0)) + " %";
    // Decimals follow the step: a step of 1 or more gives none, 0.1 up to 1 gives one, and smaller
    // steps give two. So a Threshold of -12.5 with step 0.5 shows "-12.5 dB".
    const int decimals = def.step >= 1.0 ? 0 : (def.step >= 0.1 ? 1 : 2);
    const auto number = juce::String (value, decimals);
    return def.unit == ":1" ? number + ":1" : number + " " + def.unit;
}

double FxUnitPanel::valueFromText (const ParamDef& def, const juce::String& typed)
{
    const auto t = typed.trim();
    if (! def.choices.isEmpty())
    {
        for (int i = 0; i < def.choices.size(); ++i)
            if (def.choices[i].equalsIgnoreCase (t))
                return i;
        // Text that matches no item falls back to its number.
        return t.getDoubleValue();
    }
    const double v = t.getDoubleValue();
    // Typed percent is read back into 0..1: "35" gives 0.35.
    if (def.unit == "%")
        return v / 100.0;
    // "2.5k" reads its leading 2.5 and becomes 2500 Hz. Nothing is limited here; sendParam does
    // that.
    if (def.unit == "Hz" && t.containsIgnoreCase ("k"))
        return v * 1000.0;
    return v;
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
    // type is read before the title and controls are built, since both depend on it.
    type = TreeRead::readString (unit, IDs::fxType);

    // The switch shows on when the unit is not bypassed; a click writes the inverse as the bypass.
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
    // A unit whose plugin cannot be provided keeps its panel, titled "Missing: " plus the stored
    // name, or the plugin id when no name is stored.
    if (plugin == nullptr)
        return "Missing: " + name;
    // A plugin reporting 128 samples of latency gets the title "Name  (latency 128 smp)"; zero
    // latency shows the name alone.
    return plugin->getLatency() > 0 ? name + "  (latency " + juce::String (plugin->getLatency()) + " smp)" : name;
}

juce::ValueTree FxUnitPanel::getUnit() const
{
    // The unit is looked up by position, so after a move or removal this panel may read a
    // different unit until the rack rebuilds.
    return model.getFxChain (trackId).getChild (index);
}

void FxUnitPanel::changeChain (std::function<void()> operation)
{
    // The model changes first; only the announcement is deferred.
    operation();

    // The rack rebuilds by deleting this panel; that must not happen while the
    // button's click is still on the stack.
    juce::Component::SafePointer<FxUnitPanel> safe (this);
    // The SafePointer drops the call if this panel was deleted before the message ran.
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
    menus.clear();

    const auto unit = getUnit();
    const auto defs = paramsFor (type);
    for (size_t p = 0; p < defs.size(); ++p)
    {
        // Copied, because each lambda below captures its own definition by value.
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
        slider->textFromValueFunction = [def] (double v) { return valueText (def, v); };
        slider->valueFromTextFunction = [def] (const juce::String& t) { return valueFromText (def, t); };
        // The load uses dontSendNotification, so reading a stored value never writes it back;
        // updateText then redraws the box through valueText.
        slider->setValue (TreeRead::readDouble (unit, paramIds[p], 0.0), juce::dontSendNotification);
        slider->updateText();

        auto* raw = slider.get();
        const int param = (int) p;
        // Every edit, whether dragged, typed or chosen from the menu, goes through sendParam with
        // its range.
        slider->onValueChange = [this, raw, param, def] { sendParam (param, def, raw->getValue()); };
        gesture.attach (*slider);
        // Added hidden; it is shown below only when the parameter has no choices.
        addChildComponent (*slider);

        // A choice is a menu; the hidden slider keeps the value and writes it.
        std::unique_ptr<juce::ComboBox> menu;
        if (! def.choices.isEmpty())
        {
            menu = std::make_unique<juce::ComboBox>();
            // Menu ids start at 1, but the item index equals the stored whole value.
            menu->addItemList (def.choices, 1);
            menu->setSelectedItemIndex (juce::roundToInt (raw->getValue()), juce::dontSendNotification);
            auto* box = menu.get();
            // Synchronous, so the hidden slider's onValueChange sends the new choice at once.
            menu->onChange = [raw, box] { raw->setValue (box->getSelectedItemIndex(), juce::sendNotificationSync); };
            addAndMakeVisible (*menu);
        }
        else
        {
            slider->setVisible (true);
        }
        // A null is pushed for each non-choice parameter, so menus, labels and sliders share the
        // same indices.
        menus.push_back (std::move (menu));

        labels.push_back (std::move (label));
        sliders.push_back (std::move (slider));
    }
    // New controls start undimmed: dim them as the unit is.
    dimmed = false;
    // With dimmed reset, a bypassed unit gets past showBypass's early return and sets alpha 0.45
    // on the fresh controls.
    showBypass (TreeRead::readBool (unit, IDs::bypass, false));
    // Lays out the new controls immediately.
    resized();
}

void FxUnitPanel::refresh()
{
    const auto unit = getUnit();
    onSwitch.setToggleState (! TreeRead::readBool (unit, IDs::bypass, false), juce::dontSendNotification);
    for (size_t p = 0; p < sliders.size(); ++p)
    {
        // The indices line up with paramIds because rebuildControls made one slider per
        // definition, in order.
        sliders[p]->setValue (TreeRead::readDouble (unit, paramIds[p], 0.0), juce::dontSendNotification);
        if (menus[p] != nullptr)
            menus[p]->setSelectedItemIndex (juce::roundToInt (sliders[p]->getValue()), juce::dontSendNotification);
    }
    // The bypass flag was just read into the switch, so the dimming follows it.
    showBypass (! onSwitch.getToggleState());
}

void FxUnitPanel::showBypass (bool bypassed)
{
    // Skipping an unchanged state avoids resetting every child's alpha on each refresh.
    if (dimmed == bypassed)
        return;
    dimmed = bypassed;
    const float alpha = bypassed ? 0.45f : 1.0f;
    title.setAlpha (alpha);
    for (auto& l : labels)  l->setAlpha (alpha);
    for (auto& sl : sliders) sl->setAlpha (alpha);
    for (auto& m : menus)   if (m != nullptr) m->setAlpha (alpha);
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
    // With panelHeight 112, the 6 px insets leave 100: the header takes 24 plus 4, then three rows
    // take 22 plus a 2 px gap each, for exactly 100.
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
        // The menu covers the hidden slider's area, capped at 140 px wide.
        if (menus[p] != nullptr)
            menus[p]->setBounds (row.withWidth (juce::jmin (row.getWidth(), 140)));
        r.removeFromTop (rowGap);
    }
}
