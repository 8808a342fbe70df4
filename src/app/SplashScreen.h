#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The start-up overlay: logo, name, the assistant face and a loading bar for
// about two seconds, then a fade; a click fades it at once. Message thread only.
class SplashScreen : public juce::Component,
                     private juce::Timer
{
public:
    SplashScreen();
    ~SplashScreen() override;

    static constexpr int holdTicks = 65;
    static constexpr float fadeStep = 0.06f;

    static void drawLogo (juce::Graphics&, juce::Rectangle<float> square);

    static constexpr int timerHz = 30;
    static constexpr const char* creditText = "made for techno producers  \u00b7  v0.1.0-alpha";

    bool isDismissing() const noexcept { return dismissing; }
    float getLoaded() const noexcept { return loaded; }
    int getFrame() const noexcept { return frame; }

    // Where paint() puts the logo and the loading bar in a component of this size.
    static juce::Rectangle<float> logoBounds (int width, int height);
    static juce::Rectangle<float> loadingBarBounds (int width, int height);
    float getAlpha() const noexcept { return alpha; }
    int getTicks() const noexcept { return ticks; }

    // One 30 Hz tick; public so tests can step it.
    void timerCallback() override;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    const juce::Colour glow { 49, 255, 122 };
    int ticks = 0;
    int frame = 0;
    float alpha = 1.0f;
    float loaded = 0.0f;
    bool dismissing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SplashScreen)
};
