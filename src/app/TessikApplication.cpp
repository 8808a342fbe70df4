#include "app/TessikApplication.h"
#include "app/MainComponent.h"

void TessikApplication::initialise (const juce::String&)
{
    mainWindow = std::make_unique<MainWindow> ("Tessik", new MainComponent(), *this);
}

void TessikApplication::shutdown()
{
    mainWindow.reset();
}

void TessikApplication::systemRequestedQuit()
{
    quit();
}

TessikApplication::MainWindow::MainWindow (const juce::String& title, juce::Component* content, juce::JUCEApplication& app)
    : juce::DocumentWindow (title,
                            juce::Desktop::getInstance().getDefaultLookAndFeel()
                                .findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::allButtons, true),
      application (app)
{
    setUsingNativeTitleBar (true);
    setContentOwned (content, true);
    setResizable (true, true);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

void TessikApplication::MainWindow::closeButtonPressed()
{
    application.systemRequestedQuit();
}
