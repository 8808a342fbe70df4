#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class TimelineComponent;

// The strip above the lanes: bar numbers and beat ticks, loop region, section
// markers and the playhead; scrubs, drags out the loop, adds and renames
// markers. Keeps no document state. Message thread only.
class RulerComponent : public juce::Component
{
public:
    explicit RulerComponent (TimelineComponent& owner);

    static constexpr int markerTop = 14;
    static constexpr int markerHeight = 13;
    static constexpr int loopBandHeight = 12;
    static constexpr int playheadGrab = 7;

    // Width of a marker label for a name of this many characters.
    static int markerLabelWidth (int numCharacters);

    // The id of the first marker whose label is under the point, or -1. Labels
    // scrolled just off the left still count.
    int markerAtLabel (float x, float y) const;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    // The rename dialog (asynchronous) for a marker, and its completion: on OK an
    // empty text removes the marker, any other text renames it.
    void showMarkerDialog (int markerId, const juce::String& currentName);
    void applyMarkerRename (int markerId, int result, const juce::String& text);

    int getDragMode() const noexcept { return dragMode; }
    double getLoopAnchor() const noexcept { return loopAnchor; }

private:
    TimelineComponent& timeline;
    int dragMode = 0;
    double loopAnchor = 0.0;
    bool dragged = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RulerComponent)
};
