#pragma once

#include "engine/AudioUnits.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

class ProjectModel;

// The sidebar panel that shows and edits the selected clip: gain, fades, source
// offset, loop, reverse, warp, transpose and normalize. Writes through the
// model's clip operations. Message thread only.
class ClipInspector : public juce::Component
{
public:
    explicit ClipInspector (ProjectModel& model);
    ~ClipInspector() override;

    std::function<void()> onChange;

    static constexpr double gainFloorDb = AudioUnits::gainDisplayFloorDb;

    void setClip (int clipId);
    bool hasClip() const noexcept { return clipId >= 0; }
    int getClipId() const noexcept { return clipId; }

    // Re-reads the shown clip into the controls (after an undo, a drag, a menu item, a plan).
    void reload();

    // Linear gain <-> the gain slider's decibels, -60 dB standing for silence.
    static double gainToSliderDb (double gain);
    static double sliderDbToGain (double db);

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    ProjectModel& model;
    int clipId = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClipInspector)
};
