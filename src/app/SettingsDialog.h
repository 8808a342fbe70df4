#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class Settings;

// The small dialog that edits the assistant's settings. Shown in an
// asynchronous dialog window that owns it. The key stays masked unless the
// user switches "Show" on. Message thread only.
class SettingsDialog : public juce::Component
{
public:
    explicit SettingsDialog (Settings& settings);
    ~SettingsDialog() override;

    static constexpr int dialogWidth = 440;
    static constexpr int dialogHeight = 320;

    static constexpr const char* keyPageUrl = "https://platform.openai.com/api-keys";
    static constexpr const char* keyPlaceholder = "sk-...";

    // Opens the dialog in its own window (which owns it and deletes itself when
    // closed) and returns that window.
    static juce::DialogWindow* show (Settings& settings);

    // Stores the fields' values and closes.
    void save();
    // Stores these values (key, model, effort) without closing; what save() does first.
    void apply (const juce::String& key, const juce::String& modelName, const juce::String& effortText);
    void close();

    // Access for tests.
    juce::TextEditor& getKeyField() noexcept { return keyField; }
    juce::TextEditor& getModelField() noexcept { return modelField; }
    juce::ToggleButton& getShowToggle() noexcept { return showToggle; }
    juce::ComboBox& getEffortBox() noexcept { return effortBox; }
    juce::TextButton& getSaveButton() noexcept { return saveButton; }
    juce::TextButton& getDismissButton() noexcept { return dismissButton; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void updateMasking();

    // The settings may go before an open dialog does (the application quits).
    juce::WeakReference<Settings> settings;

    juce::Label title, explanation, keyCaption, modelCaption, effortCaption, footer;
    juce::TextEditor keyField, modelField;
    juce::ToggleButton showToggle { "Show" };
    juce::HyperlinkButton keyLink;
    juce::ComboBox effortBox;
    juce::TextButton saveButton { "Save" }, dismissButton { "Not now" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsDialog)
};
