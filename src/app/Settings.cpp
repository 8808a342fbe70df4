/*
 * Keeps the settings in a PropertiesFile with timed saving off, so commit is the only writer.
 * commit makes the folder owner-only, saves, then restricts the file. Setters store and commit,
 * while setLayoutSize changes memory only. At construction and after every commit,
 * applyToEnvironment copies the key, model and effort into process environment variables.
 * liveInstance points at the last constructed instance.
 */
#include "app/Settings.h"
#include <cstdlib>
#include <sys/stat.h>

namespace
{
    // Set by each constructor, so with two instances get() returns the later one.
    Settings* liveInstance = nullptr;

    juce::PropertiesFile::Options storageOptions()
    {
        juce::PropertiesFile::Options o;
        o.applicationName = "Tessik";
        o.filenameSuffix = "settings";
        o.folderName = "Tessik";
        o.osxLibrarySubFolder = "Application Support";
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        // Saved by commit() only, after the folder is made private.
        o.millisecondsBeforeSaving = -1;
        return o;
    }

    // The final argument 1 overwrites any value the variable already has.
    void setVariable (const char* name, const juce::String& value)
    {
        ::setenv (name, value.toRawUTF8(), 1);
    }
}

juce::File Settings::defaultFile()
{
    // An empty or relative value fails isAbsolutePath and falls back to ~/.config.
    auto config = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    juce::File base = juce::File::isAbsolutePath (config) ? juce::File (config)
                                                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
    return base.getChildFile ("Tessik").getChildFile ("Tessik.settings");
}

Settings::Settings (const juce::File& f)
    : settingsFile (f),
      properties (std::make_unique<juce::PropertiesFile> (f, storageOptions()))
{
    liveInstance = this;

    // A file written before (or by hand) may still be readable by others.
    if (settingsFile.existsAsFile())
        restrictAccess();

    // Publishes the stored values at startup, so a process started afterwards inherits them.
    applyToEnvironment();
}

Settings::~Settings()
{
    // Cleared only by the live instance itself, so destroying an older instance does not hide a
    // newer one.
    if (liveInstance == this)
        liveInstance = nullptr;
}

Settings* Settings::get() { return liveInstance; }

juce::String Settings::apiKey() const
{
    return properties->getValue (keyApiKey, {});
}

juce::String Settings::model() const
{
    const auto stored = properties->getValue (keyModel, {}).trim();
    // A whitespace-only stored name also counts as none.
    return stored.isNotEmpty() ? stored : juce::String (defaultModel);
}

juce::String Settings::effort() const
{
    return properties->getValue (keyEffort, defaultEffort);
}

bool Settings::hasKey() const { return apiKey().trim().isNotEmpty(); }

void Settings::setApiKey (const juce::String& text)
{
    // Read before storing so the change from set to cleared can be seen; applyToEnvironment leaves
    // the variable alone when the key is empty, hence the unset here.
    const bool hadKey = hasKey();
    store (keyApiKey, text);

    // A cleared key must stop reaching the sidecar now, not after a restart.
    // A key that only came from the user's own environment is left alone.
    if (hadKey && ! hasKey())
        ::unsetenv (envApiKey);
}

void Settings::setModel (const juce::String& text) { store (keyModel, text); }
void Settings::setEffort (const juce::String& text) { store (keyEffort, text); }

bool Settings::setupDeclined() const { return properties->getBoolValue (keySetupDeclined, false); }

void Settings::setSetupDeclined (bool declined)
{
    properties->setValue (keySetupDeclined, declined);
    commit();
}

juce::Array<juce::File> Settings::recentProjects() const
{
    juce::Array<juce::File> files;
    // Relative paths, missing files and duplicates are skipped, and at most maxRecent kept; twelve
    // valid stored lines give ten files.
    for (const auto& line : juce::StringArray::fromLines (properties->getValue (keyRecent, {})))
        if (juce::File::isAbsolutePath (line) && juce::File (line).existsAsFile() && files.size() < maxRecent)
            files.addIfNotAlreadyThere (juce::File (line));
    return files;
}

void Settings::addRecentProject (const juce::File& file)
{
    if (! juce::File::isAbsolutePath (file.getFullPathName()))
        return;
    // The given file goes first, followed by the existing entries minus itself, so reopening the
    // third entry moves it to the top and keeps the others in order.
    juce::StringArray lines { file.getFullPathName() };
    for (const auto& f : recentProjects())
        if (f != file && lines.size() < maxRecent)
            lines.add (f.getFullPathName());
    properties->setValue (keyRecent, lines.joinIntoString ("\n"));
    commit();
}

int Settings::layoutSize (const char* key, int fallback) const
{
    const auto text = properties->getValue (key, {}).trim();
    // Only 1 to 5 digits are accepted: "350" gives 350, while "-5", "12.5" or "123456" give the
    // fallback.
    return text.containsOnly ("0123456789") && text.length() > 0 && text.length() < 6 ? text.getIntValue() : fallback;
}

void Settings::setLayoutSize (const char* key, int pixels)
{
    // Negative sizes are stored as 0.
    properties->setValue (key, juce::jmax (0, pixels));
}

void Settings::store (const char* key, const juce::String& value)
{
    properties->setValue (key, value.trim());
    commit();
}

void Settings::commit()
{
    // With nothing changed the file is not touched, but the values are still republished below.
    if (properties->needsToBeSaved())
    {
        // The folder is private before the file is written, so the key is never
        // readable by others, not even between the write and the chmod.
        auto folder = settingsFile.getParentDirectory();
        folder.createDirectory();
        ::chmod (folder.getFullPathName().toRawUTF8(), S_IRWXU);

        // The file is restricted only after a successful save.
        if (properties->save())
            restrictAccess();
    }

    // Runs even when nothing was saved or the save failed.
    applyToEnvironment();
}

void Settings::restrictAccess() const
{
    ::chmod (settingsFile.getParentDirectory().getFullPathName().toRawUTF8(), S_IRWXU);
    ::chmod (settingsFile.getFullPathName().toRawUTF8(), S_IRUSR | S_IWUSR);
}

void Settings::applyToEnvironment() const
{
    const auto key = apiKey().trim();
    // An empty key leaves the variable untouched, so a key from the user's own environment
    // survives.
    if (key.isNotEmpty())
        setVariable (envApiKey, key);

    // model() always returns a non-empty name, so this variable is always set.
    setVariable (envModel, model());

    const auto e = effort().trim();
    if (e.isNotEmpty())
        setVariable (envEffort, e);
}

juce::File Settings::file() const { return settingsFile; }
