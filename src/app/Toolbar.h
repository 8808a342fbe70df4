#pragma once

#include "mixer/LevelMeter.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

// The two rows above the views. Top: transport, position, tempo and level on
// the left, the view switch, settings and help on the right. Bottom: files,
// tools and undo on the left, the arrangement's tools on the right.
//
// Every button invokes a command of the window's table and shows that
// command's tooltip (with its keys); refresh() sets each button's enabled and
// on state from the table. The value controls (tempo, snap, automation target)
// are wired by the window. Message thread only.
class Toolbar : public juce::Component
{
public:
    explicit Toolbar (juce::ApplicationCommandManager&);
    ~Toolbar() override;

    static constexpr int height = 84;
    static constexpr int rowHeight = 42;
    // The narrowest toolbar in which no control overlaps or leaves another.
    static int minimumWidth();

    // Enabled and on states from the command table.
    void refresh();
    // The snap, automation, tempo-follow, zoom and add-track controls show in the Arrange view only.
    void setArrangeToolsVisible (bool);
    // The assistant's face on its button.
    void setFace (const juce::String&);

    // The button of a command's name ("play", "undo", "mix", ...); nullptr when there is none.
    juce::Button* findButton (const juce::String& name);

    juce::Label& getPositionLabel() noexcept { return positionLabel; }
    juce::Slider& getBpmSlider() noexcept { return bpmSlider; }
    LevelMeter& getLevelMeter() noexcept { return levelMeter; }
    juce::ComboBox& getSnapBox() noexcept { return snapBox; }
    juce::ComboBox& getAutoTargetBox() noexcept { return autoTargetBox; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    struct Binding
    {
        const char* name;
        juce::Button* button;
        juce::CommandID command;
    };

    void bind (const Binding&);

    juce::ApplicationCommandManager& commands;

    juce::ShapeButton playButton, pauseButton, stopButton;
    juce::TextButton loopButton { "Loop" }, metronomeButton { "Click" };
    juce::Label positionLabel { "position", "001 . 1" };
    juce::Label bpmLabel { "bpm", "BPM" };
    juce::Slider bpmSlider;
    LevelMeter levelMeter;
    juce::TextButton saveButton { "Save" }, openButton { "Open" }, exportButton { "Export" },
                     importButton { "Import" }, technoButton { "Techno" }, suggestButton { "Suggest" },
                     brainButton, undoButton { "Undo" }, redoButton { "Redo" },
                     arrangeButton { "Arrange" }, mixButton { "Mix" }, fxButton { "FX" }, notesButton { "Notes" },
                     helpButton { "?" }, settingsButton, addTrackButton { "+ Track" };
    juce::Label snapLabel { "snap", "Snap" };
    juce::ComboBox snapBox;
    juce::TextButton autoButton { "Auto" };
    juce::ComboBox autoTargetBox;
    juce::TextButton followTempoButton, zoomInButton { "+" }, zoomOutButton { "-" }, audioButton { "Audio" };

    std::vector<Binding> bindings;
    std::vector<int> separators;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Toolbar)
};
