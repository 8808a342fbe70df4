#pragma once

#include "mixer/EqCurve.h"
#include <juce_gui_basics/juce_gui_basics.h>

class ProjectModel;
class AudioEngine;

// One mixer channel: EQ curve and knobs, pan, mute, solo, fader and meter of a
// track, or of the master. A refresh never writes to the model; the meter is fed
// by the mixer's one timer. Message thread only.
class ChannelStrip : public juce::Component
{
public:
    ChannelStrip (ProjectModel& model, AudioEngine& engine, int trackId, bool isMaster);
    ~ChannelStrip() override;

    void refresh();
    juce::ValueTree getNode() const;
    double getNodeDb (const juce::Identifier& property) const;
    void setEq (int band, double db);
    void setMidFreq (double hz);

    // One meter tick: reads the engine's peak since the last read; repaints the
    // meter area only when its drawn height changed. True when it repainted.
    bool updateMeter();
    float getMeterLevel() const noexcept { return level; }

    int getTrackId() const noexcept { return trackId; }
    bool isMasterStrip() const noexcept { return master; }
    EqCurve& getEqCurve() noexcept { return curve; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    ProjectModel& model;
    AudioEngine& engine;
    const int trackId;
    const bool master;
    EqCurve curve;
    float level = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelStrip)
};
