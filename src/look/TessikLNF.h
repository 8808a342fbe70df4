#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Maps the standard widget colours onto the theme and draws text buttons flat
// and rounded. Installed on the main component; children inherit it.
// Message thread only.
class TessikLNF : public juce::LookAndFeel_V4
{
public:
    TessikLNF();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getLabelFont (juce::Label&) override;

    // The face colour a text button is filled with; split out so the rule can be checked alone.
    static juce::Colour buttonFillColour (juce::Colour background, bool toggleOn, bool highlighted, bool down);

    static constexpr float cornerRadius = 6.0f;
    static constexpr float fontHeight = 13.0f;

    // The assistant's faces use characters the interface font lacks (katakana
    // middle dot, music note): they are drawn in Unifont, which scripts/setup
    // installs (fonts-unifont) and which has a glyph for every face character.
    static constexpr const char* faceFontName = "Unifont";
    static constexpr const char* faceFontFile = "/usr/share/fonts/opentype/unifont/unifont.otf";
    static juce::Font faceFont (float height);
    // A text button whose properties hold this flag shows its text in the face font.
    static constexpr const char* faceTextProperty = "faceText";
    // A label whose properties hold this flag is drawn in the font set on it.
    static constexpr const char* ownFontProperty = "ownFont";

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessikLNF)
};
