// The assistant's face for each mood and animation frame.
#include <gtest/gtest.h>
#include "assistant/Kaomoji.h"

// Idle gives one face at every frame, while Thinking and Playing cycle. Frame 6 repeats frame 2,
// and negative frames wrap, so -1 matches frames 1 and 3, and -3 matches frame 1.
TEST (Kaomoji, FacesByMoodAndFrame)
{
    using M = Kaomoji::Mood;
    auto utf8 = [] (const char* s) { return juce::String::fromUTF8 (s); };

    struct Case { M mood; int frame; const char* face; };
    const Case cases[] {
        { M::Idle, 0, u8"(\u30fb_\u30fb)" },      { M::Idle, 7, u8"(\u30fb_\u30fb)" },
        { M::Thinking, 0, u8"(\u30fb_\u30fb)" },  { M::Thinking, 1, u8"(\u30fbo\u30fb)" },
        { M::Thinking, 2, u8"(\u30fb\u25e1\u30fb)" }, { M::Thinking, 3, u8"(\u30fbo\u30fb)" },
        { M::Thinking, 6, u8"(\u30fb\u25e1\u30fb)" }, { M::Thinking, -1, u8"(\u30fbo\u30fb)" },
        { M::Playing, 0, u8"\u266a(\u30fb\u03c9\u30fb)" }, { M::Playing, 1, u8"(\u30fb\u03c9\u30fb)\u266a" },
        { M::Playing, 4, u8"\u266a(\u30fb\u03c9\u30fb)" }, { M::Playing, -3, u8"(\u30fb\u03c9\u30fb)\u266a" },
        { (M) 7, 2, u8"(\u30fb_\u30fb)" },
    };
    // On failure, the message gives the mood as a number and the frame.
    for (const auto& c : cases)
        EXPECT_EQ (Kaomoji::face (c.mood, c.frame), utf8 (c.face)) << (int) c.mood << " frame " << c.frame;

    // Every character of every face, each once.
    const auto all = Kaomoji::allCharacters();
    for (auto c : utf8 (u8"(\u30fb_o\u25e1\u03c9\u266a)"))
        EXPECT_TRUE (all.containsChar (c)) << juce::String::toHexString ((int) c);
    EXPECT_EQ (all.length(), 8);
}
