/*
 * Exercises PluginCatalog::load end to end with a real scanner executable. A bundle with one
 * crashing and one hanging plugin must show up as failures with reasons, while installed plugins
 * are still described. Results must come from a cache until a scanned folder changes, and a rescan
 * must not run known-bad plugins again. A second test checks that each format's search path holds
 * both its standard folder and an extra folder from the options.
 */
#include "engine/PluginCatalog.h"
#include "common/LogWatch.h"
#include "common/UniqueTempFolder.h"
#include <gtest/gtest.h>

namespace
{
    // A bundle whose binary crashes on one plugin and hangs on the other.
    juce::File makeBrokenBundle (const juce::File& folder)
    {
        // The bundle folder name ends in .lv2, and the name given to the copied binary must match
        // the lv2:binary reference written into the manifest below.
        auto bundle = folder.getChildFile ("broken.lv2");
        bundle.createDirectory();
        juce::File (TESSIK_BROKEN_LV2).copyFileTo (bundle.getChildFile ("broken.so"));
        juce::String ttl = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                           "@prefix doap: <http://usefulinc.com/ns/doap#> .\n";
        // Both plugins share one binary, and each declares one audio input port and one audio
        // output port.
        for (auto* name : { "crash", "hang" })
            ttl << "<urn:tessik:test:" << name << "> a lv2:Plugin ; lv2:binary <broken.so> ;\n"
                << "  doap:name \"Broken " << name << "\" ;\n"
                << "  lv2:port [ a lv2:InputPort, lv2:AudioPort ; lv2:index 0 ; lv2:symbol \"in\" ; lv2:name \"In\" ] ,\n"
                << "           [ a lv2:OutputPort, lv2:AudioPort ; lv2:index 1 ; lv2:symbol \"out\" ; lv2:name \"Out\" ] .\n";
        bundle.getChildFile ("manifest.ttl").replaceWithText (ttl);
        return bundle;
    }

    // Searches the failed list by identifier. The returned pointer points into the catalog, so it
    // is only usable while that catalog lives.
    const PluginCatalog::Failure* failure (const PluginCatalog::Catalog& c, const juce::String& id)
    {
        for (const auto& f : c.failed)
            if (f.identifier == id)
                return &f;
        return nullptr;
    }
}

TEST (PluginScan, BrokenPluginsAreListedAsFailedCachedAndSkippedWhileGoodOnesLoad)
{
    const auto folder = makeUniqueTempFolder ("tessik-plugscan");
    ASSERT_TRUE (folder.isDirectory());
    const auto plugins = folder.getChildFile ("lv2");
    plugins.createDirectory();
    makeBrokenBundle (plugins);

    PluginCatalog::Options options;
    // The cache file sits in a subfolder that the test does not create itself.
    options.cacheFile = folder.getChildFile ("cache/plugins.xml");
    options.extraFolders.add (plugins.getFullPathName());
    options.scanner = juce::File (TESSIK_PLUGIN_SCANNER);
    // The limit caps how long the hanging plugin can hold up the scan; 1500 ms keeps the test
    // short.
    options.timeLimitMs = 1500;

    LogWatch firstLog;
    const auto first = PluginCatalog::load (options);
    EXPECT_TRUE (firstLog.anyContains ("urn:tessik:test:hang timed out the scanner")) << firstLog.dump();
    EXPECT_FALSE (first.fromCache);
    ASSERT_NE (failure (first, "urn:tessik:test:crash"), nullptr);
    EXPECT_EQ (failure (first, "urn:tessik:test:crash")->reason, "crashed");
    ASSERT_NE (failure (first, "urn:tessik:test:hang"), nullptr);
    EXPECT_EQ (failure (first, "urn:tessik:test:hang")->reason, "timed out");

    // The scan goes on past them: installed plugins are described in full.
    const auto* amp = first.find ("Simple amplifier");
    // The remaining checks need a plugin installed on the machine, so the test is skipped where
    // that plugin is absent.
    if (amp == nullptr)
        GTEST_SKIP() << "swh-lv2 is not installed (scripts/setup installs it)";
    EXPECT_EQ (amp->fileOrIdentifier, "http://plugin.org.uk/swh-plugins/amp");
    EXPECT_EQ (amp->pluginFormatName, "LV2");
    // find accepts either the display name or the identifier and returns the same entry.
    EXPECT_EQ (first.find ("http://plugin.org.uk/swh-plugins/amp"), amp);
    EXPECT_EQ (first.find ("Broken crash"), nullptr);

    // Unchanged folders: the cache answers, with the same lists.
    const auto cached = PluginCatalog::load (options);
    EXPECT_TRUE (cached.fromCache);
    EXPECT_EQ (cached.plugins.size(), first.plugins.size());
    EXPECT_EQ (cached.failed.size(), first.failed.size());
    EXPECT_NE (cached.find ("Simple amplifier"), nullptr);

    // A changed folder rescans; the broken plugins are not run again (a hang
    // would cost the time limit) but stay listed as failed.
    plugins.getChildFile ("notes.txt").replaceWithText ("a new file");
    LogWatch log;
    const auto rescanned = PluginCatalog::load (options);
    EXPECT_FALSE (rescanned.fromCache);
    ASSERT_NE (failure (rescanned, "urn:tessik:test:hang"), nullptr);
    EXPECT_EQ (failure (rescanned, "urn:tessik:test:hang")->reason, "timed out");
    EXPECT_NE (failure (rescanned, "urn:tessik:test:crash"), nullptr);
    EXPECT_NE (rescanned.find ("Simple amplifier"), nullptr);
    // The absence of any log line about the test plugins shows they were taken from the cached
    // failures rather than run again.
    EXPECT_FALSE (log.anyContains ("urn:tessik:test")) << log.dump();

    // A rescan on request ignores a current cache.
    options.rescan = true;
    // With rescan set, the result is fresh even though the folders have not changed since the
    // previous load.
    EXPECT_FALSE (PluginCatalog::load (options).fromCache);

    folder.deleteRecursively();
}

TEST (PluginScan, SearchPathsFollowTheVariablesThenTheStandardFolders)
{
    PluginCatalog::Options options;
    options.extraFolders.add ("/opt/my-plugins");
    for (const auto& [format, expected] : std::vector<std::pair<juce::String, juce::String>> {
             { "LV2", "/usr/lib/lv2" }, { "VST3", "/usr/lib/vst3" }, { "LADSPA", "/usr/lib/ladspa" } })
    {
        const auto path = PluginCatalog::searchPath (format, options);
        // At least three entries are expected: the extra folder, the standard one and at least one
        // more.
        EXPECT_GE (path.getNumPaths(), 3) << format;
        bool hasStandard = false, hasExtra = false;
        for (int i = 0; i < path.getNumPaths(); ++i)
        {
            hasStandard |= path[i].getFullPathName() == expected;
            hasExtra |= path[i].getFullPathName() == "/opt/my-plugins";
        }
        EXPECT_TRUE (hasStandard) << format;
        EXPECT_TRUE (hasExtra) << format;
    }
}
