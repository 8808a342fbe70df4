#pragma once

#include <juce_core/juce_core.h>
#include <map>

// The commands of tessik-cli. Each takes its arguments after the command name
// and returns the process exit status: 0 success, 1 failure (one clear line on
// standard error), 2 usage error. Runs on the message thread of the tool.
namespace CliCommands
{
    constexpr int success = 0;
    constexpr int failure = 1;
    constexpr int usageError = 2;

    extern const char* const usageText;

    // Positional arguments and "--option value" pairs. False (with a reason) for
    // an unknown option or an option without its value.
    struct ParsedArgs
    {
        juce::StringArray positional;
        std::map<juce::String, juce::String> options;

        bool has (const juce::String& option) const { return options.count (option) > 0; }
        juce::String get (const juce::String& option) const;
    };

    bool parseArgs (const juce::StringArray& args, const juce::StringArray& optionsWithValues,
                    ParsedArgs& out, juce::String& problem);

    // Deepest nesting of arrays and objects in JSON text (strings skipped), so a
    // hostile plan is refused before the recursive parser sees it.
    int jsonNesting (const juce::String& text);

    // The actions of a plan file's text: an array, or an object's "actions" array.
    // False when the text is not such a plan.
    bool parsePlan (const juce::String& text, juce::var& actions);

    int runNew (const juce::StringArray& args);
    int runImport (const juce::StringArray& args);
    int runApply (const juce::StringArray& args);
    int runContext (const juce::StringArray& args);
    int runRender (const juce::StringArray& args);
    int runReference (const juce::StringArray& args);   // CliReference.cpp
    int runExportMidi (const juce::StringArray& args);
    int runImportMidi (const juce::StringArray& args);
    int runPlugins (const juce::StringArray& args);     // CliPlugins.cpp
}
