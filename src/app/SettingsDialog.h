#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class Settings;

// The small dialog that edits the assistant's settings. Shown in an
// asynchronous dialog window that owns it. Message thread only.
class SettingsDialog : public juce::Component
{
public:
    explicit SettingsDialog (Settings& settings);
    ~SettingsDialog() override;

    static constexpr int dialogWidth = 440;
    static constexpr int dialogHeight = 320;

    // Opens the dialog in its own window.
    static void show (Settings& settings);

    // Stores the fields' values and closes.
    void save();
    // Stores these values (key, model, effort) without closing; what save() does first.
    void apply (const juce::String& key, const juce::String& modelName, const juce::String& effortText);
    void close();

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    Settings& settings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsDialog)
};
