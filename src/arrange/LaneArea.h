#pragma once

#include "look/UndoGesture.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <set>
#include <vector>

class TimelineComponent;
class ClipComponent;

// The scrolling grid right of the track headers: parent of the clip components;
// draws grid, rows, markers, loop, automation, the review highlight and the
// playhead; edits automation in automation mode (the timeline repaints the row
// an edit changed when the model reports it); takes library drops.
// Message thread only.
class LaneArea : public juce::Component,
                 public juce::DragAndDropTarget
{
public:
    explicit LaneArea (TimelineComponent& owner);

    static constexpr int rowInset = 6;
    static constexpr int grabRadius = 6;
    static constexpr int removeRadius = 7;

    // The colour automation of this target is drawn in.
    static juce::Colour autoColour (const juce::String& target);
    // The value of the timeline's current target at y inside the row.
    static double autoValueAt (const TimelineComponent& timeline, int row, double y);
    // The y of a value of the current target inside the row.
    static double autoValueToY (const TimelineComponent& timeline, int row, double value);

    void paint (juce::Graphics&) override;
    // The review highlight and the playhead stay visible over the clips.
    void paintOverChildren (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    bool isInterestedInDragSource (const SourceDetails&) override { return true; }
    void itemDragEnter (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

    // The drop path without a drag: a description as the library gives it
    // (a file path string or a sample id) at a position in this component.
    void dropDescription (const juce::var& description, juce::Point<int> position);

    bool isDragOver() const noexcept { return dragOver; }
    juce::Rectangle<int> getSelectionBand() const noexcept { return band; }
    int getAutoDragRow() const noexcept { return autoDragRow; }
    int getAutoDragPoint() const noexcept { return autoDragPoint; }

private:
    void paintAutomation (juce::Graphics&);
    void paintCrossfades (juce::Graphics&);
    int rowAt (double y) const;
    // Index of the first point of the lane within radius pixels of p in x and y, or -1.
    int pointNear (int row, const juce::ValueTree& lane, juce::Point<float> p, float radius) const;

    TimelineComponent& timeline;
    bool dragOver = false;
    int autoDragRow = -1;
    int autoDragPoint = -1;
    std::unique_ptr<UndoGesture> gesture;   // a point's press to release is one undo step

    // The selection rectangle dragged over empty lane space, and the clips that
    // were selected before it when Shift or Ctrl was held.
    bool banding = false;
    juce::Point<int> bandStart;
    juce::Rectangle<int> band;
    std::set<int> bandBase;
    std::vector<const ClipComponent*> visibleClips;   // reused by every paint

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LaneArea)
};
