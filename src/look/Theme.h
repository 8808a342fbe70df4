#pragma once

#include <juce_graphics/juce_graphics.h>

// The one dark colour theme every view paints with.
namespace Theme
{
const juce::Colour bg      { 0xff0e0f13 };
const juce::Colour panel   { 0xff171922 };
const juce::Colour panel2  { 0xff1f2230 };
const juce::Colour line    { 0xff2a2e3e };
const juce::Colour txt     { 0xffe7e9f0 };
const juce::Colour bright  { 0xffffffff };   // icons under the pointer
const juce::Colour dim     { 0xff8b90a6 };
const juce::Colour accent  { 0xff6c5ce7 };
const juce::Colour accent2 { 0xff00d2a8 };
const juce::Colour warn    { 0xffffd166 };
const juce::Colour hot     { 0xffff6b6b };

// Inside of input fields: combo boxes, text editors, slider troughs.
const juce::Colour field   { 0xff0c0d12 };
} // namespace Theme
