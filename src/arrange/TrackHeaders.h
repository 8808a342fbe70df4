#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class TimelineComponent;

// The column left of the lanes: per track the colour strip, name, remove glyph
// and solo / mute buttons. Message thread only.
class TrackHeaders : public juce::Component
{
public:
    explicit TrackHeaders (TimelineComponent& owner);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    TimelineComponent& timeline;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackHeaders)
};
