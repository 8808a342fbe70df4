#include "app/Settings.h"

namespace { Settings* liveInstance = nullptr; }

juce::File Settings::defaultFile()
{
    auto config = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    juce::File base = juce::File::isAbsolutePath (config) ? juce::File (config)
                                                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
    return base.getChildFile ("Tessik").getChildFile ("Tessik.settings");
}

Settings::Settings (const juce::File& f) : settingsFile (f) { liveInstance = this; }
Settings::~Settings() { if (liveInstance == this) liveInstance = nullptr; }
Settings* Settings::get() { return liveInstance; }
juce::String Settings::apiKey() const { return {}; }
juce::String Settings::model() const { return defaultModel; }
juce::String Settings::effort() const { return defaultEffort; }
bool Settings::hasKey() const { return apiKey().trim().isNotEmpty(); }
void Settings::setApiKey (const juce::String&) {}
void Settings::setModel (const juce::String&) {}
void Settings::setEffort (const juce::String&) {}
void Settings::commit() {}
void Settings::applyToEnvironment() const {}
juce::File Settings::file() const { return settingsFile; }
