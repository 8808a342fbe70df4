#pragma once

#include "mixer/FxUnitPanel.h"
#include "model/ProjectModel.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <vector>

// The FX view: picks a track or the master, applies presets, adds effects, and
// shows one unit panel per effect of the chosen chain. The chosen chain stays
// chosen across refreshes for as long as it exists. It listens to the model:
// the panels are rebuilt only when the chain's units or the track list change,
// and otherwise re-read their values. Message thread only.
class FxRackView : public juce::Component,
                   public ProjectModel::Listener
{
public:
    explicit FxRackView (ProjectModel& model);
    ~FxRackView() override;

    static constexpr int masterItemId = 100000;
    static constexpr int minPanelWidth = 320;
    static constexpr int panelPitch = 120;
    static constexpr int topBarHeight = 28;

    // Reads the track list into the track box and follows the chosen chain.
    void refreshTracks();
    void setActiveTrack (int trackId);
    int getActiveTrack() const noexcept { return activeTrack; }
    void rebuildChain();
    void projectChanged (const ProjectChange&) override;
    const std::vector<std::unique_ptr<FxUnitPanel>>& getPanels() const noexcept { return panels; }

    // The top bar's actions, as its buttons run them.
    void applyPreset();
    void addEffect();
    static juce::String typeForItem (int itemId);

    juce::ComboBox& getTrackBox() noexcept { return trackBox; }
    juce::ComboBox& getPresetBox() noexcept { return presetBox; }
    juce::ComboBox& getTypeBox() noexcept { return typeBox; }
    juce::TextButton& getApplyButton() noexcept { return applyButton; }
    juce::TextButton& getAddButton() noexcept { return addButton; }
    // What an empty chain shows in place of its units.
    static juce::String emptyHint();
    juce::Component& getContent() noexcept { return content; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    // Rebuilds the panels when the chain's units differ from them; otherwise
    // each panel re-reads its values.
    void syncChain();
    void layoutPanels();

    ProjectModel& model;
    int activeTrack = -1;
    bool targetChosen = false;   // false until the user picks a chain
    juce::Label trackLabel { {}, "Track" };
    juce::ComboBox trackBox;
    juce::Label presetLabel { {}, "Preset" };
    juce::ComboBox presetBox;
    juce::TextButton applyButton { "Apply" };
    juce::Label addLabel { {}, "Add FX" };
    juce::ComboBox typeBox;
    juce::TextButton addButton { "Add" };
    juce::Viewport viewport { {} };
    juce::Component content;
    std::vector<std::unique_ptr<FxUnitPanel>> panels;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FxRackView)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FxRackView)
};
