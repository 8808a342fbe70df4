#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A horizontal bar meter (the toolbar's output level). Repaints only when the
// drawn width changes. Message thread only.
class LevelMeter : public juce::Component
{
public:
    LevelMeter() = default;

    static constexpr float cornerRadius = 3.0f;

    // Stores the level limited to 0..1 (non-finite reads as 0).
    void setLevel (float newLevel);
    float getLevel() const noexcept { return level; }

    // Width in pixels of the bar drawn for a level in a meter of the given width.
    static int barWidth (float level, int width);
    juce::int64 getRepaintCount() const noexcept { return repaints; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    float level = 0.0f;
    int drawnWidth = 0;
    juce::int64 repaints = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};
