#pragma once

#include <juce_core/juce_core.h>

#include <stdlib.h>

// ctest runs test processes side by side: a scratch folder picked by "first
// name that does not exist yet" can be picked by two processes at once, and
// one then deletes the other's files. mkdtemp creates the folder atomically.
inline juce::File makeUniqueTempFolder (const juce::String& prefix)
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile (prefix + "-XXXXXX").getFullPathName().toStdString();

    if (::mkdtemp (pattern.data()) == nullptr)
        return {};

    return juce::File (juce::String (pattern));
}
