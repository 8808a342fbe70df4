#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class TimelineComponent;

// The column left of the lanes: per track the colour strip, name, remove glyph
// and solo / mute buttons. Message thread only.
class TrackHeaders : public juce::Component
{
public:
    explicit TrackHeaders (TimelineComponent& owner);

    static constexpr int stripWidth = 5;
    static constexpr int removeZoneWidth = 24;

    // Element rectangles relative to a row's top, for a header of this width.
    static juce::Rectangle<int> nameBounds (int width);
    static juce::Rectangle<int> removeBounds (int width);
    static juce::Rectangle<int> soloBounds();
    static juce::Rectangle<int> muteBounds();

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    TimelineComponent& timeline;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackHeaders)
};
