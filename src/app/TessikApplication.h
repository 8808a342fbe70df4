#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

// The process: one main window whose content is the main component.
// Single instance: a project named by a second launch opens here. Quitting
// asks about unsaved changes first.
class TessikApplication : public juce::JUCEApplication
{
public:
    TessikApplication() = default;

    const juce::String getApplicationName() override    { return "Tessik"; }
    const juce::String getApplicationVersion() override { return "0.0.1"; }
    bool moreThanOneInstanceAllowed() override          { return false; }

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
    std::unique_ptr<MainWindow> mainWindow;
};
