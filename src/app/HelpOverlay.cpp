#include "app/HelpOverlay.h"

HelpOverlay::HelpOverlay() { setVisible (false); }
HelpOverlay::~HelpOverlay() {}
void HelpOverlay::toggle() { setVisible (! isVisible()); }
juce::String HelpOverlay::reference() { return {}; }
void HelpOverlay::paint (juce::Graphics&) {}
void HelpOverlay::resized() {}
void HelpOverlay::mouseDown (const juce::MouseEvent&) {}
