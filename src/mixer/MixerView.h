#pragma once

#include "mixer/ChannelStrip.h"
#include "model/ProjectModel.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <vector>

class AudioEngine;

// The Mixer view: a horizontally scrolling row of channel strips, one per track,
// and the master strip pinned at the right edge (all scrolling vertically together
// when too short for the faders).
// It listens to the model: strips are kept by track id and added, removed or
// reordered only when the tracks change; a strip re-reads its values only when
// its track's mixer, effects or properties change. One timer feeds every meter
// while the view is visible; a tick repaints only the meters whose bars changed.
// Message thread only.
class MixerView : public juce::Component,
                  public ProjectModel::Listener,
                  private juce::Timer
{
public:
    MixerView (ProjectModel& model, AudioEngine& engine);
    ~MixerView() override;

    static constexpr int stripPitch = 133;
    static constexpr int stripWidth = 132;
    static constexpr int stripInset = 6;
    static constexpr int masterGap = 10;
    static constexpr int contentSlack = 6;
    static constexpr int scrollBarRoom = 16;
    static constexpr int meterRateHz = 24;

    // Reads the whole track list again: keeps the strip of every track that is
    // still there, adds and removes the rest, and re-reads every strip.
    void refreshStrips();
    void projectChanged (const ProjectChange&) override;
    const std::vector<std::unique_ptr<ChannelStrip>>& getStrips() const noexcept { return strips; }
    ChannelStrip* getMasterStrip() const noexcept { return masterStrip.get(); }
    juce::Viewport& getViewport() noexcept { return viewport; }
    ChannelStrip* findStrip (int trackId) const noexcept;

    // One meter tick over every strip; public so tests and benchmarks can drive it.
    void timerCallback() override;
    // Meter repaints requested since construction (tests and benchmarks).
    juce::int64 getMeterRepaintCount() const noexcept { return meterRepaints; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

private:
    // Matches the strips to the track list: existing strips are kept, in track order.
    void reconcileStrips();

    ProjectModel& model;
    AudioEngine& engine;
    std::vector<std::unique_ptr<ChannelStrip>> strips;
    std::unique_ptr<ChannelStrip> masterStrip;
    // Tells the master strip where the tracks scrolled to, so it stays level with them.
    struct TrackViewport : public juce::Viewport
    {
        std::function<void()> onScroll;
        void visibleAreaChanged (const juce::Rectangle<int>&) override { if (onScroll) onScroll(); }
    };
    void placeMaster();

    TrackViewport viewport;
    juce::Component content;
    juce::int64 meterRepaints = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MixerView)
};
