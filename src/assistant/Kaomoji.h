#pragma once

#include <juce_core/juce_core.h>

// The assistant's face: a small text that changes with its mood and frame.
namespace Kaomoji
{
    enum class Mood { Idle = 0, Thinking = 1, Playing = 2 };

    juce::String face (Mood mood, int frame);

    // Every character any face uses, for checking that a font can draw them.
    juce::String allCharacters();
} // namespace Kaomoji
