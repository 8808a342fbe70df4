#pragma once

#include "arrange/ClipComponent.h"
#include "arrange/LaneArea.h"
#include "arrange/RulerComponent.h"
#include "arrange/TrackHeaders.h"
#include "model/ProjectModel.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class AudioEngine;
class MelodyTools;

// The arrangement: ruler, track headers, the lane area holding one clip component
// per clip, and two scroll bars. Owns what they share: the beat <-> pixel mapping,
// scroll, zoom, snap, the clip selection, the paste target, automation mode and
// target, the move-review highlight and the polled playhead. Gestures end in one
// model operation each. It listens to the model and reconciles what a change
// names: a clip component lives as long as its clip, only the lanes whose clips
// changed are read again, and only the areas that changed are repainted.
// Message thread only.
class TimelineComponent : public juce::Component,
                          public ProjectModel::Listener,
                          private juce::Timer,
                          private juce::ScrollBar::Listener
{
public:
    TimelineComponent (ProjectModel& model, AudioEngine& engine, MelodyTools& melodyTools);
    ~TimelineComponent() override;

    std::function<void()> onAutomationChanged;
    std::function<void (int)> onClipSelected;

    static constexpr int laneHeight = 66;
    static constexpr int clipHeight = 65;
    static constexpr int minClipWidth = 8;
    static constexpr int headerWidth = 130;
    static constexpr int rulerHeight = 28;
    static constexpr int scrollBarThickness = 14;
    // A quarter pixel per beat shows 512 bars in 512 px of lanes.
    static constexpr double minPixelsPerBeat = 0.25;
    static constexpr double maxPixelsPerBeat = 120.0;
    static constexpr int beatsPerBar = 4;
    static constexpr double minContentBeats = 64.0;
    static constexpr double contentTailBeats = 8.0;
    static constexpr double scrollLeadInBeats = 4.0;

    //==============================================================================
    // Coordinates: x is measured from the left edge of the lane area (and ruler).
    double xToBeat (double x) const;
    double beatToX (double beat) const;
    double snapBeat (double beat) const;
    double getPixelsPerBeat() const noexcept { return pixelsPerBeat; }
    double getScrollBeats() const noexcept   { return scrollBeats; }
    double getScrollY() const noexcept       { return scrollY; }
    int getLaneHeight() const noexcept       { return laneHeight; }
    double currentPlayheadBeats() const noexcept { return playheadBeats; }
    double getSnap() const noexcept          { return snap; }

    // A tree colour: eight hexadecimal digits AARRGGBB; empty text gives the fallback.
    static juce::Colour colourFromHex (const juce::String& text, juce::Colour fallback);

    int getNumTracks() const;
    // False for a muted track, and for every track but the soloed ones while any is soloed.
    bool isTrackHeard (int trackId) const noexcept { return unheardTracks.count (trackId) == 0; }
    int trackIdForIndex (int row) const;
    juce::Colour trackColour (int row) const;
    double contentBeats() const;
    int contentHeight() const;

    ProjectModel& getModel() noexcept { return model; }
    AudioEngine& getEngine() noexcept { return engine; }
    LaneArea& getLaneArea() noexcept  { return lanes; }
    RulerComponent& getRuler() noexcept { return ruler; }
    TrackHeaders& getHeaders() noexcept { return headers; }
    juce::ScrollBar& getHorizontalScrollBar() noexcept { return hScroll; }
    juce::ScrollBar& getVerticalScrollBar() noexcept   { return vScroll; }

    //==============================================================================
    // View control
    void zoom (double factor);
    // Zooms holding the beat at x (lane coordinates) where it is.
    void zoomAroundX (double factor, double x);
    // Zooms holding the playhead in place when it is in view, else the view's centre.
    void zoomAroundPlayhead (double factor);
    // The whole song, from beat 0 to the last clip's bar, fills the lane width.
    void zoomToFit();
    double songEndBeats() const;
    void scrollBy (double beats);
    void scrollToBeat (double beat);
    void setScrollY (double pixels);
    void setSnap (double beats);

    // Transport links (delegate to the engine)
    void setLoopEnabled (bool shouldLoop);
    void setLoopRegion (double a, double b);
    bool isLoopEnabled() const;
    double loopStartBeats() const;
    double loopEndBeats() const;
    void seekToX (double x);

    //==============================================================================
    // Selection
    void selectClip (int clipId);
    // Shift-click adds a clip, Ctrl-click toggles it; the rest of the selection stays.
    void addToSelection (int clipId);
    void toggleInSelection (int clipId);
    bool isSelected (int clipId) const { return selection.count (clipId) > 0; }
    // The clips whose bounds meet the area (lane coordinates), plus `base`.
    void selectClipsInArea (juce::Rectangle<int> area, const std::set<int>& base);
    juce::Array<int> selectionArray() const;
    void deselectAll();
    void selectAllClips();
    int selectionCount() const noexcept { return (int) selection.size(); }
    int getSelectedClipId() const noexcept { return selectedClipId; }
    const std::set<int>& getSelection() const noexcept { return selection; }

    // Edit commands
    // The distance between a group and its duplicate: from the bar its first
    // clip starts in to the end of the bar its last clip ends in (whole snap
    // steps when the snap is longer than a bar, the exact span with snapping off).
    double repeatPeriod (const juce::Array<int>& clipIds) const;
    // Copies of the selection right after it, on the grid; the copies become the selection.
    void duplicateSelection();
    void repeatSelection (int times);
    // As many copies as fit before the beat (the end of a bar, the loop end).
    void repeatSelectionUpTo (double endBeat);
    // The "Repeat" dialog: a number of times, up to a bar, or to the loop end.
    void showRepeatDialog();
    void applyRepeatDialog (int result, int mode, const juce::String& value);
    // An asynchronous dialog's text field takes the typing as it opens.
    static void focusDialogField (juce::AlertWindow&, const juce::String& name);
    void splitSelectedAtPlayhead();
    void mergeSelectedClips();
    void removeSelectedClip();
    void copySelected();
    void cutSelected();
    void pasteClip();
    void setPasteTarget (int row, double beat);
    int getPasteTrackIndex() const noexcept { return pasteTrackIndex; }
    double getPasteBeat() const noexcept     { return pasteBeat; }
    void removeTrackAtIndex (int row);
    void dropSampleAt (int sampleId, int row, double beat);

    // Called by a clip component when its drag ends.
    void commitClipMove (int clipId, int row, double beat);
    void commitClipResize (int clipId, double newLenBeats);
    void commitClipTrimLeft (int clipId, double deltaBeats);
    void commitClipFades (int clipId, double fadeIn, double fadeOut);

    // A multiple selection dragged by one of its clips: the others follow the
    // preview, the move is clamped so the group stays on the tracks and after
    // beat 0, and the release moves them all in one step.
    bool isGroupDrag (int leaderId) const { return selection.size() > 1 && selection.count (leaderId) > 0; }
    void previewGroupMove (int leaderId, int& rowDelta, double& beatDelta);
    void commitGroupMove (int leaderId, int rowDelta, double beatDelta);
    int rowForTrack (int trackId) const;

    // A clip's press ended without a commit: runs a refresh deferred during the
    // press and puts the clip back where the tree has it.
    void clipDragFinished (int clipId);
    // A clip component was pressed or released (or deleted while pressed).
    void clipPressChanged (bool isDown) noexcept { pressedClips += isDown ? 1 : -1; }

    // The clip context menu's dispatcher (TimelineClipMenu.cpp).
    void clipMenuAction (int clipId, int itemId);
    void applyClipMenuItem (int clipId, int itemId);

    // Shows a clip's menu; when empty the menu pops up asynchronously at the
    // pointer. Tests set it to see which menu a press opened without a window.
    std::function<void (ClipComponent&, const juce::PopupMenu&)> clipMenuPresenter;

    // Clip menu items that are also window commands print their key beside the
    // name. The window answers from its command table (this room cannot see it);
    // unset or empty means the item shows no key.
    enum class ClipMenuKey { split, copy, cut, merge, remove, duplicate };
    std::function<juce::String (ClipMenuKey)> clipMenuKeyText;

    //==============================================================================
    // Automation
    void setAutomationMode (bool shouldBeOn);
    void toggleAutomation() { setAutomationMode (! automationMode); }
    bool isAutomationMode() const noexcept { return automationMode; }
    void setAutoTarget (const juce::String& name);
    juce::String getAutoTarget() const { return autoTarget; }

    // Markers: the "New section" dialog at the snapped beat under x.
    void addMarkerAtX (double x);
    // Its completion: adds the marker when the result is 1 and the name not empty.
    void applyNewMarker (int result, const juce::String& name, double beat);

    // Move review highlight
    void highlightRegion (const juce::Array<int>& trackIds, double a, double b);
    void clearHighlight();
    bool isHighlightActive() const noexcept { return highlightActive; }
    const juce::Array<int>& getHighlightTracks() const noexcept { return highlightTracks; }
    double getHighlightStart() const noexcept { return highlightStart; }
    double getHighlightEnd() const noexcept   { return highlightEnd; }

    //==============================================================================
    // Reconciles what the change names: keeps the component of every clip that
    // still exists, updates the changed ones, adds and removes the rest, and
    // repaints the old and new areas of what changed. A document change starts
    // afresh. Deferred while a clip is pressed, so its gesture is never lost.
    void projectChanged (const ProjectChange&) override;
    // The same for every lane: reads the whole arrangement again.
    void refreshClips();
    // Repositions the clip components and updates the scroll bars.
    void layoutChildren();
    const std::vector<std::unique_ptr<ClipComponent>>& getClipComponents() const noexcept { return clips; }
    ClipComponent* findClipComponent (int clipId) const;

    // What the last reconcile repainted, in this component's coordinates.
    const juce::RectangleList<int>& getLastChangeRepaint() const noexcept { return lastChangeRepaint; }

    // juce::Component
    void resized() override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void mouseMagnify (const juce::MouseEvent&, float scaleFactor) override;

    // While playing, the view pages along with the playhead (on by default).
    void setFollowPlayhead (bool shouldFollow) noexcept { followPlayhead = shouldFollow; }
    bool isFollowingPlayhead() const noexcept { return followPlayhead; }

    // Grid lines and ruler labels thin out as the zoom goes down: the beats
    // between lines, and the bars between numbered bars.
    double gridStepBeats() const noexcept;
    int labelStepBars() const noexcept;

    // The 30 Hz playhead poll; public so tests can drive it.
    void timerCallback() override;

    // What the last playhead poll marked for repainting, in this component's
    // coordinates (empty when the playhead had not moved).
    const juce::RectangleList<int>& getLastPlayheadRepaint() const noexcept { return lastPlayheadRepaint; }
    bool isRefreshPending() const noexcept { return refreshPending; }

private:
    // The clips of one lane as last read: their ids and where the last one ends.
    struct LaneClips
    {
        std::vector<int> clipIds;
        double endBeats = 0.0;
    };

    void scrollBarMoved (juce::ScrollBar*, double newRangeStart) override;
    void repaintPlayheadAt (double beats);
    // Reads which tracks are heard; repaints the rows and clips whose state changed.
    void readHeardTracks();
    double visibleBeats() const;

    // fullRead: every lane, the rows, names and markers, whatever the change names.
    void reconcile (const ProjectChange&, bool fullRead);
    // Reads which track each row shows; returns the first row that shows
    // another track than before (or none any more), -1 when none does.
    int readRows();
    void readSampleNames();
    void readLane (const juce::ValueTree& track, std::unordered_set<int>& seen);
    ClipComponent::Data readClip (const juce::ValueTree& clip, juce::Colour colour, double bpm) const;
    void addClipView (int clipId, int trackId, const ClipComponent::Data&);
    void removeClipView (int clipId);
    // Drops what is gone from the selection; true when the primary clip went.
    bool pruneSelection();
    void repaintMarkers();
    void repaintTrackRows (const std::set<int>& trackIds, bool headersToo, bool lanesToo);
    bool anyClipPressed() const noexcept { return pressedClips > 0; }
    // Ends an edit made here: every view hears of it at once, and a clip whose
    // gesture the model refused is put back from the tree.
    void settle (int clipId = -1);
    juce::Rectangle<int> clipBounds (const ClipComponent&) const;
    juce::Rectangle<int> rowArea (int row, int width) const;
    // Moves a component to where its data puts it, repainting its old and new areas.
    void placeClip (ClipComponent&, bool lookChanged);
    // Repaints an area of the lanes and notes it in lastChangeRepaint.
    void repaintLanes (juce::Rectangle<int> area);
    // Keeps the scroll positions within the content; true when one had to move.
    bool clampScroll();
    void updateScrollBars();

    ProjectModel& model;
    AudioEngine& engine;
    MelodyTools& melodyTools;   // the clip menu's vocal and melody tools

    RulerComponent ruler { *this };
    TrackHeaders headers { *this };
    LaneArea lanes { *this };
    juce::ScrollBar hScroll { false };
    juce::ScrollBar vScroll { true };
    std::vector<std::unique_ptr<ClipComponent>> clips;
    std::unordered_map<int, size_t> clipIndex;              // clip id -> index in clips
    std::unordered_map<int, LaneClips> laneClips;           // by track id
    std::unordered_map<int, int> rowOfTrack;                // track id -> row
    std::vector<int> trackOrder;                            // track id by row
    std::unordered_map<int, juce::String> sampleNames;      // sample id -> library name
    std::vector<double> drawnMarkerBeats;

    int selectedClipId = -1;
    std::set<int> selection;
    bool automationMode = false;
    juce::String autoTarget { "gain" };
    juce::Array<int> highlightTracks;
    double highlightStart = 0.0;
    double highlightEnd = 0.0;
    bool highlightActive = false;
    double pixelsPerBeat = 24.0;
    double scrollBeats = 0.0;
    double scrollY = 0.0;
    double snap = 1.0;
    double playheadBeats = 0.0;
    bool followPlayhead = true;
    std::unordered_set<int> unheardTracks;
    int pasteTrackIndex = -1;
    double pasteBeat = 0.0;

    int pressedClips = 0;
    bool refreshPending = false;                 // a change arrived while a clip was pressed
    ProjectChange deferredChange;                // what it named
    bool deferredFullRead = false;
    juce::RectangleList<int> lastPlayheadRepaint;
    juce::RectangleList<int> lastChangeRepaint;

    JUCE_DECLARE_WEAK_REFERENCEABLE (TimelineComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimelineComponent)
};
