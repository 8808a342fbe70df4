#pragma once

#include "app/MainComponent.h"
#include "common/UniqueTempFolder.h"
#include <memory>

// The whole main window without a device, dialogs or splash, its settings in a
// scratch folder that goes with it.
struct HeadlessWindow
{
    juce::File folder;
    std::unique_ptr<MainComponent> main;

    explicit HeadlessWindow (const juce::String& scratchName)
        : folder (makeUniqueTempFolder (scratchName))
    {
        MainComponent::Options o;
        o.openAudioDevice = false;
        o.settingsDialogOnStart = false;
        o.showSplash = false;
        o.settingsFile = folder.getChildFile ("Tessik.settings");
        main = std::make_unique<MainComponent> (o);
    }

    ~HeadlessWindow()
    {
        main.reset();
        folder.deleteRecursively();
    }
};
