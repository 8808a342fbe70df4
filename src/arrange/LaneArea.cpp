#include "arrange/LaneArea.h"
#include "arrange/TimelineComponent.h"

LaneArea::LaneArea (TimelineComponent& owner) : timeline (owner) {}
juce::Colour LaneArea::autoColour (const juce::String&) { return juce::Colours::white; }
double LaneArea::autoValueAt (const TimelineComponent&, int, double) { return 0.0; }
double LaneArea::autoValueToY (const TimelineComponent&, int, double) { return 0.0; }
void LaneArea::paint (juce::Graphics&) {}
void LaneArea::paintAutomation (juce::Graphics&) {}
void LaneArea::mouseDown (const juce::MouseEvent&) {}
void LaneArea::mouseDrag (const juce::MouseEvent&) {}
void LaneArea::mouseUp (const juce::MouseEvent&) {}
void LaneArea::mouseDoubleClick (const juce::MouseEvent&) {}
void LaneArea::itemDragEnter (const SourceDetails&) { dragOver = true; }
void LaneArea::itemDragExit (const SourceDetails&) { dragOver = false; }
void LaneArea::itemDropped (const SourceDetails&) { dragOver = false; }
void LaneArea::dropDescription (const juce::var&, juce::Point<int>) {}
