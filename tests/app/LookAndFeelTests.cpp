/*
 * Checks the application's look-and-feel by painting into off-screen images and reading pixels
 * back: button faces for the plain, toggled, hovered and pressed states, the alpha of enabled and
 * disabled button text, the exact theme colours and the colours mapped onto toolkit widgets, and
 * which label fonts are kept. Each test starts its own GUI initialiser and look-and-feel; the two
 * helpers attach the look-and-feel to a button only for one paint and detach it before returning.
 */
#include <gtest/gtest.h>
#include "look/TessikLNF.h"
#include "look/Theme.h"

namespace
{
// Paints a text button into an image and reads the face colour at its centre,
// away from the text and the outline.
juce::Colour paintedFace (juce::TextButton& button, TessikLNF& lnf, bool highlighted, bool down)
{
    // Attached before painting so the button's colours are looked up through this look-and-feel,
    // and detached after the paint so the button keeps no pointer to it once the test ends.
    button.setLookAndFeel (&lnf);
    button.setBounds (0, 0, 80, 30);
    // The last argument clears the image to transparent, so a pixel nothing painted reads as alpha
    // 0.
    juce::Image image (juce::Image::ARGB, 80, 30, true);
    juce::Graphics g (image);
    lnf.drawButtonBackground (g, button, button.findColour (juce::TextButton::buttonColourId), highlighted, down);
    button.setLookAndFeel (nullptr);
    // (10, 15) sits on the button's vertical centre, 10 pixels in from the left: inside the face,
    // clear of the outline at the edge and left of a label centred in 80 pixels.
    return image.getPixelAt (10, 15);
}

// One step of slack per channel absorbs rounding in the blending; alpha is not compared.
bool near (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) <= 1 && std::abs (a.getGreen() - b.getGreen()) <= 1
        && std::abs (a.getBlue() - b.getBlue()) <= 1;
}

// Fraction of the text colour's alpha that ends up in the painted glyph pixels.
float maxTextAlpha (juce::TextButton& button, TessikLNF& lnf)
{
    button.setLookAndFeel (&lnf);
    button.setBounds (0, 0, 120, 30);
    juce::Image image (juce::Image::ARGB, 120, 30, true);
    juce::Graphics g (image);
    // Only the text is drawn, onto a transparent image, so the strongest alpha anywhere is the
    // text colour's alpha at a fully covered glyph pixel.
    lnf.drawButtonText (g, button, false, false);
    button.setLookAndFeel (nullptr);
    int maxA = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 120; ++x)
            maxA = std::max (maxA, (int) image.getPixelAt (x, y).getAlpha());
    // Scaled to 0..1: a strongest alpha of 102 gives 0.4.
    return (float) maxA / 255.0f;
}
} // namespace

TEST (LookAndFeel, ButtonFacesFollowToggleHoverAndPress)
{
    juce::ScopedJuceInitialiser_GUI init;
    TessikLNF lnf;

    juce::TextButton plain ("Play");
    plain.setColour (juce::TextButton::buttonColourId, Theme::hot);
    // A plain button's face is exactly the button colour it was given.
    EXPECT_TRUE (near (paintedFace (plain, lnf, false, false), Theme::hot));

    juce::TextButton toggled ("Loop");
    toggled.setColour (juce::TextButton::buttonColourId, Theme::hot);
    toggled.setToggleState (true, juce::dontSendNotification);
    EXPECT_TRUE (near (paintedFace (toggled, lnf, false, false), Theme::accent))
        << "an on toggle draws the accent whatever its own colour";

    juce::TextButton pressed ("Stop");
    auto face = paintedFace (pressed, lnf, true, true);
    // Both flags set: pressed wins over hovered, giving panel2 darkened by 0.2. A button with no
    // colour of its own is drawn from panel2.
    EXPECT_TRUE (near (face, Theme::panel2.darker (0.2f)));
    EXPECT_LT (face.getPerceivedBrightness(), Theme::panel2.getPerceivedBrightness())
        << "pressed and hovered reads darker, not brighter";

    juce::TextButton hovered ("Add");
    // Hover alone brightens the same base by 0.12.
    EXPECT_TRUE (near (paintedFace (hovered, lnf, true, false), Theme::panel2.brighter (0.12f)));
}

TEST (LookAndFeel, DisabledButtonTextIsFortyPercent)
{
    juce::ScopedJuceInitialiser_GUI init;
    TessikLNF lnf;

    // Four wide capitals give strokes thick enough for some pixel to be fully covered, so the
    // strongest alpha is the text colour's own.
    juce::TextButton enabled ("MMMM");
    juce::TextButton disabled ("MMMM");
    disabled.setEnabled (false);

    // The tolerance of 0.02 is about five alpha steps out of 255.
    EXPECT_NEAR (maxTextAlpha (enabled, lnf), 1.0f, 0.02f);
    EXPECT_NEAR (maxTextAlpha (disabled, lnf), 0.4f, 0.02f);
}

TEST (LookAndFeel, ThemeColoursAndWidgetMapping)
{
    juce::ScopedJuceInitialiser_GUI init;
    TessikLNF lnf;

    struct Case { juce::Colour colour; juce::uint32 argb; };
    // Each theme colour is pinned to its exact ARGB value, so changing a constant fails here.
    const Case theme[] = {
        { Theme::bg, 0xff0e0f13 },     { Theme::panel, 0xff171922 }, { Theme::panel2, 0xff1f2230 },
        { Theme::line, 0xff2a2e3e },   { Theme::txt, 0xffe7e9f0 },   { Theme::dim, 0xff8b90a6 },
        { Theme::accent, 0xff6c5ce7 }, { Theme::accent2, 0xff00d2a8 }, { Theme::warn, 0xffffd166 },
        { Theme::hot, 0xffff6b6b },
    };
    for (auto& c : theme)
        EXPECT_EQ (c.colour.getARGB(), c.argb);

    EXPECT_EQ (lnf.findColour (juce::TextButton::buttonOnColourId), Theme::accent);
    EXPECT_EQ (lnf.findColour (juce::TextButton::textColourOnId), juce::Colours::white);
    EXPECT_EQ (lnf.findColour (juce::Slider::trackColourId), Theme::accent.withAlpha (0.5f));
    // Compared as a raw ARGB value because this colour is none of the theme constants.
    EXPECT_EQ (lnf.findColour (juce::TextEditor::backgroundColourId).getARGB(), 0xff0c0d12u);

    // Labels keep the sizes and weights they were given; the rest get the house font.
    juce::Label plain ("l", "text");
    // A label left with its default font is given the house font: 13 pixels high and not bold.
    EXPECT_FLOAT_EQ (lnf.getLabelFont (plain).getHeight(), 13.0f);
    EXPECT_FALSE (lnf.getLabelFont (plain).isBold());
    struct Given { float height; int style; };
    // A larger bold, a smaller bold and a small plain font all keep their height and weight.
    for (auto given : { Given { 17.0f, juce::Font::bold }, Given { 12.0f, juce::Font::bold }, Given { 9.0f, juce::Font::plain } })
    {
        juce::Label label ("l", "text");
        label.setFont (juce::Font (given.height, given.style));
        EXPECT_FLOAT_EQ (lnf.getLabelFont (label).getHeight(), given.height);
        EXPECT_EQ (lnf.getLabelFont (label).isBold(), given.style == juce::Font::bold);
    }

    // A menu's text stays in the house font, whatever the toolkit gave it.
    juce::ComboBox menu;
    menu.setSize (80, 32);
    // The combo box's text is a label child the toolkit creates; each one found is set to 27
    // pixels and must still be reported as 13.
    for (auto* child : menu.getChildren())
        if (auto* text = dynamic_cast<juce::Label*> (child))
        {
            text->setFont (juce::Font (27.0f));
            EXPECT_FLOAT_EQ (lnf.getLabelFont (*text).getHeight(), 13.0f);
        }
}
