/*
 * Builds the list of audio plugins installed in the LV2, VST3 and LADSPA search folders, and
 * reuses an XML cache while a fingerprint of those folders stays the same. When the cache cannot
 * be used, load() lists each format's plugin identifiers in this process and skips those the
 * previous cache records as failed. It then has a separate scanner program describe the rest one
 * by one over a line-based text protocol. Failures are kept, with a reason, next to the found
 * plugins. The merged list is sorted, duplicates are removed, and everything is written back to
 * the cache file.
 */
#include "engine/PluginCatalog.h"
#include "base/ExternalProcess.h"
#include "base/Log.h"
#include <algorithm>

namespace
{
    juce::String envOrEmpty (const char* name)
    {
        return juce::SystemStats::getEnvironmentVariable (name, {});
    }

    // Entries may be separated by ':' or ';'. Each is trimmed; blank ones are dropped, and a
    // folder already on the path is not added again.
    void addFolders (juce::FileSearchPath& path, const juce::String& list)
    {
        for (const auto& folder : juce::StringArray::fromTokens (list, ":;", {}))
            if (folder.trim().isNotEmpty())
                path.addIfNotAlreadyThere (juce::File (folder.trim()));
    }

    // Folders, their modification times and those of their entries: a plugin
    // added, removed or replaced in any of them changes it.
    juce::String fingerprintOf (const PluginCatalog::Options& options)
    {
        // One line per format and folder holding its path and modification time, followed by one
        // line per direct entry. A folder that is missing or not a directory still adds its own
        // line.
        juce::String text;
        for (const auto& format : PluginCatalog::formatNames())
        {
            const auto path = PluginCatalog::searchPath (format, options);
            for (int i = 0; i < path.getNumPaths(); ++i)
            {
                const auto folder = path[i];
                text << format << '|' << folder.getFullPathName() << '|'
                     << folder.getLastModificationTime().toMilliseconds() << '\n';
                if (! folder.isDirectory())
                    continue;
                // Not recursive: only the folder's direct files and subfolders are listed, each
                // with its name, time and size.
                for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*",
                                                                        juce::File::findFilesAndDirectories))
                    text << entry.getFile().getFileName() << '|'
                         << entry.getModificationTime().toMilliseconds() << '|' << entry.getFileSize() << '\n';
            }
        }
        // Both the 64-bit hash and the text length go into the fingerprint, so two different texts
        // match only if both agree.
        return juce::String::toHexString (text.hashCode64()) + "-" + juce::String (text.length());
    }

    juce::String describe (const juce::PluginDescription& d)
    {
        // The key used to drop duplicate plugins: format, file or identifier, and unique id.
        return d.pluginFormatName + "|" + d.fileOrIdentifier + "|" + juce::String (d.uniqueId);
    }

    bool readCacheInto (const juce::File& file, PluginCatalog::Catalog& out)
    {
        // A missing file, unreadable XML or another root tag returns false and leaves out
        // untouched.
        auto xml = juce::parseXML (file);
        if (xml == nullptr || ! xml->hasTagName ("PLUGINCACHE"))
            return false;

        out.fingerprint = xml->getStringAttribute ("fingerprint");
        for (auto* child : xml->getChildIterator())
        {
            if (child->hasTagName ("FAILED"))
            {
                out.failed.push_back ({ child->getStringAttribute ("format"), child->getStringAttribute ("identifier"),
                                        child->getStringAttribute ("reason") });
                continue;
            }
            juce::PluginDescription d;
            // A child that is neither FAILED nor a loadable description is skipped without a
            // record.
            if (d.loadFromXml (*child))
                out.plugins.push_back (d);
        }
        return true;
    }

    void writeCache (const juce::File& file, const PluginCatalog::Catalog& catalog)
    {
        juce::XmlElement xml ("PLUGINCACHE");
        xml.setAttribute ("fingerprint", catalog.fingerprint);
        for (const auto& d : catalog.plugins)
            xml.addChildElement (d.createXml().release());
        for (const auto& f : catalog.failed)
        {
            auto* e = xml.createNewChildElement ("FAILED");
            e->setAttribute ("format", f.format);
            e->setAttribute ("identifier", f.identifier);
            e->setAttribute ("reason", f.reason);
        }
        file.getParentDirectory().createDirectory();
        // Written beside and moved over, so a reader never sees half a file.
        const auto temp = file.getSiblingFile (file.getFileName() + ".part");
        // A failed write is only logged: the old cache file stays, and the caller still gets the
        // fresh result.
        if (! xml.writeTo (temp) || ! temp.moveFileTo (file))
            Log::get().warn ("plugins: cannot write the plugin cache " + file.getFullPathName());
    }

    // Runs the scanner over the identifiers of one format, one child after
    // another: a child that crashes or stays longer than the limit on one
    // plugin has that plugin listed as failed and the next child goes on after it.
    void scanWithChildren (const juce::String& format, juce::StringArray ids,
                           const PluginCatalog::Options& options, const juce::File& scanner,
                           PluginCatalog::Catalog& out)
    {
        // The same search path given to the listing step, passed to the scanner as one string.
        const auto path = PluginCatalog::searchPath (format, options);

        // Each child is given every identifier not yet settled. Answered ones and a culprit that
        // crashed or hung are removed, so every pass shrinks the list or returns.
        while (! ids.isEmpty())
        {
            ExternalProcess process;
            ExternalProcess::Options o;
            o.arguments.add (scanner.getFullPathName());
            o.arguments.add (format);
            o.arguments.add (path.toString());
            o.arguments.addArray (ids);
            // The child runs without the variables ExternalProcess::secretVariables() names.
            o.removedVariables = ExternalProcess::secretVariables();
            // If no child can start, every remaining identifier of this format is recorded as
            // failed.
            if (! process.start (o))
            {
                for (const auto& id : ids)
                    out.failed.push_back ({ format, id, "the scanner did not start" });
                return;
            }

            juce::String current;                  // the plugin begun last
            bool answered = false;                 // whether it has said how it went
            juce::MemoryBlock pending;
            auto lastStart = juce::Time::getMillisecondCounter();
            bool ended = false, timedOut = false;
            char chunk[4096];

            while (! ended)
            {
                // Waits up to 100 ms. A negative count means the output has ended; 0 means nothing
                // arrived yet, and the time check below still runs.
                const int n = process.read (chunk, (int) sizeof (chunk), 100);
                if (n < 0)
                    ended = true;
                else if (n > 0)
                    pending.append (chunk, (size_t) n);

                // Whole lines only.
                for (;;)
                {
                    // Each line is a kind, a tab, then the rest: "begin" with an identifier,
                    // "fail" with a reason, or "ok" with a Base64 XML description.
                    const auto* data = static_cast<const char*> (pending.getData());
                    const auto size = pending.getSize();
                    // An empty block can have no data pointer, so the search only runs on real
                    // bytes.
                    const auto* newline = data != nullptr ? static_cast<const char*> (std::memchr (data, '\n', size)) : nullptr;
                    if (newline == nullptr)
                        break;
                    const auto line = juce::String::fromUTF8 (data, (int) (newline - data));
                    // Removes the handled line and its newline; a partial line stays pending for
                    // the next read.
                    pending.removeSection (0, (size_t) (newline - data) + 1);

                    const auto kind = line.upToFirstOccurrenceOf ("\t", false, false);
                    const auto rest = line.fromFirstOccurrenceOf ("\t", false, false);
                    if (kind == "begin")
                    {
                        current = rest;
                        answered = false;
                        lastStart = juce::Time::getMillisecondCounter();
                    }
                    else if ((kind == "ok" || kind == "fail") && current.isNotEmpty())
                    {
                        // An ok or fail received before any begin is ignored. Once answered, the
                        // identifier leaves ids, so a restarted child does not scan it again.
                        answered = true;
                        ids.removeString (current);
                        if (kind == "fail")
                        {
                            out.failed.push_back ({ format, current, rest });
                        }
                        else
                        {
                            juce::MemoryOutputStream decoded;
                            juce::Base64::convertFromBase64 (decoded, rest);
                            juce::PluginDescription d;
                            // A description that does not decode or parse is dropped without a
                            // failure record.
                            if (auto xml = juce::parseXML (decoded.toString()); xml != nullptr && d.loadFromXml (*xml))
                                out.plugins.push_back (d);
                        }
                    }
                }

                // The limit runs from the latest begin and only while that plugin is unanswered.
                // The unsigned subtraction still gives the right difference if the millisecond
                // counter wraps.
                if (! ended && current.isNotEmpty() && ! answered
                    && juce::Time::getMillisecondCounter() - lastStart > (juce::uint32) options.timeLimitMs)
                {
                    timedOut = true;
                    process.kill();
                    ended = true;
                }
            }
            // Waits at most 2 seconds after the end of output or the kill.
            process.waitForExit (2000);

            // An unanswered begin means the child died or was killed on that plugin. If the last
            // plugin was answered but ids remain, neither branch runs, and a new child takes over
            // the rest.
            if (current.isNotEmpty() && ! answered)
            {
                const auto reason = timedOut ? juce::String ("timed out") : juce::String ("crashed");
                Log::get().warn ("plugins: " + format + " " + current + " " + reason + " the scanner; skipped from now on");
                out.failed.push_back ({ format, current, reason });
                ids.removeString (current);
            }
            else if (current.isEmpty() && ! ids.isEmpty())
            {
                // Ended between plugins (or never began one): what is left cannot be scanned.
                for (const auto& id : ids)
                    out.failed.push_back ({ format, id, "the scanner ended early" });
                return;
            }
        }
    }
}

// An exact identifier match wins over a case-insensitive name match, and the first hit in list
// order is returned. The pointer points into plugins and stays valid only while that vector is
// unchanged.
const juce::PluginDescription* PluginCatalog::Catalog::find (const juce::String& nameOrIdentifier) const
{
    for (const auto& d : plugins)
        if (d.fileOrIdentifier == nameOrIdentifier)
            return &d;
    for (const auto& d : plugins)
        if (d.name.equalsIgnoreCase (nameOrIdentifier))
            return &d;
    return nullptr;
}

// load() scans only the manager's formats whose names are in this list.
juce::StringArray PluginCatalog::formatNames()
{
    return { "LV2", "VST3", "LADSPA" };
}

// Folder order: the format's environment variable, then the user's folder, then the system
// folders, then extraFolders. An unknown format gets only the extra folders.
juce::FileSearchPath PluginCatalog::searchPath (const juce::String& format, const Options& options)
{
    juce::FileSearchPath path;
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    if (format == "LV2")
    {
        addFolders (path, envOrEmpty ("LV2_PATH"));
        path.addIfNotAlreadyThere (home.getChildFile (".lv2"));
        for (auto* f : { "/usr/lib/lv2", "/usr/local/lib/lv2", "/usr/lib/x86_64-linux-gnu/lv2" })
            path.addIfNotAlreadyThere (juce::File (f));
    }
    else if (format == "VST3")
    {
        addFolders (path, envOrEmpty ("VST3_PATH"));
        path.addIfNotAlreadyThere (home.getChildFile (".vst3"));
        for (auto* f : { "/usr/lib/vst3", "/usr/local/lib/vst3", "/usr/lib/x86_64-linux-gnu/vst3" })
            path.addIfNotAlreadyThere (juce::File (f));
    }
    else if (format == "LADSPA")
    {
        addFolders (path, envOrEmpty ("LADSPA_PATH"));
        path.addIfNotAlreadyThere (home.getChildFile (".ladspa"));
        for (auto* f : { "/usr/lib/ladspa", "/usr/local/lib/ladspa", "/usr/lib/x86_64-linux-gnu/ladspa" })
            path.addIfNotAlreadyThere (juce::File (f));
    }
    // Each extra entry may itself name several folders separated by ':' or ';'.
    for (const auto& extra : options.extraFolders)
        addFolders (path, extra);
    return path;
}

juce::File PluginCatalog::defaultCacheFile()
{
    // The variable is used only when it holds an absolute path; otherwise the user's .cache folder
    // is used.
    auto base = envOrEmpty ("XDG_CACHE_HOME");
    const auto folder = base.isNotEmpty() && juce::File::isAbsolutePath (base)
                            ? juce::File (base)
                            : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache");
    return folder.getChildFile ("Tessik").getChildFile ("plugins.xml");
}

juce::File PluginCatalog::scannerProgram()
{
    // An override is taken only as an absolute path.
    const auto fromEnv = envOrEmpty ("TESSIK_PLUGIN_SCANNER");
    if (fromEnv.isNotEmpty() && juce::File::isAbsolutePath (fromEnv))
        return juce::File (fromEnv);

    // /proc/self/exe links to the running executable. Its own folder is searched first, then the
    // folder above it.
    const auto self = juce::File ("/proc/self/exe").getLinkedTarget().getParentDirectory();
    for (const auto& folder : { self, self.getParentDirectory() })
        if (const auto candidate = folder.getChildFile ("tessik-plugin-scan"); candidate.existsAsFile())
            return candidate;
    // If neither candidate exists, the path in the program's own folder is returned anyway. A
    // start then fails, and the identifiers are recorded as "the scanner did not start".
    return self.getChildFile ("tessik-plugin-scan");
}

PluginCatalog::Catalog PluginCatalog::readCache (const juce::File& file)
{
    Catalog catalog;
    if (file.existsAsFile())
        readCacheInto (file, catalog);
    // Marked as from the cache even when the file is missing or unreadable, in which case the
    // catalog is empty.
    catalog.fromCache = true;
    return catalog;
}

void PluginCatalog::addFormats (juce::AudioPluginFormatManager& manager)
{
    manager.addDefaultFormats();
}

PluginCatalog::Catalog PluginCatalog::load (const Options& options)
{
    // A default-constructed File means the option is unset.
    const auto cacheFile = options.cacheFile == juce::File() ? defaultCacheFile() : options.cacheFile;
    const auto fingerprint = fingerprintOf (options);

    Catalog previous;
    const bool hadCache = readCacheInto (cacheFile, previous);
    // The cache is returned only if it was read, no rescan was asked for, and the folders'
    // fingerprint is unchanged.
    if (hadCache && ! options.rescan && previous.fingerprint == fingerprint)
    {
        previous.fromCache = true;
        return previous;
    }

    Catalog result;
    result.fingerprint = fingerprint;

    // Formats the framework registers but the list does not name are skipped below.
    juce::AudioPluginFormatManager manager;
    addFormats (manager);
    const auto scanner = options.scanner == juce::File() ? scannerProgram() : options.scanner;

    for (int i = 0; i < manager.getNumFormats(); ++i)
    {
        auto* format = manager.getFormat (i);
        const auto name = format->getName();
        if (! formatNames().contains (name))
            continue;

        // Listing reads only the plugins' descriptions (LV2) or their file
        // names; nothing of theirs runs in this process.
        auto ids = format->searchPathsForPlugins (searchPath (name, options), true, false);
        // Case-sensitive, and the first occurrence is kept.
        ids.removeDuplicates (false);

        juce::StringArray toScan;
        for (const auto& id : ids)
        {
            // A plugin the previous cache recorded as failed is carried into the new result
            // unscanned, even on a rescan, so it stays skipped.
            const auto known = std::find_if (previous.failed.begin(), previous.failed.end(),
                                             [&] (const Failure& f) { return f.format == name && f.identifier == id; });
            if (known != previous.failed.end())
                result.failed.push_back (*known);   // skipped: it failed before
            else
                toScan.add (id);
        }
        // With nothing to scan, no child is started.
        scanWithChildren (name, toScan, options, scanner, result);
    }

    // Sorted by format, then manufacturer, then name, with the last two compared
    // case-insensitively.
    std::sort (result.plugins.begin(), result.plugins.end(), [] (const auto& a, const auto& b)
    {
        if (a.pluginFormatName != b.pluginFormatName) return a.pluginFormatName < b.pluginFormatName;
        if (a.manufacturerName != b.manufacturerName) return a.manufacturerName.compareIgnoreCase (b.manufacturerName) < 0;
        return a.name.compareIgnoreCase (b.name) < 0;
    });
    // std::unique removes only neighbouring entries with the same describe() key; the sort places
    // identical descriptions next to each other.
    result.plugins.erase (std::unique (result.plugins.begin(), result.plugins.end(),
                                       [] (const auto& a, const auto& b) { return describe (a) == describe (b); }),
                          result.plugins.end());

    // The cache is written after every scan, including the failures, so the next load can reuse or
    // skip them.
    writeCache (cacheFile, result);
    return result;
}
