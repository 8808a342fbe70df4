#pragma once

#include "mixer/FxUnitPanel.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <vector>

class ProjectModel;

// The FX view: picks a track or the master, applies presets, adds effects, and
// shows one unit panel per effect of the chosen chain. Message thread only.
class FxRackView : public juce::Component
{
public:
    explicit FxRackView (ProjectModel& model);
    ~FxRackView() override;

    static constexpr int masterItemId = 100000;

    void refreshTracks();
    void setActiveTrack (int trackId);
    int getActiveTrack() const noexcept { return activeTrack; }
    void rebuildChain();
    const std::vector<std::unique_ptr<FxUnitPanel>>& getPanels() const noexcept { return panels; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    ProjectModel& model;
    int activeTrack = -1;
    std::vector<std::unique_ptr<FxUnitPanel>> panels;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FxRackView)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FxRackView)
};
