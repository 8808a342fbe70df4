// tessik-plugin-scan FORMAT SEARCHPATH IDENTIFIER...
// Loads each plugin, prepares it and runs one block, printing for each a
// "begin\tID" line before touching it and then "ok\t<description XML, base64>"
// for every plugin it holds, or "fail\tREASON". A plugin that crashes or hangs this program leaves its
// begin line unanswered; the caller lists it as failed and goes on without it.
#include "engine/PluginCatalog.h"
#include <iostream>

namespace
{
    void say (const juce::String& kind, const juce::String& text)
    {
        std::cout << kind << '\t' << text.replaceCharacters ("\t\n\r", "   ") << '\n' << std::flush;
    }

    // Every plugin of the file (or URI): loaded, prepared, one block run. Each
    // that works is printed as it is done; the error of the last that did not.
    juce::String tryPlugin (juce::AudioPluginFormatManager& manager, juce::AudioPluginFormat& format,
                            const juce::String& id)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, id);
        if (found.isEmpty())
            return "not a plugin";

        juce::String lastError;
        int loaded = 0;
        for (auto* description : found)
        {
            juce::String error;
            auto instance = manager.createPluginInstance (*description, 44100.0, 512, error);
            if (instance == nullptr)
            {
                lastError = error.isNotEmpty() ? error : juce::String ("cannot be loaded");
                continue;
            }

            const int channels = juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels(), 1);
            instance->prepareToPlay (44100.0, 512);
            juce::AudioBuffer<float> buffer (channels, 512);
            buffer.clear();
            juce::MidiBuffer midi;
            instance->processBlock (buffer, midi);
            instance->releaseResources();

            // The description as loaded, with the channel counts filled in.
            instance->fillInPluginDescription (*description);
            say ("ok", juce::Base64::toBase64 (description->createXml()->toString (
                           juce::XmlElement::TextFormat().singleLine().withoutHeader())));
            ++loaded;
        }
        return loaded > 0 ? juce::String() : lastError;
    }
}

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: tessik-plugin-scan FORMAT SEARCHPATH IDENTIFIER...\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioPluginFormatManager manager;
    PluginCatalog::addFormats (manager);

    const auto formatName = juce::String::fromUTF8 (argv[1]);
    juce::AudioPluginFormat* format = nullptr;
    for (int i = 0; i < manager.getNumFormats(); ++i)
        if (manager.getFormat (i)->getName() == formatName)
            format = manager.getFormat (i);
    if (format == nullptr)
    {
        std::cerr << "tessik-plugin-scan: unknown format " << argv[1] << "\n";
        return 2;
    }
    // Loads the folders' descriptions (LV2 finds its plugins by URI through them).
    format->searchPathsForPlugins (juce::FileSearchPath (juce::String::fromUTF8 (argv[2])), true, false);

    for (int i = 3; i < argc; ++i)
    {
        const auto id = juce::String::fromUTF8 (argv[i]);
        say ("begin", id);
        if (const auto error = tryPlugin (manager, *format, id); error.isNotEmpty())
            say ("fail", error);
    }
    return 0;
}
