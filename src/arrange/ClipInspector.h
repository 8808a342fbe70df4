#pragma once

#include "engine/AudioUnits.h"
#include "look/UndoGesture.h"
#include "model/ProjectModel.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

// The sidebar panel that shows and edits the selected clip: gain, fades, source
// offset, loop, reverse, warp, transpose and normalize. Each control writes only
// its own property through the model's clip operations. The panel listens to
// the model and re-reads the shown clip when a change names its track (or the
// library, for its title), so an undo, a drag, a menu item or an assistant plan
// shows with the next notification. Message thread only.
class ClipInspector : public juce::Component,
                      public ProjectModel::Listener
{
public:
    explicit ClipInspector (ProjectModel& model);
    ~ClipInspector() override;

    std::function<void()> onChange;

    static constexpr double gainFloorDb = AudioUnits::gainDisplayFloorDb;
    static constexpr double gainMaxDb = 6.0;
    static constexpr double fadeStep = 0.05;
    static constexpr double minSourceOffsetRange = 64.0;
    static constexpr int transposeRange = 24;     // the model's limit, in semitones

    void setClip (int clipId);
    bool hasClip() const noexcept { return clipId >= 0; }
    int getClipId() const noexcept { return clipId; }

    // Re-reads the shown clip into the controls.
    void reload();
    // Reloads when the change may touch the shown clip: its track's clips (a
    // move names the track it left), the library, the tracks or the document.
    void projectChanged (const ProjectChange&) override;

    // Linear gain <-> the gain slider's decibels, -60 dB standing for silence.
    static double gainToSliderDb (double gain);
    static double sliderDbToGain (double db);

    // Warp box item ids: 1 "Off", 2 "Re-pitch", 3 "Stretch (to tempo)".
    static int warpItemForMode (const juce::String& warpMode);
    static juce::String warpModeForItem (int itemId);

    // "kick  (drums)", "kick", or "Clip 7" for a clip without a named library sample.
    static juce::String titleFor (int clipId, const juce::ValueTree& sample);

    juce::String getTitle() const { return title.getText(); }
    bool controlsShown() const { return gainSlider.isVisible(); }

    // The controls, for tests and the window harness.
    juce::Slider& getGainSlider() noexcept { return gainSlider; }
    juce::Slider& getFadeInSlider() noexcept { return fadeInSlider; }
    juce::Slider& getFadeOutSlider() noexcept { return fadeOutSlider; }
    juce::Slider& getSourceOffsetSlider() noexcept { return sourceOffsetSlider; }
    juce::Slider& getTransposeSlider() noexcept { return transposeSlider; }
    juce::ToggleButton& getLoopToggle() noexcept { return loopToggle; }
    juce::ToggleButton& getReverseToggle() noexcept { return reverseToggle; }
    juce::TextButton& getNormalizeButton() noexcept { return normalizeButton; }
    juce::ComboBox& getWarpBox() noexcept { return warpBox; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void setupSlider (juce::Label& label, juce::Slider& slider, double minimum, double maximum, double step,
                      const juce::String& suffix);
    void setControlsVisible (bool shouldShow);
    void readControls();
    void edited();

    ProjectModel& model;
    UndoGesture gesture { model };   // a slider drag is one undo step
    int clipId = -1;
    juce::ValueTree shownClip;   // the CLIP node on show; invalid while it is missing
    int shownTrackId = -1;       // the track it was on when last read

    juce::Label title { "title", "No clip selected" };
    juce::Label gainLabel { "gainLabel", "gain" };
    juce::Slider gainSlider;
    juce::Label fadeInLabel { "fadeInLabel", "fade in" };
    juce::Slider fadeInSlider;
    juce::Label fadeOutLabel { "fadeOutLabel", "fade out" };
    juce::Slider fadeOutSlider;
    juce::Label sourceOffsetLabel { "sourceOffsetLabel", "src offset" };
    juce::Slider sourceOffsetSlider;
    juce::ToggleButton loopToggle { "loop" };
    juce::ToggleButton reverseToggle { "reverse" };
    juce::TextButton normalizeButton { "Normalize" };
    juce::Label warpLabel { "warpLabel", "warp" };
    juce::ComboBox warpBox;
    juce::Label transposeLabel { "transposeLabel", "transpose" };
    juce::Slider transposeSlider;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClipInspector)
};
