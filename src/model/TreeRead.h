#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Readers for project-tree properties. After a load every property holds the
// text it had in the file, and a damaged file can hold anything, so every
// reader converts on read: numbers from numeric values or numeric text, flags
// from bools, numbers or "true"/"false" text. A missing property, text that is
// not a number, binary data, NaN and infinities all read as the default, so no
// non-finite value ever reaches the render plan.
namespace TreeRead
{
    // Parses the whole of `text` (surrounding blanks allowed) as a decimal number.
    bool parseNumber (const juce::String& text, double& result);

    double toDouble (const juce::var& v, double defaultValue);
    int toInt (const juce::var& v, int defaultValue);
    juce::int64 toInt64 (const juce::var& v, juce::int64 defaultValue);
    bool toBool (const juce::var& v, bool defaultValue);

    double readDouble (const juce::ValueTree& node, const juce::Identifier& property, double defaultValue = 0.0);
    int readInt (const juce::ValueTree& node, const juce::Identifier& property, int defaultValue = 0);
    juce::int64 readInt64 (const juce::ValueTree& node, const juce::Identifier& property, juce::int64 defaultValue = 0);
    bool readBool (const juce::ValueTree& node, const juce::Identifier& property, bool defaultValue = false);
    juce::String readString (const juce::ValueTree& node, const juce::Identifier& property,
                             const juce::String& defaultValue = {});

    // readDouble limited to [minimum, maximum].
    double readClamped (const juce::ValueTree& node, const juce::Identifier& property,
                        double defaultValue, double minimum, double maximum);
} // namespace TreeRead
