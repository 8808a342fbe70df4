#pragma once

#include "model/ProjectModel.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

// Every clip with a melody, newest first, with preview and delete in the row.
// It listens to the model: a change of clips (melodies live in them) or of the
// library (row titles) re-reads the list, at once while it is visible and
// otherwise when it is next shown. Message thread only.
class MelodyList : public juce::Component,
                   public ProjectModel::Listener,
                   private juce::ListBoxModel
{
public:
    explicit MelodyList (ProjectModel& model);
    ~MelodyList() override;

    std::function<void (int)> onClipChosen;

    static constexpr int rowHeight = 42;
    static constexpr int headerHeight = 22;
    static constexpr int deleteZone = 30;    // from the right edge of a row
    static constexpr int previewZone = 56;

    void refresh();
    void projectChanged (const ProjectChange&) override;
    bool isStale() const noexcept { return stale; }
    void setSelectedClip (int clipId);
    int getSelectedClip() const noexcept { return selectedClip; }
    const juce::Array<int>& getClipIds() const noexcept { return clipIds; }
    juce::ListBox& getListBox() noexcept { return listBox; }

    // A click at x in a row rowWidth wide: delete, preview, then choose the clip.
    void handleRowClick (int row, int x, int rowWidth);

    // "just now", "5m ago", "2h ago" or a date; the clock is injectable for tests.
    static juce::String ago (juce::int64 millisSinceEpoch);
    static juce::String ago (juce::int64 millisSinceEpoch, juce::int64 nowMillis);
    // The row's second line: key and mode, note count and age.
    juce::String subtitleFor (int clipId, juce::int64 nowMillis) const;

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

private:
    // juce::ListBoxModel
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;

    ProjectModel& model;
    juce::Array<int> clipIds;
    int selectedClip = -1;
    bool stale = false;   // a change arrived while hidden
    juce::Label header { {}, "MELODIES" };
    juce::ListBox listBox { {}, this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MelodyList)
};
