#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

// A thin bar between two panes that the user drags to share the space. It only
// reports: onDragStart fires at the press, onDrag gets the distance from where the drag began (the owner limits
// and lays out), onDragEnd fires once when the button is released (the owner
// keeps the size). Message thread only.
class Divider : public juce::Component
{
public:
    // vertical: a bar standing between a left and a right pane (dragged sideways).
    explicit Divider (bool vertical);

    static constexpr int thickness = 5;

    std::function<void()> onDragStart;
    std::function<void (int delta)> onDrag;
    std::function<void()> onDragEnd;

    bool isVertical() const noexcept { return vertical; }

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override { repaint(); }
    void mouseExit (const juce::MouseEvent&) override { repaint(); }

private:
    const bool vertical;
    bool dragging = false;
    int lastDelta = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Divider)
};
