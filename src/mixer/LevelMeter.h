#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A stereo peak meter on the faders' dB scale (see GainScale): two bars, a
// peak-hold line per side that waits a second before it falls, and a clip light
// that stays lit from the first sample at or over 0 dBFS until it is clicked.
// Vertical in the mixer's strips, horizontal in the toolbar. It repaints only
// when something it draws moved by a pixel or the light changed, so a meter at
// rest costs nothing. Message thread only.
class LevelMeter : public juce::Component,
                   public juce::SettableTooltipClient
{
public:
    explicit LevelMeter (bool vertical = false);

    static constexpr float cornerRadius = 2.0f;
    static constexpr int clipLightSize = 6;   // along the meter's length
    static constexpr int holdTicks = 24;      // a second at the mixer's rate
    static constexpr float holdDecay = 0.8f;  // per tick once the hold is over
    static constexpr float restLevel = 1.0e-4f;
    // Marks drawn across the bars, in dB.
    static constexpr float scaleMarksDb[] = { 0.0f, -6.0f, -12.0f, -24.0f, -48.0f };
    // The bar's colour up to -6 dB, and above.
    static juce::Colour barColour();
    static juce::Colour hotColour() { return { 255, 170, 60 }; }

    // One tick: the levels to show now (limited to 0..2, non-finite reads as 0).
    // Raises the peak-hold lines and lights the clip light at 1.0 or more.
    void setLevels (float left, float right);
    void setLevel (float level) { setLevels (level, level); }
    float getLevel() const noexcept { return juce::jmax (level[0], level[1]); }
    float getLevel (int side) const noexcept { return level[side & 1]; }
    float getHold (int side) const noexcept { return hold[side & 1]; }
    bool isClipped() const noexcept { return clipped; }
    void resetClip();

    // Length in pixels of the bar drawn for a level along a meter of the given length.
    static int barLength (float level, int length);
    static int barWidth (float level, int width) { return barLength (level, width); }
    juce::Rectangle<int> getClipLightArea() const;
    juce::Rectangle<int> getBarArea (int side) const;
    juce::int64 getRepaintCount() const noexcept { return repaints; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    struct Drawn
    {
        int bar[2] { 0, 0 }, hold[2] { 0, 0 };
        bool clip = false;
        bool operator== (const Drawn& o) const noexcept
        {
            return bar[0] == o.bar[0] && bar[1] == o.bar[1] && hold[0] == o.hold[0] && hold[1] == o.hold[1]
                && clip == o.clip;
        }
    };
    Drawn measure() const;
    int length() const noexcept;
    void repaintIfMoved();

    const bool vertical;
    float level[2] { 0.0f, 0.0f }, hold[2] { 0.0f, 0.0f };
    int holdLeft[2] { 0, 0 };
    bool clipped = false;
    Drawn drawn;
    juce::int64 repaints = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};
