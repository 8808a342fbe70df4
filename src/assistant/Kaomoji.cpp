/*
 * Picks the assistant's face text for a mood and animation frame from fixed face tables, and
 * gathers every distinct character those faces use so a caller can check them against a font.
 */
#include "assistant/Kaomoji.h"

namespace
{
    const char* const idleFace = u8"(\u30fb_\u30fb)";
    const char* const thinkingFaces[] = { u8"(\u30fb_\u30fb)", u8"(\u30fbo\u30fb)", u8"(\u30fb\u25e1\u30fb)", u8"(\u30fbo\u30fb)" };
    const char* const playingFaces[] = { u8"\u266a(\u30fb\u03c9\u30fb)", u8"(\u30fb\u03c9\u30fb)\u266a" };
}

juce::String Kaomoji::face (Mood mood, int frame)
{
    // The double modulo maps any frame, negatives included, into 0 to 3. For example, frame -1
    // gives ((-1 % 4) + 4) % 4 = 3, and frame 9 gives 1.
    const int k = ((frame % 4) + 4) % 4;

    switch (mood)
    {
        case Mood::Thinking: return juce::String::fromUTF8 (thinkingFaces[k]);
        // There are only two playing faces, so k % 2 alternates them on each frame.
        case Mood::Playing:  return juce::String::fromUTF8 (playingFaces[k % 2]);
        case Mood::Idle:
        default:             return juce::String::fromUTF8 (idleFace);
    }
}

juce::String Kaomoji::allCharacters()
{
    juce::String all;
    // The loops cover every mood and all four frame values that face can tell apart, adding each
    // character only once.
    for (auto mood : { Mood::Idle, Mood::Thinking, Mood::Playing })
        for (int frame = 0; frame < 4; ++frame)
            for (auto c : face (mood, frame))
                if (! all.containsChar (c))
                    all += juce::String::charToString (c);
    return all;
}
