// File flows, menus and dialogs of the main component.
#include "app/MainComponent.h"
#include "app/Log.h"
#include "app/SettingsDialog.h"

void MainComponent::saveProject() {}
void MainComponent::saveProjectAs() {}

void MainComponent::saveProjectChosen (const juce::File& chosen)
{
    if (chosen == juce::File())
        return;
    auto file = chosen.hasFileExtension ("") ? chosen.withFileExtension ("tessik") : chosen;
    if (model.saveToFile (file))
    {
        currentFile = file;
        model.markSaved();
        Log::get().info ("Saved " + file.getFileName());
    }
    else
    {
        Log::get().error ("Save failed: " + file.getFullPathName());
    }
}

void MainComponent::openProject() {}

void MainComponent::openProjectChosen (const juce::File& file)
{
    if (file == juce::File())
        return;
    if (model.loadFromFile (file))
    {
        currentFile = file;
        model.markSaved();
        refreshAllViews();
        Log::get().info ("Opened " + file.getFileName());
    }
    else
    {
        Log::get().error ("Open failed: " + file.getFullPathName());
    }
}

void MainComponent::loadSample() {}
void MainComponent::loadSampleChosen (const juce::Array<juce::File>&) {}
void MainComponent::newProject() {}

juce::PopupMenu MainComponent::buildExportMenu() const { return {}; }
void MainComponent::showExportMenu() {}
void MainComponent::handleExportMenuResult (int) {}
void MainComponent::exportStemsChosen (const juce::File&) {}
void MainComponent::exportMixdownChosen (const juce::File&) {}

juce::PopupMenu MainComponent::buildTechnoMenu() const { return {}; }
void MainComponent::showTechnoMenu() {}
void MainComponent::handleTechnoMenuResult (int) {}

juce::PopupMenu MainComponent::buildReferenceMenu() const { return {}; }
void MainComponent::showReferenceMenu() {}
void MainComponent::handleReferenceMenuResult (int) {}
void MainComponent::referenceFileChosen (const juce::File&, bool) {}
void MainComponent::referenceUrlEntered (int, const juce::String&, bool) {}
int MainComponent::findOrCreateTrack (const juce::String&) { return -1; }

void MainComponent::openAudioSettings() {}
void MainComponent::openSettingsDialog() { SettingsDialog::show (*settings); }

void MainComponent::requestQuit (std::function<void (bool)> onDecision)
{
    if (onDecision)
        onDecision (true);
}

void MainComponent::openFileFromCommandLine (const juce::File& file)
{
    openProjectChosen (file);
}

void MainComponent::projectReplaced() {}
