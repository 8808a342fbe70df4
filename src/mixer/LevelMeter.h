#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A horizontal bar meter (the toolbar's output level). Repaints only when the
// drawn width changes. Message thread only.
class LevelMeter : public juce::Component
{
public:
    LevelMeter() = default;

    void setLevel (float newLevel);
    float getLevel() const noexcept { return level; }

    void paint (juce::Graphics&) override;

private:
    float level = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};
