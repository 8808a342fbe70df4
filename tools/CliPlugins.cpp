/*
 * Implements the plugins command. It pulls the valueless --rescan flag out before parseArgs, which
 * only knows options with values, and resolves an optional --folder against the working directory.
 * It then loads the plugin catalog and prints each plugin and each failure as a tab-separated line
 * on standard output, with a summary count on standard error.
 */
#include "CliCommands.h"
#include "base/Log.h"
#include "engine/PluginCatalog.h"
#include <iostream>

namespace CliCommands
{
int runPlugins (const juce::StringArray& argsIn)
{
    auto args = argsIn;
    const bool rescan = args.contains ("--rescan");
    // removeString drops every copy, so --rescan given twice is accepted.
    args.removeString ("--rescan");

    ParsedArgs parsed;
    juce::String problem;
    if (! parseArgs (args, { "--folder" }, parsed, problem))
    {
        std::cerr << "tessik-cli: " << problem << "\n" << usageText;
        return usageError;
    }
    if (! parsed.positional.isEmpty())
    {
        std::cerr << "tessik-cli: plugins takes no project\n" << usageText;
        return usageError;
    }

    PluginCatalog::Options options;
    options.rescan = rescan;
    if (parsed.has ("--folder"))
        options.extraFolders.add (juce::File::getCurrentWorkingDirectory().getChildFile (parsed.get ("--folder")).getFullPathName());

    const auto catalog = PluginCatalog::load (options);

    // One plugin a line: format, maker, name, identifier; then the failures.
    for (const auto& d : catalog.plugins)
        std::cout << d.pluginFormatName << '\t' << d.manufacturerName << '\t' << d.name << '\t'
                  << d.fileOrIdentifier << '\n';
    for (const auto& f : catalog.failed)
        std::cout << "failed\t" << f.format << '\t' << f.identifier << '\t' << f.reason << '\n';
    // The summary goes to standard error so standard output stays one record per line.
    std::cerr << catalog.plugins.size() << " plugins, " << catalog.failed.size() << " failed"
              << (catalog.fromCache ? " (cached)" : "") << "\n";
    return success;
}
}
