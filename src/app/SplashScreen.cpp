#include "app/SplashScreen.h"

SplashScreen::SplashScreen() { setVisible (false); }
SplashScreen::~SplashScreen() { stopTimer(); }
void SplashScreen::drawLogo (juce::Graphics&, juce::Rectangle<float>) {}
void SplashScreen::timerCallback() {}
void SplashScreen::paint (juce::Graphics&) {}
void SplashScreen::mouseDown (const juce::MouseEvent&) { dismissing = true; setVisible (false); }
