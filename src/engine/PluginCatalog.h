#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <vector>

// The plugins installed on this machine, found by a scan that a bad plugin
// cannot bring down: every plugin is loaded, prepared and run for one block in
// the scanner program (tessik-plugin-scan), a child process with a time limit
// per plugin. A plugin that crashes or hangs the scanner is listed as failed
// and is not tried again by later scans. The result is cached in one file and
// reused until the plugin folders change or a rescan is asked for.
//
// Message thread or any one thread at a time; scanning blocks while it runs.
namespace PluginCatalog
{
    struct Failure
    {
        juce::String format;
        juce::String identifier;
        juce::String reason;   // "crashed", "timed out" or the plugin's own error
    };

    struct Catalog
    {
        std::vector<juce::PluginDescription> plugins;   // sorted by format, maker, name
        std::vector<Failure> failed;
        juce::String fingerprint;                        // of the folders scanned
        bool fromCache = false;

        // A plugin by its name (case-insensitive) or identifier (URI, file); null when none.
        const juce::PluginDescription* find (const juce::String& nameOrIdentifier) const;
    };

    struct Options
    {
        juce::File cacheFile;                  // none: defaultCacheFile()
        juce::StringArray extraFolders;        // folders chosen in settings, searched for every format
        juce::File scanner;                    // none: scannerProgram()
        int timeLimitMs = 10000;               // per plugin
        bool rescan = false;                   // ignore a cache that is still current
        bool useDefaultFolders = true;         // the standard folders (tests turn them off)
    };

    // The formats hosted: "LV2", "VST3", "LADSPA".
    juce::StringArray formatNames();

    // Folders searched for one format: its variable (LV2_PATH, VST3_PATH,
    // LADSPA_PATH), the user's and the system's folders, then the extra ones.
    juce::FileSearchPath searchPath (const juce::String& format, const Options& options);

    // $XDG_CACHE_HOME/Tessik/plugins.xml (~/.cache when the variable is not set).
    juce::File defaultCacheFile();

    // TESSIK_PLUGIN_SCANNER, else tessik-plugin-scan beside the running program
    // (or one folder up, for the test binaries of a build tree).
    juce::File scannerProgram();

    // The cached catalog when the folders have not changed (and no rescan is
    // asked for), else a new scan, which is then cached. Failures stay failed:
    // a rescan skips them and lists them again.
    Catalog load (const Options& options);

    // What a cache file holds (empty when there is none); never scans.
    Catalog readCache (const juce::File& file);

    // A format manager with the hosted formats.
    void addFormats (juce::AudioPluginFormatManager& manager);
}
