#pragma once

#include "engine/LoadedSample.h"
#include <juce_gui_basics/juce_gui_basics.h>

class TimelineComponent;

// One clip on the lanes: body, waveform overview, fades, label, warp badge,
// selection outline and edge grips. Moves, trims, resizes and fades with a live
// preview and one model commit on release; opens the clip menu. Lives as long as
// its clip does: the timeline updates it in place, so its waveform columns
// survive edits of other clips. Message thread only.
class ClipComponent : public juce::Component
{
public:
    ClipComponent (TimelineComponent& owner, int clipId);
    ~ClipComponent() override;

    enum DragMode { moveMode = 0, trimStartMode = 1, resizeEndMode = 2, fadeInMode = 3, fadeOutMode = 4 };

    static constexpr int handleZone = 14;
    static constexpr int fadeZoneWidth = 16;
    static constexpr int edgeZoneWidth = 8;
    static constexpr int dragThreshold = 3;

    // What the clip shows, as the timeline reads it from the tree.
    struct Data
    {
        int sampleId = 0;
        double start = 0.0, length = 1.0, fadeIn = 0.0, fadeOut = 0.0, srcOffset = 0.0, srcLen = 0.0;
        bool loop = false, warp = false, reverse = false;
        double gain = 1.0;
        juce::Colour colour { juce::Colours::grey };
        juce::String label;
        LoadedSample::Ptr sample;
        // Source tempo over project tempo while the clip is warped (1 when it plays
        // its sample as it is): the waveform and the resize preview follow it.
        double playRatio = 1.0;
    };

    // Takes the data; true when any of it differs from what was shown. Repaints
    // nothing itself: the timeline repaints the areas that changed.
    bool setData (const Data&);
    double getPlayRatio() const noexcept { return playRatio; }

    // The track whose lane the clip sits in.
    void setTrackId (int id) noexcept { trackId = id; }
    int getTrackId() const noexcept { return trackId; }
    void setSelected (bool shouldBeSelected);
    bool isSelected() const noexcept { return selected; }

    int getClipId() const noexcept { return clipId; }
    int getSampleId() const noexcept { return sampleId; }
    double getStartBeats() const noexcept { return start; }
    double getLenBeats() const noexcept { return length; }
    double getFadeIn() const noexcept { return fadeIn; }
    double getFadeOut() const noexcept { return fadeOut; }
    double getSrcOffset() const noexcept { return srcOffset; }
    double getSrcLen() const noexcept { return srcLen; }
    bool isLooping() const noexcept { return loop; }
    bool isWarped() const noexcept { return warp; }
    bool isReversed() const noexcept { return reverse; }
    double getGain() const noexcept { return gain; }
    // Where the name is drawn: pinned to the visible left edge when the clip
    // starts left of the view, centred over the clip when all of it shows.
    juce::Rectangle<int> labelArea() const;
    const juce::String& getLabel() const noexcept { return label; }
    int getTargetRow() const noexcept { return targetRow; }

    // True from a press until its release: the timeline holds back changes meanwhile.
    bool isBeingDragged() const noexcept { return pressed; }

    // The drag zone under a point local to a clip of width w.
    static int modeForPos (int x, int y, int w);

    // Source frames per project beat for a sample at this rate: a warped clip
    // plays ratio times as many project beats per source beat.
    static double sourceFramesPerBeat (double sampleRate, double bpm, double ratio);
    // Length in project beats of the source as the clip plays it (1e9 without audio).
    double sourceLengthBeats() const;

    // Waveform columns computed since the zoom or the clip last changed.
    int numComputedColumns() const;

    // The clip menu for the clip's current state; its result goes to clipMenuAction.
    juce::PopupMenu buildContextMenu() const;
    void showContextMenu();

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    // Waveform columns at the current width and data; a column is computed the
    // first time it is painted and kept until the zoom or the clip changes.
    struct WaveColumns
    {
        const LoadedSample* sample = nullptr;
        int width = -1, height = -1;
        double length = 0, srcOffset = 0, srcLen = 0, framesPerBeat = 0, gain = 1.0;
        bool loop = false, reverse = false;
        std::vector<float> top, bottom;   // NaN: not computed yet
    };

    void paintWaveform (juce::Graphics&, int firstColumn, int endColumn);
    void prepareColumns();
    // The vertical span drawn in a column; empty past the end of an unlooped window.
    juce::Range<float> computeColumn (int column) const;
    void restorePressState();
    // Tells the timeline, which holds back its refreshes while any clip is pressed.
    void setPressed (bool isDown);

    TimelineComponent& timeline;
    const int clipId;
    int trackId = -1;
    int sampleId = 0;
    double start = 0.0;
    double length = 1.0;
    double fadeIn = 0.0;
    double fadeOut = 0.0;
    double srcOffset = 0.0;
    double srcLen = 0.0;
    bool loop = false;
    bool warp = false;
    bool reverse = false;
    double gain = 1.0;
    juce::Colour colour { juce::Colours::grey };
    juce::String label;
    LoadedSample::Ptr sample;
    bool selected = false;
    double playRatio = 1.0;
    WaveColumns columns;

    // What paint() would otherwise rebuild every time: the laid-out label and
    // the stroked outline.
    juce::GlyphArrangement labelGlyphs;
    juce::String labelGlyphsText;
    juce::Rectangle<int> labelGlyphsArea;
    juce::Path outline;
    juce::Rectangle<int> outlineSize;
    bool outlineSelected = false;

    int dragMode = moveMode;
    double grabOffset = 0.0;
    double pressStart = 0.0, pressLength = 0.0, pressSrcOffset = 0.0, pressSrcLen = 0.0;
    double previewStart = 0.0;
    double previewLength = 1.0;
    double previewFadeIn = 0.0, previewFadeOut = 0.0;
    int targetRow = 0;
    int pressRow = 0;
    bool toggledOnPress = false;
    bool selectAloneOnRelease = false;
    bool dragged = false;
    bool pressed = false;
    bool pressLoop = false;
    double pressFadeIn = 0.0, pressFadeOut = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClipComponent)
};
