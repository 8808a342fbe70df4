#pragma once

#include "app/InstanceLink.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

// The process: one main window whose content is the main component.
// One instance per user: a second launch hands its project file to the running
// one (InstanceLink) and quits; the file opens there after the unsaved-changes
// question. Quitting asks about unsaved changes first.
class TessikApplication : public juce::JUCEApplication
{
public:
    TessikApplication() = default;

    const juce::String getApplicationName() override    { return "Tessik"; }
    const juce::String getApplicationVersion() override { return "0.0.1"; }
    // The framework's single-instance check is replaced by InstanceLink: on
    // Linux the framework drops the second launch's command line, and its lock
    // is one for the whole machine rather than one per user.
    bool moreThanOneInstanceAllowed() override          { return true; }

    // The project files named on a command line (relative to the working folder).
    static juce::Array<juce::File> projectFilesIn (const juce::String& commandLine);

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;

    class MainWindow : public juce::DocumentWindow
    {
    public:
        MainWindow (const juce::String& title, juce::Component* content, juce::JUCEApplication& app);

        void closeButtonPressed() override;

    private:
        juce::JUCEApplication& application;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    void openHandedOver (const juce::String& message);

    std::unique_ptr<InstanceLink> instanceLink;
    std::unique_ptr<juce::Timer> paintStats;
    std::unique_ptr<MainWindow> mainWindow;
};
