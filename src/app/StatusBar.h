#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>

// The strip along the bottom of the window: the newest log line coloured by its
// level, a progress bar for long work, and the "Log" button with the log panel.
// setProgress may be called from any thread; everything else runs on the
// message thread.
class StatusBar : public juce::Component,
                  private juce::Timer
{
public:
    StatusBar();
    ~StatusBar() override;

    static constexpr int height = 26;
    static constexpr int logPanelHeight = 220;
    static constexpr double busyThreshold = 1.5;

    int preferredHeight() const noexcept { return height; }

    // Fraction 0..1, >= 1.5 busy without a fraction, < 0 hides the bar.
    void setProgress (double value, const juce::String& text);
    double getProgress() const noexcept { return progress.load(); }
    juce::String getProgressLabel() const;

    void toggleLogPanel();
    void refreshLogPanel();
    bool isLogPanelVisible() const;
    juce::TextEditor& getLogPanel() noexcept { return logPanel; }

    // The 8 Hz poll; public so tests can drive it.
    void timerCallback() override;

    // Where the progress bar and the newest log line are drawn.
    juce::Rectangle<int> progressBarBounds() const;
    juce::Rectangle<int> entryTextBounds() const;
    int getAnimTick() const noexcept { return animTick; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void moved() override;
    void parentHierarchyChanged() override;

private:
    void placeLogPanel();

    juce::TextButton logButton { "Log" };
    juce::TextEditor logPanel;
    std::atomic<double> progress { -1.0 };
    std::atomic<bool> progressDirty { false };   // set off the message thread, painted by the timer
    juce::CriticalSection labelLock;
    juce::String progressLabel;
    int seenVersion = -1;
    int animTick = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusBar)
};
