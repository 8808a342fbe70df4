#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <memory>

// The assistant's settings (API key, model, reasoning effort) and the window's
// pane sizes in a per-user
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

    static constexpr const char* keySidebarWidth = "layout_sidebar_width";
    static constexpr const char* keyAssistantHeight = "layout_assistant_height";

    static constexpr const char* envApiKey = "OPENAI_API_KEY";
    static constexpr const char* envModel = "OPENAI_MODEL";
    static constexpr const char* envEffort = "OPENAI_REASONING_EFFORT";

    // "Not now" in the assistant's settings: the dialog no longer opens by itself.
    static constexpr const char* keySetupDeclined = "assistant_setup_declined";
    bool setupDeclined() const;
    void setSetupDeclined (bool);

    // The projects opened or saved last, newest first (at most maxRecent, only files that exist).
    static constexpr const char* keyRecent = "recent_projects";
    static constexpr int maxRecent = 10;
    juce::Array<juce::File> recentProjects() const;
    void addRecentProject (const juce::File&);

    juce::String apiKey() const;
    // The stored model name; the default when none (or an empty one) is stored.
    juce::String model() const;
    juce::String effort() const;
    bool hasKey() const;

    // Each stores the text trimmed, writes the file and publishes the values.
    // Clearing a stored key also removes the key variable from the environment.
    void setApiKey (const juce::String&);
    void setModel (const juce::String&);
    void setEffort (const juce::String&);

    // A pane size in pixels; the fallback when none (or no number) is stored.
    int layoutSize (const char* key, int fallback) const;
    // Keeps a pane size in memory; commit() writes it (a drag writes once, at its end).
    void setLayoutSize (const char* key, int pixels);

    // Writes the file when it has unsaved changes (folder 0700, file 0600), then
    // publishes the values.
    void commit();
    // Sets the environment variables; an empty key or effort leaves its variable as it was.
    void applyToEnvironment() const;
    juce::File file() const;

private:
    void store (const char* key, const juce::String& value);
    // Owner-only access for the folder and the file.
    void restrictAccess() const;

    juce::File settingsFile;
    std::unique_ptr<juce::PropertiesFile> properties;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Settings)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Settings)
};
