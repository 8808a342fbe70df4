#include "CliCommands.h"
#include "base/Log.h"
#include <juce_events/juce_events.h>
#include <iostream>

// tessik-cli: creates, fills, edits, inspects and renders Tessik projects
// without the window. Every command loads its project the way the application
// does, so sample ids are assigned afresh in library order. Log lines go to
// standard error with their level prefixes; results go to standard output.

int main (int argc, char** argv)
{
    // Sidecar replies and warp completions are posted to the message loop.
    juce::ScopedJuceInitialiser_GUI juceInit;
    Log::get().setEchoToStderr (true);

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.isEmpty())
    {
        std::cerr << CliCommands::usageText;
        return CliCommands::usageError;
    }

    const auto command = args[0];
    args.remove (0);

    if (command == "--version")
    {
        std::cout << "tessik-cli " << JUCE_APPLICATION_VERSION_STRING << "\n";
        return CliCommands::success;
    }
    if (command == "--help" || command == "-h")
    {
        std::cout << CliCommands::usageText;
        return CliCommands::success;
    }

    if (command == "new")     return CliCommands::runNew (args);
    if (command == "import")  return CliCommands::runImport (args);
    if (command == "apply")   return CliCommands::runApply (args);
    if (command == "context") return CliCommands::runContext (args);
    if (command == "render")  return CliCommands::runRender (args);
    if (command == "reference") return CliCommands::runReference (args);
    if (command == "export-midi") return CliCommands::runExportMidi (args);
    if (command == "import-midi") return CliCommands::runImportMidi (args);
    if (command == "plugins") return CliCommands::runPlugins (args);

    std::cerr << "tessik-cli: unknown command " << command << "\n" << CliCommands::usageText;
    return CliCommands::usageError;
}
