#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ProjectModel;

// The notes of one clip's melody on a pitch-by-time grid: move, resize, add and
// delete notes; extract, audition, synthesise and clear. The layout stays fixed
// from a press to its release. Message thread only.
class PianoRoll : public juce::Component
{
public:
    explicit PianoRoll (ProjectModel& model);
    ~PianoRoll() override;

    struct Layout
    {
        int lowPitch = 0, highPitch = 0;
        int top = 32;
        int left = 56;
        double totalBeats = 1.0;
        float rowHeight = 1.0f;
        float pixelWidth = 1.0f;
    };

    void setClip (int clipId);
    int getClipId() const noexcept { return clipId; }
    void refresh();
    juce::String currentPreset() const;

    static int pitchClassForKey (const juce::String& key);
    static juce::String noteName (int pitch);
    static double beatToX (const Layout&, double beat);
    static double xToBeat (const Layout&, double x);
    static double pitchToY (const Layout&, int pitch);
    static int yToPitch (const Layout&, double y);
    static double snap (double beat);

    bool computeLayout (Layout&) const;
    int noteAt (const Layout&, double x, double y) const;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

private:
    ProjectModel& model;
    int clipId = -1;
    int selectedNote = -1;
    int dragMode = 0;
    double grabOffset = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PianoRoll)
};
