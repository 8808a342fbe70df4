#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <iostream>

namespace
{
const char* usageText =
    "usage:\n"
    "  tessik-cli --version\n"
    "  tessik-cli --help\n";

int usageError()
{
    std::cerr << usageText;
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.isEmpty())
        return usageError();

    if (args[0] == "--version")
    {
        std::cout << "tessik-cli " << JUCE_APPLICATION_VERSION_STRING << "\n";
        return 0;
    }

    if (args[0] == "--help" || args[0] == "-h")
    {
        std::cout << usageText;
        return 0;
    }

    return usageError();
}
