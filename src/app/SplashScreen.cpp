/*
 * Draws and animates the start-up overlay from one 30 Hz timer. Each tick advances the tick count,
 * the face frame and the loading fraction, then repaints. Once the hold time passes or a click
 * arrives, each tick lowers the alpha until the component hides itself. paint places everything by
 * the component's size through logoBounds and loadingBarBounds, and drawLogo is static so the same
 * mark can also be drawn as the window icon.
 */
#include "app/SplashScreen.h"
#include "look/TessikLNF.h"
#include "look/Theme.h"
#include "assistant/Kaomoji.h"
#include <cmath>

SplashScreen::SplashScreen()
{
    // Clicks on the splash itself dismiss it; it has no children to reach.
    setInterceptsMouseClicks (true, false);
    setOpaque (true);
    startTimerHz (timerHz);
}

SplashScreen::~SplashScreen()
{
    stopTimer();
}

void SplashScreen::mouseDown (const juce::MouseEvent&)
{
    // Only sets the flag; the fade itself starts on the next timer tick.
    dismissing = true;
}

void SplashScreen::timerCallback()
{
    ++ticks;
    // The face changes every third tick, about ten times a second at 30 Hz.
    if (ticks % 3 == 0)
        ++frame;

    // The bar fills over 60 ticks, two seconds at 30 Hz, then stays at 1.
    loaded = juce::jmin (1.0f, (float) ticks / 60.0f);
    repaint();

    // With holdTicks at 65 the fade starts on tick 66, just after the bar is full.
    if (ticks > holdTicks)
        dismissing = true;

    if (dismissing)
    {
        // At 0.06 a tick, alpha reaches zero after about 17 ticks, a little over half a second;
        // jmax keeps the value given to setAlpha from going negative.
        alpha -= fadeStep;
        setAlpha (juce::jmax (0.0f, alpha));
        // Fading, it is no longer opaque: what lies under it shows through.
        setOpaque (false);
        if (alpha <= 0.0f)
        {
            // With the timer stopped no further tick lowers alpha, so the hidden component stays
            // hidden.
            stopTimer();
            setVisible (false);
        }
    }
}

juce::Rectangle<float> SplashScreen::logoBounds (int width, int height)
{
    const float w = (float) width, h = (float) height;
    // The side is 11% of the width, held between 84 and 132 px: 1000 px wide gives 110, and 600 px
    // gives 66, raised to 84.
    const float s = juce::jlimit (84.0f, 132.0f, w * 0.11f);
    return { w / 2.0f - s / 2.0f, h * 0.3f, s, s };
}

juce::Rectangle<float> SplashScreen::loadingBarBounds (int width, int height)
{
    const float w = (float) width, h = (float) height;
    // 45% of the width up to 240 px, e.g. 180 px in a 400 px component.
    const float b = juce::jmin (240.0f, w * 0.45f);
    return { w / 2.0f - b / 2.0f, h * 0.74f, b, 4.0f };
}

void SplashScreen::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();

    g.setGradientFill (juce::ColourGradient (juce::Colour (16, 17, 23), 0.0f, 0.0f,
                                             juce::Colour (5, 6, 8), 0.0f, (float) h, false));
    g.fillAll();

    const auto logo = logoBounds (w, h);
    drawLogo (g, logo);

    const float s = logo.getWidth();
    const juce::Rectangle<float> nameBox (0.0f, logo.getBottom() + 18.0f, (float) w, 40.0f);
    g.setColour (Theme::txt);
    // The name's size follows the logo: a 110 px logo gives 33, held between 26 and 40.
    g.setFont (juce::Font (juce::jlimit (26.0f, 40.0f, s * 0.3f), juce::Font::bold));
    g.drawText ("Tessik", nameBox, juce::Justification::centredTop, false);

    // The face sits between 3 and 9 px below the name, stepping with the frame counter.
    const float bob = 6.0f + 3.0f * std::sin ((float) frame * 0.5f);
    const juce::Rectangle<float> faceBox (0.0f, nameBox.getBottom() + bob, (float) w, 26.0f);
    g.setColour (glow);
    g.setFont (TessikLNF::faceFont (20.0f));
    g.drawText (Kaomoji::face (Kaomoji::Mood::Playing, frame), faceBox, juce::Justification::centredTop, false);

    const auto bar = loadingBarBounds (w, h);
    g.setColour (juce::Colour (28, 31, 40));
    g.fillRoundedRectangle (bar, 2.0f);
    g.setColour (glow);
    g.fillRoundedRectangle (bar.withWidth (bar.getWidth() * loaded), 2.0f);

    const juce::Rectangle<float> creditBox (0.0f, bar.getBottom() + 12.0f, (float) w, 18.0f);
    g.setColour (Theme::dim);
    g.setFont (juce::Font (11.0f));
    g.drawText (juce::String::fromUTF8 (creditText), creditBox, juce::Justification::centredTop, false);
}

void SplashScreen::drawLogo (juce::Graphics& g, juce::Rectangle<float> r)
{
    const float c = r.getWidth() * 0.22f;
    g.setGradientFill (juce::ColourGradient (juce::Colour (26, 28, 38), 0.0f, r.getY(),
                                             juce::Colour (10, 11, 16), 0.0f, r.getBottom(), false));
    g.fillRoundedRectangle (r, c);
    g.setColour (juce::Colours::white.withAlpha (0.06f));
    g.drawRoundedRectangle (r, c, 1.0f);

    const auto i = r.reduced (r.getWidth() * 0.16f);
    // Five bars each 13% of the inner height, with four gaps of 7.5%, fill 95% of it.
    const float t = i.getHeight() * 0.13f;
    const float gap = i.getHeight() * 0.075f;

    struct Bar { float width; juce::Colour colour; };
    const Bar bars[] {
        { 1.0f,  juce::Colour (108, 92, 231) },
        { 0.62f, juce::Colour (0, 210, 168) },
        { 0.86f, juce::Colour (255, 209, 102) },
        { 0.46f, juce::Colour (255, 107, 107) },
        { 0.74f, juce::Colour (0, 210, 168) },
    };

    float y = i.getY();
    for (const auto& b : bars)
    {
        g.setColour (b.colour);
        g.fillRoundedRectangle (i.getX(), y, i.getWidth() * b.width, t, t * 0.32f);
        y += t + gap;
    }

    const float x = i.getX() + i.getWidth() * 0.52f;
    g.setColour (juce::Colours::white.withAlpha (0.85f));
    g.fillRect (x - 0.8f, i.getY() - 0.4f * t, 1.6f, 0.4f * t + i.getHeight());
    // The dot, 0.56 bar thicknesses wide, is centred 0.42 thicknesses above the inner top, so it
    // caps the upper end of the line.
    g.fillEllipse (x - 0.28f * t, i.getY() - 0.7f * t, 0.56f * t, 0.56f * t);
}
