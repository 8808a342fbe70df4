#pragma once

#include "look/UndoGesture.h"
#include "model/ProjectModel.h"
#include <juce_gui_basics/juce_gui_basics.h>

class MelodyTools;

// The notes of one clip's melody on a pitch-by-time grid: move, resize, add and
// delete notes; extract, audition, synthesise and clear. The layout stays fixed
// from a press to its release, so a note held at an edge cannot widen the grid
// under the pointer and run away. It listens to the model and refreshes only
// when a change names its clip's track. Message thread only.
class PianoRoll : public juce::Component,
                  public ProjectModel::Listener
{
public:
    PianoRoll (ProjectModel& model, MelodyTools& melodyTools);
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

    static constexpr double gridBeats = 0.25;        // a sixteenth
    static constexpr double newNoteBeats = 1.0;
    static constexpr double minResizeBeats = 0.125;
    static constexpr int pitchMargin = 2;
    static constexpr double edgeHitPixels = 2.0;
    static constexpr double resizeZonePixels = 6.0;

    void setClip (int clipId);
    int getClipId() const noexcept { return clipId; }
    int getSelectedNote() const noexcept { return selectedNote; }
    int getDragMode() const noexcept { return dragMode; }
    void refresh();
    void projectChanged (const ProjectChange&) override;
    juce::String currentPreset() const;

    static int pitchClassForKey (const juce::String& key);
    // The note name with its octave: 60 is "C4", 66 "F#4".
    static juce::String noteName (int pitch);
    static double beatToX (const Layout&, double beat);
    static double xToBeat (const Layout&, double x);
    static double pitchToY (const Layout&, int pitch);
    static int yToPitch (const Layout&, double y);
    static double snap (double beat);

    bool computeLayout (Layout&) const;
    int noteAt (const Layout&, double x, double y) const;

    juce::TextButton& getExtractButton() noexcept { return extractButton; }
    juce::TextButton& getSynthButton() noexcept { return synthButton; }
    juce::TextButton& getPreviewButton() noexcept { return previewButton; }
    juce::TextButton& getSubButton() noexcept { return subButton; }
    juce::TextButton& getClearButton() noexcept { return clearButton; }
    juce::ComboBox& getVoiceBox() noexcept { return voiceBox; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

private:
    bool hasClip() const;
    int noteCount() const;
    // The layout in force: the one frozen at the press while a gesture runs.
    bool currentLayout (Layout&) const;
    void updateControls();

    ProjectModel& model;
    UndoGesture gesture { model };   // a note's press to release is one undo step
    MelodyTools& melodyTools;
    int clipId = -1;
    int clipTrackId = -1;   // the track the clip was on when last read; -1 while it is missing
    int selectedNote = -1;
    int dragMode = 0;
    Layout layout;
    bool layoutFrozen = false;
    double grabOffset = 0.0;

    juce::TextButton extractButton { "Extract melody" };
    juce::TextButton synthButton { juce::CharPointer_UTF8 ("\xe2\x86\x92 Synth") };
    juce::TextButton previewButton { juce::CharPointer_UTF8 ("\xe2\x96\xb6") };
    juce::TextButton subButton { "+ Sub" };
    juce::TextButton clearButton { "Clear" };
    juce::ComboBox voiceBox;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PianoRoll)
};
