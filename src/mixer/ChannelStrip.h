#pragma once

#include "look/UndoGesture.h"
#include "mixer/EqCurve.h"
#include "look/TessikLNF.h"
#include "mixer/LevelMeter.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <limits>

class ProjectModel;
class AudioEngine;

// One mixer channel: EQ curve and knobs, pan, mute, solo, fader and meter of a
// track, or of the master. The fader and its box read in dB while the model keeps
// the linear gain. When the strip is short the EQ gives way first (smaller knob
// rows, then the curve folds away) so the fader keeps its travel. A refresh never
// writes to the model and repaints only the controls whose values changed; the
// meter is fed by the mixer's one timer and repaints only itself, and only when
// what it draws moved. Message thread only.
class ChannelStrip : public juce::Component
{
public:
    ChannelStrip (ProjectModel& model, AudioEngine& engine, int trackId, bool isMaster);
    ~ChannelStrip() override;

    // Knob and fader ranges (the model's setters accept at least these).
    static constexpr double eqRangeDb = 18.0;
    static constexpr double eqStepDb = 0.1;
    static constexpr double midFreqMin = 100.0, midFreqMax = 8000.0, midFreqSkewMid = 1000.0;
    static constexpr double volMax = 2.0, volStep = 0.01;
    static constexpr double volDefault = 1.0, panDefault = 0.0, eqDefault = 0.0;
    static constexpr double panStep = 0.01;

    // Meter ballistics: a new peak shows at once and falls by 15 % per tick; below
    // restLevel the meter is at rest.
    static constexpr float meterDecay = 0.85f;
    static constexpr float restLevel = 1.0e-4f;

    // Layout, in pixels. Two knob rows: LOW MID HIGH, then FREQ and PAN.
    static constexpr int margin = 6, nameHeight = 18, gap = 4, curveHeight = 70, minCurveHeight = 36,
                         knobRowHeight = 54, minKnobRowHeight = 42, knobCaptionHeight = 10, buttonRowHeight = 22,
                         meterWidth = 12, scaleWidth = 24, faderBoxHeight = 16;
    // Below this height the fader would shrink to a thumb without travel; the mixer
    // scrolls vertically instead.
    static constexpr int minFaderHeight = 110;
    static constexpr int minHeight = 2 * margin + nameHeight + gap + 2 * minKnobRowHeight + gap + buttonRowHeight
                                   + gap + minFaderHeight;
    // The marks beside the fader, in dB (the bottom one is -inf).
    static constexpr double scaleMarksDb[] = { 6.0, 0.0, -6.0, -12.0, -24.0, -48.0 };

    // Texts of the knobs' and fader's boxes, and what typed text means.
    static juce::String panText (double pan);           // L50, C, R50
    static double panFromText (const juce::String&);    // L50, r20, C, -50
    static juce::String freqText (double hz);           // 850 Hz, 2.50 kHz
    static double freqFromText (const juce::String&);   // 2.5k, 2500, 2.5 kHz
    static juce::String eqText (double db);             // +3.0 dB

    void refresh();
    juce::ValueTree getNode() const;
    double getNodeDb (const juce::Identifier& property) const;
    void setEq (int band, double db);
    void setMidFreq (double hz);

    // One meter tick: reads the engine's peak since the last read; repaints the
    // meter area only when its drawn height changed. True when it repainted.
    bool updateMeter();
    float getMeterLevel() const noexcept { return juce::jmax (level[0], level[1]); }
    juce::Rectangle<int> getMeterArea() const noexcept { return meter.getBounds(); }
    LevelMeter& getMeter() noexcept { return meter; }
    bool isCurveShown() const noexcept { return curve.isVisible(); }
    // Height in pixels of the bar drawn for a level in a meter area of the given height.
    static int meterBarHeight (float level, int areaHeight);

    int getTrackId() const noexcept { return trackId; }
    bool isMasterStrip() const noexcept { return master; }
    EqCurve& getEqCurve() noexcept { return curve; }
    juce::Slider& getLowKnob() noexcept { return lowKnob; }
    juce::Slider& getMidKnob() noexcept { return midKnob; }
    juce::Slider& getHighKnob() noexcept { return highKnob; }
    juce::Slider& getMidFreqKnob() noexcept { return midFreqKnob; }
    juce::Slider& getPanKnob() noexcept { return panKnob; }
    juce::Slider& getFader() noexcept { return fader; }
    juce::TextButton& getMuteButton() noexcept { return muteButton; }
    juce::TextButton& getSoloButton() noexcept { return soloButton; }
    juce::Label& getNameLabel() noexcept { return nameLabel; }
    // Where the fader's scale puts a gain, in the strip's coordinates.
    int faderY (double gain) const;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    // The strip's knobs and toggles. Mute and solo show their own on-colours
    // (orange, yellow) rather than the accent every other toggle uses, so the two
    // states read apart at a glance; knobs fill their small cells instead of
    // keeping the default 10-pixel padding, which leaves a dot in a 30-pixel cell.
    struct StripLNF : public TessikLNF
    {
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool highlighted, bool down) override;
        // Knob value boxes are narrow: a smaller font keeps the unit in view.
        juce::Font getLabelFont (juce::Label&) override;
        void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                               float startAngle, float endAngle, juce::Slider&) override;
    };

    void setUpKnob (juce::Slider&, double minimum, double maximum, double step, int boxWidth, bool editable);
    void sendVolume (double value);
    void sendPan (double value);

    ProjectModel& model;
    UndoGesture gesture { model };   // a drag is one undo step
    AudioEngine& engine;
    const int trackId;
    const bool master;

    juce::SharedResourcePointer<StripLNF> stripLnf;
    juce::Label nameLabel;
    EqCurve curve;
    juce::Slider lowKnob, midKnob, highKnob, midFreqKnob;
    juce::Label lowCaption { {}, "LOW" }, midCaption { {}, "MID" }, highCaption { {}, "HIGH" },
                freqCaption { {}, "FREQ" }, panCaption { {}, "PAN" };
    juce::Slider panKnob;
    juce::TextButton muteButton { "M" }, soloButton { "S" };
    juce::Slider fader;
    LevelMeter meter { true };
    juce::Rectangle<int> scaleArea;
    // The EQ values the curve was last asked to draw (NaN: never).
    std::array<double, 4> drawnEq { std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0, 0.0 };
    float level[2] { 0.0f, 0.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelStrip)
};
