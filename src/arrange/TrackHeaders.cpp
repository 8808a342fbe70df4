#include "arrange/TrackHeaders.h"
#include "arrange/TimelineComponent.h"

TrackHeaders::TrackHeaders (TimelineComponent& owner) : timeline (owner) {}
void TrackHeaders::paint (juce::Graphics&) {}
void TrackHeaders::mouseDown (const juce::MouseEvent&) {}
