// The splash screen's timing and picture, the help card, and the face font.
#include <gtest/gtest.h>
#include "app/HelpOverlay.h"
#include "app/Commands.h"
#include "app/SplashScreen.h"
#include "look/TessikLNF.h"
#include "look/Theme.h"
#include "assistant/Kaomoji.h"
#include "common/UiTestSupport.h"
#include <ft2build.h>
#include FT_FREETYPE_H

namespace
{
// Runs the splash's 30 Hz timer by hand.
void tick (SplashScreen& splash, int n)
{
    for (int i = 0; i < n; ++i)
        splash.timerCallback();
}
} // namespace

TEST (Splash, HoldsFor66TicksThenFadesOver17)
{
    SplashScreen splash;
    splash.setBounds (0, 0, 1200, 720);
    splash.setVisible (true);

    // Fully opaque from the start until the 66th tick begins the fade (2.2 s).
    tick (splash, 65);
    EXPECT_FALSE (splash.isDismissing());
    EXPECT_FLOAT_EQ (splash.getAlpha(), 1.0f);
    EXPECT_FLOAT_EQ (splash.getLoaded(), 1.0f);
    EXPECT_EQ (splash.getFrame(), 21);

    tick (splash, 16);
    EXPECT_TRUE (splash.isDismissing());
    EXPECT_TRUE (splash.isVisible()) << "still fading";
    EXPECT_NEAR (splash.getAlpha(), 0.04f, 1.0e-4f);
    tick (splash, 1);
    EXPECT_FALSE (splash.isVisible()) << "gone 17 ticks (0.57 s) after the hold";
}

TEST (Splash, AClickStartsTheFadeAtOnce)
{
    SplashScreen splash;
    splash.setBounds (0, 0, 800, 600);
    splash.setVisible (true);
    tick (splash, 10);
    splash.mouseDown (UiTest::at (splash, 400, 300));
    tick (splash, 1);
    EXPECT_TRUE (splash.isDismissing());
    EXPECT_LT (splash.getAlpha(), 1.0f);
    tick (splash, 16);
    EXPECT_FALSE (splash.isVisible());
}

TEST (Splash, PaintsTheLogoAndTheLoadingBar)
{
    SplashScreen splash;
    splash.setBounds (0, 0, 1200, 720);
    tick (splash, 30);   // half loaded
    const auto image = UiTest::paint (splash);
    UiTest::saveScreenshot (image, "splash");

    // The logo's first bar (full width, purple) and fourth bar (red), inside the square.
    const auto logo = SplashScreen::logoBounds (1200, 720);
    ASSERT_EQ (logo.getWidth(), 132.0f);
    const auto inner = logo.reduced (logo.getWidth() * 0.16f);
    const float t = inner.getHeight() * 0.13f, gap = inner.getHeight() * 0.075f;
    auto barCentreY = [&] (int bar) { return juce::roundToInt (inner.getY() + bar * (t + gap) + t / 2); };
    EXPECT_TRUE (UiTest::near (UiTest::pixel (image, juce::roundToInt (inner.getRight() - 4), barCentreY (0)), juce::Colour (108, 92, 231)));
    EXPECT_TRUE (UiTest::near (UiTest::pixel (image, juce::roundToInt (inner.getX() + 4), barCentreY (3)), juce::Colour (255, 107, 107)));
    // Past the fourth bar's 46 % the background of the logo shows.
    EXPECT_FALSE (UiTest::near (UiTest::pixel (image, juce::roundToInt (inner.getX() + inner.getWidth() * 0.7f), barCentreY (3)),
                                juce::Colour (255, 107, 107), 30));

    // The loading bar is filled in green for half its width.
    const auto bar = SplashScreen::loadingBarBounds (1200, 720);
    const int y = juce::roundToInt (bar.getCentreY());
    EXPECT_TRUE (UiTest::near (UiTest::pixel (image, juce::roundToInt (bar.getX() + bar.getWidth() * 0.25f), y), juce::Colour (49, 255, 122), 6));
    EXPECT_TRUE (UiTest::near (UiTest::pixel (image, juce::roundToInt (bar.getX() + bar.getWidth() * 0.75f), y), juce::Colour (28, 31, 40), 6));

    // The face shows in the glow colour under the name.
    const juce::Rectangle<int> faceArea (0, juce::roundToInt (logo.getBottom() + 18 + 40), 1200, 40);
    EXPECT_GT (UiTest::countNear (image, faceArea, juce::Colour (49, 255, 122), 40), 20);
}

TEST (Help, CardLayoutClicksAndText)
{
    HelpOverlay help;
    help.setBounds (0, 0, 600, 400);
    EXPECT_EQ (help.getCardBounds(), juce::Rectangle<int> (100, 40, 400, 320)) << "inset by 100 and 40 on 600 x 400";
    help.setBounds (0, 0, 1200, 720);
    EXPECT_EQ (help.getCardBounds(), juce::Rectangle<int> (200, 72, 800, 576));

    help.toggle();
    ASSERT_TRUE (help.isVisible());
    const auto image = UiTest::paint (help);
    UiTest::saveScreenshot (image, "help-overlay");
    // Dimmed outside the card, the card itself in the panel colour at its edge.
    EXPECT_NEAR (UiTest::pixel (image, 50, 50).getAlpha(), 0.55 * 255.0, 2.0);
    EXPECT_TRUE (UiTest::near (UiTest::pixel (image, 205, 300), Theme::panel));

    // A click inside the card keeps the overlay, one outside closes it.
    help.mouseDown (UiTest::at (help, 600, 300));
    EXPECT_TRUE (help.isVisible());
    help.mouseDown (UiTest::at (help, 50, 50));
    EXPECT_FALSE (help.isVisible());

    help.toggle();
    help.getCloseButton().triggerClick();
    UiTest::pumpFor (20);
    EXPECT_FALSE (help.isVisible());

    help.toggle();
    EXPECT_FALSE (help.keyPressed (UiTest::key ('/', false, true, '?'))) << "the window's keys pass through";
    EXPECT_TRUE (help.keyPressed (UiTest::key (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (help.isVisible());
}

TEST (Help, ReferenceTextLinesUpInColumns)
{
    const auto lines = juce::StringArray::fromLines (HelpOverlay::reference());
    const juce::StringArray headings {
        "TRANSPORT", "VIEWS", "EDIT / FILE", "TIMELINE NAVIGATION", "CLIP EDITING (Arrange view)", "AUTOMATION (Arrange view)",
        "CLIP INSPECTOR (left sidebar, when a clip is selected)", "LIBRARY (left sidebar)", "MIXER (Mix view)",
        "EFFECTS (FX view)", "TECHNO BUTTON (toolbar)",
        "BRAIN SUGGESTIONS (Suggest button)", "ASSISTANT (bottom panel)", "VOCAL TOOLS (right-click a vocal clip)",
        "MELODY AND SYNTH (Notes view, or right-click a clip)", "REFERENCE IMPORT (Import menu)"
    };

    // Headings in order, each after a blank line.
    int at = -1;
    for (auto& h : headings)
    {
        const int i = lines.indexOf (h, false, at + 1);
        ASSERT_GT (i, at) << h;
        if (at >= 0)
            EXPECT_TRUE (lines[i - 1].isEmpty()) << h;
        at = i;
    }

    // A row's description starts in column 24 (27 among the vocal tools).
    auto descriptionColumn = [&] (const juce::String& key)
    {
        for (auto& l : lines)
            if (l.startsWith ("  " + key + " "))
                return l.length() - l.substring (2 + key.length()).trimStart().length();
        return -1;
    };
    EXPECT_EQ (descriptionColumn ("Space"), 24);
    EXPECT_EQ (descriptionColumn ("Ctrl+Shift+Z / Ctrl+Y"), 24);
    EXPECT_EQ (descriptionColumn ("Click a marker label"), 24);
    EXPECT_EQ (descriptionColumn ("Trim to vocal"), 27);
    EXPECT_EQ (descriptionColumn ("Transcribe lyrics (chop)"), 27);
}

// Every key of the window's command table has its row, printed as the table
// prints it, and no row names a key the table does not have.
TEST (Help, KeysComeFromTheCommandTable)
{
    const auto lines = juce::StringArray::fromLines (HelpOverlay::reference());
    auto rowFor = [&] (const juce::String& keys)
    {
        for (auto& l : lines)
            if (l.startsWith ("  " + keys + " "))
                return l;
        return juce::String();
    };

    for (auto& info : Commands::all())
    {
        if (info.keys.empty() || info.id == Commands::copy || info.id == Commands::cut)
            continue;
        EXPECT_TRUE (rowFor (Commands::keysText (info.id)).isNotEmpty()) << info.name << ": " << Commands::keysText (info.id);
    }
    EXPECT_TRUE (rowFor ("Ctrl+C / Ctrl+X").contains ("Copy / cut")) << "copy and cut share a row";
    EXPECT_TRUE (rowFor ("Ctrl+Z").contains ("Undo"));
    EXPECT_TRUE (rowFor ("S").contains ("Split"));
    EXPECT_TRUE (rowFor ("? / F1").isNotEmpty());

    // Every character is what was meant: the arrow is one character, not its bytes
    // read one by one.
    const auto text = HelpOverlay::reference();
    EXPECT_TRUE (text.containsChar ((juce::juce_wchar) 0x21c4));
    for (auto c : text)
        EXPECT_FALSE (c >= 0x80 && c < 0x100) << "a byte of UTF-8 shown as a character: " << (int) c;

    // The old spelling of the modifier is gone with the old hand-written rows.
    EXPECT_FALSE (HelpOverlay::reference().contains ("Cmd"));
}

TEST (FaceFont, HasAGlyphForEveryFaceCharacter)
{
    // JUCE resolves the family to the installed font...
    EXPECT_TRUE (juce::Font::findAllTypefaceNames().contains (TessikLNF::faceFontName))
        << "install fonts-unifont (scripts/setup)";
    EXPECT_EQ (TessikLNF::faceFont (14.0f).getTypefacePtr()->getName(), TessikLNF::faceFontName);

    // ... and the font file maps every face character to a real glyph, not to
    // the missing-glyph box.
    FT_Library library = nullptr;
    ASSERT_EQ (FT_Init_FreeType (&library), 0);
    FT_Face face = nullptr;
    ASSERT_EQ (FT_New_Face (library, TessikLNF::faceFontFile, 0, &face), 0) << TessikLNF::faceFontFile;

    const auto characters = Kaomoji::allCharacters();
    ASSERT_GE (characters.length(), 8);
    for (auto c : characters)
        EXPECT_NE (FT_Get_Char_Index (face, (FT_ULong) c), 0u) << "no glyph for U+" << juce::String::toHexString ((int) c);

    // The check can fail: a character outside the font has no glyph.
    EXPECT_EQ (FT_Get_Char_Index (face, (FT_ULong) 0x1F600), 0u);

    FT_Done_Face (face);
    FT_Done_FreeType (library);
}
