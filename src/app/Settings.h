#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The assistant's settings (API key, model, reasoning effort) in a per-user
// properties file, published as environment variables the sidecar inherits.
// The file lives in the XDG config folder, readable by its owner only. One
// instance is owned by the application's main component; get() returns it.
// Message thread only.
class Settings
{
public:
    // The default file: $XDG_CONFIG_HOME (or ~/.config) / Tessik / Tessik.settings.
    static juce::File defaultFile();

    explicit Settings (const juce::File& file = defaultFile());
    ~Settings();

    // The live instance, or null when none exists.
    static Settings* get();

    static constexpr const char* keyApiKey = "openai_api_key";
    static constexpr const char* keyModel = "openai_model";
    static constexpr const char* keyEffort = "reasoning_effort";
    static constexpr const char* defaultModel = "gpt-5.4-mini";
    static constexpr const char* defaultEffort = "low";

    juce::String apiKey() const;
    juce::String model() const;
    juce::String effort() const;
    bool hasKey() const;

    void setApiKey (const juce::String&);
    void setModel (const juce::String&);
    void setEffort (const juce::String&);

    void commit();
    void applyToEnvironment() const;
    juce::File file() const;

private:
    juce::File settingsFile;
    std::unique_ptr<juce::PropertiesFile> properties;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Settings)
};
