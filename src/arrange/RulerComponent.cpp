#include "arrange/RulerComponent.h"
#include "arrange/TimelineComponent.h"

RulerComponent::RulerComponent (TimelineComponent& owner) : timeline (owner) {}
int RulerComponent::markerLabelWidth (int numCharacters) { return juce::jmax (24, 7 * numCharacters + 12); }
void RulerComponent::paint (juce::Graphics&) {}
void RulerComponent::mouseDown (const juce::MouseEvent&) {}
void RulerComponent::mouseDrag (const juce::MouseEvent&) {}
void RulerComponent::mouseUp (const juce::MouseEvent&) {}
void RulerComponent::mouseDoubleClick (const juce::MouseEvent&) {}
void RulerComponent::applyMarkerRename (int, int, const juce::String&) {}
