#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

class ProjectModel;

// Every clip with a melody, newest first, with preview and delete in the row.
// Message thread only.
class MelodyList : public juce::Component
{
public:
    explicit MelodyList (ProjectModel& model);
    ~MelodyList() override;

    std::function<void (int)> onClipChosen;

    static constexpr int rowHeight = 42;

    void refresh();
    void setSelectedClip (int clipId);
    int getSelectedClip() const noexcept { return selectedClip; }
    const juce::Array<int>& getClipIds() const noexcept { return clipIds; }

    // "just now", "5m ago", "2h ago" or a date; the clock is injectable for tests.
    static juce::String ago (juce::int64 millisSinceEpoch);
    static juce::String ago (juce::int64 millisSinceEpoch, juce::int64 nowMillis);

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    ProjectModel& model;
    juce::Array<int> clipIds;
    int selectedClip = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MelodyList)
};
